#include <csignal>
#include <mutex>

#include "net/curl_internal.hpp"

namespace launcher::net::detail {

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef SIGPIPE
    // Transfers run with CURLOPT_NOSIGNAL (curl's own signal juggling is not thread-safe), so a
    // write to a connection the peer closed must not end the process: it fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
  });
}

}  // namespace launcher::net::detail
