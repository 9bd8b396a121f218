// Procedural artwork for the sample game's branding: a logo banner and a background, as PNG files.
#pragma once

#include <string>

namespace sample {

// Encodes an RGB image (width*height*3 bytes) as a PNG file.
std::string encode_png(int width, int height, const std::string& rgb);

// A dark banner with a golden emblem, width x height.
std::string make_logo_png(int width, int height);
// Night mountains under a cold sky, width x height.
std::string make_background_png(int width, int height);

}  // namespace sample
