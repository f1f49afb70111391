// Win32 implementation: wide-character APIs only, UTF-8 inside, UTF-16 at each call.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "command_line.h"
#include "paths.h"
#include "platform.h"
#include "write_all.h"

namespace platform {

namespace {

std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The system's own text for the code, in the user's language, without the trailing line break.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::wstring message(buffer, length);
  ::LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
  return ToUtf8(message);
}

std::string ErrorText(std::string_view operation, std::string_view path, DWORD code) {
  return std::string(operation) + " " + std::string(path) + ": " + SystemMessage(code);
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up in the absolute folders of PATH only, never in the folder
// of the running program, so a stray "wscript.exe" beside the installer is not picked up. A
// relative entry such as "." would lead back to the current folder, which for a downloaded
// installer is the download folder, so those entries are passed over too.
std::wstring FindOnSearchPath(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring searchPath(size, L'\0');
  searchPath.resize(::GetEnvironmentVariableW(L"PATH", searchPath.data(), size));
  // A name without an extension is tried as a program file, as the command interpreter does.
  std::vector<std::wstring> names;
  if (program.find(L'.') != std::wstring::npos) {
    names = {program};
  } else {
    names = {program + L".exe", program + L".com"};
  }
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(L';', start);
    if (end == std::wstring::npos) end = searchPath.size();
    std::wstring folder = searchPath.substr(start, end - start);
    start = end + 1;
    if (!IsAbsoluteWindowsPath(ToUtf8(folder))) continue;
    if (folder.back() != L'\\') folder += L'\\';
    for (const std::wstring& name : names) {
      std::wstring candidate = folder + name;
      DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return {};
}

// Starts the process with its standard handles on the null device; returns its handle or null.
HANDLE Launch(const ProcessRequest& request) {
  std::wstring application = FindOnSearchPath(ToWide(request.program));
  if (application.empty()) return nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null.valid()) return nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null.get();
  if (request.hidden) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  // CreateProcessW may write into the command line, so it gets a writable copy.
  std::wstring commandLine = ToWide(BuildCommandLine(ToUtf8(application), request.args));
  std::wstring workDir = ToWide(request.workDir);
  PROCESS_INFORMATION process{};
  BOOL started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
  if (!started) return nullptr;
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// user32 is bound by name at the first message, so a run without one never loads it. It is
// taken from the system folder only: the usual search starts in the installer's own folder, a
// download folder where a planted "user32.dll" would be loaded instead.
// https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-loadlibraryexw
MessageBoxWFunction MessageBoxFunction() {
  static MessageBoxWFunction function = [] {
    HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return MessageBoxWFunction{};
    return reinterpret_cast<MessageBoxWFunction>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "MessageBoxW")));
  }();
  return function;
}

constexpr UINT kOkWithInformationIcon = 0x40;

class WindowsPlatform final : public Platform {
 public:
  char Separator() const override { return '\\'; }

  std::optional<std::string> GetEnv(std::string_view name) override {
    std::wstring wideName = ToWide(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return ToUtf8(value);
  }

  std::optional<std::string> CreateFolders(std::string_view path) override {
    std::wstring wide = ToWide(path);
    if (IsFolder(wide)) return std::nullopt;
    std::string parent = ParentFolder(path, '\\');
    // Stop at a drive ("C:") or share root; those cannot be made.
    if (!parent.empty() && parent.back() != ':' && parent != "\\") {
      if (auto error = CreateFolders(parent)) return error;
    }
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return std::nullopt;
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && IsFolder(wide)) return std::nullopt;
    return ErrorText("mkdir", path, code);
  }

  std::optional<std::string> WriteFile(std::string_view path, std::string_view bytes) override {
    Handle file(::CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return ErrorText("open", path, ::GetLastError());
    // A write that reports success with nothing written counts as a failed write.
    std::optional<int> failed = WriteAll(
        bytes,
        [&file](std::string_view rest) {
          DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 30));
          DWORD done = 0;
          if (!::WriteFile(file.get(), rest.data(), chunk, &done, nullptr)) {
            return WriteStep{0, static_cast<int>(::GetLastError())};
          }
          return WriteStep{done, 0};
        },
        ERROR_WRITE_FAULT);
    if (failed) return ErrorText("write", path, static_cast<DWORD>(*failed));
    return std::nullopt;
  }

  bool StartProcess(const ProcessRequest& request) override {
    Handle process(Launch(request));
    return process.valid();
  }

  std::optional<int> RunProcess(const ProcessRequest& request) override {
    Handle process(Launch(request));
    if (!process.valid()) return std::nullopt;
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
  }

  bool RemoveFile(std::string_view path) override { return ::DeleteFileW(ToWide(path).c_str()) != 0; }

  std::optional<std::string> OwnPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;
      // A full buffer means the path was cut short: grow and ask again.
      if (length < buffer.size()) return ToUtf8(std::wstring_view(buffer.data(), length));
      if (buffer.size() >= 32768) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  }

  bool Exists(std::string_view path) override {
    return !path.empty() && ::GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  void ShowMessage(std::string_view caption, std::string_view text) override {
    MessageBoxWFunction messageBox = MessageBoxFunction();
    if (messageBox == nullptr) return;
    messageBox(nullptr, ToWide(text).c_str(), ToWide(caption).c_str(), kOkWithInformationIcon);
  }
};

}  // namespace

Platform& SystemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace platform
