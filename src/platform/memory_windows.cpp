#include "platform/memory.hpp"

#include <malloc.h>

namespace launcher::platform {

// Windows maps fresh pages in larger runs on its own; nothing to do.
void prefault(void*, std::size_t) {}

void release_free_memory() { (void)::_heapmin(); }

}  // namespace launcher::platform
