#include <gtest/gtest.h>

#include "core/app/support.hpp"
#include "core/supportreport/report.hpp"
#include "support/test_server.hpp"
#include "support/test_support.hpp"

namespace launcher::app {
namespace {

using testsupport::Reply;
using Json = nlohmann::ordered_json;

TEST(SupportReport, Severity) {
  const struct {
    const char* name;
    const char* state;
    const char* apply;
    const char* check;
    const char* update;
    const char* want;
  } cases[] = {
      {"error wins over a required update", "ERROR", "", "", "required", "high"},
      {"failed apply", "READY_TO_PLAY", "failed", "", "", "high"},
      {"rolled back apply", "READY_TO_PLAY", "rolled_back", "", "", "high"},
      {"apply status compared exactly", "READY_TO_PLAY", "Failed", "", "", "low"},
      {"repair needed", "VERIFY_REQUIRED", "", "needs_repair", "", "medium"},
      {"update required", "READY_TO_PLAY", "", "", "required", "medium"},
      {"all well", "READY_TO_PLAY", "", "ready", "none", "low"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events::LauncherState s;
    s.state = c.state;
    s.launcherUpdateApply.status = c.apply;
    s.clientCheck.status = c.check;
    s.launcherUpdate.status = c.update;
    EXPECT_EQ(SupportSeverity(s), c.want);
  }
}

TEST(SupportReport, IntakeDefaults) {
  testsupport::ScopedEnv email("VARNEL_REPORTER_EMAIL", "  qa@example.org ");
  events::LauncherState s;
  s.state = "  ";
  auto in = SupportReportIntake("1.0.3", "   ", s);
  EXPECT_EQ(in.subject, "Launcher diagnostics: UNKNOWN");
  EXPECT_EQ(in.description, "Launcher diagnostics submitted by the player.");
  EXPECT_EQ(in.reporterEmail, "qa@example.org");
  EXPECT_EQ(in.category, "launcher");
  s.state = " ERROR ";
  s.message = " Could not verify. ";
  in = SupportReportIntake("1.0.3", "", s);
  EXPECT_EQ(in.subject, "Launcher diagnostics: ERROR");
  EXPECT_EQ(in.description, "Could not verify.");
  testsupport::ScopedEnv no_email("VARNEL_REPORTER_EMAIL", std::nullopt);
  EXPECT_EQ(SupportReporterEmail(), supportreport::kPlaceholderReporterEmail);
}

TEST(SupportReport, DiagnosticsKeysInAlphabeticalOrder) {
  Json page_state = Json::parse(R"({"state":"ERROR","message":"m","clientKey":"classic","installPath":"/g",
    "clientCheck":{"status":"needs_repair","message":"x","criticalResults":null,"repairFiles":2,"repairBytes":9},
    "news":[{"id":"n"}],"launcherUpdateApply":{"status":"failed"}})");
  auto text = SupportDiagnostics("1.0.3", DecodeLauncherState(page_state));
  Json d = Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"arch", "clientCheck", "clientKey", "clientManifest", "clientManifestSource",
                                            "errorCode", "gameLaunch", "installPath", "launcherUpdate",
                                            "launcherUpdateApply", "launcherVersion", "message", "newsSource", "os",
                                            "remoteConfigSource", "serverStatusSource", "state", "submittedAt"}));
  EXPECT_EQ(text.rfind("{\n  \"arch\": \"amd64\",", 0), 0u) << text;
  EXPECT_EQ(d["clientCheck"].dump(), R"({"status":"needs_repair","message":"x","criticalResults":null,"repairFiles":2,"repairBytes":9})");
  EXPECT_EQ(d["launcherUpdateApply"].dump(), R"({"status":"failed"})");
  EXPECT_EQ(d["launcherVersion"], "1.0.3");
  const std::string at = d["submittedAt"];
  EXPECT_EQ(at.size(), 20u);
  EXPECT_EQ(at.back(), 'Z');
}

TEST(SupportReport, BareEmailAddresses) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"player@example.org", true},       {"first.last+tag@sub.example.org", true},
      {"Player <player@example.org>", false}, {"<player@example.org>", false},
      {"play er@example.org", false},     {"player@", false},
      {"@example.org", false},            {"a@b@example.org", false},
      {"a..b@example.org", false},        {"a@example.org, b@example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBareEmailAddress(c.text), c.ok) << c.text;
}

class SupportReportClient : public ::testing::Test {
 protected:
  testsupport::TestServer server;
  std::shared_ptr<net::Client> http = std::make_shared<net::Client>();
  supportreport::Intake intake{"Launcher diagnostics: ERROR", "p@example.org", "launcher", "high", "text", "{}"};
  void SetUp() override { net::set_development_ca_file(server.ca_file()); }
};

TEST_F(SupportReportClient, AnswersAndFailures) {
  server.serve("/r1", Reply{.status = 201, .body = R"({"report":{"id":"R-1","x":2}})"});
  server.serve("/r2", Reply::json("{}"));
  server.serve("/r3", Reply::status_only(500));
  server.serve("/r4", Reply::json("<html>"));
  EXPECT_EQ(supportreport::Client(" " + server.url("/r1") + " ", http).Submit({}, intake).value(), "R-1");
  EXPECT_EQ(supportreport::Client(server.url("/r2"), http).Submit({}, intake).value(), "");
  EXPECT_EQ(supportreport::Client(server.url("/r3"), http).Submit({}, intake).error().text(),
            "support report endpoint returned 500");
  EXPECT_FALSE(supportreport::Client(server.url("/r4"), http).Submit({}, intake).has_value());
  auto sent = server.requests("/r1").at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(sent.body, R"({"subject":"Launcher diagnostics: ERROR","reporterEmail":"p@example.org","category":"launcher",)"
                       R"("severity":"high","description":"text","diagnostics":"{}"})");
}

TEST_F(SupportReportClient, RefusedBeforeAnyRequest) {
  std::string ftp = server.url("/r1");
  ftp.replace(0, 5, "ftp");
  EXPECT_EQ(supportreport::Client(ftp, http).Submit({}, intake).error().text(), "support report endpoint is not configured");
  EXPECT_EQ(supportreport::Client("", http).Submit({}, intake).error().text(), "support report endpoint is not configured");
  auto blank = intake;
  blank.description = " \n";
  EXPECT_EQ(supportreport::Client(server.url("/r1"), http).Submit({}, blank).error().text(),
            "support report intake is incomplete");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace launcher::app
