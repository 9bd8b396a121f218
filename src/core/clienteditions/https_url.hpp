// The one test for "an HTTPS URL" that remote documents are held to.
#pragma once

#include <string_view>

#include "core/buildidentity/buildidentity.hpp"

namespace launcher::clienteditions {

// The same rule the build identity holds its configuration URL to (buildidentity::IsHTTPSURL).
inline bool IsHTTPSURL(std::string_view text) { return buildidentity::IsHTTPSURL(text); }

}  // namespace launcher::clienteditions
