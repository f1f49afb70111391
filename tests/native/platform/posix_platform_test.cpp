// The POSIX implementation against a real temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for every test, so each one works in its own temporary
// folder, removed again in TearDown even after a failed assertion. The platform itself is shared,
// as it is only held by reference.
class PosixPlatform : public ::testing::Test {
 protected:
  void SetUp() override { root_ = MakeTempFolder("platform-test"); }
  void TearDown() override { fs::remove_all(root_); }
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  platform::Platform& system_ = platform::SystemPlatform();
  fs::path root_;
};

TEST_F(PosixPlatform, CreatesFoldersWithParentsAndAcceptsExistingOnes) {
  std::string deep = Path("a/b c/云枢");
  EXPECT_EQ(system_.CreateFolders(deep), std::nullopt);
  EXPECT_TRUE(fs::is_directory(deep));
  // Repeating the call must succeed as well; nullopt means no error, and a failure would be
  // returned as text.
  EXPECT_EQ(system_.CreateFolders(deep), std::nullopt);
  EXPECT_TRUE(system_.Exists(deep));
}

TEST_F(PosixPlatform, ErrorTextsNameTheOperationPathAndSystemMessage) {
  std::string file = Path("plain");
  ASSERT_EQ(system_.WriteFile(file, "x"), std::nullopt);
  // The first folder that could not be made is named: here the plain file in the way.
  EXPECT_EQ(system_.CreateFolders(file + "/sub"), "mkdir " + file + ": File exists");
  EXPECT_EQ(system_.WriteFile(Path("missing/x.txt"), "x"),
            "open " + Path("missing/x.txt") + ": No such file or directory");
  // On Linux, /dev/full opens normally but fails each write with a full-disk error, which reaches
  // the write branch without filling a disk.
  EXPECT_EQ(system_.WriteFile("/dev/full", "x"), "write /dev/full: No space left on device");
}

TEST_F(PosixPlatform, WriteTruncatesAndKeepsEveryByte) {
  std::string file = Path("bytes.bin");
  // The longer content goes first: if the second write did not truncate, 995 old bytes would
  // remain behind the 5 new ones.
  ASSERT_EQ(system_.WriteFile(file, std::string(1000, 'a')), std::nullopt);
  // The explicit length is needed because the data starts with a zero byte, at which a plain C
  // string would end.
  const std::string bytes("\0\xff\n\r\x1a", 5);
  ASSERT_EQ(system_.WriteFile(file, bytes), std::nullopt);
  EXPECT_EQ(Read(file), bytes);
  EXPECT_TRUE(system_.RemoveFile(file));
  EXPECT_FALSE(system_.Exists(file));
  EXPECT_FALSE(system_.RemoveFile(file));
  EXPECT_FALSE(system_.Exists(""));
}

TEST_F(PosixPlatform, ProcessesGetNullHandlesTheirFolderAndReportExitCodes) {
  std::string out = Path("out.txt");
  // With sh -c, the argument after the script becomes $0, here the output file. The read meets end
  // of input on the null handle at once and leaves line empty, hence the [] in the file.
  std::optional<int> code = system_.RunProcess(
      {"sh", {"-c", "pwd > \"$0\"; read line; echo \"[$line]\" >> \"$0\"; exit 3", out}, root_.string(), true});
  EXPECT_EQ(code, 3);
  EXPECT_EQ(Read(out), root_.string() + "\n[]\n");
  // RunProcess reports a program that cannot be started as nullopt, keeping it apart from any exit
  // code.
  EXPECT_EQ(system_.RunProcess({"no-such-program-here", {}, "", false}), std::nullopt);
  EXPECT_FALSE(system_.StartProcess({Path("missing-program"), {}, "", false}));
}

TEST_F(PosixPlatform, EnvironmentKeepsUnsetAndEmptyApart) {
  ::setenv("PLATFORM_TEST_EMPTY", "", 1);
  ::unsetenv("PLATFORM_TEST_UNSET");
  // An empty value and an unset variable must stay distinguishable at this level; NonEmptyEnv is
  // what merges them.
  EXPECT_EQ(system_.GetEnv("PLATFORM_TEST_EMPTY"), std::string());
  EXPECT_EQ(system_.GetEnv("PLATFORM_TEST_UNSET"), std::nullopt);
  std::optional<std::string> own = system_.OwnPath();
  ASSERT_TRUE(own);
  EXPECT_TRUE(fs::path(*own).is_absolute());
  EXPECT_TRUE(system_.Exists(*own));
}

}  // namespace
