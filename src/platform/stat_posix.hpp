// Internal to the POSIX half of the platform layer: what a struct stat says about a file's identity.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/durable_file.hpp"

namespace launcher::platform {

inline FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{
      .device = static_cast<std::uint64_t>(st.st_dev),
      .inode = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::int64_t>(st.st_size),
      .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
  };
}

}  // namespace launcher::platform
