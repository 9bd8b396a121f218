#include "test_tls.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "test_support.hpp"

namespace launcher::testsupport {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// Read at each key generation, so use_rsa_keys affects only keys made after the call.
std::atomic<bool> rsa_keys{false};

KeyPtr new_key() {
  KeyPtr key(rsa_keys ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // The text form such as "critical,CA:TRUE" is parsed here; the context carries issuer and
  // subject so values like "hash" and "keyid:always" can be derived from their keys.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The value 2 is the zero-based encoding of an X.509 v3 certificate, the version that carries
  // the extensions added below.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from one hour in the past to seven days ahead, so a verifier whose clock runs slightly
  // behind still accepts a freshly made certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  // A null issuer means self-signed: the certificate names itself as issuer and is signed with its
  // own key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The CA gets CA:TRUE and keyCertSign so that it may sign; leaves get CA:FALSE, serverAuth, and
  // the loopback address and name as subject alternative names for hostname checks.
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // X509_sign returns the signature's size, which is positive on success.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "open certificate file");
  bool ok = PEM_write_X509(f, cert) == 1;
  // The file is closed before the result is checked, so a failed write does not leave the handle
  // open.
  std::fclose(f);
  check(ok, "PEM_write_X509");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "open key file");
  // A null cipher and a null callback write the key unencrypted, so a server can load it without a
  // passphrase.
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "PEM_write_PrivateKey");
}

}  // namespace

void use_rsa_keys() { rsa_keys = true; }

struct TestCA::Impl {
  TempDir dir;
  KeyPtr key;
  CertPtr cert;
  mutable std::mutex mu;
  // Guarded by mu; mutable so the const issue_server_cert can advance it.
  mutable int issued = 0;
};

TestCA::TestCA(std::string common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_cert(impl_->key.get(), common_name, nullptr, nullptr);
  write_cert(ca_file(), impl_->cert.get());
}

TestCA::~TestCA() = default;

// A function-local static is made once, on the first call, with thread-safe initialization, and
// lasts until the process exits.
const TestCA& TestCA::shared() {
  static const TestCA ca;
  return ca;
}

std::filesystem::path TestCA::ca_file() const { return impl_->dir / "ca.pem"; }

CertFiles TestCA::issue_server_cert(const std::string& name) const {
  std::lock_guard lock(impl_->mu);
  // Each call adds a running number; two calls with "server" give server-1.pem, then server-2.pem,
  // so repeated names never overwrite earlier files.
  std::string base = name + "-" + std::to_string(++impl_->issued);
  KeyPtr key = new_key();
  // Every leaf has the common name localhost whatever name is passed; name only chooses the file
  // names.
  CertPtr cert = new_cert(key.get(), "localhost", impl_->cert.get(), impl_->key.get());
  CertFiles files{impl_->dir / (base + ".pem"), impl_->dir / (base + "-key.pem")};
  write_cert(files.cert_file, cert.get());
  write_key(files.key_file, key.get());
  return files;
}

}  // namespace launcher::testsupport
