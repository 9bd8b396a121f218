#include "images.hpp"

#include <stdexcept>

#include <zlib.h>

#include "support/test_support.hpp"

namespace launcher::branding::testing {
namespace {

void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xff);
  s += static_cast<char>(v & 0xff);
}

void chunk(std::string& s, const char* type, const std::string& data) {
  put32(s, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  s += typed;
  put32(s, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                            static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string Png(std::uint32_t width, std::uint32_t height, std::size_t size, std::uint8_t seed) {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  chunk(s, "IHDR", ihdr);
  const std::size_t fixed = s.size() + 12 + 12;  // a padding chunk and IEND
  if (size < fixed) throw std::invalid_argument("png too small");
  chunk(s, "tEXt", std::string("c\0", 2) + testsupport::random_bytes(size - fixed - 2, seed + 1u));
  chunk(s, "IEND", "");
  return s;
}

std::string Jpeg(std::uint16_t width, std::uint16_t height, std::size_t size, std::uint8_t seed) {
  std::string s = "\xff\xd8";
  s += "\xff\xe0";
  put16(s, 16);
  s += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
  s += "\xff\xc0";
  put16(s, 17);
  s += '\x08';
  put16(s, height);
  put16(s, width);
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  const std::size_t fixed = s.size() + 4 + 2;  // a comment segment header and EOI
  if (size < fixed || size - fixed > 65533) throw std::invalid_argument("jpeg size out of range");
  std::string comment = testsupport::random_bytes(size - fixed, seed + 1u);
  s += "\xff\xfe";
  put16(s, static_cast<std::uint32_t>(comment.size() + 2));
  s += comment;
  s += "\xff\xd9";
  return s;
}

remoteconfig::UIAsset Describe(const std::string& url, const std::string& bytes, std::string content_type,
                               std::int64_t width, std::int64_t height) {
  return remoteconfig::UIAsset{.url = url,
                               .sha256 = testsupport::sha256_hex(bytes),
                               .content_type = std::move(content_type),
                               .size = static_cast<std::int64_t>(bytes.size()),
                               .width = width,
                               .height = height};
}

}  // namespace launcher::branding::testing
