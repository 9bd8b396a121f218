#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace launcher::net::detail {
namespace {

TEST(ProxyFromEnvironment, PicksTheSchemesProxyAndHonoursExclusions) {
  struct Case {
    const char* url;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const Case cases[] = {
      {"https://cdn.example.com/a", {{"https_proxy", "http://proxy:3128"}}, "proxy:3128"},
      {"https://cdn.example.com/a", {{"HTTPS_PROXY", "proxy:8080/"}}, "proxy:8080"},
      {"https://cdn.example.com/a", {{"https_proxy", "http://user:secret@proxy:3128"}}, "proxy:3128"},
      {"https://cdn.example.com/a", {{"http_proxy", "proxy:3128"}}, ""},
      {"http://cdn.example.com/a", {{"http_proxy", "proxy:3128"}}, "proxy:3128"},
      // Upper-case HTTP_PROXY can come from a request header in CGI programs: never read.
      {"http://cdn.example.com/a", {{"HTTP_PROXY", "evil:1"}}, ""},
      {"https://127.0.0.1:8443/a", {{"https_proxy", "proxy:3128"}}, ""},
      {"https://localhost/a", {{"https_proxy", "proxy:3128"}}, ""},
      {"https://[::1]:8443/a", {{"https_proxy", "proxy:3128"}}, ""},
      {"https://cdn.example.com/a", {{"https_proxy", "proxy:3128"}, {"no_proxy", "*"}}, ""},
      {"https://cdn.example.com/a", {{"https_proxy", "proxy:3128"}, {"no_proxy", "other.org, example.com"}}, ""},
      {"https://cdn.example.com/a", {{"https_proxy", "proxy:3128"}, {"NO_PROXY", ".example.com"}}, ""},
      {"https://notexample.com/a", {{"https_proxy", "proxy:3128"}, {"no_proxy", "example.com"}}, "proxy:3128"},
      {"https://CDN.Example.COM/a", {{"https_proxy", "proxy:3128"}, {"no_proxy", "cdn.example.com"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.env.empty() ? "" : c.env.begin()->first));
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(proxy_for(c.url, env), c.want);
  }
}

}  // namespace
}  // namespace launcher::net::detail
