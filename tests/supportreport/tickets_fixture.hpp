// A ticket service against the sample support service on the tests' HTTPS server, with its store
// and key file in a temporary storage folder.
#pragma once

#include <filesystem>
#include <memory>

#include "core/supportreport/tickets.hpp"
#include "desk_server.hpp"
#include "net/http.hpp"
#include "support/test_support.hpp"

namespace launcher::supportreport {

class TicketsFixture {
 protected:
  testsupport::TempDir dir;
  // No session bus: the key lives in the storage folder (the Secret Service has its own suite).
  testsupport::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testsupport::DeskServer support;
  std::shared_ptr<net::Client> http = std::make_shared<net::Client>();

  TicketsFixture() { net::set_development_ca_file(support.server.ca_file()); }

  std::filesystem::path storage() const { return dir / "storage"; }
  std::filesystem::path store() const { return storage() / kStoreFileName; }

  TicketService service(TicketOptions o = {}) {
    o.http = http;
    o.protector = std::make_shared<platform::DataProtector>(storage().string());
    return NewTickets(store().string(), support.reports_url(), o).value();
  }

  static Intake intake(std::string subject, std::string description = "The client does not start.") {
    return Intake{std::move(subject), "player@example.org", "launch", "low", std::move(description), "{}"};
  }
};

}  // namespace launcher::supportreport
