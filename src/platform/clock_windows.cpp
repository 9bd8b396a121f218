#include <time.h>

#include "platform/clock.hpp"

namespace launcher::platform {

LocalTime to_local(std::chrono::sys_seconds utc) {
  __time64_t secs = static_cast<__time64_t>(utc.time_since_epoch().count());
  struct tm local {};
  struct tm gm {};
  if (_localtime64_s(&local, &secs) != 0 || _gmtime64_s(&gm, &secs) != 0) return {utc, std::chrono::seconds(0)};
  // The offset is the difference between the two calendar readings of the same instant.
  local.tm_isdst = 0;
  gm.tm_isdst = 0;
  long long offset = static_cast<long long>(_mkgmtime64(&local) - _mkgmtime64(&gm));
  return {utc, std::chrono::seconds(offset)};
}

}  // namespace launcher::platform
