// SHA-256 on the Windows cryptography API (BCrypt), which uses the processor's SHA instructions
// where it has them.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "core/verifier/sha256.hpp"

namespace launcher::verifier {
namespace {

// The algorithm provider is opened once for the process and shared by every hasher.
BCRYPT_ALG_HANDLE algorithm() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    return h;
  }();
  return alg;
}

BCRYPT_HASH_HANDLE create() {
  BCRYPT_HASH_HANDLE h = nullptr;
  // Without an object buffer BCrypt allocates the hash state itself.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm(), &h, nullptr, 0, nullptr, 0, 0))) std::abort();
  return h;
}

BCRYPT_HASH_HANDLE as_hash(void* p) { return static_cast<BCRYPT_HASH_HANDLE>(p); }

void feed(void* ctx, const void* data, std::size_t size) {
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  // BCryptHashData takes at most 4 GiB at a time.
  while (size > 0) {
    ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(as_hash(ctx), bytes, part, 0);
    bytes += part;
    size -= part;
  }
}

}  // namespace

Sha256::Sha256() : ctx_(create()) {}

Sha256::~Sha256() { BCryptDestroyHash(as_hash(ctx_)); }

void Sha256::update(std::span<const std::byte> data) { feed(ctx_, data.data(), data.size()); }

void Sha256::update(std::string_view data) { feed(ctx_, data.data(), data.size()); }

std::array<std::uint8_t, 32> Sha256::final_bytes() {
  std::array<std::uint8_t, 32> out{};
  BCryptFinishHash(as_hash(ctx_), out.data(), static_cast<ULONG>(out.size()), 0);
  // A finished hash cannot take more data: start a fresh one.
  BCryptDestroyHash(as_hash(ctx_));
  ctx_ = create();
  return out;
}

void Sha256::reset() {
  BCryptDestroyHash(as_hash(ctx_));
  ctx_ = create();
}

}  // namespace launcher::verifier
