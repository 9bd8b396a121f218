#include <mutex>

#include "net/curl_internal.hpp"

namespace launcher::net::detail {

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace launcher::net::detail
