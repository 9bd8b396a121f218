// Builds without the self-update helper answer the helper switch with an error.
#include "main/apply_update.hpp"

launcher::Status run_apply_launcher_update(const std::string&) {
  return launcher::fail(launcher::Error(launcher::ErrorKind::Unsupported, "launcher self-update is not available in this build"));
}
