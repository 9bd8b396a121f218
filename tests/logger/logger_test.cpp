#include "core/logger/logger.hpp"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::LocalTime;
using testsupport::TempDir;

// 2025-03-01T18:04:05-03:00
LocalTime Evening() { return LocalTime{sys_days{2025y / March / 1} + 21h + 4min + 5s, -3h}; }

TEST(Logger, LineFormat) {
  struct Case {
    const char* name;
    LocalTime at;
    Level level;
    const char* message;
    const char* want;
  } cases[] = {
      {"local offset", Evening(), LevelInfo, "Launcher started",
       "2025-03-01T18:04:05-03:00 INFO operation=initialize message=\"Launcher started\"\n"},
      {"UTC is Z", LocalTime{sys_days{2025y / January / 9} + 1s, 0s}, LevelWarn, "x",
       "2025-01-09T00:00:01Z WARN operation=initialize message=\"x\"\n"},
      {"positive half-hour offset", LocalTime{sys_days{2025y / January / 9}, 5h + 30min}, LevelError, "",
       "2025-01-09T05:30:00+05:30 ERROR operation=initialize message=\"\"\n"},
      {"escapes", Evening(), LevelError, "bad \"file\"\nC:\\x\ttab",
       "2025-03-01T18:04:05-03:00 ERROR operation=initialize message=\"bad \\\"file\\\"\\nC:\\\\x\\ttab\"\n"},
      {"unicode stays", Evening(), LevelInfo, "Instalação", "2025-03-01T18:04:05-03:00 INFO operation=initialize message=\"Instalação\"\n"},
      {"unicode line breaks and stray bytes are escaped", Evening(), LevelWarn, "a\xE2\x80\xA8" "b\xC2\x85\xff",
       "2025-03-01T18:04:05-03:00 WARN operation=initialize message=\"a\\u2028b\\u0085\\xff\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLine(c.at, c.level, "initialize", c.message), c.want);
  }
}

TEST(Logger, CreatesTheFolderAndAppendsOneLinePerCall) {
  TempDir tmp;
  const fs::path logs = tmp / "storage/logs";
  Logger log(logs.string(), [] { return Evening(); });
  ASSERT_TRUE(log.Info("initialize", "one"));
  ASSERT_TRUE(log.Warn("client-check", "two\nlines"));
  EXPECT_EQ(testsupport::read_file(logs / "launcher-2025-03-01.log"),
            "2025-03-01T18:04:05-03:00 INFO operation=initialize message=\"one\"\n"
            "2025-03-01T18:04:05-03:00 WARN operation=client-check message=\"two\\nlines\"\n");
}

TEST(Logger, EachLocalDayHasItsOwnFile) {
  TempDir tmp;
  // 23:59:59 and 00:00:00 local time (UTC-3): the UTC date is the same for both.
  std::vector<LocalTime> times = {LocalTime{sys_days{2025y / March / 2} + 2h + 59min + 59s, -3h},
                                  LocalTime{sys_days{2025y / March / 2} + 3h, -3h}};
  size_t next = 0;
  Logger log(tmp.path().string(), [&] { return times[next++]; });
  ASSERT_TRUE(log.Info("initialize", "before midnight"));
  ASSERT_TRUE(log.Info("initialize", "after midnight"));
  EXPECT_EQ(testsupport::read_file(tmp / "launcher-2025-03-01.log"),
            "2025-03-01T23:59:59-03:00 INFO operation=initialize message=\"before midnight\"\n");
  EXPECT_EQ(testsupport::read_file(tmp / "launcher-2025-03-02.log"),
            "2025-03-02T00:00:00-03:00 INFO operation=initialize message=\"after midnight\"\n");
}

TEST(Logger, WriteFailureIsReturned) {
  TempDir tmp;
  testsupport::write_file(tmp / "logs", "a file where the folder should be");
  Logger log((tmp / "logs").string());
  EXPECT_FALSE(log.Error("initialize", "lost"));
}

TEST(Logger, LoggersOnOneFolderNeverInterleaveLines) {
  TempDir tmp;
  constexpr int kThreads = 4, kLines = 200;
  const std::string long_message(300, 'x');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        Logger log(tmp.path().string(), [] { return Evening(); });  // one logger per operation
        for (int i = 0; i < kLines; ++i) ASSERT_TRUE(log.Info("client-action", long_message));
      });
    }
  }
  std::string content = testsupport::read_file(tmp / "launcher-2025-03-01.log");
  const std::string line = FormatLine(Evening(), LevelInfo, "client-action", long_message);
  ASSERT_EQ(content.size(), line.size() * kThreads * kLines);
  for (size_t off = 0; off < content.size(); off += line.size()) ASSERT_EQ(content.compare(off, line.size(), line), 0);
}

TEST(Logger, SystemClockStampsTheLocalDate) {
  TempDir tmp;
  auto log = New(tmp.path().string());
  ASSERT_TRUE(log->Info("initialize", "now"));
  EXPECT_TRUE(fs::exists(tmp / FileName(platform::local_now())));
}

}  // namespace
}  // namespace launcher::logger
