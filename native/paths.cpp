#include "paths.h"

namespace platform {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string CleanPath(std::string_view path, char separator) {
  // "\\server\share" must keep both leading backslashes to stay a share path.
  std::string prefix;
  size_t i = 0;
  if (separator == '\\' && path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    prefix = "\\\\";
    i = 2;
  }
  std::string out;
  out.reserve(path.size());
  for (; i < path.size(); ++i) {
    char c = IsSeparator(path[i]) ? separator : path[i];
    if (c == separator && !out.empty() && out.back() == separator) continue;
    out += c;
  }
  // A lone root ("/" or "C:\") keeps its separator; any other trailing one goes.
  bool isRoot = out.size() == 1 || (out.size() == 3 && out[1] == ':');
  if (out.size() > 1 && out.back() == separator && !isRoot) out.pop_back();
  return prefix + out;
}

std::string JoinPath(std::string_view base, std::string_view relative, char separator) {
  std::string joined(base);
  joined += separator;
  joined += relative;
  return CleanPath(joined, separator);
}

bool IsAbsoluteWindowsPath(std::string_view path) {
  bool onDrive = path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
  bool onShare = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
  return onDrive || onShare;
}

std::string ParentFolder(std::string_view path, char separator) {
  size_t at = path.find_last_of(separator);
  if (at == std::string_view::npos) return {};
  return std::string(path.substr(0, at));
}

}  // namespace platform
