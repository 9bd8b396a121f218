#include "platform/folderdialog.hpp"

namespace launcher::platform::folderdialog {

// The Linux build asks the window shell's GTK folder chooser; there is no separate dialog process.
bool available() { return false; }

Result<std::string> selectFolder(std::stop_token, const std::string&, const std::string&) {
  return fail(Error(ErrorKind::Unsupported, "folder dialog is not available"));
}

}  // namespace launcher::platform::folderdialog
