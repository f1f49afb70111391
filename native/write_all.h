// The loop that writes a whole buffer through a system call that may write less than asked,
// shared by the Win32 and POSIX implementations so both stop the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

/// What one write call did: the bytes it wrote, or the system's error code (0 when it succeeded).
struct WriteStep {
  size_t written = 0;
  int error = 0;
};

/// Calls `write` with the bytes not yet written until all are written. Returns nullopt then;
/// the error code of the first call that failed; or `stalledError` for a call that succeeded
/// without writing anything, which would otherwise be repeated for ever.
std::optional<int> WriteAll(std::string_view bytes, const std::function<WriteStep(std::string_view rest)>& write,
                            int stalledError);

}  // namespace platform
