// Windows command-line text: the quoting that CommandLineToArgvW and the C runtime undo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// One argument quoted so that CommandLineToArgvW gives it back unchanged: left bare when it
/// is non-empty without space, tab, line feed, vertical tab or quote; otherwise wrapped in
/// quotes, with backslashes doubled before a quote and at the end, and quotes escaped.
std::string QuoteArgument(std::string_view arg);

/// The whole command line: the program (quoted plainly when it holds spaces or tabs or is
/// empty, since the program name is parsed without backslash escapes), then each quoted
/// argument, separated by single spaces.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
