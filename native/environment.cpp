#include "environment.h"

namespace platform {

std::optional<std::string> NonEmptyEnv(Platform& system, std::string_view name) {
  std::optional<std::string> value = system.GetEnv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace platform
