// The installer: no arguments, no window of its own, exit code 0 whatever happened.
#include <windows.h>

#include "install.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  installer::RunInstall(platform::SystemPlatform(), installer::EmbeddedTree());
  return 0;
}
