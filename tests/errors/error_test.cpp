#include "core/errors/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Error, WrapfReadsLikeAWrappedMessageAndKeepsTheChain) {
  Error root = cancelled_error();
  Error mid = wrapf(root, "download {}: {}", "a.pak");
  Error top = wrap(mid, "repair");
  EXPECT_EQ(top.text(), "repair: download a.pak: context canceled");
  EXPECT_TRUE(is(top, ErrorKind::Cancelled));
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->text(), "download a.pak: context canceled");
}

TEST(Error, WrapAsKeepsCauseButNotItsText) {
  Error disk = Error::from_errno(ENOSPC, "write x: no space left on device");
  Error e = wrap_as(disk, ErrorKind::Unknown, "save failed");
  EXPECT_EQ(e.text(), "save failed");
  EXPECT_FALSE(is(e, ErrorKind::Cancelled));
  EXPECT_EQ(find_errno(e), ENOSPC);
  EXPECT_TRUE(has_errno(e, ENOSPC));
  EXPECT_FALSE(has_errno(e, EBUSY));
}

TEST(Error, TagsAreFoundThroughTheChain) {
  Error paused(ErrorKind::Cancelled, "download paused");
  paused.with_tag("downloader.paused");
  EXPECT_TRUE(has_tag(wrap(paused, "repair"), "downloader.paused"));
  EXPECT_FALSE(has_tag(paused, "other"));
}

TEST(Error, ErrnoKinds) {
  struct Case { int err; ErrorKind kind; } cases[] = {
      {ENOENT, ErrorKind::NotFound}, {EACCES, ErrorKind::PermissionDenied}, {EPERM, ErrorKind::PermissionDenied},
      {EEXIST, ErrorKind::AlreadyExists}, {ENOSPC, ErrorKind::Os}, {EBUSY, ErrorKind::Os}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(Error::from_errno(c.err, "x").kind(), c.kind);
  }
  EXPECT_EQ(Error::from_win32(5, "x").kind(), ErrorKind::PermissionDenied);
  EXPECT_TRUE(has_win_error(wrap(Error::from_win32(32, "x"), "y"), 32));
}

TEST(Error, QuoteEscapesLikeGo) {
  EXPECT_EQ(quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
  EXPECT_EQ(quote("Señor"), "\"Señor\"");
}

}  // namespace
}  // namespace launcher
