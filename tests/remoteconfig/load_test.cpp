#include <gtest/gtest.h>

#include <memory>

#include "core/remoteconfig/client.hpp"
#include "fixtures.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"

namespace launcher::remoteconfig {
namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
using testsupport::TempDir;
using testsupport::TestServer;
using testing::ValidConfigJSON;

class ConfigLoad : public ::testing::Test {
 protected:
  void SetUp() override { net::set_development_ca_file(server->ca_file()); }
  void TearDown() override { net::set_development_ca_file(""); }

  Client client(std::string slug = "eldmar-brimvale") {
    return NewClient(cache_path, http, {WithConfigURL(url), WithExpectedGameSlug(slug), WithTimeout(3s)});
  }

  std::unique_ptr<TestServer> server = std::make_unique<TestServer>();
  std::string url = server->url("/config");
  TempDir dir;
  std::string cache_path = (dir / "cache/remote-config.json").string();
  net::Client http;
};

TEST_F(ConfigLoad, ValidThenInvalidThenNothingKeepsTheFirstDocumentByteForByte) {
  // Odd spacing shows the cache holds the served bytes, not a re-encoding.
  const std::string first = ValidConfigJSON().dump(3) + "\n\n";
  server->serve("/config", Reply::json(first));
  auto a = client().Load();
  ASSERT_TRUE(a) << a.error().TechnicalMessage;
  EXPECT_EQ(a->source, "remote");
  EXPECT_EQ(a->config.display_name, "Eldmar: Brimvale");

  auto invalid = ValidConfigJSON();
  invalid["schemaVersion"] = 2;
  invalid["displayName"] = "Changed";
  server->serve("/config", Reply::json(invalid.dump()));
  auto b = client().Load();
  ASSERT_TRUE(b) << b.error().TechnicalMessage;
  EXPECT_EQ(b->source, "cache");
  EXPECT_EQ(b->config.display_name, "Eldmar: Brimvale");
  EXPECT_EQ(testsupport::read_file(cache_path), first);

  server.reset();  // connection refused from now on
  auto c = client().Load();
  ASSERT_TRUE(c) << c.error().TechnicalMessage;
  EXPECT_EQ(c->source, "cache");
  EXPECT_EQ(c->config, a->config);
  EXPECT_EQ(testsupport::read_file(cache_path), first);
}

TEST_F(ConfigLoad, NotFoundWithoutCacheReportsBothFailures) {
  server->serve("/config", Reply::status_only(404));
  auto got = client().Load();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code, "REMOTE_CONFIG_UNAVAILABLE");
  EXPECT_EQ(got.error().Message,
            "The launcher could not load the update configuration. Check your connection and try again.");
  EXPECT_TRUE(got.error().TechnicalMessage.starts_with("remote config failed: unexpected status code 404; cache failed: "))
      << got.error().TechnicalMessage;
}

TEST_F(ConfigLoad, OfflineWithoutCacheFails) {
  server.reset();
  auto got = client().Load();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().TechnicalMessage.starts_with("remote config failed: ")) << got.error().TechnicalMessage;
  EXPECT_NE(got.error().TechnicalMessage.find("; cache failed: "), std::string::npos);
}

TEST_F(ConfigLoad, DocumentsThatFailTheSlugRuleFallBackToTheCache) {
  testsupport::write_file(cache_path, ValidConfigJSON().dump());
  for (std::string slug : {"eldmar-toskar", ""}) {
    SCOPED_TRACE("served slug '" + slug + "'");
    server->serve("/config", Reply::json(ValidConfigJSON(slug).dump()));
    auto got = client().Load();
    ASSERT_TRUE(got) << got.error().TechnicalMessage;
    EXPECT_EQ(got->source, "cache");
    EXPECT_EQ(testsupport::read_file(cache_path), ValidConfigJSON().dump());
  }
  // The default game alone takes a document without a slug.
  server->serve("/config", Reply::json(ValidConfigJSON("").dump()));
  auto got = client("eldmar-toskar").Load();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, "remote");
}

TEST_F(ConfigLoad, BodyIsCutAtOneMebibyte) {
  testsupport::write_file(cache_path, ValidConfigJSON().dump());
  // A valid document padded with white space: just under the cap it loads, just over it is cut
  // and no longer parses.
  const std::string doc = ValidConfigJSON().dump();
  const std::size_t cap = 1 << 20;
  server->serve("/config", Reply::json(doc + std::string(cap - doc.size(), ' ')));
  auto at_cap = client().Load();
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->source, "remote");

  server->serve("/config", Reply::json(std::string(cap, ' ') + doc));
  auto over = client().Load();
  ASSERT_TRUE(over);
  EXPECT_EQ(over->source, "cache");
}

TEST_F(ConfigLoad, UnwritableCacheFailsAGoodFetch) {
  // The cache folder's place is taken by a regular file, so it can be neither created nor written.
  testsupport::write_file(dir / "blocker", "not a folder");
  cache_path = (dir / "blocker/remote-config.json").string();
  server->serve("/config", Reply::json(ValidConfigJSON().dump()));
  auto got = client().Load();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code, "REMOTE_CONFIG_UNAVAILABLE");
  EXPECT_TRUE(got.error().TechnicalMessage.starts_with("could not write remote config cache: "))
      << got.error().TechnicalMessage;
}

TEST_F(ConfigLoad, EditionGameResolvesItsEditions) {
  auto doc = ValidConfigJSON("eldmar-quellmoor");
  doc["clientEditions"] = {{{"key", "interlude"}, {"available", true}, {"manifestUrl", "https://cdn.test/i.json  "}},
                           {{"key", "classic"}, {"available", false}, {"manifestUrl", "http://ignored"}}};
  server->serve("/config", Reply::json(doc.dump()));
  auto got = client("eldmar-quellmoor").Load();
  ASSERT_TRUE(got) << got.error().TechnicalMessage;
  auto editions = clienteditions::Resolve(got->config.game_slug, got->config.client_editions,
                                          got->config.client_manifest_url);
  ASSERT_TRUE(editions);
  ASSERT_EQ(editions->size(), 2u);
  EXPECT_EQ((*editions)[0].key, "classic");
  EXPECT_FALSE((*editions)[0].available);
  EXPECT_EQ((*editions)[1].manifest_url, "https://cdn.test/i.json");
  EXPECT_EQ(clienteditions::Select(*editions, "classic").key, "interlude");
}

TEST(ConfigClient, URLComesFromEnvironmentThenOptions) {
  net::Client http;
  testsupport::ScopedEnv toskar("TOSKAR_LAUNCHER_CONFIG_URL", "  ");
  testsupport::ScopedEnv varnel("VARNEL_LAUNCHER_CONFIG_URL", " https://dev.test/config ");
  EXPECT_EQ(NewClient("", http).settings().config_url, "https://dev.test/config");
  EXPECT_EQ(NewClient("", http, {WithConfigURL("")}).settings().config_url, "https://dev.test/config");
  auto c = NewClient("", http, {WithConfigURL("https://id.test/c"), WithExpectedGameSlug(" eldmar-brimvale ")});
  EXPECT_EQ(c.settings().config_url, "https://id.test/c");
  EXPECT_EQ(c.settings().expected_game_slug, "eldmar-brimvale");
  EXPECT_EQ(c.settings().timeout, 10s);
}

TEST(ConfigClient, DefaultURLIsTheDefaultGamesConfig) {
  testsupport::ScopedEnv toskar("TOSKAR_LAUNCHER_CONFIG_URL", std::nullopt);
  testsupport::ScopedEnv varnel("VARNEL_LAUNCHER_CONFIG_URL", std::nullopt);
  net::Client http;
  auto url = NewClient("", http).settings().config_url;
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/api/public/config")) << url;
}

}  // namespace
}  // namespace launcher::remoteconfig
