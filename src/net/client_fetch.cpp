// Client::fetch, the same for every transport: the body of Client::stream gathered into memory,
// reserved from Content-Length and capped at max_body.
#include <charconv>
#include <span>
#include <string>

#include "net/http.hpp"
#include "net/request_text.hpp"

namespace launcher::net {

Result<Response> Client::fetch(const Request& request, std::stop_token token, std::size_t max_body) {
  std::string body;
  ResponseCallback on_response = [&](const Response& res) -> Status {
    if (auto len = res.header("content-length")) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc() && n <= max_body) body.reserve(n);
    }
    return ok();
  };
  DataCallback on_data = [&](std::span<const char> data) -> Status {
    if (data.size() > max_body - body.size()) {
      return fail(detail::request_error(make_error(ErrorKind::TooLarge, "response body exceeds {} bytes", max_body),
                                        request.method, request.url));
    }
    body.append(data.data(), data.size());
    return ok();
  };
  auto res = stream(request, token, on_response, on_data);
  if (!res) return res;
  res->body = std::move(body);
  return res;
}

}  // namespace launcher::net
