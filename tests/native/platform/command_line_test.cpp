/*
 * Checks that Windows command lines survive a round trip. BuildCommandLine joins a program and its
 * arguments into one string, ParseCommandLine splits it again, and the result must equal the
 * input. QuoteArgument is also compared with fixed forms, so that the exact quoting is pinned and
 * not just its effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// The parsing rules of CommandLineToArgvW: the program name ends at the next quote when it
// starts with one, else at white space; afterwards 2n backslashes before a quote give n and
// toggle quoting, 2n+1 give n and a literal quote, other backslashes are literal.
std::vector<std::string> ParseCommandLine(const std::string& line) {
  std::vector<std::string> argv;
  size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    // Searching from index 1 skips the opening quote. Without a closing quote, end - 1 is still a
    // huge count, so substr takes the rest of the line.
    size_t end = line.find('"', 1);
    program = line.substr(1, end - 1);
    i = end == std::string::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  argv.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Leaving here after the white space means trailing blanks add no argument, while an explicit
    // "" enters the loop below and adds an empty one.
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Three backslashes before a quote give 3 / 2 = 1 backslash, and the odd one left over
        // makes the quote literal.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote inside quotes yields one quote and leaves quoting on; the two
          // increments step over both characters.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // The test is repeated because the backslashes may have run up to the end of the line or
        // to a blank that ends the argument.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    argv.push_back(arg);
  }
  return argv;
}

TEST(QuoteArgument, KnownForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"--no-first-run", "--no-first-run"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"C:\\plain\\", "C:\\plain\\"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"x\\\"y", "\"x\\\\\\\"y\""},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(platform::QuoteArgument(arg), expected) << arg;
}

TEST(BuildCommandLine, ParsesBackToTheSameArguments) {
  const std::vector<std::string> programs = {"wscript.exe", "C:\\Program Files (x86)\\Microsoft\\Edge\\msedge.exe",
                                             "D:\\云枢 命阁\\VellDoushu.exe"};
  const std::vector<std::string> args = {
      "--app=file:///C:/Users/李 四/AppData/Local/VellDoushu/app/teaching-chart.html",
      "--user-data-dir=C:\\Users\\李 四\\AppData\\Local\\VellDoushu\\data",
      "trailing\\",
      "trailing space\\",
      "two\\\\",
      "two space\\\\",
      "",
      "tab\there",
      "line\nfeed",
      "quote\"inside",
      "\"",
      "\\\"",
      "back\\slash\\in\\middle",
      "100%",
  };
  for (const std::string& program : programs) {
    // All arguments share one line, so a quoting error in one also shifts those after it.
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(ParseCommandLine(platform::BuildCommandLine(program, args)), expected);
  }
}

}  // namespace
