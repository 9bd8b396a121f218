#include "core/downloader/progress.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/downloader/retry.hpp"

namespace launcher::downloader {
namespace {

TEST(ProgressTracker, CountsCompletedAndInFlightBytes) {
  std::vector<Progress> reports;
  ProgressTracker tracker(3, 300, [&](const Progress& p) { reports.push_back(p); },
                          ProgressTracker::Clock::now());
  tracker.Emit(Progress{});
  tracker.Update("a", 1, 100, 40);
  tracker.Update("b", 2, 100, 10);
  tracker.Update("a", 1, 100, 70);
  tracker.Complete("a", 1, 100);
  tracker.Update("b", 2, 100, 250);  // clamped to the file's size

  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[0].TotalFiles, 3);
  EXPECT_EQ(reports[0].TotalBytes, 300);
  EXPECT_EQ(reports[0].DownloadedBytes, 0);
  EXPECT_EQ(reports[0].Path, "");

  EXPECT_EQ(reports[2].DownloadedBytes, 50);
  EXPECT_EQ(reports[2].FileIndex, 2);
  EXPECT_EQ(reports[2].CurrentFileBytes, 10);
  EXPECT_EQ(reports[3].DownloadedBytes, 80);

  EXPECT_EQ(reports[4].DownloadedFiles, 1);
  EXPECT_EQ(reports[4].DownloadedBytes, 110);
  EXPECT_EQ(reports[4].CurrentFileBytes, 100);
  EXPECT_EQ(reports[4].CurrentFileTotalBytes, 100);

  EXPECT_EQ(reports[5].DownloadedBytes, 200);
  EXPECT_EQ(reports[5].CurrentFileBytes, 100);
  EXPECT_DOUBLE_EQ(reports[5].Percent, 200.0 / 300.0 * 100.0);
  EXPECT_EQ(tracker.Last(), reports.back());
}

TEST(ProgressTracker, EmptyPlanBytesGiveZeroPercent) {
  std::vector<Progress> reports;
  ProgressTracker tracker(2, 0, [&](const Progress& p) { reports.push_back(p); }, ProgressTracker::Clock::now());
  tracker.Update("a", 1, 0, 0);
  tracker.Complete("a", 1, 0);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& p : reports) EXPECT_EQ(p.Percent, 0);
  EXPECT_EQ(reports[1].DownloadedFiles, 1);
}

TEST(ProgressTracker, RepeatedCompletionIsCountedOnce) {
  ProgressTracker tracker(1, 10, nullptr, ProgressTracker::Clock::now());
  tracker.Update("a", 1, 10, 5);
  tracker.Complete("a", 1, 10);
  tracker.Update("a", 1, 10, 3);  // a late report for a finished file adds nothing
  tracker.Complete("a", 1, 10);
  Progress last = tracker.Last();
  EXPECT_EQ(last.DownloadedFiles, 1);
  EXPECT_EQ(last.DownloadedBytes, 10);
  EXPECT_DOUBLE_EQ(last.Percent, 100);
}

TEST(Progress, JsonKeys) {
  Progress p;
  p.Path = "data/a.bin";
  p.FileIndex = 2;
  p.Percent = 50;
  nlohmann::json j = p;
  EXPECT_FALSE(j.contains("phase"));
  EXPECT_EQ(j["path"], "data/a.bin");
  EXPECT_EQ(j["fileIndex"], 2);
  for (const char* key : {"totalFiles", "downloadedFiles", "downloadedBytes", "totalBytes", "currentFileBytes",
                          "currentFileTotalBytes", "bytesPerSecond", "percent"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  p.Phase = "verify";
  EXPECT_EQ(nlohmann::json(p)["phase"], "verify");
}

TEST(RetryDelay, GrowsAndIsCapped) {
  using namespace std::chrono_literals;
  struct Case {
    int attempt;
    std::chrono::milliseconds delay;
  } cases[] = {{-1, 500ms}, {0, 500ms}, {1, 1s}, {2, 2s}, {3, 4s}, {4, 5s}, {7, 5s}, {40, 5s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(retryDelay(c.attempt), c.delay);
  }
}

}  // namespace
}  // namespace launcher::downloader
