/*
 * Checks the purely textual path helpers. The separator is an argument, so Windows and POSIX rules
 * are both tested on any system and no file is touched.
 */
#include <gtest/gtest.h>

#include "paths.h"

namespace {

struct CleanCase {
  const char* input;
  char separator;
  const char* expected;
};

TEST(CleanPath, SeparatorsAreUnifiedCollapsedAndTrimmed) {
  // Two separators survive the clean-up because they carry meaning: the one after a drive, since
  // C: alone means that drive's current folder, and the leading pair of a share path.
  const CleanCase cases[] = {
      {"C:\\Users\\a\\AppData\\Local", '\\', "C:\\Users\\a\\AppData\\Local"},
      {"C:\\Users\\a\\\\Local\\", '\\', "C:\\Users\\a\\Local"},
      {"C:/Users/a/Local/", '\\', "C:\\Users\\a\\Local"},
      {"C:\\", '\\', "C:\\"},
      {"\\\\server\\share\\\\x\\", '\\', "\\\\server\\share\\x"},
      {"D:\\李 四\\本地\\", '\\', "D:\\李 四\\本地"},
      {"/home//a/", '/', "/home/a"},
      {"/", '/', "/"},
      {"", '\\', ""},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(platform::CleanPath(c.input, c.separator), c.expected) << c.input;
  }
}

TEST(JoinPath, RelativeSlashesBecomeTheSeparator) {
  EXPECT_EQ(platform::JoinPath("C:\\Local\\", "VellDoushu", '\\'), "C:\\Local\\VellDoushu");
  EXPECT_EQ(platform::JoinPath("C:\\Local\\VellDoushu", "app/icons/icon-16.png", '\\'),
            "C:\\Local\\VellDoushu\\app\\icons\\icon-16.png");
  EXPECT_EQ(platform::JoinPath("/opt/v", "app/x.js", '/'), "/opt/v/app/x.js");
}

TEST(IsAbsoluteWindowsPath, OnlyDriveAndSharePathsAreAbsolute) {
  // C:bin depends on the drive's current folder and \Windows on the current drive, so neither is
  // absolute. Three leading backslashes leave the server name empty.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Windows\\system32", true},
      {"c:/tools", true},
      {"C:\\", true},
      {"\\\\server\\share\\bin", true},
      {".", false},
      {"bin", false},
      {".\\bin", false},
      {"C:bin", false},
      {"\\Windows", false},
      {"\\\\\\x", false},
      {"", false},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(platform::IsAbsoluteWindowsPath(path), absolute) << path;
}

TEST(ParentFolder, CutsAtTheLastSeparator) {
  EXPECT_EQ(platform::ParentFolder("C:\\a b\\VellDoushu.exe", '\\'), "C:\\a b");
  EXPECT_EQ(platform::ParentFolder("/opt/v/launcher", '/'), "/opt/v");
  // Without a separator there is no parent to name, so the result is empty.
  EXPECT_EQ(platform::ParentFolder("launcher", '/'), "");
}

}  // namespace
