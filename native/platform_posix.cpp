// POSIX implementation, so the launcher logic also runs on Linux (make run) and in tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "paths.h"
#include "platform.h"
#include "write_all.h"

extern char** environ;

namespace platform {

namespace {

std::string ErrorText(std::string_view operation, std::string_view path, int code) {
  return std::string(operation) + " " + std::string(path) + ": " + std::strerror(code);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// posix_spawn with the three standard handles on /dev/null; returns the child or -1.
pid_t Launch(const ProcessRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  if (!request.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workDir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // A bare name is looked up on PATH, as on Windows.
  int failed = posix_spawnp(&child, request.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : child;
}

class PosixPlatform final : public Platform {
 public:
  char Separator() const override { return '/'; }

  std::optional<std::string> GetEnv(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::string> CreateFolders(std::string_view path) override {
    std::string folder(path);
    if (folder.empty() || IsFolder(folder)) return std::nullopt;
    std::string parent = ParentFolder(folder, '/');
    if (!parent.empty()) {
      if (auto error = CreateFolders(parent)) return error;
    }
    if (::mkdir(folder.c_str(), 0755) == 0 || (errno == EEXIST && IsFolder(folder))) return std::nullopt;
    return ErrorText("mkdir", path, errno);
  }

  std::optional<std::string> WriteFile(std::string_view path, std::string_view bytes) override {
    std::string name(path);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ErrorText("open", path, errno);
    // A write that writes nothing without an error counts as a failed write.
    std::optional<int> failed = WriteAll(
        bytes,
        [fd](std::string_view rest) {
          for (;;) {
            ssize_t done = ::write(fd, rest.data(), rest.size());
            if (done >= 0) return WriteStep{static_cast<size_t>(done), 0};
            if (errno != EINTR) return WriteStep{0, errno};
          }
        },
        EIO);
    if (failed) {
      ::close(fd);
      return ErrorText("write", path, *failed);
    }
    if (::close(fd) != 0) return ErrorText("write", path, errno);
    return std::nullopt;
  }

  bool StartProcess(const ProcessRequest& request) override { return Launch(request) > 0; }

  std::optional<int> RunProcess(const ProcessRequest& request) override {
    pid_t child = Launch(request);
    if (child <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  bool RemoveFile(std::string_view path) override { return ::unlink(std::string(path).c_str()) == 0; }

  std::optional<std::string> OwnPath() override {
    std::error_code error;
    std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return own.string();
  }

  bool Exists(std::string_view path) override {
    struct stat info {};
    return !path.empty() && ::stat(std::string(path).c_str(), &info) == 0;
  }

  // No message box here: the text goes to standard error.
  void ShowMessage(std::string_view caption, std::string_view text) override {
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace platform
