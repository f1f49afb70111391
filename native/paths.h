// Path text helpers shared by the installer and the launcher; pure string work, no disk.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Turns every '/' and '\\' into `separator`, collapses repeated separators and drops a
/// trailing one. A leading double backslash (a network share) is kept on Windows paths.
/// Example: CleanPath("C:\\Users\\a\\\\Local\\", '\\') == "C:\\Users\\a\\Local".
std::string CleanPath(std::string_view path, char separator);

/// CleanPath of base, a separator and the relative path (whose '/' become `separator`).
std::string JoinPath(std::string_view base, std::string_view relative, char separator);

/// True for drive paths ("C:\\x", "C:/x") and share paths ("\\\\server\\x"): the ones that name
/// the same place whatever the current folder and drive are.
bool IsAbsoluteWindowsPath(std::string_view path);

/// Everything before the last separator; empty when there is none.
std::string ParentFolder(std::string_view path, char separator);

}  // namespace platform
