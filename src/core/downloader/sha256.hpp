// Incremental SHA-256 with lower-case hexadecimal output.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/errors/error.hpp"

namespace launcher::downloader {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const char> data);
  void reset();
  // The digest of everything fed so far, as 64 lower-case hexadecimal characters.
  std::string hex() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Feeds the first `length` bytes of a file (the whole file when length is negative) to `hash`,
// reading through `buffer`. Returns the number of bytes fed (fewer when the file is shorter).
Result<std::int64_t> hashFilePrefix(const std::filesystem::path& path, std::int64_t length, Sha256& hash, std::span<char> buffer);

}  // namespace launcher::downloader
