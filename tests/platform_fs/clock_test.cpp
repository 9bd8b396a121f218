#include "platform/clock.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::platform {
namespace {

using namespace std::chrono;

TEST(PlatformClock, LocalOffsetComesFromTheTimeZone) {
  {
    testsupport::ScopedEnv tz("TZ", "UTC+3");  // POSIX sign: three hours west of UTC
    ::tzset();
    LocalTime t = to_local(sys_days{2025y / March / 2} + 2h + 30min);
    EXPECT_EQ(t.offset, -3h);
    EXPECT_EQ(format_rfc3339(t), "2025-03-01T23:30:00-03:00");
    EXPECT_EQ(format_date(t), "2025-03-01");
  }
  ::tzset();
}

}  // namespace
}  // namespace launcher::platform
