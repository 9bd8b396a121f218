#include "images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <zlib.h>

namespace sample {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

unsigned char clamp8(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); }

// A cheap deterministic hash for texture noise.
double noise(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

}  // namespace

std::string encode_png(int width, int height, const std::string& rgb) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(rgb, static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(width));
  put_u32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::string make_logo_png(int width, int height) {
  std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
  const double cx = width / 2.0, cy = height / 2.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double dx = (x - cx) / (height * 0.42), dy = (y - cy) / (height * 0.42);
      double r = std::sqrt(dx * dx + dy * dy);
      // A diamond emblem with a ring, gold on deep blue.
      double diamond = std::abs(dx) + std::abs(dy);
      double ring = std::abs(r - 0.85);
      double gold = (diamond < 0.55 ? 1.0 : 0.0) + (ring < 0.05 ? 0.9 : 0.0);
      double band = std::abs(dy) < 0.03 && std::abs(dx) < 3.2 ? 0.6 : 0.0;
      double glow = std::exp(-r * r * 0.9) * 0.5;
      double base = 0.08 + 0.06 * (1.0 - static_cast<double>(y) / height);
      double g = std::min(1.0, gold + band);
      unsigned char* p = reinterpret_cast<unsigned char*>(&rgb[(static_cast<size_t>(y) * width + x) * 3]);
      p[0] = clamp8(255 * (base * 0.6 + glow * 0.3) * (1 - g) + 222 * g);
      p[1] = clamp8(255 * (base * 0.7 + glow * 0.35) * (1 - g) + 178 * g);
      p[2] = clamp8(255 * (base * 1.6 + glow * 0.6) * (1 - g) + 92 * g);
    }
  }
  return encode_png(width, height, rgb);
}

std::string make_background_png(int width, int height) {
  std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // Sky gradient with stars.
      double r = 12 + 30 * v, g = 16 + 34 * v, b = 40 + 50 * v;
      if (noise(x, y) > 0.9985 && v < 0.55) r = g = b = 200 + 55 * noise(y, x);
      // Three mountain ridges, nearer ones darker.
      for (int layer = 0; layer < 3; ++layer) {
        double ridge = 0.45 + 0.12 * layer + 0.08 * std::sin(u * (6 + 3 * layer) + layer * 1.7) +
                       0.04 * std::sin(u * (23 + 7 * layer) + layer);
        if (v > ridge) {
          double shade = 1.0 - 0.3 * layer;
          r = 20 * shade + 8 * noise(x / 3, y / 3);
          g = 26 * shade + 8 * noise(x / 3 + 7, y / 3);
          b = 44 * shade + 10 * noise(x / 3, y / 3 + 5);
        }
      }
      unsigned char* p = reinterpret_cast<unsigned char*>(&rgb[(static_cast<size_t>(y) * width + x) * 3]);
      p[0] = clamp8(r);
      p[1] = clamp8(g);
      p[2] = clamp8(b);
    }
  }
  return encode_png(width, height, rgb);
}

}  // namespace sample
