#include <gtest/gtest.h>

#include <algorithm>

#include "install.h"
#include "recording_platform.h"

namespace {

using installer::CarriedEntry;
using installer::CarriedTree;
using platform::RecordingPlatform;

const std::string kBase = "C:\\Users\\李 四\\AppData\\Local";
const std::string kFolder = kBase + "\\VellDoushu";
const std::string kDoneFirst =
    "桌面已生成「云枢命阁」快捷方式。\n\n开始菜单也有一份。\n无需联网，数据保存在本机。";
const std::string kDoneSecond =
    "程序已安装。\n但桌面快捷方式没有创建成功。\n\n请打开安装目录，右键 VellDoushu.exe → 发送到 → "
    "桌面快捷方式。\n\n目录：" +
    kFolder;

// Listed out of order on purpose: the walk must sort.
CarriedTree SampleTree() {
  return CarriedTree({
      {"payload/icon.ico", false, "ICO"},
      {"payload/app/vendor/lib.js", false, "lib"},
      {"payload/app", true, {}},
      {"payload", true, {}},
      {"payload/app/b.js", false, "b"},
      {"payload/app/empty", true, {}},
      {"payload/VellDoushu.exe", false, std::string_view("MZ\0\1", 4)},
      {"payload/app/vendor", true, {}},
      {"payload/app/a.js", false, "a"},
      {"payload/app/Zed.md", false, "Z"},
  });
}

int Position(const RecordingPlatform& system, const std::string& line) {
  auto found = std::find(system.log.begin(), system.log.end(), line);
  return found == system.log.end() ? -1 : static_cast<int>(found - system.log.begin());
}

std::vector<std::string> WrittenPaths(const RecordingPlatform& system) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : system.writes) paths.push_back(path);
  return paths;
}

RecordingPlatform SystemWithBase() {
  RecordingPlatform system;
  system.env["LOCALAPPDATA"] = kBase;
  return system;
}

struct BaseCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> folder;
};

TEST(InstallFolder, LocalAppDataThenAppDataWithEmptyAsUnset) {
  const BaseCase cases[] = {
      {"local only", {{"LOCALAPPDATA", "C:\\L"}}, "C:\\L\\VellDoushu"},
      {"local wins", {{"LOCALAPPDATA", "C:\\L"}, {"APPDATA", "C:\\R"}}, "C:\\L\\VellDoushu"},
      {"empty local", {{"LOCALAPPDATA", ""}, {"APPDATA", "C:\\R"}}, "C:\\R\\VellDoushu"},
      {"unset local", {{"APPDATA", "C:\\R"}}, "C:\\R\\VellDoushu"},
      {"messy base", {{"LOCALAPPDATA", "C:\\Users\\a\\\\Local\\"}}, "C:\\Users\\a\\Local\\VellDoushu"},
      {"both empty", {{"LOCALAPPDATA", ""}, {"APPDATA", ""}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const BaseCase& c : cases) {
    RecordingPlatform system;
    system.env = c.env;
    EXPECT_EQ(installer::InstallFolder(system), c.folder) << c.name;
  }
}

TEST(RunInstall, WithoutAUserFolderShowsTheFailureAndWritesNothing) {
  RecordingPlatform system;
  system.env["LOCALAPPDATA"] = "";
  installer::RunInstall(system, SampleTree());
  ASSERT_EQ(system.messages.size(), 1u);
  EXPECT_EQ(system.messages[0].caption, "云枢命阁安装失败");
  EXPECT_EQ(system.messages[0].text, "找不到用户目录。");
  EXPECT_EQ(system.log, std::vector<std::string>{"message 云枢命阁安装失败"});
}

TEST(Unpack, WalksDepthFirstInByteOrderFolderBeforeContents) {
  RecordingPlatform system = SystemWithBase();
  ASSERT_EQ(system.CreateFolders(kFolder), std::nullopt);
  ASSERT_EQ(installer::Unpack(system, SampleTree(), kFolder), std::nullopt);
  EXPECT_EQ(WrittenPaths(system), (std::vector<std::string>{
                                      kFolder + "\\VellDoushu.exe",
                                      kFolder + "\\app\\Zed.md",
                                      kFolder + "\\app\\a.js",
                                      kFolder + "\\app\\b.js",
                                      kFolder + "\\app\\vendor\\lib.js",
                                      kFolder + "\\icon.ico",
                                  }));
  EXPECT_EQ(system.files[kFolder + "\\VellDoushu.exe"], std::string("MZ\0\1", 4));
  EXPECT_EQ(system.files[kFolder + "\\app\\vendor\\lib.js"], "lib");
  EXPECT_TRUE(system.folders.count(kFolder + "\\app\\empty"));
  EXPECT_LT(Position(system, "mkdir " + kFolder + "\\app\\empty"), Position(system, "mkdir " + kFolder + "\\app\\vendor"));
  EXPECT_LT(Position(system, "mkdir " + kFolder + "\\app\\vendor"),
            Position(system, "write " + kFolder + "\\app\\vendor\\lib.js"));
}

TEST(RunInstall, UnpacksMakesShortcutsStartsTheLauncherThenReports) {
  RecordingPlatform system = SystemWithBase();
  installer::RunInstall(system, SampleTree());
  const std::string script = kFolder + "\\create-shortcut.vbs";
  const std::string launcher = kFolder + "\\VellDoushu.exe";
  EXPECT_EQ(system.log.front(), "mkdir " + kFolder);
  std::vector<int> order = {Position(system, "write " + kFolder + "\\icon.ico"), Position(system, "write " + script),
                            Position(system, "run wscript.exe"), Position(system, "delete " + script),
                            Position(system, "start " + launcher), Position(system, "message 云枢命阁 安装完成")};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.front() >= 0) << "steps out of order";

  ASSERT_EQ(system.processes.size(), 2u);
  const auto& host = system.processes[0];
  EXPECT_TRUE(host.waited);
  EXPECT_EQ(host.request.program, "wscript.exe");
  EXPECT_EQ(host.request.args, (std::vector<std::string>{"//nologo", script}));
  EXPECT_EQ(host.request.workDir, kFolder);
  EXPECT_TRUE(host.request.hidden);
  const auto& started = system.processes[1];
  EXPECT_FALSE(started.waited);
  EXPECT_EQ(started.request.program, launcher);
  EXPECT_TRUE(started.request.args.empty());
  EXPECT_EQ(started.request.workDir, kFolder);
  EXPECT_TRUE(started.request.hidden);

  ASSERT_EQ(system.messages.size(), 1u);
  EXPECT_EQ(system.messages[0].caption, "云枢命阁 安装完成");
  EXPECT_EQ(system.messages[0].text, kDoneFirst);
  EXPECT_FALSE(system.files.count(script));
}

struct ShortcutOutcome {
  const char* name;
  std::optional<int> exitCode;  // nullopt: the script host cannot be started
  bool scriptUnwritable;
  const std::string& text;
};

TEST(RunInstall, ShortcutOutcomeChoosesTheCompletionText) {
  const ShortcutOutcome cases[] = {
      {"exit 0", 0, false, kDoneFirst},
      {"exit 2", 2, false, kDoneSecond},
      {"exit 1", 1, false, kDoneSecond},
      {"host missing", std::nullopt, false, kDoneSecond},
      {"script unwritable", 0, true, kDoneSecond},
  };
  for (const ShortcutOutcome& c : cases) {
    RecordingPlatform system = SystemWithBase();
    if (c.exitCode) {
      system.exitCodes["wscript.exe"] = *c.exitCode;
    } else {
      system.unstartable.insert("wscript.exe");
    }
    if (c.scriptUnwritable) system.openFailures[kFolder + "\\create-shortcut.vbs"] = "Access is denied.";
    installer::RunInstall(system, SampleTree());
    ASSERT_EQ(system.messages.size(), 1u) << c.name;
    EXPECT_EQ(system.messages[0].caption, "云枢命阁 安装完成") << c.name;
    EXPECT_EQ(system.messages[0].text, c.text) << c.name;
    // The launcher is started whatever the shortcuts did.
    EXPECT_GE(Position(system, "start " + kFolder + "\\VellDoushu.exe"), 0) << c.name;
  }
}

TEST(RunInstall, ALauncherThatCannotStartChangesNothing) {
  RecordingPlatform system = SystemWithBase();
  system.unstartable.insert(kFolder + "\\VellDoushu.exe");
  installer::RunInstall(system, SampleTree());
  ASSERT_EQ(system.messages.size(), 1u);
  EXPECT_EQ(system.messages[0].text, kDoneFirst);
}

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> RecordingPlatform::*failures;
  std::string path;
  std::string text;
  size_t filesLeft;
};

TEST(RunInstall, TheFirstFolderOrFileFailureIsReportedAndEndsTheRun) {
  const FailureCase cases[] = {
      {"install folder", &RecordingPlatform::mkdirFailures, kFolder, "mkdir " + kFolder + ": Access is denied.", 0},
      {"carried folder", &RecordingPlatform::mkdirFailures, kFolder + "\\app\\vendor",
       "mkdir " + kFolder + "\\app\\vendor: Access is denied.", 4},
      {"file create", &RecordingPlatform::openFailures, kFolder + "\\app\\a.js",
       "open " + kFolder + "\\app\\a.js: Access is denied.", 2},
      {"file write", &RecordingPlatform::writeFailures, kFolder + "\\app\\b.js",
       "write " + kFolder + "\\app\\b.js: Access is denied.", 4},
  };
  for (const FailureCase& c : cases) {
    RecordingPlatform system = SystemWithBase();
    (system.*c.failures)[c.path] = "Access is denied.";
    installer::RunInstall(system, SampleTree());
    ASSERT_EQ(system.messages.size(), 1u) << c.name;
    EXPECT_EQ(system.messages[0].caption, "云枢命阁安装失败") << c.name;
    EXPECT_EQ(system.messages[0].text, c.text) << c.name;
    EXPECT_TRUE(system.processes.empty()) << c.name << ": no shortcuts, no launcher";
    EXPECT_EQ(system.files.size(), c.filesLeft) << c.name << ": what was written stays";
  }
}

TEST(RunInstall, ASecondRunOverwritesCarriedFilesAndKeepsOthers) {
  RecordingPlatform system = SystemWithBase();
  installer::RunInstall(system, SampleTree());
  system.files[kFolder + "\\app\\a.js"] = "edited";
  system.folders.insert(kFolder + "\\data");
  system.files[kFolder + "\\data\\Local State"] = "profile";
  installer::RunInstall(system, SampleTree());
  EXPECT_EQ(system.files[kFolder + "\\app\\a.js"], "a");
  EXPECT_EQ(system.files[kFolder + "\\data\\Local State"], "profile");
  EXPECT_EQ(system.messages.size(), 2u);
}

TEST(CompletionText, SecondVariantEndsWithThePathAndNoLineFeed) {
  EXPECT_EQ(installer::CompletionText(true, kFolder), kDoneFirst);
  std::string text = installer::CompletionText(false, "D:\\x y\\VellDoushu");
  EXPECT_TRUE(text.ends_with("\n目录：D:\\x y\\VellDoushu")) << text;
}

}  // namespace
