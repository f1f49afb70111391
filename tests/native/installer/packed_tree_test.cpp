// The packer's output for the fixture tree, linked in as the carried tree, unpacked through
// the recording platform: every file comes out byte for byte, in the walk's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "carried_tree.h"
#include "install.h"
#include "packer.h"
#include "recording_platform.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(PackedTree, ListsEachFolderInByteOrder) {
  installer::CarriedTree tree = installer::EmbeddedTree();
  std::vector<std::string> top;
  for (const auto& entry : tree.List("payload")) top.emplace_back(entry.path);
  EXPECT_EQ(top, (std::vector<std::string>{"payload/VellDoushu.exe", "payload/app", "payload/icon.ico"}));
  std::vector<std::string> app;
  for (const auto& entry : tree.List("payload/app")) app.emplace_back(entry.path);
  EXPECT_EQ(app, (std::vector<std::string>{"payload/app/Zed.md", "payload/app/empty", "payload/app/icons",
                                           "payload/app/teaching-chart.html", "payload/app/云枢.txt"}));
  ASSERT_NE(tree.Find("payload/app/empty"), nullptr);
  EXPECT_TRUE(tree.Find("payload/app/empty")->folder);
}

TEST(PackedTree, UnpacksEveryFileByteIdentical) {
  platform::RecordingPlatform system('/');
  const std::string folder = "/home/李 四/VellDoushu";
  ASSERT_EQ(system.CreateFolders(folder), std::nullopt);
  ASSERT_EQ(installer::Unpack(system, installer::EmbeddedTree(), folder), std::nullopt);
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(FIXTURE_TREE)) {
    std::string relative = fs::relative(item.path(), FIXTURE_TREE).generic_string();
    if (item.is_directory()) {
      EXPECT_TRUE(system.folders.count(folder + "/" + relative)) << relative;
      continue;
    }
    ++files;
    auto written = system.files.find(folder + "/" + relative);
    ASSERT_NE(written, system.files.end()) << relative;
    EXPECT_EQ(written->second, ReadFile(item.path())) << relative;
  }
  EXPECT_EQ(system.files.size(), files);
  EXPECT_EQ(system.files[folder + "/app/icons/favicon-64.png"], system.files[folder + "/app/icons/icon-64.png"]);
}

TEST(Packer, RefusesWhatIsNeitherFileNorFolder) {
  fs::path tree = MakeTempFolder("packer-link-test");
  fs::create_symlink("/etc/hostname", tree / "link");
  EXPECT_THROW(packer::ListTree(tree), std::runtime_error);
  fs::remove_all(tree);
  EXPECT_THROW(packer::ListTree(tree), std::runtime_error);
}

}  // namespace
