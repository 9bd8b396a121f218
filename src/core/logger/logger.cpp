#include "core/logger/logger.hpp"

#include "core/paths/pathrules.hpp"
#include "platform/fs.hpp"

namespace launcher::logger {

Logger::Logger(std::string logs_dir, Clock clock) : logs_dir_(std::move(logs_dir)), clock_(std::move(clock)) {}

std::shared_ptr<Logger> New(std::string logs_dir) { return std::make_shared<Logger>(std::move(logs_dir)); }

std::string FormatLine(const platform::LocalTime& t, Level level, std::string_view operation, std::string_view message) {
  return fmt::format("{} {} operation={} message={}\n", platform::format_rfc3339(t), level, operation, quote(message));
}

std::string FileName(const platform::LocalTime& t) { return "launcher-" + platform::format_date(t) + ".log"; }

Status Logger::write(Level level, std::string_view operation, std::string_view message) {
  std::lock_guard lock(mu_);
  // One reading of the clock names the file and stamps the line, so both agree around midnight.
  platform::LocalTime now = clock_();
  if (auto st = platform::make_dirs(logs_dir_, 0755); !st) return st;
  return platform::append_file(paths::Join({logs_dir_, FileName(now)}), FormatLine(now, level, operation, message), 0644);
}

}  // namespace launcher::logger
