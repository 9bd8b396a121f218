// Reading manifest documents: typed fields and the hash rule, shared by the client and the
// launcher manifest.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace launcher::manifest::detail {

// Exactly 64 characters from "0123456789abcdef".
inline bool is_lower_hex_sha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing or null key leaves the field at its default.
template <class J, class T>
void get_field(const J& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  it->get_to(out);
}

// Integers must be integers in JSON too: 1.5 or "1" are refused rather than converted.
template <class J>
void get_int64(const J& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                   it->template get<std::uint64_t>() >
                                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    out = it->template get<std::int64_t>();
    return;
  }
  throw J::type_error::create(302, std::string("field \"") + key + "\" must be a 64-bit integer, not " +
                                       std::string(it->type_name()) + " " + it->dump(), &j);
}

}  // namespace launcher::manifest::detail
