// The server status alone, for the client actions that must stop during maintenance.
//
//   auto [status, source] = remoteconfig::loadServerStatus(token, log.get(), "client-action", layout, cfg, http);
//   if (status.status == "maintenance") return maintenance_state(status);
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/logger/logger.hpp"
#include "core/paths/paths.hpp"
#include "core/remoteconfig/config.hpp"
#include "core/remoteconfig/content.hpp"
#include "net/http.hpp"

namespace launcher::remoteconfig {

struct ServerStatusResult {
  Status status;       // the fallback "unknown" status on failure
  std::string source;  // "remote", "cache" or empty
};

// Loads the status named by the configuration's statusUrl (cached in layout.StatusCache). A failure
// is logged as WARN under `operation` with "server status unavailable: <error>" when `log` is given.
ServerStatusResult loadServerStatus(std::stop_token token, logger::Logger* log, std::string_view operation,
                                    const paths::Paths& layout, const Config& cfg, net::Client& http);

}  // namespace launcher::remoteconfig
