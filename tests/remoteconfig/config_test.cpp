#include <gtest/gtest.h>

#include "core/clienteditions/https_url.hpp"
#include "core/remoteconfig/client.hpp"
#include "core/remoteconfig/config.hpp"
#include "fixtures.hpp"

namespace launcher::remoteconfig {
namespace {

using nlohmann::ordered_json;
using testing::ValidConfigJSON;

TEST(ConfigValidate, FirstBrokenRuleWinsWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"edition list beats schema", [](ordered_json& j) {
         j["gameSlug"] = "eldmar-quellmoor";
         j["schemaVersion"] = 2;
         j["clientEditions"] = {{{"key", "interlude"}}, {{"key", "interlude"}}};
       }, "invalid or duplicate client edition"},
      {"schema beats names", [](ordered_json& j) { j["schemaVersion"] = 2; j["serverName"] = ""; },
       "unsupported schemaVersion"},
      {"blank server name", [](ordered_json& j) { j["serverName"] = " \t"; }, "serverName is required"},
      {"missing display name", [](ordered_json& j) { j.erase("displayName"); }, "displayName is required"},
      {"http cdn", [](ordered_json& j) { j["cdnBaseUrl"] = "http://cdn.example.test"; },
       "cdnBaseUrl must be a valid HTTPS URL"},
      {"manifest without host", [](ordered_json& j) { j["clientManifestUrl"] = "https:///client.json"; },
       "clientManifestUrl must be a valid HTTPS URL"},
      {"launcher manifest padded", [](ordered_json& j) { j["launcherManifestUrl"] = " https://x.test/l.json"; },
       "launcherManifestUrl must be a valid HTTPS URL"},
      {"http support", [](ordered_json& j) { j["supportReportsUrl"] = "http://support.test"; },
       "supportReportsUrl must be a valid HTTPS URL"},
      {"blank install path", [](ordered_json& j) { j["defaultInstallPath"] = "  "; }, "defaultInstallPath is required"},
      {"no executable", [](ordered_json& j) { j["gameExecutable"] = ""; }, "gameExecutable is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ValidConfigJSON();
    c.change(j);
    auto cfg = ParseConfig(j.dump());
    ASSERT_TRUE(cfg) << cfg.error().text();
    auto problem = cfg->Validate();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Code, "INVALID_REMOTE_CONFIG");
    EXPECT_EQ(problem->TechnicalMessage, c.message);
  }
}

TEST(ConfigValidate, AcceptsBlankSupportURLAndIgnoresUnknownKeys) {
  auto j = ValidConfigJSON();
  j["supportReportsUrl"] = "   ";
  auto cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->Validate());
}

TEST(ConfigParse, RefusesWrongTypesAndMalformedJSON) {
  for (std::string doc : {R"({"schemaVersion": "1"})", R"({"schemaVersion": 1.5})", R"({"ui": {"logo": {"size": "9"}}})",
                          R"({"behavior": []})", R"([1])", R"({"serverName": "x")", R"({} trailing)"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(ParseConfig(doc));
  }
  // Null members keep their zero values, as if absent.
  auto cfg = ParseConfig(R"({"serverName": null, "ui": null, "schemaVersion": 1})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->schema_version, 1);
  // A null edition entry is an empty edition: ignored by games without editions, refused by the
  // edition rules of the game that has them.
  auto doc = ValidConfigJSON();
  doc["clientEditions"] = ordered_json::array({nullptr});
  auto other = ParseConfig(doc.dump());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Validate());
  doc["gameSlug"] = "eldmar-quellmoor";
  auto editions = ParseConfig(doc.dump());
  ASSERT_TRUE(editions);
  ASSERT_TRUE(editions->Validate());
  EXPECT_EQ(editions->Validate()->TechnicalMessage, "invalid or duplicate client edition");
}

TEST(ConfigParse, SlugRule) {
  struct Case {
    const char* doc_slug;  // "" writes no gameSlug
    const char* expected;
    bool accepted;
  };
  const Case cases[] = {
      {"eldmar-brimvale", "eldmar-brimvale", true}, {"eldmar-brimvale", "", true},
      {"", "eldmar-toskar", true},                  {"", "eldmar-brimvale", false},
      {"eldmar-toskar", "eldmar-brimvale", false},  {"Eldmar-Brimvale", "eldmar-brimvale", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc_slug) + " for " + c.expected);
    auto got = ParseAccepted(ValidConfigJSON(c.doc_slug).dump(), c.expected);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (!c.accepted && !got) {
      EXPECT_EQ(got.error().text(), fmt::format("remote config gameSlug \"{}\" does not match launcher game \"{}\"",
                                                c.doc_slug, c.expected));
    }
  }
}

TEST(ConfigJSON, WritesKeysInOrderAndLeavesOutEmptyOptionalOnes) {
  auto cfg = ParseConfig(ValidConfigJSON("").dump());
  ASSERT_TRUE(cfg);
  cfg->ui.logo = UIAsset{.url = "https://x.test/l.png", .sha256 = "ab", .content_type = "image/png", .size = 3,
                         .width = 1, .height = 2};
  cfg->social.forum_url = "https://forum.test";
  ordered_json j = *cfg;
  EXPECT_EQ(j.dump(),
            R"({"schemaVersion":1,"serverName":"Brimvale","displayName":"Eldmar: Brimvale",)"
            R"("cdnBaseUrl":"https://cdn.example.test","clientManifestUrl":"https://cdn.example.test/client.json",)"
            R"("launcherManifestUrl":"https://cdn.example.test/launcher.json","defaultInstallPath":"/games/brimvale",)"
            R"("gameExecutable":"brimvale.exe","social":{"forumUrl":"https://forum.test"},)"
            R"("ui":{"backgroundEffect":{"type":"","color":"","secondaryColor":""},)"
            R"("logo":{"url":"https://x.test/l.png","sha256":"ab","contentType":"image/png","size":3,"width":1,"height":2},)"
            R"("showNews":false,"showServerStatus":false,"showSocialLinks":false},)"
            R"("behavior":{"autoCheckClientOnStartup":false,"autoDownloadRequiredUpdates":false,)"
            R"("closeLauncherAfterStart":false,"minimizeLauncherAfterStart":false,"allowInstallPathChange":false,)"
            R"("maxConcurrentDownloads":0,"maxRetriesPerFile":0}})");
  // And it reads back to the same record.
  auto again = ParseConfig(j.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *cfg);
}

TEST(BackgroundEffect, Normalized) {
  struct Case {
    BackgroundEffect in, out;
  };
  const Case cases[] = {
      {{"snow", "#ABCDEF", "#00ff00"}, {"snow", "#abcdef", "#00ff00"}},
      {{"Snow", "red", ""}, {"none", "#4d6bff", "#ffffff"}},
      {{"ashes", "#abcde", "#1234567"}, {"ashes", "#4d6bff", "#ffffff"}},
      {{"lightning", " #abcdef", "#GGGGGG"}, {"lightning", "#4d6bff", "#ffffff"}},
      {{"", "", ""}, {"none", "#4d6bff", "#ffffff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.type + " " + c.in.color);
    EXPECT_EQ(c.in.Normalized(), c.out);
  }
}

TEST(HTTPSURL, Cases) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.test", true},       {"HTTPS://example.test/a?b#c", true}, {"https://user@h.test:8443/x", true},
      {"https://[::1]:443/", true},         {"https://h.test/a b", true},         {"http://example.test", false},
      {"https://", false},                  {"https:///path", false},             {"https:example.test", false},
      {" https://example.test", false},     {"https://exa mple.test", false},     {"https://h.test:port/", false},
      {"https://h.test/\n", false},         {"ftp://h.test", false},              {"", false},
      {"https://h.test/a%2Fb", true},       {"https://h.test/a%zz", false},        {"https://h.test/a%2", false},
      {"https://h.test/a#%g0", false},      {"https://h.test/a?q=%zz", true},
      {"https://bücher.test/", true},      {"https://us er@h.test/", false},     {"https://u:p%41@h.test/", true},
      {"https://[::1]:x/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(clienteditions::IsHTTPSURL(c.url), c.ok);
  }
}

}  // namespace
}  // namespace launcher::remoteconfig
