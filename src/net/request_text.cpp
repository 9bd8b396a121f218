#include "net/request_text.hpp"

#include <cctype>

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
