#include "core/supportreport/tickets.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.hpp"

namespace launcher::supportreport {
namespace {

using OJ = nlohmann::ordered_json;

// Larger than 200 tickets of any sensible size; a bigger file is damaged, not a store.
constexpr std::uint64_t kMaxStoreFile = 512ull << 20;

Error invalid(std::string text) { return Error(ErrorKind::InvalidData, std::move(text)); }

}  // namespace

Error RevokedError() { return Error(ErrorKind::PermissionDenied, "ticket access revoked").with_tag(kRevokedTag); }
Error NoAccessError() { return Error(ErrorKind::NotFound, "ticket access is unavailable on this device"); }

Result<std::string> TicketsEndpoint(std::string_view reports_endpoint) {
  std::string e = Trim(reports_endpoint);
  // The tickets endpoint carries access tokens, so it must be https even where reports may use http.
  if (!IsServiceURL(e, false)) return fail(invalid("invalid support endpoint"));
  while (!e.empty() && e.back() == '/') e.pop_back();
  if (!e.ends_with("/reports")) return fail(invalid("invalid support endpoint"));
  return e.substr(0, e.size() - 8) + "/tickets";
}

std::chrono::milliseconds NextDelay(std::chrono::milliseconds delay, std::chrono::milliseconds max) {
  return std::min(delay * 2, max);
}

Result<TicketService> NewTickets(std::string store_path, std::string_view reports_endpoint, TicketOptions options) {
  auto endpoint = TicketsEndpoint(reports_endpoint);
  if (!endpoint) return fail(endpoint.error());
  if (!options.http) options.http = std::make_shared<net::Client>();
  if (!options.protector)
    options.protector = std::make_shared<platform::DataProtector>(std::filesystem::path(store_path).parent_path().string());
  return TicketService(std::move(store_path), std::move(*endpoint), std::move(options));
}

TicketService::TicketService(std::string store_path, std::string endpoint, TicketOptions options)
    : store_path_(std::move(store_path)), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

Result<std::vector<SavedTicket>> TicketService::load() {
  auto text = platform::read_file(store_path_, kMaxStoreFile);
  if (!text) {
    if (is(text.error(), ErrorKind::NotFound)) return std::vector<SavedTicket>{};
    return fail(wrapf(text.error(), "read ticket store: {}"));
  }
  return ParseStore(*text, [this](std::string_view sealed) { return options_.protector->unprotect(sealed); });
}

Status TicketService::save(const std::vector<SavedTicket>& entries) {
  auto text = EncodeStore(entries, [this](std::string_view plain) { return options_.protector->protect(plain); });
  if (!text) return fail(text.error());
  std::string dir = std::filesystem::path(store_path_).parent_path().string();
  if (!dir.empty()) {
    if (auto st = platform::make_dirs(dir, 0700); !st) return st;
  }
  return platform::write_file_atomic(store_path_, *text, 0600);
}

SavedTicket* TicketService::find(std::vector<SavedTicket>& entries, const std::string& id) {
  if (id.empty()) return nullptr;
  for (auto& e : entries)
    if (e.endpoint == endpoint_ && e.cached.report.id == id) return &e;
  return nullptr;
}

Result<Ticket> TicketService::request(std::stop_token token, const std::string& method, const std::string& suffix,
                                      const std::string& access_token, const std::optional<OJ>& body,
                                      std::chrono::milliseconds timeout) {
  net::Request req{.method = method,
                   .url = endpoint_ + suffix,
                   .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                   .timeout = timeout};
  if (!access_token.empty()) req.headers.emplace_back("Authorization", "Ticket " + access_token);
  if (body) req.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto res = options_.http->fetch(req, token, kMaxTicketBody);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299)
    return fail(Error::from_http_status(res->status, fmt::format("support service returned {}", res->status)));
  auto ticket = DecodeTicket(std::string_view(res->body));
  if (!ticket) return fail(ticket.error());
  if (ticket->report.id.empty()) return fail(invalid("invalid ticket response"));
  return ticket;
}

Result<Ticket> TicketService::Create(std::stop_token token, const Intake& intake, const std::string& client_key) {
  auto entries = load();
  if (!entries) return fail(entries.error());
  std::size_t index = entries->size();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const SavedTicket& e = (*entries)[i];
    if (e.endpoint != endpoint_ || !e.pending) continue;
    const Intake& p = e.pending->intake;
    if (p.subject == intake.subject && p.description == intake.description && p.category == intake.category &&
        e.pending->clientKey == client_key && p.reporterEmail == intake.reporterEmail) {
      index = i;
      break;
    }
  }
  if (index == entries->size()) {
    if (entries->size() >= kMaxTickets) return fail(invalid("local ticket limit reached"));
    auto fresh = NewToken();
    if (!fresh) return fail(fresh.error());
    SavedTicket entry;
    entry.endpoint = endpoint_;
    entry.token = *fresh;
    entry.pending = TicketIntake{intake, client_key, *fresh};
    entries->push_back(std::move(entry));
    // The request is only sent once its token is safely on disk, so a repeat finds it.
    if (auto st = save(*entries); !st) return fail(st.error());
  }
  SavedTicket& entry = (*entries)[index];
  auto created = request(token, "POST", "", "", OJ(*entry.pending), options_.timeout);
  if (!created) return fail(created.error());
  ComputeUnread(*created, entry.lastSeen);
  entry.cached = *created;
  entry.pending.reset();
  if (auto st = save(*entries); !st) return fail(st.error());
  return *created;
}

Result<std::vector<Ticket>> TicketService::List(std::stop_token token, std::chrono::milliseconds budget) {
  auto entries = load();
  if (!entries) return fail(entries.error());
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::vector<SavedTicket*> work;
  for (auto& e : *entries)
    if (e.endpoint == endpoint_ && !e.cached.report.id.empty()) work.push_back(&e);

  // Each task takes the next entry and writes only that entry.
  std::atomic<std::size_t> next{0};
  auto refresh = [&] {
    for (std::size_t i = next++; i < work.size(); i = next++) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (token.stop_requested() || left <= 0ms) continue;  // not started before the end: skipped
      SavedTicket& e = *work[i];
      auto fresh = request(token, "GET", "/" + e.cached.report.id, e.token, std::nullopt, std::min(options_.timeout, left));
      if (fresh) {
        e.cached = std::move(*fresh);
        e.cached.unavailable = false;
      } else {
        e.cached.unavailable = true;
      }
      ComputeUnread(e.cached, e.lastSeen);
    }
  };
  {
    std::vector<std::jthread> tasks;
    int n = static_cast<int>(std::min<std::size_t>(work.size(), std::max(1, options_.parallel_refreshes)));
    for (int i = 1; i < n; ++i) tasks.emplace_back(refresh);
    if (n > 0) refresh();
  }
  if (auto st = save(*entries); !st) return fail(st.error());

  std::vector<Ticket> out;
  for (auto* e : work) {
    Ticket t = e->cached;
    ComputeUnread(t, e->lastSeen);
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Ticket& a, const Ticket& b) { return a.report.updatedAt > b.report.updatedAt; });
  return out;
}

Result<Ticket> TicketService::access(std::stop_token token, const std::string& id, const std::optional<std::string>& text) {
  auto entries = load();
  if (!entries) return fail(entries.error());
  SavedTicket* e = find(*entries, id);
  if (!e) return fail(NoAccessError());
  auto got = text ? request(token, "POST", "/" + id + "/messages", e->token, OJ{{"body", *text}}, options_.timeout)
                  : request(token, "GET", "/" + id, e->token, std::nullopt, options_.timeout);
  if (!got) return fail(got.error());
  ComputeUnread(*got, e->lastSeen);
  e->cached = *got;
  if (auto st = save(*entries); !st) return fail(st.error());
  return *got;
}

Result<Ticket> TicketService::Read(std::stop_token token, const std::string& id) { return access(token, id, std::nullopt); }

Result<Ticket> TicketService::Reply(std::stop_token token, const std::string& id, const std::string& text) {
  // Characters, not bytes: count UTF-8 lead bytes.
  std::size_t chars = std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (Trim(text).empty() || chars > 8000) return fail(invalid("invalid reply"));
  return access(token, id, text);
}

Result<Ticket> TicketService::MarkRead(const std::string& id, std::int64_t message_id) {
  auto entries = load();
  if (!entries) return fail(entries.error());
  SavedTicket* e = find(*entries, id);
  if (!e) return fail(NoAccessError());
  e->lastSeen = std::max(e->lastSeen, std::min(message_id, LastMessageID(e->cached)));
  ComputeUnread(e->cached, e->lastSeen);
  if (auto st = save(*entries); !st) return fail(st.error());
  return e->cached;
}

Result<bool> TicketService::RememberLive(Ticket& ticket) {
  auto entries = load();
  if (!entries) return fail(entries.error());
  SavedTicket* e = find(*entries, ticket.report.id);
  if (!e) return fail(RevokedError());
  if (LastMessageID(ticket) < LastMessageID(e->cached)) return false;
  ComputeUnread(ticket, e->lastSeen);
  e->cached = ticket;
  if (auto st = save(*entries); !st) return fail(st.error());
  return true;
}

}  // namespace launcher::supportreport
