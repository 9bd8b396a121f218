// A support ticket as the service sends it and as the page receives it, with the unread count
// worked out on this device from the last message the player has seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.hpp"

namespace launcher::supportreport {

struct TicketReport {
  std::string id, subject, category, description, status, clientKey, createdAt, updatedAt;
};

struct TicketMessage {
  std::int64_t id = 0;
  std::string role;  // "support" for the service's answers
  std::string body;
  std::string createdAt;
};

struct Ticket {
  TicketReport report;
  std::vector<TicketMessage> messages;
  bool unread = false;
  std::int64_t unreadCount = 0;
  bool unavailable = false;
};

// Every key always written.
void to_json(nlohmann::ordered_json& j, const Ticket& v);

// Reads a ticket: unknown keys are ignored, an absent or null message list is empty, a value of the
// wrong type (or a time that is not RFC 3339) fails. The id is not checked here.
Result<Ticket> DecodeTicket(const nlohmann::json& j);
Result<Ticket> DecodeTicket(std::string_view text);

// The highest message id, 0 without messages.
std::int64_t LastMessageID(const Ticket& t);

// Sets unreadCount (the service's answers above last_seen) and unread.
void ComputeUnread(Ticket& t, std::int64_t last_seen);

}  // namespace launcher::supportreport
