// The support service's HTTPS routes on the sample server, and the operator page that answers
// tickets as the support team: <origin>/support-desk?key=<operator key> (the key is printed at start).
#pragma once

#include <filesystem>
#include <string>

#include <httplib.h>

#include "support_desk.hpp"

namespace launcher::sample {

// The reports endpoint the remote configuration names: <origin>/api/support/reports.
inline constexpr const char* kSupportReportsPath = "/api/support/reports";

// The operator key kept in `file`, made (random, mode 0600) on first use.
std::string load_operator_key(const std::filesystem::path& file);

void add_support_routes(httplib::Server& server, SupportDesk& desk, const std::string& operator_key);

}  // namespace launcher::sample
