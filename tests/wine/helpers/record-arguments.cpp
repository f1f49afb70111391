// Stand-in browser for the Wine suite: writes its working folder and the arguments that
// CommandLineToArgvW gives back, one per line in UTF-8, to "arguments.txt" beside itself.
#include <windows.h>
#include <shellapi.h>

#include <string>

static std::string Utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  return text;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  wchar_t folder[4096];
  GetCurrentDirectoryW(4096, folder);
  std::string report = Utf8(folder) + "\n";
  for (int i = 1; i < count; ++i) report += Utf8(argv[i]) + "\n";
  std::wstring own(4096, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), 4096));
  std::wstring out = own.substr(0, own.find_last_of(L'\\')) + L"\\arguments.txt";
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
