// The Windows halves of the test helpers.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "test_support.hpp"

namespace launcher::testsupport {
namespace {

// Reads the bytes of s as UTF-8 and converts them to the wide form that the Windows API calls
// take.
std::wstring wide(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring(); }

// An empty value unsets the variable in both copies: a null pointer makes SetEnvironmentVariableW
// delete it, and an empty string makes _putenv_s remove it.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
  // Both the system's copy (GetEnvironmentVariableW) and the C runtime's (getenv).
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace

// Wine's ntdll exports wine_get_version, and the ntdll of Windows itself does not, so finding that
// export shows the Windows build is running under wine.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TempDir::TempDir() {
  std::random_device random;
  // Up to 100 random names are tried; create_directory returns false without throwing when the
  // name already exists, so a collision just moves on to the next candidate.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("launcher-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// No permissions are widened before removal here; errors stay in ec, so the destructor never
// throws.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The earlier value is read from the C runtime's copy, and the destructor writes it back to both
  // copies, so a variable that was unset ends up unset in both.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, old_); }

std::string sha256_hex(std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  // The four steps run in order and && stops at the first failure; the handles are checked for
  // null below because an early failure can leave either one unopened.
  bool good = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                            static_cast<ULONG>(data.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  if (!good) throw std::runtime_error("sha256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // digest is a fixed 32 bytes, so the result is 64 hex characters, high nibble first.
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

void with_file_size_limit(std::size_t, const std::function<void()>&) {
  // Throws, so a test that forgot to skip on Windows fails loudly instead of running without a
  // limit.
  throw std::logic_error("Windows has no per-process file size limit; skip the test there");
}

}  // namespace launcher::testsupport
