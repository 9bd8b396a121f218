#include "core/shortcuts/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace launcher::shortcuts {
namespace {

std::uint32_t crc32(const std::string& data, std::size_t from) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = from; i < data.size(); ++i) c = table[(c ^ static_cast<std::uint8_t>(data[i])) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::size_t start = png.size();
  png += type;
  png += data;
  put32(png, crc32(png, start));
}

// A zlib stream of stored (uncompressed) deflate blocks: the icon is small and this keeps the
// encoder free of a compression library.
std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t pos = 0;
  do {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  put32(out, (b << 16) | a);
  return out;
}

struct Rgba {
  double r, g, b, a;
};

Rgba over(Rgba top, Rgba bottom) {
  double a = top.a + bottom.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double u) { return (t * top.a + u * bottom.a * (1 - top.a)) / a; };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

// Coverage of a shape edge at signed distance d (negative inside), one pixel of anti-aliasing.
double cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

// The drawing: a rounded tile with a night-blue gradient, a gold ring, and a peak with a snow cap
// rising through it.
std::vector<std::uint8_t> draw(int size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  const double c = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double fx = x + 0.5, fy = y + 0.5;
      // Rounded square tile.
      double half = size / 2.0 - 8, radius = 44;
      double qx = std::abs(fx - c) - (half - radius), qy = std::abs(fy - c) - (half - radius);
      double tile = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
      double t = fy / size;
      Rgba color{0.08 + 0.10 * t, 0.10 + 0.12 * t, 0.24 + 0.20 * t, cover(tile)};
      // Gold ring.
      double dist = std::hypot(fx - c, fy - c);
      double ring = std::abs(dist - 84) - 9;
      color = over({0.95, 0.76, 0.32, cover(ring) * color.a}, color);
      // Peak: a triangle whose base sits on the ring's lower half.
      double base = c + 56, top = c - 62, halfw = 70;
      double h = (fy - top) / (base - top);
      if (h >= 0 && h <= 1) {
        double edge = std::abs(fx - c) - halfw * h;
        double inside = std::min(cover(edge), cover(fy - base));
        bool snow = h < 0.32 + 0.04 * std::sin((fx - c) / 6.0);
        Rgba rock = snow ? Rgba{0.96, 0.97, 1.0, 1} : Rgba{0.36, 0.45, 0.72, 1};
        rock.a = inside * color.a;
        color = over(rock, color);
      }
      std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
      px[i] = static_cast<std::uint8_t>(std::lround(color.r * 255));
      px[i + 1] = static_cast<std::uint8_t>(std::lround(color.g * 255));
      px[i + 2] = static_cast<std::uint8_t>(std::lround(color.b * 255));
      px[i + 3] = static_cast<std::uint8_t>(std::lround(color.a * 255));
    }
  }
  return px;
}

}  // namespace

std::string EncodePNG(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", ihdr);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4,
               static_cast<std::size_t>(width) * 4);
  }
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  return png;
}

const std::string& LauncherIconPNG() {
  static const std::string png = EncodePNG(256, 256, draw(256));
  return png;
}

}  // namespace launcher::shortcuts
