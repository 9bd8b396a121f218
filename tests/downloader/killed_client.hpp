// The client that repair_kill_test.cpp serves and repair_child downloads: both make it from the same
// seeds, so the child needs only the server's address.
#pragma once

#include <string>
#include <vector>

#include "core/manifest/manifest.hpp"
#include "support/test_support.hpp"

namespace launcher::downloader::killtest {

constexpr int kFiles = 240;

// Files of 20-60 KiB in eight folders; `contents` receives each file's bytes in manifest order.
inline manifest::ClientManifest killedClient(const std::string& baseUrl, std::vector<std::string>* contents = nullptr) {
  manifest::ClientManifest m;
  m.SchemaVersion = 1;
  m.Version = "1.0.0";
  m.GeneratedAt = "2025-01-01T00:00:00Z";
  m.BaseURL = baseUrl;
  m.LauncherMinVersion = "1.0.0";
  m.Game.Executable = "d0/f0.bin";
  for (int i = 0; i < kFiles; ++i) {
    std::string content = testsupport::random_bytes(20000 + static_cast<std::size_t>(i) * 170, 1000 + static_cast<std::uint32_t>(i));
    m.Files.push_back({.Path = "d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".bin",
                       .Size = static_cast<std::int64_t>(content.size()),
                       .SHA256 = testsupport::sha256_hex(content)});
    if (contents != nullptr) contents->push_back(std::move(content));
  }
  return m;
}

}  // namespace launcher::downloader::killtest
