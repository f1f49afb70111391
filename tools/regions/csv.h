// Strict reader for the region inputs' CSV files: comma-separated, optional double quotes around
// a field (a doubled quote inside stands for one), LF or CRLF line ends, an optional UTF-8 BOM.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
  int line = 0;  // 1-based line number in the file, for error messages
  std::vector<std::string> fields;
};

struct CsvFile {
  std::string path;
  std::vector<std::string> header;
  std::vector<CsvRow> rows;
};

/// Parses `text` (read from `path`) and checks that the header equals `expectedHeader` and every
/// row has as many fields. On failure returns nothing and sets `error` to "path:line: reason".
std::optional<CsvFile> ParseCsv(std::string_view text, std::string_view path,
                                const std::vector<std::string>& expectedHeader, std::string& error);
