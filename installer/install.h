// One install run: choose the folder, unpack the carried tree, make the shortcuts, start the
// launcher and report in one message box.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "carried_tree.h"
#include "platform.h"

namespace installer {

inline constexpr std::string_view kFailureCaption = "云枢命阁安装失败";
inline constexpr std::string_view kDoneCaption = "云枢命阁 安装完成";

/// The install folder: "LOCALAPPDATA", else "APPDATA" (empty counts as unset), joined with
/// "VellDoushu"; nullopt when neither is set.
std::optional<std::string> InstallFolder(platform::Platform& system);

/// Writes every entry below "payload" into the folder, depth first in byte order of names,
/// a folder before its contents. Returns the first error text; what was written stays.
std::optional<std::string> Unpack(platform::Platform& system, const CarriedTree& tree,
                                  std::string_view installFolder);

/// The completion text for the shortcut outcome.
std::string CompletionText(bool shortcutsMade, std::string_view installFolder);

/// The whole run; every outcome ends in one message box.
void RunInstall(platform::Platform& system, const CarriedTree& tree);

}  // namespace installer
