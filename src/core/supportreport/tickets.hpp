// Support tickets: two-way conversations with the support service, opened from this device and
// kept in a local store (see store.hpp) with a private access token per ticket.
//
//   auto service = supportreport::NewTickets(layout.BaseDir + "/support-tickets.json", reports_url,
//                                            {.http = http, .protector = protector});
//   auto ticket = service->Create(token, intake, client_key);   // retried with its first token
//   auto list = service->List(token, 8s);                        // refreshed, at most 4 at a time
//   service->Watch(token, id, on_ticket, on_state);              // the live stream; see Watch
//
// Not thread-safe for the store: the caller runs one store operation at a time (Watch only reads the
// store once, at its start, and hands received tickets to RememberLive through the caller).
// Errors that a caller must recognise carry a tag: kRevokedTag for lost access to a ticket.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"
#include "core/supportreport/report.hpp"
#include "core/supportreport/store.hpp"
#include "core/supportreport/ticket.hpp"
#include "net/http.hpp"
#include "platform/data_protection.hpp"

namespace launcher::supportreport {

using namespace std::chrono_literals;

inline constexpr const char* kRevokedTag = "supportreport.revoked";
inline constexpr const char* kStoreFileName = "support-tickets.json";
inline constexpr std::size_t kMaxTickets = 200;
inline constexpr std::size_t kMaxTicketBody = 8 * 1024 * 1024;

struct TicketOptions {
  std::shared_ptr<net::Client> http;
  std::shared_ptr<platform::DataProtector> protector;  // required
  std::chrono::milliseconds timeout{15s};              // each request
  std::chrono::milliseconds idle_timeout{35s};         // an open stream without a line
  std::chrono::milliseconds first_delay{1s};           // the first wait before reconnecting
  std::chrono::milliseconds max_delay{15s};
  int parallel_refreshes = 4;
};

// The tickets endpoint of a reports endpoint: ".../reports" (trailing "/" ignored) becomes
// ".../tickets". Anything else fails with "invalid support endpoint".
Result<std::string> TicketsEndpoint(std::string_view reports_endpoint);

// The wait after `delay`: doubled, at most `max`.
std::chrono::milliseconds NextDelay(std::chrono::milliseconds delay, std::chrono::milliseconds max);

class TicketService {
 public:
  TicketService(std::string store_path, std::string endpoint, TicketOptions options);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& store_path() const { return store_path_; }

  Result<Ticket> Create(std::stop_token token, const Intake& intake, const std::string& client_key);
  // Refreshes every ticket within `budget`, then lists them newest first.
  Result<std::vector<Ticket>> List(std::stop_token token, std::chrono::milliseconds budget);
  Result<Ticket> Read(std::stop_token token, const std::string& id);
  Result<Ticket> Reply(std::stop_token token, const std::string& id, const std::string& text);
  Result<Ticket> MarkRead(const std::string& id, std::int64_t message_id);

  using TicketCallback = std::function<void(const Ticket&)>;
  using StateCallback = std::function<void(std::string_view state)>;
  // Keeps the ticket's event stream open, reconnecting after 1, 2, 4, 8, 15, 15... seconds (back to
  // 1 after a connection that delivered a ticket), until `token` stops (that error is returned) or
  // access is revoked (the kRevokedTag error).
  Status Watch(std::stop_token token, const std::string& id, const TicketCallback& on_ticket,
               const StateCallback& on_state);
  // Stores a ticket received on the stream unless it is older than the stored copy.
  Result<bool> RememberLive(Ticket& ticket);  // sets the unread count of `ticket` when stored

  // The log's one sentence on where the token key lives (see DataProtector); empty after the first.
  std::string key_place_note() { return options_.protector->key_place_note(); }

 private:
  Result<std::vector<SavedTicket>> load();
  Status save(const std::vector<SavedTicket>& entries);
  Result<Ticket> request(std::stop_token token, const std::string& method, const std::string& suffix,
                         const std::string& access_token, const std::optional<nlohmann::ordered_json>& body,
                         std::chrono::milliseconds timeout);
  Result<Ticket> access(std::stop_token token, const std::string& id, const std::optional<std::string>& text);
  Status stream(std::stop_token token, const std::string& id, const std::string& access_token,
                const TicketCallback& on_ticket);
  SavedTicket* find(std::vector<SavedTicket>& entries, const std::string& id);

  std::string store_path_;
  std::string endpoint_;
  TicketOptions options_;
};

// The service for a store file and a reports endpoint (see TicketsEndpoint).
Result<TicketService> NewTickets(std::string store_path, std::string_view reports_endpoint, TicketOptions options);

// Errors with fixed texts.
Error RevokedError();
Error NoAccessError();  // "ticket access is unavailable on this device"

}  // namespace launcher::supportreport
