// TLS trust: the system's CA bundle, plus one extra CA that development builds may name.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/curl_internal.hpp"
#include "net/http.hpp"
#include "net/test_hooks.hpp"

namespace launcher::net {
namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

// With a development CA set, every connection shares one certificate store: the system's CAs
// (the bundle curl would load) plus the development CA. Parsing the system bundle again for each
// new connection would cost tens of milliseconds.
struct DevCa {
  std::mutex mu;
  std::string path;
  std::unique_ptr<X509_STORE, StoreFree> store;
};

DevCa& dev_ca() {
  static DevCa ca;
  return ca;
}

std::optional<std::string>& system_ca_override() {
  static std::optional<std::string> file;
  return file;
}

// The CA bundle and folder that curl uses by default on this system.
std::pair<std::string, std::string> system_ca_locations() {
  if (system_ca_override()) return {*system_ca_override(), {}};
  detail::ensure_curl_initialized();
  std::string file, dir;
  if (CURL* easy = curl_easy_init()) {
    char* value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr) file = value;
    value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr) dir = value;
    curl_easy_cleanup(easy);
  }
  return {file, dir};
}

std::unique_ptr<X509_STORE, StoreFree> make_store(const std::string& dev_file) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return store;
  auto [file, dir] = system_ca_locations();
  if (file.empty() && dir.empty()) {
    X509_STORE_set_default_paths(store.get());
  } else {
    X509_STORE_load_locations(store.get(), file.empty() ? nullptr : file.c_str(), dir.empty() ? nullptr : dir.c_str());
  }
  if (FILE* f = std::fopen(dev_file.c_str(), "rb")) {
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store.get(), cert);  // a duplicate of a system CA is harmless
      X509_free(cert);
    }
    std::fclose(f);
  }
  return store;
}

// curl calls this for each new TLS connection; it replaces the (empty) store curl set up.
CURLcode use_dev_store(CURL*, void* ssl_ctx, void*) {
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  if (!ca.store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), ca.store.get());
  return CURLE_OK;
}

}  // namespace

void set_development_ca_file(std::string path) {
  auto store = path.empty() ? nullptr : make_store(path);
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  ca.path = std::move(path);
  ca.store = std::move(store);
}

std::string development_ca_file() {
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  return ca.path;
}

namespace testing {

void set_system_ca_file(std::optional<std::string> file) {
  DevCa& ca = dev_ca();
  std::lock_guard lock(ca.mu);
  system_ca_override() = std::move(file);
}

}  // namespace testing

namespace detail {

void apply_trust(CURL* easy) {
  // Verification is never turned off; these are curl's defaults, stated so no caller can miss it.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  bool has_dev_ca;
  {
    DevCa& ca = dev_ca();
    std::lock_guard lock(ca.mu);
    has_dev_ca = !ca.path.empty();
  }
  if (has_dev_ca) {
    // curl loads no bundle of its own; the callback hands it the shared store.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_dev_store);
  }
}

}  // namespace detail
}  // namespace launcher::net
