// The one test for "an HTTPS URL" that remote documents are held to.
#pragma once

#include <string_view>

namespace launcher::clienteditions {

// True when `text`, untrimmed, parses as an absolute URL whose scheme is https (any letter case)
// and whose host is not empty. A control character anywhere, or a space in
// the scheme or host, makes it invalid.
bool IsHTTPSURL(std::string_view text);

}  // namespace launcher::clienteditions
