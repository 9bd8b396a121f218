// The POSIX halves of the test helpers.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>

#include "test_support.hpp"

namespace launcher::testsupport {

// Only the Windows build can run under wine, so the POSIX build answers false.
bool under_wine() { return false; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer and creates the folder with
  // owner-only access, which is why tmpl holds the final path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into error codes instead of being thrown, because a destructor that throws during
  // test unwinding would end the process.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code perm_ec;
    // Links to folders are skipped, so permissions change only inside the temporary tree and not
    // on whatever a link points at.
    if (it->is_directory(perm_ec) && !it->is_symlink(perm_ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   perm_ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The earlier value is captured before anything changes, so the destructor can restore it; if
  // the variable was unset, old_ stays empty and the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // EVP_Digest reports the digest length in len (32 for SHA-256); each byte becomes two hex
  // digits, high nibble first, so 0x3c becomes "3c".
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

void with_file_size_limit(std::size_t bytes, const std::function<void()>& body) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct sigaction ignore {
  }, previous{};
  // Without this, SIGXFSZ would end the process when a write passes the limit; ignoring it makes
  // that write fail with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  // Only the soft limit is lowered and the hard limit is left as it was, so the old soft limit can
  // be set back afterwards.
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  body();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
}

}  // namespace launcher::testsupport
