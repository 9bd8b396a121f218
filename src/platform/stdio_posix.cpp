#include "platform/stdio.hpp"

namespace launcher::platform {

// POSIX streams carry bytes as they are.
void set_binary_stdio() {}

}  // namespace launcher::platform
