// Memory that is about to be written through in full, and memory the program no longer uses.
//
//   std::vector<Record> records;
//   records.reserve(n);
//   platform::prefault(records.data(), n * sizeof(Record));   // then fill it
//
// Fresh memory costs a page fault per page on its first write, and on virtual machines a fault costs
// tens of microseconds: a list of tens of thousands of records filled page by page can take longer
// than the work done on it. prefault maps the pages of a large block in one call instead. It is only
// a hint: it changes no content, and where the system cannot do it nothing happens.
#pragma once

#include <cstddef>

namespace launcher::platform {

void prefault(void* data, std::size_t bytes);

// Hands the heap's free pages back to the system. A long-lived program whose start-up peaked (images
// decoded, documents parsed) otherwise keeps those pages resident: the allocator returns only free
// memory at the very top of its heap. Takes a few milliseconds; changes no allocated memory.
void release_free_memory();

}  // namespace launcher::platform
