#include <gtest/gtest.h>

#include "recording_platform.h"
#include "shortcuts.h"

namespace {

using platform::RecordingPlatform;

const std::string kFolder = "C:\\Users\\李 四\\AppData\\Local\\VellDoushu";
const std::string kScript = kFolder + "\\create-shortcut.vbs";

TEST(ShortcutScript, IsAsciiWithLineFeedsAndNoPathOfItsOwn) {
  std::string script = installer::ShortcutScript();
  for (unsigned char c : script) {
    ASSERT_TRUE(c < 0x80) << "non-ASCII byte " << int(c);
    ASSERT_NE(c, '\r');
  }
  EXPECT_TRUE(script.ends_with("\n"));
  EXPECT_EQ(script.find(":\\"), std::string::npos);
  EXPECT_NE(script.find("fso.GetParentFolderName(WScript.ScriptFullName)"), std::string::npos);
}

TEST(ShortcutScript, SpellsTheNamesAndFoldersInOrder) {
  std::string script = installer::ShortcutScript();
  // 云 U+4E91, 枢 U+67A2, 命 U+547D, 阁 U+9601.
  const std::string pieces[] = {
      "ChrW(20113) & ChrW(26530) & ChrW(21629) & ChrW(38401)",
      "\"Yunshu Doushu\"",
      "\"Yunshu Doushu App\"",
      "SpecialFolders(\"Desktop\")",
      "SpecialFolders(\"StartMenu\") & \"\\Programs\"",
      "\\VellDoushu.exe\"",
      "\\icon.ico\"",
      "On Error Resume Next",
      "WScript.Quit 2",
      "WScript.Quit 0",
  };
  size_t last = 0;
  for (const std::string& piece : pieces) {
    size_t at = script.find(piece);
    ASSERT_NE(at, std::string::npos) << piece;
    if (piece.starts_with("ChrW") || piece.starts_with("\"Yunshu") || piece.starts_with("SpecialFolders")) {
      EXPECT_GE(at, last) << piece << " out of order";
      last = at;
    }
  }
  for (const char* property : {"TargetPath = target", "WorkingDirectory = base", "IconLocation = icon", ".Save"}) {
    EXPECT_NE(script.find(property), std::string::npos) << property;
  }
}

TEST(CreateShortcuts, RunsTheHostHiddenAndDeletesTheScriptWhateverHappened) {
  for (int exitCode : {0, 2, 1}) {
    RecordingPlatform system;
    system.folders.insert(kFolder);
    system.exitCodes["wscript.exe"] = exitCode;
    EXPECT_EQ(installer::CreateShortcuts(system, kFolder), exitCode == 0) << exitCode;
    EXPECT_EQ(system.log, (std::vector<std::string>{"write " + kScript, "run wscript.exe", "delete " + kScript}));
    ASSERT_EQ(system.writes.size(), 1u);
    EXPECT_EQ(system.writes[0].second, installer::ShortcutScript());
    EXPECT_FALSE(system.files.count(kScript));
  }
}

TEST(CreateShortcuts, AHostThatCannotStartFailsAndTheScriptIsStillDeleted) {
  RecordingPlatform system;
  system.folders.insert(kFolder);
  system.unstartable.insert("wscript.exe");
  EXPECT_FALSE(installer::CreateShortcuts(system, kFolder));
  EXPECT_EQ(system.log.back(), "delete " + kScript);
  EXPECT_FALSE(system.files.count(kScript));
}

TEST(CreateShortcuts, AnUnwritableScriptFailsWithoutRunningOrDeleting) {
  RecordingPlatform system;
  system.folders.insert(kFolder);
  system.openFailures[kScript] = "Access is denied.";
  EXPECT_FALSE(installer::CreateShortcuts(system, kFolder));
  EXPECT_EQ(system.log, std::vector<std::string>{"write " + kScript});
}

}  // namespace
