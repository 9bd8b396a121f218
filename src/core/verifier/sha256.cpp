#include "core/verifier/sha256.hpp"

#include <memory>

#include "core/verifier/hashing.hpp"
#include "platform/filescan.hpp"

namespace launcher::verifier {
namespace {

// Reads of 64 KiB keep the copied data in the core's cache for the digest that follows; measured
// reads of 256 KiB and more tripled the kernel's copy time, as large copies bypass the cache.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kCancelCheckBlock = 32 * 1024;

}  // namespace

std::string Sha256::final_hex() {
  auto digest = final_bytes();
  return ToHex(digest);
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.final_hex();
}

namespace detail {

launcher::Result<std::string> hash_file(const std::string& path, std::stop_token token, Sha256& hasher) {
  // One buffer per thread: scans hash many files on few threads, so nothing is allocated per file.
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) buffer = std::make_unique<std::byte[]>(kReadSize);
  hasher.reset();
  platform::SequentialFile file;
  if (auto opened = file.open(path); !opened) return fail(opened.error());
  for (;;) {
    if (token.stop_requested()) return fail(cancelled_error());
    auto got = file.read({buffer.get(), kReadSize});
    if (!got) return fail(got.error());
    if (*got == 0) break;
    for (std::size_t off = 0; off < *got; off += kCancelCheckBlock) {
      if (off > 0 && token.stop_requested()) return fail(cancelled_error());
      hasher.update(std::span<const std::byte>(buffer.get() + off, std::min(kCancelCheckBlock, *got - off)));
    }
  }
  return hasher.final_hex();
}

}  // namespace detail

launcher::Result<std::string> HashFile(const std::string& path, std::stop_token token) {
  Sha256 hasher;
  return detail::hash_file(path, std::move(token), hasher);
}

}  // namespace launcher::verifier
