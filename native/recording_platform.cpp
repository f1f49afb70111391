#include "recording_platform.h"

#include "paths.h"

namespace platform {

std::optional<std::string> RecordingPlatform::GetEnv(std::string_view name) {
  auto found = env.find(std::string(name));
  if (found == env.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> RecordingPlatform::CreateFolders(std::string_view path) {
  std::string folder(path);
  log.push_back("mkdir " + folder);
  // Every prefix ending before a separator is a parent that must exist or be made.
  for (size_t at = 0; at != std::string::npos;) {
    at = folder.find(separator_, at + 1);
    std::string prefix = folder.substr(0, at);
    if (prefix.empty() || prefix.back() == ':' || folders.count(prefix)) continue;
    auto failure = mkdirFailures.find(prefix);
    if (failure != mkdirFailures.end() || files.count(prefix)) {
      std::string message = failure != mkdirFailures.end() ? failure->second : "file exists";
      return "mkdir " + prefix + ": " + message;
    }
    folders.insert(prefix);
  }
  return std::nullopt;
}

std::optional<std::string> RecordingPlatform::WriteFile(std::string_view path, std::string_view bytes) {
  std::string file(path);
  log.push_back("write " + file);
  if (auto failure = openFailures.find(file); failure != openFailures.end()) {
    return "open " + file + ": " + failure->second;
  }
  if (!folders.count(ParentFolder(file, separator_))) {
    return "open " + file + ": parent folder missing";
  }
  if (auto failure = writeFailures.find(file); failure != writeFailures.end()) {
    files[file].clear();
    return "write " + file + ": " + failure->second;
  }
  files[file] = std::string(bytes);
  writes.emplace_back(file, std::string(bytes));
  return std::nullopt;
}

bool RecordingPlatform::StartProcess(const ProcessRequest& request) {
  log.push_back("start " + request.program);
  processes.push_back({request, false});
  return !unstartable.count(request.program);
}

std::optional<int> RecordingPlatform::RunProcess(const ProcessRequest& request) {
  log.push_back("run " + request.program);
  processes.push_back({request, true});
  if (unstartable.count(request.program)) return std::nullopt;
  auto code = exitCodes.find(request.program);
  return code == exitCodes.end() ? 0 : code->second;
}

bool RecordingPlatform::RemoveFile(std::string_view path) {
  log.push_back("delete " + std::string(path));
  return files.erase(std::string(path)) > 0;
}

bool RecordingPlatform::Exists(std::string_view path) {
  std::string name(path);
  return !name.empty() && (files.count(name) || folders.count(name));
}

void RecordingPlatform::ShowMessage(std::string_view caption, std::string_view text) {
  log.push_back("message " + std::string(caption));
  messages.push_back({std::string(caption), std::string(text)});
}

}  // namespace platform
