#include "net/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "test_support.hpp"

namespace launcher::net::detail {
namespace {

// `data` compressed as gzip (windowBits 31), zlib (15) or a bare deflate stream (-15).
std::string compress(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds `body` in pieces of `step` bytes; the decoded text, or the error.
Result<std::string> decode(const char* encoding, const std::string& body, std::size_t step) {
  Inflater inflater(encoding);
  std::string out;
  auto sink = [&](std::span<const char> d) -> Status {
    out.append(d.data(), d.size());
    return ok();
  };
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (auto st = inflater.feed(std::span<const char>(body).subspan(at, std::min(step, body.size() - at)), sink); !st) {
      return fail(st.error());
    }
  }
  if (auto st = inflater.finish(); !st) return fail(st.error());
  return out;
}

TEST(Inflater, DecodesEveryEncodingWhateverThePieces) {
  // Compressible and large enough that one input piece decodes to more than one output block.
  const std::string text = std::string(300'000, 'x') + testsupport::random_bytes(50'000, 3);
  struct Case {
    const char* encoding;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"gzip", compress(text, 31), text},
      {"X-GZIP", compress(text, 31), text},
      {"deflate", compress(text, 15), text},
      {"deflate", compress(text, -15), text},  // without the zlib header, as some servers send it
      // Two gzip members one after the other read as their concatenation.
      {"gzip", compress("first ", 31) + compress("second", 31), "first second"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1} << 20, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.encoding) + " step " + std::to_string(step));
      auto got = decode(c.encoding, c.body, step);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got == c.want, true);
    }
  }
}

TEST(Inflater, CorruptOrCutBodiesFail) {
  std::string gz = compress(std::string(10'000, 'y'), 31);
  std::string corrupt = gz;
  corrupt[gz.size() / 2] ^= 0x55;
  corrupt[gz.size() / 2 + 1] ^= 0x55;
  for (const auto& [name, body] : {std::pair<const char*, std::string>{"corrupt", corrupt}, {"cut", gz.substr(0, gz.size() - 10)},
                                   {"not compressed", std::string("plain text")}}) {
    SCOPED_TRACE(name);
    auto got = decode("gzip", body, 1024);
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), ErrorKind::Network)) << got.error().text();
  }
}

TEST(Inflater, AnErrorFromTheSinkStopsDecoding) {
  Inflater inflater("gzip");
  std::string gz = compress(std::string(1'000'000, 'z'), 31);
  int calls = 0;
  auto st = inflater.feed(gz, [&](std::span<const char>) -> Status {
    ++calls;
    return fail(Error(ErrorKind::TooLarge, "cap"));
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrorKind::TooLarge));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace launcher::net::detail
