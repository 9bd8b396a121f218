#include "core/supportreport/report.hpp"

#include <algorithm>
#include <cctype>

#include "core/buildidentity/buildidentity.hpp"

namespace launcher::supportreport {

void to_json(nlohmann::ordered_json& j, const Intake& v) {
  j = nlohmann::ordered_json::object();
  j["subject"] = v.subject;
  j["reporterEmail"] = v.reporterEmail;
  j["category"] = v.category;
  j["severity"] = v.severity;
  j["description"] = v.description;
  j["diagnostics"] = v.diagnostics;
}

std::string Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool IsServiceURL(std::string_view endpoint, bool allow_http) {
  auto colon = endpoint.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(endpoint.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https") return buildidentity::IsHTTPSURL(endpoint);
  // An http URL obeys the same rules past its scheme.
  if (scheme == "http" && allow_http) return buildidentity::IsHTTPSURL("https" + std::string(endpoint.substr(colon)));
  return false;
}

Client::Client(std::string endpoint, std::shared_ptr<net::Client> http)
    : endpoint_(Trim(endpoint)), http_(std::move(http)) {}

Result<std::string> Client::Submit(std::stop_token token, const Intake& intake) const {
  if (!IsServiceURL(endpoint_, true)) return fail(Error(ErrorKind::InvalidData, "support report endpoint is not configured"));
  if (Trim(intake.subject).empty() || Trim(intake.reporterEmail).empty() || Trim(intake.description).empty())
    return fail(Error(ErrorKind::InvalidData, "support report intake is incomplete"));
  net::Request req{.method = "POST",
                   .url = endpoint_,
                   .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                   .body = nlohmann::ordered_json(intake).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   .timeout = timeout_};
  auto res = http_->fetch(req, token, 8 << 20);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299)
    return fail(Error::from_http_status(res->status, fmt::format("support report endpoint returned {}", res->status)));
  auto doc = nlohmann::json::parse(res->body, nullptr, false);
  if (doc.is_discarded()) return fail(Error(ErrorKind::InvalidData, "decode support report response: invalid JSON"));
  if (doc.is_object()) {
    auto report = doc.find("report");
    if (report != doc.end() && report->is_object()) {
      auto id = report->find("id");
      if (id != report->end() && id->is_string()) return id->get<std::string>();
      if (id != report->end() && !id->is_null())
        return fail(Error(ErrorKind::InvalidData, "decode support report response: report.id is not a string"));
    }
  }
  return std::string();
}

}  // namespace launcher::supportreport
