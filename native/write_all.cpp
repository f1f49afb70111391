#include "write_all.h"

namespace platform {

std::optional<int> WriteAll(std::string_view bytes, const std::function<WriteStep(std::string_view rest)>& write,
                            int stalledError) {
  size_t written = 0;
  while (written < bytes.size()) {
    WriteStep step = write(bytes.substr(written));
    if (step.error != 0) return step.error;
    if (step.written == 0) return stalledError;
    written += step.written;
  }
  return std::nullopt;
}

}  // namespace platform
