#include "net/request_text.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "core/text/text.hpp"

#ifndef LAUNCHER_NET_VERSION
#define LAUNCHER_NET_VERSION "0.0.0"
#endif

namespace launcher::net::detail {

std::string method_word(std::string_view method) {
  std::string out;
  for (char c : method) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

Error request_error(const Error& cause, std::string_view method, std::string_view url) {
  return wrapf(cause, "{} {}: {}", method_word(method), quote(url));
}

}  // namespace launcher::net::detail

namespace launcher::net {
namespace {

std::mutex& agent_mutex() {
  static std::mutex mu;
  return mu;
}

std::string& default_agent() {
  static std::string agent = "launcher/" LAUNCHER_NET_VERSION;
  return agent;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  std::string n = text::lower(name);
  for (const auto& [k, v] : headers) {
    if (k == n) return std::string_view(v);
  }
  return std::nullopt;
}

void set_default_user_agent(std::string user_agent) {
  std::lock_guard lock(agent_mutex());
  default_agent() = std::move(user_agent);
}

namespace detail {

std::string default_user_agent() {
  std::lock_guard lock(agent_mutex());
  return default_agent();
}

std::string format_duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

bool wants_range(const Request& req) {
  if (req.range) return true;
  return std::any_of(req.headers.begin(), req.headers.end(),
                     [](const auto& h) { return text::lower(h.first) == "range"; });
}

}  // namespace detail
}  // namespace launcher::net
