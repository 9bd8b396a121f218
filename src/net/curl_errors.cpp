#include "net/curl_internal.hpp"

namespace launcher::net::detail {

namespace {

ErrorKind kind_of(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // A time-out before any connection was made is the connect limit: a network failure that a
      // retry may fix. After that it is the request's own deadline.
      return connected ? ErrorKind::DeadlineExceeded : ErrorKind::Network;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::Unsupported;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::InvalidData;
    case CURLE_OUT_OF_MEMORY:
      return ErrorKind::Unknown;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::TooLarge;
    default:
      // Resolution, connection, TLS, send/receive, protocol and decoding failures.
      return ErrorKind::Network;
  }
}

}  // namespace

Error curl_error(CURLcode code, std::string_view detail, std::string_view method, std::string_view url,
                 bool connected) {
  std::string reason(detail.empty() ? std::string_view(curl_easy_strerror(code)) : detail);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (code == CURLE_OPERATION_TIMEDOUT && connected) {
    // Keep curl's reason after the standard deadline text: "... context deadline exceeded (<reason>)".
    Error cause = deadline_error();
    Error err(ErrorKind::DeadlineExceeded,
              fmt::format("{} {}: {} ({})", method_word(method), quote(url), cause.text(), reason));
    err.with_cause(cause);
    return err;
  }
  return request_error(Error(kind_of(code, connected), reason), method, url);
}

}  // namespace launcher::net::detail
