#include <gtest/gtest.h>

#include "branding_fixture.hpp"
#include "core/branding/http_date.hpp"

namespace launcher::branding {
namespace {

using testing::Jpeg;

class Serve : public testing::BrandingTest {
 protected:
  void SetUp() override {
    BrandingTest::SetUp();
    remoteconfig::UIConfig ui;
    ui.background = publish("/bg.jpg", image, "image/jpeg", 40, 30);
    ASSERT_FALSE(manager.Sync({}, ui).error);
  }

  ServeResponse serve(std::string method, std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string path = std::string(kBackgroundPath)) {
    auto res = manager.Serve({.method = std::move(method), .path = std::move(path), .headers = std::move(headers)});
    EXPECT_TRUE(res);
    return res.value_or(ServeResponse{});
  }

  const std::string image = Jpeg(40, 30, 1000);
};

TEST_F(Serve, WholeImageWithCachingHeaders) {
  auto res = serve("GET", {}, "/runtime-branding/background?v=3");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "image/jpeg");
  EXPECT_EQ(res.header("Cache-Control"), "no-cache");
  EXPECT_EQ(res.header("Content-Length"), "1000");
  EXPECT_EQ(res.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(ParseHTTPDate(res.header("Last-Modified"))) << res.header("Last-Modified");
  EXPECT_EQ(body_of(res), image);

  auto head = serve("HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "1000");
  EXPECT_TRUE(head.file_path.empty());
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Serve, ConditionalRequests) {
  const std::string modified = serve("GET").header("Last-Modified");
  auto same = serve("GET", {{"If-Modified-Since", modified}});
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.file_path.empty());
  EXPECT_EQ(same.header("Content-Type"), "");

  auto t = ParseHTTPDate(modified);
  ASSERT_TRUE(t);
  EXPECT_EQ(serve("GET", {{"If-Modified-Since", FormatHTTPDate(*t - std::chrono::seconds(1))}}).status, 200);
  EXPECT_EQ(serve("GET", {{"If-Modified-Since", "yesterday"}}).status, 200);
}

TEST_F(Serve, ByteRanges) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::uint64_t offset, length;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=5-1", 200, "", 0, 1000},           // malformed: ignored
      {"bytes=0-1,5-6", 200, "", 0, 1000},       // several ranges: the whole image
      {"items=0-1", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = serve("GET", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Content-Range"), c.content_range);
    EXPECT_EQ(res.offset, c.offset);
    EXPECT_EQ(res.length, c.length);
    EXPECT_EQ(res.header("Content-Length"), std::to_string(c.length));
    if (c.length > 0) {
      EXPECT_EQ(body_of(res), image.substr(c.offset, c.length));
    }
  }
  // A range of another version of the image is not honoured.
  auto stale = serve("GET", {{"Range", "bytes=0-9"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  EXPECT_EQ(stale.status, 200);
}

TEST_F(Serve, OnlyTheTwoPathsAreAnswered) {
  EXPECT_FALSE(manager.Serve({.method = "GET", .path = "/index.html", .headers = {}}));
  EXPECT_FALSE(manager.Serve({.method = "GET", .path = "/runtime-branding/other", .headers = {}}));
  auto missing = serve("GET", {}, std::string(kLogoPath));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(NotFoundResponse().body, "404 page not found");
  EXPECT_EQ(serve("POST").status, 405);

  // A listed file that has gone is not found either.
  for (const auto& e : std::filesystem::directory_iterator(branding_dir)) {
    if (e.path().filename().string().starts_with("background-")) std::filesystem::remove(e.path());
  }
  EXPECT_EQ(serve("GET").status, 404);
}

TEST(HTTPDate, RoundTrip) {
  using namespace std::chrono;
  auto t = sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(37);
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  EXPECT_FALSE(ParseHTTPDate("Sun, 31 Feb 1994 08:49:37 GMT"));
  EXPECT_FALSE(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"));
}

}  // namespace
}  // namespace launcher::branding
