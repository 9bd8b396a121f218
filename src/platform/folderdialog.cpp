#include "platform/folderdialog.hpp"

namespace launcher::platform::folderdialog {

std::string normalizeSelectedPath(std::string_view output) {
  if (output.size() > 2 && output.substr(0, 3) == "\xEF\xBB\xBF") output.remove_prefix(3);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = output.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  auto last = output.find_last_not_of(kSpace);
  return std::string(output.substr(first, last - first + 1));
}

}  // namespace launcher::platform::folderdialog
