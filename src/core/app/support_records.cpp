#include <algorithm>
#include <chrono>

#include "core/app/support.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"

namespace launcher::app {
namespace {

using OJ = nlohmann::ordered_json;

void take(const OJ& j, const char* key, std::string& out) {
  if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
}
void take(const OJ& j, const char* key, std::int64_t& out) {
  if (auto it = j.find(key); it != j.end() && it->is_number_integer()) out = it->get<std::int64_t>();
}
void take(const OJ& j, const char* key, bool& out) {
  if (auto it = j.find(key); it != j.end() && it->is_boolean()) out = it->get<bool>();
}
const OJ* object_at(const OJ& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

bool is_atext(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// dot-atom: atoms of atext joined by single dots.
bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i - 1] == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void to_json(OJ& j, const SupportReportResult& v) {
  j = OJ::object();
  j["success"] = v.success;
  j["message"] = v.message;
  if (!v.reportId.empty()) j["reportId"] = v.reportId;
}

void to_json(OJ& j, const SupportLiveEvent& v) {
  j = OJ::object();
  j["watchKey"] = v.watchKey;
  j["ticketId"] = v.ticketId;
  if (!v.state.empty()) j["state"] = v.state;
  if (v.ticket) j["ticket"] = *v.ticket;
}

events::LauncherState DecodeLauncherState(const OJ& j) {
  events::LauncherState s;
  if (!j.is_object()) return s;
  for (auto [key, out] : {std::pair{"clientKey", &s.clientKey}, {"state", &s.state}, {"message", &s.message},
                          {"errorCode", &s.errorCode}, {"displayName", &s.displayName},
                          {"launcherVersion", &s.launcherVersion}, {"installPath", &s.installPath},
                          {"remoteConfigSource", &s.remoteConfigSource}, {"newsSource", &s.newsSource},
                          {"serverStatusSource", &s.serverStatusSource}, {"clientManifestSource", &s.clientManifestSource}})
    take(j, key, *out);
  if (const OJ* u = object_at(j, "launcherUpdate")) {
    auto& v = s.launcherUpdate;
    for (auto [key, out] : {std::pair{"currentVersion", &v.currentVersion}, {"latestVersion", &v.latestVersion},
                            {"minimumSupportedVersion", &v.minimumSupportedVersion}, {"status", &v.status},
                            {"downloadUrl", &v.downloadUrl}, {"filePath", &v.filePath}, {"sha256", &v.sha256},
                            {"stagedPath", &v.stagedPath}, {"notes", &v.notes}})
      take(*u, key, *out);
    take(*u, "mandatory", v.mandatory);
    take(*u, "size", v.size);
  }
  if (const OJ* a = object_at(j, "launcherUpdateApply")) {
    auto& v = s.launcherUpdateApply;
    for (auto [key, out] : {std::pair{"status", &v.status}, {"message", &v.message}, {"stagedPath", &v.stagedPath},
                            {"targetPath", &v.targetPath}, {"backupPath", &v.backupPath}, {"completedAt", &v.completedAt}})
      take(*a, key, *out);
  }
  if (const OJ* m = object_at(j, "clientManifest")) {
    auto& v = s.clientManifest;
    for (auto [key, out] : {std::pair{"version", &v.version}, {"channel", &v.channel}, {"generatedAt", &v.generatedAt},
                            {"gameExecutable", &v.gameExecutable}, {"baseUrl", &v.baseUrl}, {"patchNotes", &v.patchNotes}})
      take(*m, key, *out);
    take(*m, "filesCount", v.filesCount);
    take(*m, "totalBytes", v.totalBytes);
  }
  if (const OJ* c = object_at(j, "clientCheck")) {
    auto& v = s.clientCheck;
    take(*c, "status", v.status);
    take(*c, "message", v.message);
    take(*c, "executablePath", v.executablePath);
    take(*c, "repairFiles", v.repairFiles);
    take(*c, "repairBytes", v.repairBytes);
    if (auto it = c->find("criticalResults"); it != c->end() && it->is_array()) {
      v.criticalResults.emplace();
      for (const auto& item : *it) {
        if (!item.is_object()) continue;
        events::VerificationItem r;
        take(item, "path", r.path);
        take(item, "status", r.status);
        take(item, "reason", r.reason);
        take(item, "targetPath", r.targetPath);
        v.criticalResults->push_back(std::move(r));
      }
    }
  }
  if (const OJ* g = object_at(j, "gameLaunch")) {
    auto& v = s.gameLaunch;
    take(*g, "executablePath", v.executablePath);
    take(*g, "workingDir", v.workingDir);
    take(*g, "processId", v.processId);
    take(*g, "running", v.running);
  }
  return s;
}

TicketInput DecodeTicketInput(const OJ& j) {
  TicketInput in;
  if (!j.is_object()) return in;
  take(j, "subject", in.subject);
  take(j, "category", in.category);
  take(j, "email", in.email);
  take(j, "message", in.message);
  return in;
}

std::string SupportSeverity(const events::LauncherState& s) {
  const std::string& apply = s.launcherUpdateApply.status;
  if (s.state == events::kStateError || apply == "failed" || apply == "rolled_back") return "high";
  if (s.clientCheck.status == "needs_repair" || s.launcherUpdate.status == "required") return "medium";
  return "low";
}

std::string SupportDiagnostics(const std::string& version, const events::LauncherState& s) {
  platform::LocalTime now{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), {}};
  OJ d = OJ::object();
  d["arch"] = "amd64";
  d["clientCheck"] = s.clientCheck;
  d["clientKey"] = s.clientKey;
  d["clientManifest"] = s.clientManifest;
  d["clientManifestSource"] = s.clientManifestSource;
  d["errorCode"] = s.errorCode;
  d["gameLaunch"] = s.gameLaunch;
  d["installPath"] = s.installPath;
  d["launcherUpdate"] = s.launcherUpdate;
  d["launcherUpdateApply"] = s.launcherUpdateApply;
  d["launcherVersion"] = version;
  d["message"] = s.message;
  d["newsSource"] = s.newsSource;
#ifdef _WIN32
  d["os"] = "windows";
#else
  d["os"] = "linux";
#endif
  d["remoteConfigSource"] = s.remoteConfigSource;
  d["serverStatusSource"] = s.serverStatusSource;
  d["state"] = s.state;
  d["submittedAt"] = platform::format_rfc3339(now);
  try {
    return d.dump(2);
  } catch (const nlohmann::json::exception&) {  // text that is not UTF-8
    return "diagnostics unavailable";
  }
}

supportreport::Intake SupportReportIntake(const std::string& version, const std::string& description,
                                          const events::LauncherState& s) {
  supportreport::Intake in;
  std::string state = supportreport::Trim(s.state);
  in.subject = "Launcher diagnostics: " + (state.empty() ? std::string("UNKNOWN") : state);
  in.reporterEmail = SupportReporterEmail();
  in.category = "launcher";
  in.severity = SupportSeverity(s);
  in.description = supportreport::Trim(description);
  if (in.description.empty()) in.description = supportreport::Trim(s.message);
  if (in.description.empty()) in.description = "Launcher diagnostics submitted by the player.";
  in.diagnostics = SupportDiagnostics(version, s);
  return in;
}

std::string SupportReporterEmail() {
  std::string v = supportreport::Trim(platform::get_env("VARNEL_REPORTER_EMAIL").value_or(""));
  return v.empty() ? supportreport::kPlaceholderReporterEmail : v;
}

bool IsBareEmailAddress(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  return is_dot_atom(text.substr(0, at)) && is_dot_atom(text.substr(at + 1));
}

}  // namespace launcher::app
