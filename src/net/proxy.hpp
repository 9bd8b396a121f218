// Internal to src/net: the proxy a request goes through, from the environment, for HTTP stacks that
// do not read it themselves. Include it from .cpp files only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::net::detail {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// "host:port" of the proxy for `url`, or "" for a direct connection. Reads https_proxy or HTTPS_PROXY (for
// https URLs) or http_proxy (never HTTP_PROXY), and no_proxy ("*", or host names and domains
// separated by commas; ".example.com" and "example.com" both cover its subdomains). Loopback hosts
// never go through a proxy. A proxy URL's scheme and user information are dropped.
std::string proxy_for(std::string_view url, const EnvLookup& env);

}  // namespace launcher::net::detail
