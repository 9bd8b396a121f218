// Wall-clock time with the local UTC offset, and its RFC 3339 text.
//
//   platform::LocalTime now = platform::local_now();
//   platform::format_rfc3339(now);   // "2025-03-01T18:04:05-03:00", or "...Z" when the offset is 0
//   platform::format_date(now);      // "2025-03-01", the local calendar date
#pragma once

#include <chrono>
#include <string>

namespace launcher::platform {

// An instant (whole seconds) together with the offset of the local time zone at that instant.
struct LocalTime {
  std::chrono::sys_seconds utc{};
  std::chrono::seconds offset{0};  // local time minus UTC

  // The local wall-clock time as if it were UTC, for breaking into calendar fields.
  std::chrono::sys_seconds local() const { return utc + offset; }
};

// The current time in the system's local time zone.
LocalTime local_now();
// The given instant in the system's local time zone.
LocalTime to_local(std::chrono::sys_seconds utc);

// RFC 3339 with seconds and the offset ("Z" for a zero offset).
std::string format_rfc3339(const LocalTime& t);
// The local calendar date as YYYY-MM-DD.
std::string format_date(const LocalTime& t);

}  // namespace launcher::platform
