// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified and
// If-Modified-Since.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::branding {

using Seconds = std::chrono::sys_seconds;

std::string FormatHTTPDate(Seconds t);
// Nothing when the text is not an IMF-fixdate.
std::optional<Seconds> ParseHTTPDate(std::string_view text);

}  // namespace launcher::branding
