#include "core/supportreport/store.hpp"

#include <gtest/gtest.h>

namespace launcher::supportreport {
namespace {

// A reversible stand-in for the user's key: sealed = "K" + plain.
Result<std::string> seal(std::string_view plain) { return "K" + std::string(plain) + "0123456789"; }
Result<std::string> open(std::string_view sealed) {
  if (!sealed.starts_with("K") || !sealed.ends_with("0123456789")) return fail(Error(ErrorKind::InvalidData, "wrong key"));
  return std::string(sealed.substr(1, sealed.size() - 11));
}

TEST(TicketStore, TokensAreNeverWrittenPlainAndReadBack) {
  std::string token = NewToken().value();
  std::string pending_token = NewToken().value();
  ASSERT_TRUE(IsPlainToken(token));
  SavedTicket e;
  e.endpoint = "https://s.example/tickets";
  e.token = token;
  e.lastSeen = 7;
  e.cached.report.id = "T-1";
  e.cached.messages = {{3, "support", "hi", "2026-12-01T10:00:00Z"}};
  SavedTicket p;
  p.endpoint = e.endpoint;
  p.token = pending_token;
  p.pending = TicketIntake{{"Subject", "a@b.example", "other", "low", "text", "{}"}, "classic", pending_token};

  std::string text = EncodeStore({e, p}, seal).value();
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(pending_token), std::string::npos);
  EXPECT_NE(text.find("\n  {\n    \"endpoint\""), std::string::npos) << "two-space indentation";

  auto back = ParseStore(text, open).value();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].token, token);
  EXPECT_EQ(back[0].lastSeen, 7);
  EXPECT_EQ(back[0].cached.messages.at(0).body, "hi");
  EXPECT_FALSE(back[0].pending.has_value());
  ASSERT_TRUE(back[1].pending.has_value());
  EXPECT_EQ(back[1].pending->token, pending_token);
  EXPECT_EQ(back[1].pending->clientKey, "classic");
}

TEST(TicketStore, PlainTokensOfAnOlderStoreAreAccepted) {
  std::string token = NewToken().value();
  std::string text = R"([{"endpoint":"e","token":")" + token + R"(","lastSeen":0,"cached":{"report":{"id":"T-9"}},)"
                     R"("pending":{"subject":"s","token":")" + token + R"("}}])";
  auto back = ParseStore(text, [](std::string_view) -> Result<std::string> {
    return fail(Error(ErrorKind::InvalidData, "nothing is sealed here"));
  });
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->at(0).token, token);
  EXPECT_EQ(back->at(0).pending->token, token);
}

TEST(TicketStore, DamagedStoresAreRefused) {
  const std::string sealed_elsewhere = Base64Encode("X-sealed-by-another-key-0123456789", false);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "hello"},
      {"truncated", R"([{"endpoint":"e","token":"")"},
      {"not a list", R"({"endpoint":"e"})"},
      {"entry not an object", "[1]"},
      {"lastSeen not an integer", R"([{"lastSeen":1.5}])"},
      {"message id not an integer", R"([{"cached":{"messages":[{"id":"1"}]}}])"},
      {"time not RFC 3339", R"([{"cached":{"report":{"createdAt":"yesterday"}}}])"},
      {"token neither plain nor base64", R"([{"token":"not a token!"}])"},
      {"token sealed with a key that is gone", R"([{"token":")" + sealed_elsewhere + R"("}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseStore(c.text, open);
    EXPECT_FALSE(r.has_value());
  }
  EXPECT_TRUE(ParseStore("[]", open).value().empty());
}

TEST(TicketStore, TokenIs43UrlSafeCharactersFromThirtyTwoRandomBytes) {
  std::string a = NewToken().value(), b = NewToken().value();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(Base64Decode(a, true).value().size(), 32u);
}

}  // namespace
}  // namespace launcher::supportreport
