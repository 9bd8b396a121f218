// TLS trust: the system's CA bundle, plus one extra CA that development builds may name.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "net/curl_internal.hpp"
#include "net/http.hpp"

namespace launcher::net {
namespace {

struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};

struct DevCa {
  std::mutex mu;
  std::string path;
  // The certificates of `path`, read once when the path is set.
  std::vector<std::unique_ptr<X509, X509Free>> certs;
};

DevCa& dev_ca() {
  static DevCa ca;
  return ca;
}

std::vector<std::unique_ptr<X509, X509Free>> read_certs(const std::string& path) {
  std::vector<std::unique_ptr<X509, X509Free>> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) out.emplace_back(cert);
  std::fclose(f);
  return out;
}

// curl calls this for each new TLS connection after it loaded the system's CAs into the context's
// store; adding the development CA there trusts it in addition to them.
CURLcode add_dev_ca(CURL*, void* ssl_ctx, void*) {
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : ca.certs) X509_STORE_add_cert(store, cert.get());  // duplicates are harmless
  return CURLE_OK;
}

}  // namespace

void set_development_ca_file(std::string path) {
  auto certs = path.empty() ? decltype(read_certs(path)){} : read_certs(path);
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  ca.path = std::move(path);
  ca.certs = std::move(certs);
}

std::string development_ca_file() {
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  return ca.path;
}

namespace detail {

void apply_trust(CURL* easy) {
  // Verification is never turned off; these are curl's defaults, stated so no caller can miss it.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  bool has_dev_ca;
  {
    DevCa& ca = dev_ca();
    std::lock_guard lock(ca.mu);
    has_dev_ca = !ca.certs.empty();
  }
  if (has_dev_ca) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_dev_ca);
    // A store cached across connections would keep a development CA after it was changed.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
}

}  // namespace detail
}  // namespace launcher::net
