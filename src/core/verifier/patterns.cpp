// The "ignore" and "preserve" patterns: a folder followed by "/**", or a shell pattern over the
// whole slash-separated path.
#include <string_view>

#include "core/manifest/manifest.hpp"
#include "core/verifier/verifier.hpp"

namespace launcher::verifier {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 rune; an invalid or truncated sequence is kRuneError of width 1.
char32_t decode_rune(std::string_view s, std::size_t& width) {
  auto b0 = static_cast<unsigned char>(s[0]);
  width = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  if (s.size() < n) return kRuneError;
  for (std::size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return kRuneError;
    r = (r << 6) | (c & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  width = n;
  return r;
}

// Splits off the next chunk: leading stars, then text up to the next star outside a class.
std::string_view scan_chunk(std::string_view& pattern, bool& star) {
  star = false;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool in_range = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  std::string_view chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// One character of a class, with its escape; false for a malformed class.
bool class_char(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return false;
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  std::size_t n = 0;
  r = decode_rune(chunk, n);
  if (r == kRuneError && n == 1) return false;
  chunk.remove_prefix(n);
  return !chunk.empty();
}

enum class ChunkMatch { Match, NoMatch, Malformed };

// Matches a star-free chunk against the start of `s`, leaving the rest in `rest`. The whole chunk is
// parsed even after a mismatch, so a malformed chunk is always reported as such.
ChunkMatch match_chunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk.front()) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          std::size_t n = 0;
          r = decode_rune(s, n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk.front() == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool matched = false;
        int ranges = 0;
        for (;;) {
          if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!class_char(chunk, lo)) return ChunkMatch::Malformed;
          char32_t hi = lo;
          if (chunk.front() == '-') {
            chunk.remove_prefix(1);
            if (!class_char(chunk, hi)) return ChunkMatch::Malformed;
          }
          if (lo <= r && r <= hi) matched = true;
          ++ranges;
        }
        if (matched == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s.front() == '/') failed = true;
          std::size_t n = 0;
          decode_rune(s, n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkMatch::Malformed;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk.front() != s.front()) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch::NoMatch;
  rest = s;
  return ChunkMatch::Match;
}

bool well_formed(std::string_view pattern) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk = scan_chunk(pattern, star);
    std::string_view rest;
    if (match_chunk(chunk, "", rest) == ChunkMatch::Malformed) return false;
  }
  return true;
}

// Shell-pattern match of the whole name; "*" and "?" never match "/".
bool shell_match(std::string_view pattern, std::string_view name) {
  if (!well_formed(pattern)) return false;
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk = scan_chunk(pattern, star);
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view rest;
    if (match_chunk(chunk, name, rest) == ChunkMatch::Match && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    bool advanced = false;
    if (star) {
      // Let the star swallow more and more of the name, never past a "/".
      for (std::size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        if (match_chunk(chunk, name.substr(i + 1), rest) == ChunkMatch::Match) {
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          advanced = true;
          break;
        }
      }
    }
    if (!advanced) return false;
  }
  return name.empty();
}

}  // namespace

bool MatchesPattern(std::string_view path, std::string_view pattern) {
  path = manifest::TrimSpace(path);
  pattern = manifest::TrimSpace(pattern);
  if (path.empty() || pattern.empty()) return false;
  if (path == pattern) return true;
  if (pattern.size() >= 3 && pattern.ends_with("/**")) {
    std::string_view prefix = pattern.substr(0, pattern.size() - 3);
    return path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
  }
  return shell_match(pattern, path);
}

bool MatchesAny(std::string_view path, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (MatchesPattern(path, p)) return true;
  }
  return false;
}

}  // namespace launcher::verifier
