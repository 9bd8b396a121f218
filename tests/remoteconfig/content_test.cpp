#include <gtest/gtest.h>

#include <memory>

#include "core/remoteconfig/content.hpp"
#include "core/remoteconfig/server_status.hpp"
#include "fixtures.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"

namespace launcher::remoteconfig {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Reply;
using testsupport::TempDir;
using testsupport::TestServer;

json item(std::string id, int priority, std::string date, bool enabled = true) {
  return {{"id", id}, {"title", "T " + id}, {"date", date}, {"description", "D"}, {"priority", priority},
          {"enabled", enabled}};
}

std::vector<std::string> ids(const std::vector<NewsItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(NewsParse, SortsByPriorityThenNewestDateThenDocumentOrder) {
  json doc = {item("p2", 2, "2025-01-01"), item("feb", 1, "2025-02-01"), item("mar", 1, "2025-03-01"),
              item("feb-second", 1, "2025-02-01"), item("off", 0, "bad", false)};
  auto news = ParseNews(doc.dump());
  ASSERT_TRUE(news) << news.error().text();
  EXPECT_EQ(ids(*news), (std::vector<std::string>{"mar", "feb", "feb-second", "p2"}));
}

TEST(NewsParse, EnabledItemsAreValidatedInOrder) {
  struct Case {
    std::function<void(json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](json& j) { j.erase("id"); }, "news id is required"},
      {[](json& j) { j["title"] = "  "; j["id"] = ""; }, "news id is required"},
      {[](json& j) { j["title"] = " "; j["description"] = ""; }, "news title is required"},
      {[](json& j) { j["description"] = "\t"; j["date"] = "x"; }, "news description is required"},
      {[](json& j) { j["date"] = "2025-3-1"; }, "news date must use YYYY-MM-DD: "},
      {[](json& j) { j["date"] = "2025-02-30"; }, "news date must use YYYY-MM-DD: "},
      {[](json& j) { j["date"] = " 2025-02-01"; }, "news date must use YYYY-MM-DD: "},
  };
  for (const auto& c : cases) {
    json one = item("a", 1, "2024-02-29");
    c.change(one);
    SCOPED_TRACE(one.dump());
    auto news = ParseNews(json::array({one}).dump());
    ASSERT_FALSE(news);
    EXPECT_TRUE(news.error().text().starts_with(c.message)) << news.error().text();
  }
  // A disabled item is dropped without a look at its fields.
  // So is a null entry, which reads as an item with every field empty.
  auto news = ParseNews(
      R"([{"enabled": false}, null, {"id":"a","title":"t","description":"d","date":"2024-02-29","enabled":true}])");
  ASSERT_TRUE(news);
  EXPECT_EQ(ids(*news), std::vector<std::string>{"a"});
}

TEST(StatusParse, AcceptsOnlyTheFourNames) {
  for (std::string s : {"online", "offline", "maintenance", "unknown"}) {
    EXPECT_TRUE(ParseStatus(json{{"status", s}}.dump())) << s;
  }
  for (std::string s : {"Online", "", "up"}) {
    auto got = ParseStatus(json{{"status", s}}.dump());
    ASSERT_FALSE(got) << s;
    EXPECT_EQ(got.error().text(), "invalid server status");
  }
}

class ContentLoad : public ::testing::Test {
 protected:
  void SetUp() override { net::set_development_ca_file(server->ca_file()); }
  void TearDown() override { net::set_development_ca_file(""); }

  std::unique_ptr<TestServer> server = std::make_unique<TestServer>();
  TempDir dir;
  std::string news_cache = (dir / "cache/news.json").string();
  std::string status_cache = (dir / "cache/status.json").string();
  net::Client http;
  ContentClient content{http, 3s};
};

TEST_F(ContentLoad, NewsFallsBackToTheCacheAndReportsBothFailures) {
  const std::string good = json::array({item("a", 1, "2025-01-01")}).dump();
  server->serve("/news", Reply::json(good));
  auto first = content.LoadNews({}, server->url("/news"), news_cache);
  EXPECT_EQ(first.source, "remote");
  EXPECT_FALSE(first.error);
  EXPECT_EQ(testsupport::read_file(news_cache), good);

  // An enabled item without an id fails the whole list; the cached list is used and kept.
  server->serve("/news", Reply::json(R"([{"title":"t","description":"d","date":"2025-01-01","enabled":true}])"));
  auto second = content.LoadNews({}, server->url("/news"), news_cache);
  EXPECT_EQ(second.source, "cache");
  EXPECT_EQ(ids(second.value), std::vector<std::string>{"a"});
  EXPECT_FALSE(second.error);
  EXPECT_EQ(testsupport::read_file(news_cache), good);

  server->serve("/news", Reply::status_only(500));
  auto third = content.LoadNews({}, server->url("/news"), (dir / "missing.json").string());
  EXPECT_EQ(third.source, "");
  EXPECT_TRUE(third.value.empty());
  ASSERT_TRUE(third.error);
  EXPECT_TRUE(third.error->text().starts_with("news failed: unexpected status code 500; cache failed: "))
      << third.error->text();
}

TEST_F(ContentLoad, EmptyNewsIsARemoteResultAndBlankURLLoadsNothing) {
  server->serve("/news", Reply::json("[]"));
  auto empty = content.LoadNews({}, server->url("/news"), news_cache);
  EXPECT_EQ(empty.source, "remote");
  EXPECT_TRUE(empty.value.empty());

  auto blank = content.LoadNews({}, "  ", news_cache);
  EXPECT_EQ(blank.source, "");
  EXPECT_FALSE(blank.error);
  auto status = content.LoadStatus({}, "", status_cache);
  EXPECT_EQ(status.value, UnknownStatus());
  EXPECT_EQ(status.value.message, "Server status unavailable");
  EXPECT_EQ(status.source, "");
  EXPECT_FALSE(status.error);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ContentLoad, StatusFallsBackToCacheThenToUnknown) {
  server->serve("/status", Reply::json(R"({"status":"maintenance","message":"Back soon","playersOnline":0})"));
  auto first = content.LoadStatus({}, server->url("/status"), status_cache);
  EXPECT_EQ(first.source, "remote");
  EXPECT_EQ(first.value.status, "maintenance");

  server->serve("/status", Reply::json(R"({"status":"Online"})"));
  auto second = content.LoadStatus({}, server->url("/status"), status_cache);
  EXPECT_EQ(second.source, "cache");
  EXPECT_EQ(second.value.message, "Back soon");

  server.reset();
  auto third = content.LoadStatus({}, "https://127.0.0.1:1/status", (dir / "none.json").string());
  EXPECT_EQ(third.value, UnknownStatus());
  ASSERT_TRUE(third.error);
  EXPECT_TRUE(third.error->text().starts_with("status failed: ")) << third.error->text();
}

TEST_F(ContentLoad, OversizedBodyFallsBackToCache) {
  testsupport::write_file(status_cache, R"({"status":"online","message":"cached"})");
  server->serve("/status", Reply::json(R"({"status":"online","message":")" + std::string(1 << 20, 'x') + "\"}"));
  auto got = content.LoadStatus({}, server->url("/status"), status_cache);
  EXPECT_EQ(got.source, "cache");
  EXPECT_EQ(got.value.message, "cached");
}

TEST_F(ContentLoad, UnwritableCacheDiscardsTheFetchedDocument) {
  testsupport::write_file(dir / "blocker", "x");
  server->serve("/news", Reply::json(json::array({item("a", 1, "2025-01-01")}).dump()));
  server->serve("/status", Reply::json(R"({"status":"online","message":"up"})"));
  auto news = content.LoadNews({}, server->url("/news"), (dir / "blocker/news.json").string());
  EXPECT_TRUE(news.value.empty());
  EXPECT_EQ(news.source, "");
  EXPECT_TRUE(news.error);
  auto status = content.LoadStatus({}, server->url("/status"), (dir / "blocker/status.json").string());
  EXPECT_EQ(status.value, UnknownStatus());
  EXPECT_TRUE(status.error);
}

TEST_F(ContentLoad, ServerStatusForClientActionsLogsItsFailure) {
  auto layout = paths::FromBase((dir / "storage").string());
  logger::Logger log(layout.LogsDir);
  Config cfg;
  cfg.status_url = server->url("/status");
  server->serve("/status", Reply::status_only(503));
  auto got = loadServerStatus({}, &log, "client-action", layout, cfg, http);
  EXPECT_EQ(got.status, UnknownStatus());
  EXPECT_EQ(got.source, "");
  std::string logged;
  for (const auto& entry : std::filesystem::directory_iterator(layout.LogsDir)) {
    logged += testsupport::read_file(entry.path());
  }
  EXPECT_NE(logged.find("WARN operation=client-action message=\"server status unavailable: status failed: "
                        "unexpected status code 503; cache failed: "),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace launcher::remoteconfig
