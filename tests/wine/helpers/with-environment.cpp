// with-environment [NAME=VALUE | NAME]... -- PROGRAM [ARG]...: sets (NAME=VALUE, possibly
// empty) or removes (NAME) variables, runs PROGRAM with them, waits and returns its exit code.
// Wine fills some variables from its own settings, so the Unix environment cannot set them.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring setting = argv[i];
    size_t equals = setting.find(L'=');
    if (equals == std::wstring::npos) {
      SetEnvironmentVariableW(setting.c_str(), nullptr);
    } else {
      SetEnvironmentVariableW(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1);
    }
  }
  if (++i >= argc) return 2;
  // The program and its arguments arrive already split; each is re-quoted whole.
  std::wstring commandLine;
  for (int j = i; j < argc; ++j) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += L'"';
    commandLine += argv[j];
    commandLine += L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[i], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
