#include "platform/memory.hpp"

namespace launcher::platform {

// Windows maps fresh pages in larger runs on its own; nothing to do.
void prefault(void*, std::size_t) {}

}  // namespace launcher::platform
