#include "platform/data_protection.hpp"

#include <windows.h>
#include <dpapi.h>
#include <bcrypt.h>

#include <mutex>

namespace launcher::platform {

std::string take_key_place_note(std::string_view sentence);

// The per-user data protection service keeps the key itself; nothing is stored beside the values.
struct DataProtector::Impl {
  std::mutex mu;
  bool used = false;
};

DataProtector::DataProtector(std::string) : impl_(std::make_unique<Impl>()) {}
DataProtector::~DataProtector() = default;

namespace {

Result<std::string> blob_call(std::string_view in, bool protect) {
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{};
  BOOL good = protect ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!good) {
    return fail(Error::from_win32(GetLastError(), protect ? "protect support ticket token"
                                                          : "protected value cannot be opened by this user"));
  }
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return out;
}

}  // namespace

Result<std::string> DataProtector::protect(std::string_view plain) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->used = true;
  }
  return blob_call(plain, true);
}

Result<std::string> DataProtector::unprotect(std::string_view sealed) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->used = true;
  }
  return blob_call(sealed, false);
}

std::string DataProtector::key_place_note() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->used) return "";
  return take_key_place_note("support ticket tokens are protected by the user's data protection service");
}

Result<void> random_bytes(std::span<unsigned char> out) {
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return fail(Error(ErrorKind::Unknown, "random source failed"));
  return {};
}

}  // namespace launcher::platform
