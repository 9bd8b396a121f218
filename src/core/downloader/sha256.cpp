#include "core/downloader/sha256.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

namespace launcher::downloader {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (impl_->ctx == nullptr) throw std::bad_alloc();
  reset();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }

void Sha256::update(std::span<const char> data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha256::hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, impl_->ctx);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

Result<std::int64_t> hashFilePrefix(const std::filesystem::path& path, std::int64_t length, Sha256& hash, std::span<char> buffer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail(Error::from_errno(err, fmt::format("open {}: {}", path.string(), std::generic_category().message(err))));
  }
  std::int64_t fed = 0;
  while (length < 0 || fed < length) {
    std::size_t want = buffer.size();
    if (length >= 0 && static_cast<std::int64_t>(want) > length - fed) want = static_cast<std::size_t>(length - fed);
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) hash.update(buffer.first(got));
    fed += static_cast<std::int64_t>(got);
    if (got < want) {
      if (in.bad()) return fail(Error(ErrorKind::Os, fmt::format("read {}: input/output error", path.string())));
      break;
    }
  }
  return fed;
}

}  // namespace launcher::downloader
