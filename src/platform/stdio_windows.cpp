#include "platform/stdio.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace launcher::platform {

void set_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace launcher::platform
