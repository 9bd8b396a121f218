#include "platform/clock.hpp"

#include <fmt/format.h>

namespace launcher::platform {

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil civil(std::chrono::sys_seconds t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<std::chrono::seconds> hms{t - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

}  // namespace

std::string format_rfc3339(const LocalTime& t) {
  Civil c = civil(t.local());
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  long long off = t.offset.count();
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

std::string format_date(const LocalTime& t) {
  Civil c = civil(t.local());
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

LocalTime local_now() {
  return to_local(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace launcher::platform
