// Text rules of the manifest: white space, path cleaning and safety, dates, URLs and escaping.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/manifest/manifest.hpp"

namespace launcher::manifest {
namespace {

bool is_space_rune(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the rune starting at s[i] (well-formed sequences only: no overlong forms, surrogates or
// values past U+10FFFF, so a malformed byte never passes for white space); width 0 means none.
char32_t rune_at(std::string_view s, std::size_t i, std::size_t& width) {
  auto b = static_cast<unsigned char>(s[i]);
  width = 1;
  if (b < 0x80) return b;
  std::size_t n = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    width = 0;
    return 0;
  }
  char32_t r = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      width = 0;
      return 0;
    }
    r = (r << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    width = 0;
    return 0;
  }
  width = n;
  return r;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads exactly `n` digits at text[pos]; false when they are not all there.
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(text[pos + i])) return false;
    out = out * 10 + (text[pos + i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// User information may hold only unreserved and sub-delimiter characters, ":", "@" and complete
// percent escapes.
bool valid_userinfo(std::string_view s) {
  static constexpr std::string_view kMarks = "-._:~!$&'()*+,;=%@";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && kMarks.find(c) == std::string_view::npos) return false;
    if (c == '%' && (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0)) return false;
  }
  return true;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t w = 0;
    char32_t r = rune_at(s, begin, w);
    if (w == 0 || !is_space_rune(r)) break;
    begin += w;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last rune.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t w = 0;
    char32_t r = rune_at(s, start, w);
    if (w == 0 || start + w != end || !is_space_rune(r)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." may no longer remove an element: after the root, or after leading ".."s.
  std::size_t floor = out.size();
  std::size_t i = 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && path[j] != '/') ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        // Remove the last element and its separator.
        std::size_t cut = out.size();
        while (cut > floor && out[cut - 1] != '/') --cut;
        out.resize(cut > floor ? cut - 1 : floor);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out += elem;
  }
  if (out.empty()) return ".";
  return out;
}

bool IsSafeRelativePath(std::string_view path) {
  std::string_view p = TrimSpace(path);
  if (p.empty() || p.front() == '/') return false;
  // No file system keeps paths longer or deeper than this, and every step below works per level.
  if (p.size() > kMaxPathBytes || static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')) > kMaxPathFolders) {
    return false;
  }
  if (p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return false;
  // A relative path is its own clean form, and stays below its root, exactly when every segment is
  // a name: not empty (no "//", no "/" at the end) and neither "." nor "..". Checked in place, as
  // this runs for every file of a manifest, twice per scan.
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view segment = p.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsRFC3339(std::string_view t) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) || t[13] != ':' ||
      !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  std::size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < t.size() && is_digit(t[pos])) ++pos;
    // Any number of digits: only the first nine (nanoseconds) carry meaning.
    if (pos == start) return false;
  }
  std::string_view zone = t.substr(pos);
  if (zone == "Z") return true;
  int oh = 0, om = 0;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, oh) && zone[3] == ':' &&
         digits(zone, 4, 2, om) && oh <= 23 && om <= 59;
}

bool IsHTTPSURLWithTrailingSlash(std::string_view url) {
  // Control characters and spaces never appear in a well-formed absolute URL.
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ') return false;
  }
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  if (scheme != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!valid_userinfo(authority.substr(0, at))) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(1, close - 1);
  } else if (std::size_t pc = host.rfind(':'); pc != std::string_view::npos) {
    std::string_view port = host.substr(pc + 1);
    for (char c : port) {
      if (!is_digit(c)) return false;
    }
    host = host.substr(0, pc);
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' ||
        c == '`') {
      return false;
    }
  }
  if (auth_end == std::string_view::npos) return false;  // no path at all
  std::string_view raw_path = rest.substr(auth_end);
  raw_path = raw_path.substr(0, raw_path.find_first_of("?#"));
  // The path is judged in its decoded form; a broken escape makes the URL invalid.
  std::string path;
  for (std::size_t i = 0; i < raw_path.size(); ++i) {
    if (raw_path[i] == '%') {
      if (i + 2 >= raw_path.size()) return false;
      int hi = hex_value(raw_path[i + 1]);
      int lo = hex_value(raw_path[i + 2]);
      if (hi < 0 || lo < 0) return false;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(raw_path[i]);
    }
  }
  return !path.empty() && path.back() == '/';
}

std::string EscapeRelativeURLPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + path.size() / 4);
  for (char c : path) {
    auto b = static_cast<unsigned char>(c);
    bool keep = is_alpha(c) || is_digit(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' ||
                c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

}  // namespace launcher::manifest
