#include "core/branding/image_header.hpp"

#include <algorithm>
#include <array>

namespace launcher::branding {
namespace {

std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

std::uint32_t be16(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | std::uint32_t{b[at + 1]};
}

bool valid_png_depth(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;  // grey
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;                 // palette
    case 2:                                                                              // RGB
    case 4:                                                                              // grey + alpha
    case 6: return depth == 8 || depth == 16;                                            // RGBA
    default: return false;
  }
}

std::optional<ImageInfo> read_png(std::span<const unsigned char> b) {
  // Signature (8), then the first chunk, which must be IHDR: length (4) "IHDR" (4) and 13 bytes
  // of data: width, height, depth, colour type, compression, filter, interlace.
  constexpr std::size_t kNeeded = 8 + 8 + 13;
  if (b.size() < kNeeded) return std::nullopt;
  if (be32(b, 8) != 13 || !std::equal(b.begin() + 12, b.begin() + 16, "IHDR")) return std::nullopt;
  std::uint32_t width = be32(b, 16);
  std::uint32_t height = be32(b, 20);
  // Dimensions are 31-bit positive numbers.
  if (width == 0 || height == 0 || width > 0x7fffffffU || height > 0x7fffffffU) return std::nullopt;
  unsigned depth = b[24], colour = b[25], compression = b[26], filter = b[27], interlace = b[28];
  if (!valid_png_depth(colour, depth) || compression != 0 || filter != 0 || interlace > 1) return std::nullopt;
  return ImageInfo{"png", width, height};
}

std::optional<ImageInfo> read_jpeg(std::span<const unsigned char> b) {
  std::size_t pos = 2;  // after SOI
  while (true) {
    // A marker is 0xFF followed by its code; any number of 0xFF fill bytes may precede the code.
    if (pos >= b.size() || b[pos] != 0xFF) return std::nullopt;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return std::nullopt;
    unsigned marker = b[pos++];
    // Markers without a length: TEM and the restart markers. Start of scan or end of image before
    // a frame header means there is no size to read; SOI again is malformed.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return std::nullopt;
    if (b.size() - pos < 2) return std::nullopt;
    std::size_t length = be16(b, pos);
    if (length < 2 || length > b.size() - pos) return std::nullopt;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // Frame header: precision (1), height (2), width (2), component count (1), then 3 bytes a
      // component.
      if (length < 8) return std::nullopt;
      unsigned components = b[pos + 7];
      if (components == 0 || length != 8 + 3 * std::size_t{components}) return std::nullopt;
      std::uint32_t height = be16(b, pos + 3);
      std::uint32_t width = be16(b, pos + 5);
      if (width == 0 || height == 0) return std::nullopt;
      return ImageInfo{"jpeg", width, height};
    }
    // Any other frame type (lossless, hierarchical, arithmetic-coded) is not shown by the page.
    if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return std::nullopt;
    pos += length;
  }
}

}  // namespace

std::optional<ImageInfo> ReadImageHeader(std::span<const unsigned char> bytes) {
  static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), bytes.begin())) return read_png(bytes);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return read_jpeg(bytes);
  return std::nullopt;
}

}  // namespace launcher::branding
