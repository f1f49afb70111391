// show-message: shows the message box "planted-user32 probe" / "shown" through the installer's
// own Win32 platform layer and exits 0. A console program, so no user32.dll is loaded before
// the platform layer loads one.
#include "platform.h"

int wmain() {
  platform::SystemPlatform().ShowMessage("planted-user32 probe", "shown");
  return 0;
}
