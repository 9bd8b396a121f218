#include "core/buildidentity/buildidentity.hpp"

#include <algorithm>
#include <cctype>

namespace launcher::buildidentity {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Characters a host name or address may hold: letters, digits, the sub-delimiters and the few
// punctuation marks of names, percent-escapes, IPv6 brackets, and any byte of a non-ASCII
// (international) name.
bool is_host_char(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']':
    case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

// Characters the user name and password in front of the host may hold.
bool is_userinfo_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
    default:
      return false;
  }
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every "%" must start an escape of two hexadecimal digits.
bool escapes_well_formed(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

}  // namespace

bool IsHTTPSURL(std::string_view text) {
  // A control character anywhere makes the URL unusable; a space is tolerated only after the host.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      })) {
    return false;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = text.substr(0, colon);
  if (std::isalpha(static_cast<unsigned char>(scheme.front())) == 0 ||
      !std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
    return false;
  }
  if (scheme.size() != 5 || !std::equal(scheme.begin(), scheme.end(), "https", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The path and the fragment are decoded by every URL reader, so a broken escape there makes the
  // whole URL unreadable; the query is passed on as written.
  std::string_view fragment = rest.substr(std::min(rest.find('#'), rest.size()));
  std::string_view before_fragment = rest.substr(0, rest.size() - fragment.size());
  std::string_view path = before_fragment.substr(0, before_fragment.find('?'));
  if (!escapes_well_formed(path) || !escapes_well_formed(fragment)) return false;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!std::all_of(userinfo.begin(), userinfo.end(), is_userinfo_char)) return false;
    authority.remove_prefix(at + 1);
  }
  auto is_port = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (!after.starts_with(':') || !is_port(after.substr(1)))) return false;
    host = host.substr(0, close + 1);
    if (host.size() <= 2) return false;
  } else if (auto port = host.rfind(':'); port != std::string_view::npos) {
    if (!is_port(host.substr(port + 1))) return false;
    host = host.substr(0, port);
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), is_host_char);
}

}  // namespace launcher::buildidentity
