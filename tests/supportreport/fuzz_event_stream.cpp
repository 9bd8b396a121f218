// libFuzzer target for the event-stream reader: any bytes, in any split, must be read without a
// fault; the first input byte chooses the block size.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/supportreport/sse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t block = static_cast<std::size_t>(data[0] % 64) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  launcher::supportreport::SseReader reader(256);  // a small cap, so the cap is reached too
  std::vector<launcher::supportreport::SseEvent> events;
  for (std::size_t i = 0; i < bytes.size(); i += block) {
    auto r = reader.feed(bytes.substr(i, block), events);
    if (!r) break;
  }
  return 0;
}
