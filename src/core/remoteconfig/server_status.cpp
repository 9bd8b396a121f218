#include "core/remoteconfig/server_status.hpp"

namespace launcher::remoteconfig {

ServerStatusResult loadServerStatus(std::stop_token token, logger::Logger* log, std::string_view operation,
                                    const paths::Paths& layout, const Config& cfg, net::Client& http) {
  ContentClient content(http);
  auto loaded = content.LoadStatus(std::move(token), cfg.status_url, layout.StatusCache);
  if (loaded.error && log != nullptr) {
    (void)log->Warn(operation, "server status unavailable: " + loaded.error->text());
  }
  return {std::move(loaded.value), std::move(loaded.source)};
}

}  // namespace launcher::remoteconfig
