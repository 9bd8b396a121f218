// The launcher's own icon, drawn by code: a 256x256 PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::shortcuts {

// The icon as PNG bytes. The same bytes on every call.
const std::string& LauncherIconPNG();

// Encodes 8-bit RGBA pixels (width * height * 4 bytes, rows top to bottom) as a PNG.
std::string EncodePNG(int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace launcher::shortcuts
