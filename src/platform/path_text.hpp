// Conversions between the launcher's path text and std::filesystem::path.
//
// Paths travel through the launcher as UTF-8 text (JSON, config.json, the bridge, log lines). A
// std::filesystem::path built from a std::string reads it in the system's narrow encoding, which on
// Windows is the ANSI code page, while path::string() writes that encoding back: a folder named
// "Jösé世" goes in as UTF-8 and comes out garbled or throws. Convert in both directions only here:
//
//   fs::path p = platform::to_path(install_path) / "bin";
//   std::string text = platform::path_text(p);            // UTF-8 on every platform
//   std::ifstream in(platform::to_path(file), std::ios::binary);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::platform {

inline std::filesystem::path to_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_text(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The path with forward slashes as separators, as UTF-8.
inline std::string generic_path_text(const std::filesystem::path& p) {
  auto u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace launcher::platform
