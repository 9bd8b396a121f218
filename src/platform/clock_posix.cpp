#include <time.h>

#include "platform/clock.hpp"

namespace launcher::platform {

LocalTime to_local(std::chrono::sys_seconds utc) {
  time_t secs = static_cast<time_t>(utc.time_since_epoch().count());
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) return {utc, std::chrono::seconds(0)};
  return {utc, std::chrono::seconds(tm.tm_gmtoff)};
}

}  // namespace launcher::platform
