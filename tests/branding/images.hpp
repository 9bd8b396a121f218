// Small PNG and JPEG files for the branding tests: real headers, padded to an exact size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/remoteconfig/config.hpp"

namespace launcher::branding::testing {

// A PNG of the given pixel size, `size` bytes long (at least 59), with `seed` varying the padding.
std::string Png(std::uint32_t width, std::uint32_t height, std::size_t size = 200, std::uint8_t seed = 0);
// A baseline JPEG of the given pixel size, `size` bytes long (at least 64).
std::string Jpeg(std::uint16_t width, std::uint16_t height, std::size_t size = 200, std::uint8_t seed = 0);

// The remote description of `bytes` served at `url`.
remoteconfig::UIAsset Describe(const std::string& url, const std::string& bytes, std::string content_type,
                               std::int64_t width, std::int64_t height);

}  // namespace launcher::branding::testing
