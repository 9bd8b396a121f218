// Support records of the bridge, and the pieces of support reports that do not need App.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/events/records.hpp"
#include "core/supportreport/report.hpp"
#include "core/supportreport/ticket.hpp"

namespace launcher::app {

struct SupportReportResult {
  bool success = false;
  std::string message;
  std::string reportId;  // omit
};
void to_json(nlohmann::ordered_json& j, const SupportReportResult& v);

struct TicketInput {
  std::string subject, category, email, message;
};

struct SupportLiveEvent {
  std::string watchKey;
  std::string ticketId;
  std::string state;                              // omit
  std::optional<supportreport::Ticket> ticket;  // omit
};
void to_json(nlohmann::ordered_json& j, const SupportLiveEvent& v);

// The state the page passes in, read leniently: the keys the diagnostics use, each taken when it
// has the expected type; anything else is ignored.
events::LauncherState DecodeLauncherState(const nlohmann::ordered_json& j);
TicketInput DecodeTicketInput(const nlohmann::ordered_json& j);

// "high", "medium" or "low" for a state.
std::string SupportSeverity(const events::LauncherState& s);
// The diagnostics text: a two-space indented JSON object with its keys in alphabetical order.
std::string SupportDiagnostics(const std::string& version, const events::LauncherState& s);
// The report for a state and the player's text (supportReportIntake).
supportreport::Intake SupportReportIntake(const std::string& version, const std::string& description,
                                          const events::LauncherState& s);
// VARNEL_REPORTER_EMAIL trimmed, else the placeholder address.
std::string SupportReporterEmail();
// Whether `text` (already trimmed) is one bare e-mail address: local part "@" domain, no display
// name, no angle brackets, no blanks.
bool IsBareEmailAddress(std::string_view text);

}  // namespace launcher::app
