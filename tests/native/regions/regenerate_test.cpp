/*
 * Runs the region generator as a separate process on the shared input folder and compares its
 * output byte for byte with the committed script.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/temp_folder.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The committed table must be exactly what the generator makes of the shared inputs.
TEST(RegionsTool, ReproducesTheCommittedTable) {
  const std::filesystem::path input = REGIONS_INPUT_DIR;
  if (!std::filesystem::exists(input / "ok_data_level3.csv")) {
    GTEST_SKIP() << "region inputs not found at " << input << " (the shared data folder is absent)";
  }
  const std::filesystem::path folder = MakeTempFolder("regions-test");
  const std::filesystem::path output = folder / "teaching-chart-regions.js";
  // Each path is quoted for the shell, so folders with spaces stay single arguments.
  const std::string command = std::string("\"") + REGIONS_TOOL_PATH + "\" \"" + input.string() + "\" \"" +
                              output.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string generated = ReadAll(output);
  // Removed before the next fatal assertion, which would leave the function early.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(generated.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
  EXPECT_TRUE(generated == ReadAll(COMMITTED_REGIONS_PATH))
      << "payload/app/teaching-chart-regions.js differs from the generator's output; regenerate it";
}

}  // namespace
