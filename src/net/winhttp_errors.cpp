#include "net/winhttp_internal.hpp"

namespace launcher::net::detail {

namespace {

ErrorKind kind_of(DWORD code, bool connected) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      // As with the curl client: before a connection this is the connect limit, after it the deadline.
      return connected ? ErrorKind::DeadlineExceeded : ErrorKind::Network;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return ErrorKind::Cancelled;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return ErrorKind::Unsupported;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_INVALID_PARAMETER:
      return ErrorKind::InvalidData;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::Unknown;
    default:
      // Resolution, connection, TLS, send/receive and protocol failures.
      return ErrorKind::Network;
  }
}

std::string reason_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Failed to connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset or closed by the server";
    case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "SSL certificate problem: the server's certificate is not trusted";
    // What wine (and older Windows) report when the handshake fails, an untrusted certificate included.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed (secure channel error, such as an untrusted certificate)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Protocol not supported";
    case ERROR_WINHTTP_INVALID_URL: return "URL using bad/illegal format";
    default: break;
  }
  wchar_t* buf = nullptr;
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                           module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  for (DWORD i = 0; i < n; ++i) text.push_back(buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?');
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "network error" : text;
}

}  // namespace

Error winhttp_error(DWORD code, std::string_view method, std::string_view url, bool connected, std::string_view proxy) {
  std::string reason = fmt::format("{} (WinHTTP error {})", reason_text(code), code);
  if (!connected && !proxy.empty()) reason += fmt::format(" via proxy {}", proxy);
  if (code == ERROR_WINHTTP_TIMEOUT && connected) {
    Error cause = deadline_error();
    Error err(ErrorKind::DeadlineExceeded, fmt::format("{} {}: {} ({})", method_word(method), quote(url), cause.text(), reason));
    err.with_cause(cause);
    return err;
  }
  return request_error(Error(kind_of(code, connected), reason), method, url);
}

}  // namespace launcher::net::detail
