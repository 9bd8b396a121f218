#include "core/remoteconfig/fetch.hpp"

#include <algorithm>

namespace launcher::remoteconfig {
namespace {

// Tags of the two ways this code stops a transfer on purpose; they are not failures.
constexpr const char* kStatusStop = "remoteconfig.fetch.status";
constexpr const char* kCapStop = "remoteconfig.fetch.cap";

}  // namespace

Result<Fetched> FetchBounded(net::Client& http, const std::string& url, std::chrono::milliseconds timeout,
                             std::stop_token token, std::size_t cap) {
  net::Request req;
  req.url = url;
  req.timeout = timeout;
  req.connect_timeout = std::min<std::chrono::milliseconds>(timeout, req.connect_timeout);
  req.stall_limit = std::min<std::chrono::milliseconds>(timeout, req.stall_limit);

  Fetched out;
  auto on_response = [&](const net::Response& res) -> launcher::Status {
    out.status = res.status;
    if (res.status < 200 || res.status > 299) return fail(Error(ErrorKind::HttpStatus, "status").with_tag(kStatusStop));
    return ok();
  };
  auto on_data = [&](std::span<const char> block) -> launcher::Status {
    std::size_t room = cap - out.body.size();
    if (block.size() > room) {
      out.body.append(block.data(), room);
      out.overflowed = true;
      return fail(Error(ErrorKind::TooLarge, "body cap reached").with_tag(kCapStop));
    }
    out.body.append(block.data(), block.size());
    return ok();
  };
  auto res = http.stream(req, std::move(token), on_response, on_data);
  if (!res) {
    if (has_tag(res.error(), kStatusStop)) {
      out.body.clear();
      return out;
    }
    if (has_tag(res.error(), kCapStop)) return out;
    if (out.status != 0) return fail(Error(res.error()).with_tag(kBodyReadFailedTag));
    return fail(res.error());
  }
  out.status = res->status;
  return out;
}

}  // namespace launcher::remoteconfig
