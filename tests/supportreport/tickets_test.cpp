#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/supportreport/tickets.hpp"
#include "tickets_fixture.hpp"

namespace launcher::supportreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Reply;
using Json = nlohmann::json;

class Tickets : public ::testing::Test, public TicketsFixture {
 protected:
  std::string storeText() const { return testsupport::read_file(store()); }

  // Writes a store by hand, with plain tokens (as a build without protection would).
  void writeStore(const Json& entries) {
    fs::create_directories(storage());
    std::ofstream(store(), std::ios::trunc) << entries.dump(2);
  }
};

TEST(TicketsEndpoint, DerivedFromTheReportsEndpoint) {
  const struct {
    const char* reports;
    const char* tickets;  // "" when refused
  } cases[] = {
      {"https://s.example/api/reports", "https://s.example/api/tickets"},
      {"https://s.example/api/reports/", "https://s.example/api/tickets"},
      {"  https://s.example/reports//  ", "https://s.example/tickets"},
      {"https://s.example/api/report", ""},
      {"https://s.example/api/reports?x=1", ""},
      {"ftp://s.example/api/reports", ""},
      {"https:///reports", ""},
      // Tickets carry access tokens: never over plain http.
      {"http://s.example/api/reports", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reports);
    auto e = TicketsEndpoint(c.reports);
    if (*c.tickets) {
      EXPECT_EQ(e.value(), c.tickets);
    } else {
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error().text(), "invalid support endpoint");
    }
  }
}

TEST_F(Tickets, CreateListReadReplyAndMarkRead) {
  auto s = service();
  Ticket created = s.Create({}, intake("Cannot start"), "classic").value();
  ASSERT_FALSE(created.report.id.empty());
  EXPECT_EQ(created.report.subject, "Cannot start");
  EXPECT_EQ(created.report.clientKey, "classic");

  auto posts = support.server.requests("/api/support/tickets");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  EXPECT_EQ(posts[0].header("authorization"), std::nullopt);
  Json body = Json::parse(posts[0].body);
  // The key order on the wire, checked on the raw text.
  EXPECT_LT(posts[0].body.find("\"subject\""), posts[0].body.find("\"reporterEmail\""));
  EXPECT_LT(posts[0].body.find("\"diagnostics\""), posts[0].body.find("\"clientKey\""));
  EXPECT_LT(posts[0].body.find("\"clientKey\""), posts[0].body.find("\"token\""));
  const std::string token = body["token"];
  EXPECT_TRUE(IsPlainToken(token)) << token;

  ASSERT_TRUE(support.desk.answer(created.report.id, "Try a repair."));
  auto list = s.List({}, 8s).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].unreadCount, 1);
  EXPECT_TRUE(list[0].unread);
  EXPECT_EQ(support.server.requests("/api/support/tickets/" + created.report.id).at(0).header("authorization"),
            "Ticket " + token);

  Ticket replied = s.Reply({}, created.report.id, "  Did that, still broken.\n").value();
  ASSERT_EQ(replied.messages.size(), 2u);
  EXPECT_EQ(replied.messages[1].body, "  Did that, still broken.\n") << "sent untrimmed";
  EXPECT_EQ(replied.unreadCount, 1);

  Ticket read = s.MarkRead(created.report.id, replied.messages[0].id).value();
  EXPECT_EQ(read.unreadCount, 0);
  EXPECT_FALSE(read.unread);
  EXPECT_EQ(s.Read({}, created.report.id).value().unreadCount, 0) << "the read mark is kept";

  // The store holds no token in the clear, and is private.
  EXPECT_EQ(storeText().find(token), std::string::npos);
  EXPECT_EQ(fs::status(store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Tickets, CreationRepeatedAfterANetworkFailureSendsTheSameTokenAndMakesOneTicket) {
  auto s = service();
  support.cut_creation_answers = 1;  // the service makes the ticket, the answer never arrives
  ASSERT_FALSE(s.Create({}, intake("Lost answer"), "classic").has_value());
  Ticket t = s.Create({}, intake("Lost answer"), "classic").value();
  auto posts = support.server.requests("/api/support/tickets");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body) << "the same body, first token included";
  EXPECT_EQ(support.desk.ticket_count(), 1u);
  EXPECT_EQ(s.List({}, 8s).value().size(), 1u);

  // Another subject is another ticket with its own token.
  s.Create({}, intake("Second problem"), "classic").value();
  posts = support.server.requests("/api/support/tickets");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_NE(Json::parse(posts[2].body)["token"], Json::parse(posts[0].body)["token"]);
  EXPECT_EQ(support.desk.ticket_count(), 2u);
  EXPECT_EQ(t.report.subject, "Lost answer");
}

TEST_F(Tickets, PendingCreationIsNotListed) {
  auto s = service();
  support.override = [](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "POST") return Reply::status_only(503);
    return std::nullopt;
  };
  auto failed = s.Create({}, intake("Offline"), "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "support service returned 503");
  EXPECT_TRUE(s.List({}, 8s).value().empty());
  EXPECT_NE(storeText().find("\"pending\""), std::string::npos);
}

TEST_F(Tickets, TwoHundredEntriesRefuseANewCreationWithoutARequest) {
  Json entries = Json::array();
  for (int i = 0; i < 200; ++i)
    entries.push_back({{"endpoint", "https://elsewhere.example/tickets"}, {"token", NewToken().value()}, {"lastSeen", 0},
                       {"cached", {{"report", {{"id", "T-" + std::to_string(i)}}}}}});
  writeStore(entries);
  auto s = service();
  auto r = s.Create({}, intake("One more"), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "local ticket limit reached");
  EXPECT_EQ(support.server.request_count("/api/support/tickets"), 0u);
}

TEST_F(Tickets, UnreadCountsAndReadMarks) {
  std::string token = NewToken().value();
  writeStore(Json::array({{{"endpoint", support.tickets_url()},
                           {"token", token},
                           {"lastSeen", 1},
                           {"cached",
                            {{"report", {{"id", "T-1"}, {"updatedAt", "2026-12-01T10:00:00Z"}}},
                             {"messages",
                              {{{"id", 1}, {"role", "player"}, {"body", "a"}},
                               {{"id", 2}, {"role", "support"}, {"body", "b"}},
                               {{"id", 3}, {"role", "support"}, {"body", "c"}}}}}}}}));
  auto s = service();
  const struct {
    std::int64_t mark;
    std::int64_t unread;
  } steps[] = {{0, 2}, {3, 0}, {99, 0}, {0, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.mark);
    EXPECT_EQ(s.MarkRead("T-1", step.mark).value().unreadCount, step.unread);
  }
  // 99 was capped at the highest known message, so a later message 4 from support still counts.
  EXPECT_EQ(Json::parse(storeText())[0]["lastSeen"], 3);
  // The plain token of the hand-written store was protected by the first save.
  EXPECT_EQ(storeText().find(token), std::string::npos);
}

TEST_F(Tickets, FailedRefreshKeepsTheLastCopyMarkedUnavailable) {
  auto s = service();
  Ticket a = s.Create({}, intake("First"), "").value();
  Ticket b = s.Create({}, intake("Second"), "").value();
  support.desk.answer(b.report.id, "Answer for b");
  support.override = [&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.path == "/api/support/tickets/" + a.report.id) return Reply::status_only(500);
    return std::nullopt;
  };
  auto list = s.List({}, 8s).value();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& t : list) {
    SCOPED_TRACE(t.report.subject);
    EXPECT_EQ(t.unavailable, t.report.id == a.report.id);
    EXPECT_EQ(t.report.subject, t.report.id == a.report.id ? "First" : "Second");
  }
  // A good refresh clears the mark.
  support.override = nullptr;
  for (const auto& t : s.List({}, 8s).value()) EXPECT_FALSE(t.unavailable);
}

TEST_F(Tickets, RefreshesRunAtMostFourAtATime) {
  auto s = service();
  for (int i = 0; i < 9; ++i) s.Create({}, intake("Ticket " + std::to_string(i)), "").value();
  support.override = [](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "GET") std::this_thread::sleep_for(150ms);
    return std::nullopt;
  };
  auto list = s.List({}, 8s).value();
  EXPECT_EQ(list.size(), 9u);
  EXPECT_LE(support.server.max_concurrent(), 4);
  EXPECT_GE(support.server.max_concurrent(), 2);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].report.updatedAt, list[i].report.updatedAt);
}

TEST_F(Tickets, RequestsForUnknownTicketsOrBadRepliesAreNotSent) {
  auto s = service();
  Ticket t = s.Create({}, intake("Known"), "").value();
  support.server.clear_requests();
  EXPECT_EQ(s.Read({}, "T-unknown").error().text(), "ticket access is unavailable on this device");
  EXPECT_EQ(s.Reply({}, "T-unknown", "hello").error().text(), "ticket access is unavailable on this device");
  EXPECT_EQ(s.MarkRead("T-unknown", 1).error().text(), "ticket access is unavailable on this device");
  EXPECT_EQ(s.Reply({}, t.report.id, "   \n").error().text(), "invalid reply");
  EXPECT_EQ(s.Reply({}, t.report.id, std::string(8001, 'x')).error().text(), "invalid reply");
  EXPECT_TRUE(support.server.requests().empty());
  // 8,000 characters (not bytes) pass: 4,000 two-byte letters are 8,000 bytes, 8,000 of them 16,000.
  std::string accents;
  for (int i = 0; i < 8000; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(s.Reply({}, t.report.id, accents).has_value());
}

TEST_F(Tickets, BadTicketDocumentsFail) {
  auto s = service();
  Ticket t = s.Create({}, intake("Doc"), "").value();
  const std::string path = "/api/support/tickets/" + t.report.id;
  const struct {
    const char* name;
    Reply reply;
    const char* error_part;
  } cases[] = {
      {"not JSON", Reply::json("{"), "decode ticket"},
      {"no id", Reply::json(R"({"report":{"subject":"x"}})"), "invalid ticket response"},
      {"message id a string", Reply::json(R"({"report":{"id":"x"},"messages":[{"id":"1"}]})"), "decode ticket"},
      {"larger than 8 MiB", Reply::json("{\"report\":{\"id\":\"x\",\"description\":\"" + std::string(9 << 20, 'a') + "\"}}"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support.server.serve(path, c.reply);
    auto r = s.Read({}, t.report.id);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
  }
  // Nothing was stored from them.
  EXPECT_EQ(s.MarkRead(t.report.id, 0).value().report.subject, "Doc");
}

TEST_F(Tickets, DamagedStoreFailsEveryOperationAndIsLeftAsItWas) {
  auto s = service();
  Ticket t = s.Create({}, intake("Before damage"), "").value();
  std::string good = storeText();
  for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string("not json at all")}) {
    std::ofstream(store(), std::ios::trunc) << damaged;
    support.server.clear_requests();
    EXPECT_FALSE(s.List({}, 8s).has_value());
    EXPECT_FALSE(s.Create({}, intake("After damage"), "").has_value());
    EXPECT_FALSE(s.Read({}, t.report.id).has_value());
    EXPECT_FALSE(s.MarkRead(t.report.id, 1).has_value());
    EXPECT_EQ(storeText(), damaged);
    EXPECT_TRUE(support.server.requests().empty());
  }
}

TEST_F(Tickets, StoreWhoseKeyIsGoneIsReportedAndLeftAsItWas) {
  auto s = service();
  s.Create({}, intake("Sealed"), "").value();
  std::string before = storeText();
  fs::remove(storage() / "support-token.key");
  auto fresh = service();  // a new launcher run: no key in memory
  auto list = fresh.List({}, 8s);
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().text().find("key"), std::string::npos) << list.error().text();
  EXPECT_FALSE(fresh.Create({}, intake("Another"), "").has_value());
  EXPECT_EQ(storeText(), before);
  EXPECT_FALSE(fs::exists(storage() / "support-token.key")) << "reading never makes a new key";
}

TEST_F(Tickets, EntriesOfOtherEndpointsStayButAreIgnored) {
  std::string other_token = NewToken().value();
  writeStore(Json::array({{{"endpoint", "https://old.example/tickets"},
                           {"token", other_token},
                           {"lastSeen", 0},
                           {"cached", {{"report", {{"id", "T-old"}}}}}}}));
  auto s = service();
  s.Create({}, intake("New one"), "").value();
  auto list = s.List({}, 8s).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].report.subject, "New one");
  EXPECT_NE(storeText().find("T-old"), std::string::npos);
  EXPECT_FALSE(s.Read({}, "T-old").has_value());
}

}  // namespace
}  // namespace launcher::supportreport
