#include <gtest/gtest.h>

#include <span>

#include "core/branding/image_header.hpp"
#include "images.hpp"
#include "support/test_support.hpp"

namespace launcher::branding {
namespace {

std::optional<ImageInfo> read(const std::string& bytes) {
  return ReadImageHeader(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string with(std::string s, std::size_t at, std::string_view patch) {
  s.replace(at, patch.size(), patch);
  return s;
}

TEST(ImageHeader, ReadsFormatAndSize) {
  auto png = read(testing::Png(1920, 1080));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, "png");
  EXPECT_EQ(png->width, 1920u);
  EXPECT_EQ(png->height, 1080u);

  auto jpeg = read(testing::Jpeg(640, 480));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->format, "jpeg");
  EXPECT_EQ(jpeg->width, 640u);
  EXPECT_EQ(jpeg->height, 480u);

  // Fill bytes before a marker and a progressive frame are fine.
  std::string filled = testing::Jpeg(3, 2);
  filled.insert(20, "\xff\xff");
  EXPECT_TRUE(read(filled));
  std::string progressive = testing::Jpeg(3, 2);
  progressive[21] = '\xc2';
  ASSERT_EQ(static_cast<unsigned char>(progressive[20]), 0xffu);
  EXPECT_TRUE(read(progressive));
}

TEST(ImageHeader, RefusesMalformedHeaders) {
  const std::string png = testing::Png(4, 4);
  const std::string jpeg = testing::Jpeg(4, 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"random", testsupport::random_bytes(300, 3)},
      {"png signature only", png.substr(0, 8)},
      {"png cut in IHDR", png.substr(0, 28)},
      {"png IHDR length 12", with(png, 8, std::string("\0\0\0\x0c", 4))},
      {"png first chunk not IHDR", with(png, 12, "IDAT")},
      {"png zero width", with(png, 16, std::string(4, '\0'))},
      {"png width over 2^31", with(png, 16, std::string("\x80\0\0\0", 4))},
      {"png RGB with depth 4", with(png, 24, std::string("\x04\x02", 2))},
      {"png interlace 2", with(png, 28, "\x02")},
      {"jpeg SOI only", jpeg.substr(0, 2)},
      {"jpeg segment length past end", with(jpeg, 4, "\xff\xf0")},
      {"jpeg segment length 1", with(jpeg, 4, std::string("\0\x01", 2))},
      {"jpeg no marker after segment", with(jpeg, 20, std::string(1, '\0'))},
      {"jpeg lossless frame", with(jpeg, 21, "\xc3")},
      {"jpeg scan before frame", with(jpeg, 21, "\xda")},
      {"jpeg zero height", with(jpeg, 25, std::string("\0\0", 2))},
      {"jpeg component count mismatch", with(jpeg, 29, "\x04")},
      {"jpeg cut inside frame header", jpeg.substr(0, 26)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.bytes));
  }
}

TEST(ImageHeader, EveryPrefixIsSafe) {
  // Cut anywhere, a header is either fully there or refused; nothing is read past the end (the
  // address sanitizer and the fuzz target check the same with arbitrary bytes).
  for (const std::string& image : {testing::Png(7, 9), testing::Jpeg(7, 9)}) {
    for (std::size_t n = 0; n <= image.size(); ++n) {
      std::string prefix = image.substr(0, n);
      auto got = read(prefix);
      if (got) {
        EXPECT_EQ(got->width, 7u);
        EXPECT_EQ(got->height, 9u);
      }
    }
  }
}

}  // namespace
}  // namespace launcher::branding
