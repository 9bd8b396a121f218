// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace launcher::platform {

// The variable's value, or nothing when it is not set (an empty value is set).
std::optional<std::string> get_env(const std::string& name);

}  // namespace launcher::platform
