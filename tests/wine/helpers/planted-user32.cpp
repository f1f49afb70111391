// A stand-in "user32.dll" for the Wine suite, put beside the installer as a download folder
// might hold one. Its MessageBoxW shows nothing: it leaves "planted-user32-called.txt" in the
// current folder and returns, so a program that loads it is seen to have done so.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) {
  HANDLE file = CreateFileW(L"planted-user32-called.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return IDOK;
}
