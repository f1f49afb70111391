// A platform twin for unit tests: an in-memory disk and environment, scripted process
// outcomes and failures, and an ordered log of every operation the program asked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {

class RecordingPlatform final : public Platform {
 public:
  explicit RecordingPlatform(char separator = '\\') : separator_(separator) {}

  struct Process {
    ProcessRequest request;
    bool waited;
  };
  struct Message {
    std::string caption;
    std::string text;
  };

  // Set up by the test.
  std::map<std::string, std::string> env;
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::optional<std::string> ownPath;
  std::map<std::string, std::string> mkdirFailures;  // folder -> system message
  std::map<std::string, std::string> openFailures;   // file -> system message
  std::map<std::string, std::string> writeFailures;  // file -> system message
  std::set<std::string> unstartable;                 // programs that cannot be started
  std::map<std::string, int> exitCodes;              // program -> exit code (default 0)

  // Recorded.
  std::vector<std::string> log;  // "mkdir P", "write P", "run P", "start P", "delete P", "message C"
  std::vector<Process> processes;
  std::vector<Message> messages;
  std::vector<std::pair<std::string, std::string>> writes;  // every successful write, in order

  char Separator() const override { return separator_; }
  std::optional<std::string> GetEnv(std::string_view name) override;
  std::optional<std::string> CreateFolders(std::string_view path) override;
  std::optional<std::string> WriteFile(std::string_view path, std::string_view bytes) override;
  bool StartProcess(const ProcessRequest& request) override;
  std::optional<int> RunProcess(const ProcessRequest& request) override;
  bool RemoveFile(std::string_view path) override;
  std::optional<std::string> OwnPath() override { return ownPath; }
  bool Exists(std::string_view path) override;
  void ShowMessage(std::string_view caption, std::string_view text) override;

 private:
  char separator_;
};

}  // namespace platform
