// Format and pixel size of a PNG or JPEG image, read from its header bytes alone. The reader is a
// pure function over untrusted bytes: every length it meets is checked against what is left before
// it is used, and it reads nothing past the first frame header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace launcher::branding {

struct ImageInfo {
  std::string format;  // "png" or "jpeg"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Nothing when the bytes are neither a well-formed PNG header (signature, then an IHDR chunk with
// positive dimensions and a valid depth/colour combination) nor a JPEG whose markers lead to a
// baseline, extended or progressive frame header.
std::optional<ImageInfo> ReadImageHeader(std::span<const unsigned char> bytes);

}  // namespace launcher::branding
