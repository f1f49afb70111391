// Reading the environment through the platform layer, shared by the installer and the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace platform {

/// The variable's value, or nullopt when it is unset or empty: an empty folder or search-path
/// variable names nothing, so callers treat it as unset.
std::optional<std::string> NonEmptyEnv(Platform& system, std::string_view name);

}  // namespace platform
