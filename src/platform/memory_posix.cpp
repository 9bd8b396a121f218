#include "platform/memory.hpp"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <cstdint>

namespace launcher::platform {

void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // Below a few pages the faults cost less than the call.
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || bytes < 16 * page) return;
  // Only whole pages inside the block: the pages at its ends may hold other data, which stays as is
  // anyway, but madvise takes page-aligned ranges.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  // Kernels before 5.14 refuse the advice (EINVAL); the pages then fault in as they are written.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

}  // namespace launcher::platform
