// The operating-system operations the installer and the launcher use, and nothing else.
// Every string is UTF-8; only the implementations convert at the system boundary.
// platform_win.cpp and platform_posix.cpp implement it; recording_platform.h is the test twin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// What to start: the program (a full path, or a bare name looked up on the search path),
/// its arguments (without the program), an optional working folder and the hidden start-up flag.
struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;  // empty: inherit the caller's
  bool hidden = false;  // start-up information asks for a hidden window
};

class Platform {
 public:
  virtual ~Platform() = default;

  /// Path separator of the system's paths: '\\' on Windows, '/' elsewhere.
  virtual char Separator() const = 0;

  /// The variable's value; nullopt when unset (an empty value is returned as empty).
  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;

  /// Creates the folder and any missing parents. Returns nullopt on success, else
  /// the error text "mkdir PATH: MESSAGE". An existing folder is not an error.
  virtual std::optional<std::string> CreateFolders(std::string_view path) = 0;

  /// Creates or truncates the file and writes all bytes. Returns nullopt on success, else
  /// "open PATH: MESSAGE" (cannot create) or "write PATH: MESSAGE" (cannot write).
  virtual std::optional<std::string> WriteFile(std::string_view path, std::string_view bytes) = 0;

  /// Starts the process with null standard handles and does not wait. False when it could not start.
  virtual bool StartProcess(const ProcessRequest& request) = 0;

  /// Starts the process with null standard handles and waits for it.
  /// Returns its exit code, or nullopt when it could not be started.
  virtual std::optional<int> RunProcess(const ProcessRequest& request) = 0;

  /// Deletes the file; false when that failed.
  virtual bool RemoveFile(std::string_view path) = 0;

  /// Full path of the running executable; nullopt when the system cannot tell.
  virtual std::optional<std::string> OwnPath() = 0;

  /// True when the path is not empty and the system can read its attributes (file or folder).
  virtual bool Exists(std::string_view path) = 0;

  /// Shows a blocking message box with an OK button and the information icon.
  virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
};

/// The real system of the build: Win32 or POSIX, whichever platform file was linked.
Platform& SystemPlatform();

}  // namespace platform
