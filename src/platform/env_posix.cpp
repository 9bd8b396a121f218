#include <cstdlib>

#include "platform/env.hpp"

namespace launcher::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace launcher::platform
