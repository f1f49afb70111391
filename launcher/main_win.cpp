// The launcher: no arguments, no window, no message; exit code 0 always.
#include <windows.h>

#include "launch.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  platform::Platform& system = platform::SystemPlatform();
  launcher::RunLauncher(system, launcher::WindowsBrowserSearch(system));
  return 0;
}
