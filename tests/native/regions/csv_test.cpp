/*
 * Checks ParseCsv in both directions: accepted text comes back as rows with fields and line
 * numbers, and rejected text gives no result but one message naming file and line.
 */
#include <gtest/gtest.h>

#include "csv.h"

namespace {

const std::vector<std::string> kHeader = {"id", "name"};

TEST(ParseCsv, ReadsQuotedAndPlainFieldsAfterABom) {
  std::string error;
  // Mixes a byte order mark, a CRLF header and LF rows, so none of them may leak into the first or
  // last header name.
  const auto file = ParseCsv("\xEF\xBB\xBFid,name\r\n11,\"北京\"\n12,\"a \"\"quoted\"\", b\"\n", "f.csv", kHeader, error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->rows.size(), 2u);
  EXPECT_EQ(file->rows[0].fields, (std::vector<std::string>{"11", "北京"}));
  EXPECT_EQ(file->rows[1].fields, (std::vector<std::string>{"12", "a \"quoted\", b"}));
  EXPECT_EQ(file->rows[1].line, 3);
}

TEST(ParseCsv, RejectsBadInputWithFileAndLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"id,title\n1,a\n", "f.csv:1: unexpected header"},
      {"id,name\n1,a\n2\n", "f.csv:3: expected 2 fields, found 1"},
      {"id,name\n1,a,b\n", "f.csv:2: expected 2 fields, found 3"},
      {"id,name\n1,\"open\n", "f.csv:2: misplaced double quote"},
      {"id,name\n1,a\"b\n", "f.csv:2: misplaced double quote"},
      {"id,name\n1,\"a\"b\n", "f.csv:2: misplaced double quote"},
      {"id,name\n\n1,a\n", "f.csv:2: empty line"},
      {"", "f.csv: no header"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCsv(c.text, "f.csv", kHeader, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
