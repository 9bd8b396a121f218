// Certificates made at test time: a CA and server certificates for 127.0.0.1 and localhost,
// written as PEM files into a temporary folder.
//
//   const TestCA& ca = TestCA::shared();            // one per test process; TestServer uses it
//   TestCA other("untrusted test CA");              // a second CA nobody trusts
//   TestServer rogue(other);                        // a server whose certificate it issued
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace launcher::testsupport {

struct CertFiles {
  std::filesystem::path cert_file;  // PEM certificate
  std::filesystem::path key_file;   // PEM private key
};

// Makes every later key RSA-2048 instead of P-256. Wine's crypt32 reports some ECDSA signatures as
// invalid (about one chain in seven), so the certificates for the Windows tests are RSA.
void use_rsa_keys();

class TestCA {
 public:
  explicit TestCA(std::string common_name = "Launcher Test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  // The CA of this test process, made on first use.
  static const TestCA& shared();

  // The CA certificate (PEM), the file a client is told to trust.
  std::filesystem::path ca_file() const;
  // A new server certificate for IP 127.0.0.1 and DNS localhost, signed by this CA.
  CertFiles issue_server_cert(const std::string& name = "server") const;

 private:
  friend class TestServer;  // the Windows build's server names its CA to the host
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::testsupport
