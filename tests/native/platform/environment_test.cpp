/*
 * Checks that NonEmptyEnv treats an empty variable like an unset one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "environment.h"
#include "recording_platform.h"

namespace {

TEST(NonEmptyEnv, AnEmptyValueCountsAsUnset) {
  platform::RecordingPlatform system;
  system.env = {{"SET", "C:\\Users\\a"}, {"EMPTY", ""}, {"SPACE", " "}};
  // A lone space is a value: nothing is trimmed before the test for emptiness.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"SET", "C:\\Users\\a"}, {"EMPTY", std::nullopt}, {"UNSET", std::nullopt}, {"SPACE", " "}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(platform::NonEmptyEnv(system, name), expected) << name;
}

}  // namespace
