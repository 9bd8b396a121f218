// libFuzzer entry: the header reader must never read out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/branding/image_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = launcher::branding::ReadImageHeader(std::span<const unsigned char>(data, size));
  if (info && (info->width == 0 || info->height == 0)) __builtin_trap();
  return 0;
}
