// read-message-box CAPTION OUT: waits up to 20 s for the message box with that caption and
// writes its text (UTF-8) to OUT, leaving the box open. Exit 1 when no box appeared.
#include <windows.h>

#include <string>

static std::string Utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  return text;
}

// The box's text sits in its one static control that has text (the icon's has none).
static BOOL CALLBACK TakeText(HWND child, LPARAM found) {
  wchar_t className[64];
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Static") != 0) return TRUE;
  int length = GetWindowTextLengthW(child);
  if (length == 0) return TRUE;
  std::wstring text(length + 1, L'\0');
  text.resize(GetWindowTextW(child, text.data(), length + 1));
  *reinterpret_cast<std::wstring*>(found) = text;
  return FALSE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HWND box = nullptr;
  for (int i = 0; i < 200 && box == nullptr; ++i) {
    box = FindWindowW(L"#32770", argv[1]);
    if (box == nullptr) Sleep(100);
  }
  if (box == nullptr) return 1;
  std::wstring text;
  EnumChildWindows(box, TakeText, reinterpret_cast<LPARAM>(&text));
  std::string bytes = Utf8(text);
  HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
