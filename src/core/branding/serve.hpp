// Transport-neutral requests and answers for the two branding paths the page loads images from.
// The window shell turns its own request into a ServeRequest, asks Manager::Serve, and sends back
// either `body` or, when `file_path` is set, `length` bytes of that file starting at `offset`.
//
//   branding::ServeRequest req{.method = "GET", .path = "/runtime-branding/logo", .headers = {...}};
//   if (auto res = manager.Serve(req)) send(*res);        // 200, 206, 304, 404, 416 ...
//   else send(branding::NotFoundResponse());               // not a branding path
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::branding {

inline constexpr std::string_view kLogoPath = "/runtime-branding/logo";
inline constexpr std::string_view kBackgroundPath = "/runtime-branding/background";

struct ServeRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // the URL path; a query string ("?v=2") is ignored
  std::vector<std::pair<std::string, std::string>> headers;  // any letter case in names
};

struct ServeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, the answer's body is `length` bytes of this file from `offset` (the headers
  // already carry the matching Content-Length and Content-Range). Empty for HEAD, 304, 404, 416.
  std::string file_path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  // The first header with that (case-insensitive) name, or empty.
  std::string header(std::string_view name) const;
};

// The plain-text "404 page not found" answer every unknown or missing image gets.
ServeResponse NotFoundResponse();

}  // namespace launcher::branding
