#include "core/supportreport/sse.hpp"

#include <gtest/gtest.h>

namespace launcher::supportreport {
namespace {

struct StreamCase {
  const char* name;
  std::string bytes;
  std::vector<SseEvent> want;
};

// Feeds the bytes whole, then again one byte at a time: the split must not matter.
std::vector<SseEvent> read_all(const std::string& bytes, std::size_t block) {
  SseReader reader;
  std::vector<SseEvent> events;
  for (std::size_t i = 0; i < bytes.size(); i += block) {
    auto lines = reader.feed(std::string_view(bytes).substr(i, block), events);
    EXPECT_TRUE(lines.has_value());
  }
  return events;
}

TEST(SseReader, LineRules) {
  const StreamCase cases[] = {
      {"one event", "event: ticket\ndata: {\"a\":1}\n\n", {{"ticket", "{\"a\":1}"}}},
      {"data lines joined by line feeds", "event:ticket\ndata: one\ndata:two  \n\n", {{"ticket", "one\ntwo"}}},
      {"carriage returns before line feeds dropped", "event: ticket\r\ndata: x\r\n\r\n", {{"ticket", "x"}}},
      {"comments, id and retry ignored", ": hi\nid: 4\nretry: 10\nevent: ticket\ndata: y\n\n", {{"ticket", "y"}}},
      {"no name: nothing", "data: lonely\n\n", {}},
      {"no empty line yet: nothing", "event: ticket\ndata: z\n", {}},
      {"the empty line clears the event", "event: ticket\n\ndata: late\n\n", {{"ticket", ""}}},
      {"two events", "event: a\ndata: 1\n\nevent: access-revoked\n\n", {{"a", "1"}, {"access-revoked", ""}}},
      {"a lone carriage return is not a line end", "event: ti\rcket\ndata: q\n\n", {{"ti\rcket", "q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.bytes, c.bytes.size() + 1), c.want);
    EXPECT_EQ(read_all(c.bytes, 1), c.want);
  }
}

TEST(SseReader, CountsCompletedLinesForTheIdleTimer) {
  SseReader reader;
  std::vector<SseEvent> events;
  EXPECT_EQ(reader.feed("event: tic", events).value(), 0u);
  EXPECT_EQ(reader.feed("ket\n\n: x", events).value(), 2u);
  EXPECT_EQ(reader.feed("\n", events).value(), 1u);
}

TEST(SseReader, LineLongerThanTheCapFails) {
  SseReader reader(16);
  std::vector<SseEvent> events;
  EXPECT_TRUE(reader.feed(std::string(16, 'x') + "\n", events).has_value());
  // A line that never ends fails as soon as it passes the cap, without waiting for a newline.
  auto r = reader.feed(std::string(10, 'y'), events);
  ASSERT_TRUE(r.has_value());
  r = reader.feed(std::string(7, 'y'), events);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::TooLarge);
}

TEST(SseReader, EventDataLargerThanTheCapFails) {
  SseReader reader(16);
  std::vector<SseEvent> events;
  std::string many;
  for (int i = 0; i < 5; ++i) many += "data: 12345\n";
  auto r = reader.feed("event: ticket\n" + many, events);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::TooLarge);
}

TEST(SseReader, DefaultCapIsEightMebibytes) {
  SseReader reader;
  std::vector<SseEvent> events;
  std::string big(kMaxStreamLine, 'a');
  EXPECT_TRUE(reader.feed(big, events).has_value());
  EXPECT_FALSE(reader.feed("a", events).has_value());
}

}  // namespace
}  // namespace launcher::supportreport
