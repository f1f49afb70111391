// The launcher's Linux twin, for opening the built page on a development machine.
#include "launch.h"

int main() {
  platform::Platform& system = platform::SystemPlatform();
  launcher::RunLauncher(system, launcher::PosixBrowserSearch(system));
  return 0;
}
