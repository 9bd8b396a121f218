#include <gtest/gtest.h>

#include <stop_token>

#include "core/verifier/sha256.hpp"
#include "support/test_support.hpp"

namespace launcher::verifier {
namespace {

TEST(Sha256, KnownDigestsAndIncrementalFeeding) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.final_hex(), Sha256Hex("abc"));
  // The hasher starts over after final and after reset.
  h.update(std::string_view("junk"));
  h.reset();
  h.update(std::string_view("abc"));
  EXPECT_EQ(h.final_hex(), Sha256Hex("abc"));
}

TEST(HashFile, MatchesTheInMemoryDigestAcrossReadSizes) {
  testsupport::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32 * 1024}, std::size_t{256 * 1024 + 7},
                           std::size_t{3 * 1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    std::string data = testsupport::random_bytes(size, static_cast<std::uint32_t>(size + 1));
    testsupport::write_file(dir / "f.bin", data);
    auto digest = HashFile((dir / "f.bin").string());
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, testsupport::sha256_hex(data));
  }
}

TEST(HashFile, ReportsMissingFilesAndCancellation) {
  testsupport::TempDir dir;
  auto missing = HashFile((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrorKind::NotFound)) << missing.error().text();

  testsupport::write_file(dir / "f.bin", std::string(1024, 'x'));
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = HashFile((dir / "f.bin").string(), stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), ErrorKind::Cancelled));
}

}  // namespace
}  // namespace launcher::verifier
