// SHA-256 on OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "core/verifier/sha256.hpp"

namespace launcher::verifier {
namespace {

// Fetched once: an explicit fetch avoids a provider look-up on every digest.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

void Sha256::update(std::span<const std::byte> data) { EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()); }

void Sha256::update(std::string_view data) { EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()); }

std::array<std::uint8_t, 32> Sha256::final_bytes() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len);
  EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr);
  return out;
}

void Sha256::reset() { EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr); }

}  // namespace launcher::verifier
