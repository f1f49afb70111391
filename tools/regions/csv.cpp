#include "csv.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Splits one line into fields; returns false for an unbalanced or misplaced quote.
bool SplitLine(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  size_t i = 0;
  while (true) {
    field.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(line[i++]);
      }
      if (i < line.size() && line[i] != ',') return false;
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') return false;
        field.push_back(line[i++]);
      }
    }
    fields.push_back(field);
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

std::string Where(std::string_view path, int line) { return std::string(path) + ":" + std::to_string(line) + ": "; }

}  // namespace

std::optional<CsvFile> ParseCsv(std::string_view text, std::string_view path,
                                const std::vector<std::string>& expectedHeader, std::string& error) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  CsvFile file;
  file.path = path;
  int lineNumber = 0;
  std::vector<std::string> fields;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (text.empty()) break;  // the final line end
      error = Where(path, lineNumber) + "empty line";
      return std::nullopt;
    }
    if (!SplitLine(line, fields)) {
      error = Where(path, lineNumber) + "misplaced double quote";
      return std::nullopt;
    }
    if (lineNumber == 1) {
      if (fields != expectedHeader) {
        error = Where(path, lineNumber) + "unexpected header";
        return std::nullopt;
      }
      file.header = fields;
      continue;
    }
    if (fields.size() != expectedHeader.size()) {
      error = Where(path, lineNumber) + "expected " + std::to_string(expectedHeader.size()) + " fields, found " +
              std::to_string(fields.size());
      return std::nullopt;
    }
    file.rows.push_back({lineNumber, fields});
  }
  if (file.header.empty()) {
    error = std::string(path) + ": no header";
    return std::nullopt;
  }
  return file;
}
