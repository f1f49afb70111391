#include "install.h"

#include "environment.h"
#include "paths.h"
#include "shortcuts.h"

namespace installer {

namespace {

constexpr std::string_view kRoot = "payload";

std::optional<std::string> UnpackFolder(platform::Platform& system, const CarriedTree& tree,
                                        std::string_view folder, std::string_view installFolder) {
  const char separator = system.Separator();
  for (const CarriedEntry& entry : tree.List(folder)) {
    std::string destination = platform::JoinPath(installFolder, entry.path.substr(kRoot.size() + 1), separator);
    if (entry.folder) {
      if (auto error = system.CreateFolders(destination)) return error;
      if (auto error = UnpackFolder(system, tree, entry.path, installFolder)) return error;
      continue;
    }
    if (auto error = system.CreateFolders(platform::ParentFolder(destination, separator))) return error;
    if (auto error = system.WriteFile(destination, entry.bytes)) return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> InstallFolder(platform::Platform& system) {
  std::optional<std::string> base = platform::NonEmptyEnv(system, "LOCALAPPDATA");
  if (!base) base = platform::NonEmptyEnv(system, "APPDATA");
  if (!base) return std::nullopt;
  return platform::JoinPath(*base, "VellDoushu", system.Separator());
}

std::optional<std::string> Unpack(platform::Platform& system, const CarriedTree& tree,
                                  std::string_view installFolder) {
  return UnpackFolder(system, tree, kRoot, installFolder);
}

std::string CompletionText(bool shortcutsMade, std::string_view installFolder) {
  if (shortcutsMade) {
    return "桌面已生成「云枢命阁」快捷方式。\n"
           "\n"
           "开始菜单也有一份。\n"
           "无需联网，数据保存在本机。";
  }
  return "程序已安装。\n"
         "但桌面快捷方式没有创建成功。\n"
         "\n"
         "请打开安装目录，右键 VellDoushu.exe → 发送到 → 桌面快捷方式。\n"
         "\n"
         "目录：" +
         std::string(installFolder);
}

void RunInstall(platform::Platform& system, const CarriedTree& tree) {
  std::optional<std::string> folder = InstallFolder(system);
  if (!folder) {
    system.ShowMessage(kFailureCaption, "找不到用户目录。");
    return;
  }
  std::optional<std::string> error = system.CreateFolders(*folder);
  if (!error) error = Unpack(system, tree, *folder);
  if (error) {
    system.ShowMessage(kFailureCaption, *error);
    return;
  }
  bool shortcutsMade = CreateShortcuts(system, *folder);
  // Started before the message, not waited for; a failed start changes nothing.
  system.StartProcess({platform::JoinPath(*folder, "VellDoushu.exe", system.Separator()), {}, *folder, true});
  system.ShowMessage(kDoneCaption, CompletionText(shortcutsMade, *folder));
}

}  // namespace installer
