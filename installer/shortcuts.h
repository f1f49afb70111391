// Desktop and start-menu shortcuts, made by a script for the console-less script host.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace installer {

/// The script text: ASCII with line feeds. It finds the install folder from its own path and
/// tries the three names in the two folders, quitting with 2 when none of the six was saved.
std::string ShortcutScript();

/// Writes "create-shortcut.vbs" into the install folder, runs it hidden and waits, then
/// deletes it. True only when the script host ran and ended with exit code 0.
bool CreateShortcuts(platform::Platform& system, std::string_view installFolder);

}  // namespace installer
