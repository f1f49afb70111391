#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "write_all.h"

namespace {

using platform::WriteAll;
using platform::WriteStep;

constexpr int kStalled = 9999;

struct WriteCase {
  const char* name;
  std::string bytes;
  std::vector<WriteStep> steps;  // what the system call does, call by call
  std::optional<int> result;
  std::string written;
  std::vector<std::string> asked;  // the rest each call was given
};

TEST(WriteAll, WritesTheRestUntilDoneAndStopsAtAnErrorOrAWriteOfNothing) {
  const WriteCase cases[] = {
      {"all at once", "hello", {{5, 0}}, std::nullopt, "hello", {"hello"}},
      {"in pieces", "hello", {{2, 0}, {1, 0}, {2, 0}}, std::nullopt, "hello", {"hello", "llo", "lo"}},
      {"nothing to write", "", {}, std::nullopt, "", {}},
      {"an error after a piece", "hello", {{2, 0}, {0, 28}}, 28, "he", {"hello", "llo"}},
      {"an error at once", "hello", {{0, 5}}, 5, "", {"hello"}},
      {"a call that writes nothing", "hello", {{2, 0}, {0, 0}}, kStalled, "he", {"hello", "llo"}},
  };
  for (const WriteCase& c : cases) {
    std::string written;
    std::vector<std::string> asked;
    size_t call = 0;
    std::optional<int> result = WriteAll(
        c.bytes,
        [&](std::string_view rest) {
          asked.emplace_back(rest);
          // A loop that goes on after its script ends is the fault looked for: report it, do not hang.
          if (call >= c.steps.size()) return WriteStep{0, -1};
          WriteStep step = c.steps[call++];
          written.append(rest.substr(0, step.written));
          return step;
        },
        kStalled);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

}  // namespace
