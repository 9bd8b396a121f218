#include "core/downloader/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;

TEST(Pool, RunsEveryJobOnceWithinTheWorkerLimit) {
  std::atomic<int> running{0}, peak{0};
  std::mutex mu;
  std::multiset<std::size_t> done;
  auto outcome = runPool(
      {}, 10, 4,
      [&](std::size_t, int worker, std::stop_token) -> Status {
        EXPECT_LT(worker, 4);
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return ok();
      },
      [&](const std::vector<std::size_t>& batch) -> Status {
        std::lock_guard lock(mu);
        done.insert(batch.begin(), batch.end());
        return ok();
      });
  EXPECT_FALSE(outcome.firstError);
  EXPECT_EQ(done.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(done.count(i), 1u);
  EXPECT_LE(peak.load(), 4);
  EXPECT_GE(peak.load(), 2);
}

TEST(Pool, WorkerCountIsClampedToOneAndToTheJobs) {
  for (int workers : {0, -3, 1, 50}) {
    SCOPED_TRACE(workers);
    std::atomic<int> maxWorker{-1};
    int successes = 0;
    auto outcome = runPool(
        {}, 3, workers,
        [&](std::size_t, int worker, std::stop_token) -> Status {
          int seen = maxWorker.load();
          while (worker > seen && !maxWorker.compare_exchange_weak(seen, worker)) {
          }
          return ok();
        },
        [&](const std::vector<std::size_t>& batch) -> Status {
          successes += static_cast<int>(batch.size());
          return ok();
        });
    EXPECT_FALSE(outcome.firstError);
    EXPECT_EQ(successes, 3);
    EXPECT_LT(maxWorker.load(), workers <= 1 ? 1 : 3);
  }
  auto empty = runPool(
      {}, 0, 4, [](std::size_t, int, std::stop_token) -> Status { return ok(); },
      [](const std::vector<std::size_t>&) -> Status { return ok(); });
  EXPECT_FALSE(empty.firstError);
}

TEST(Pool, FirstFailureStopsTheOthersAndTheFeeder) {
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  auto outcome = runPool(
      {}, 100, 3,
      [&](std::size_t job, int, std::stop_token token) -> Status {
        ++started;
        if (job == 1) {
          std::this_thread::sleep_for(20ms);
          return fail(Error(ErrorKind::Network, "boom"));
        }
        // The others run until cancelled.
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        ++cancelled;
        return fail(cancelled_error());
      },
      [](const std::vector<std::size_t>&) -> Status { return ok(); });
  ASSERT_TRUE(outcome.firstError);
  EXPECT_EQ(outcome.firstError->text(), "boom");
  // The three first jobs, plus at most one more per worker taken while the stop was spreading.
  EXPECT_LE(started.load(), 6);
  EXPECT_EQ(cancelled.load(), started.load() - 1);
}

TEST(Pool, CommitsSucceededJobsInBatchesAndCountsCommitFailures) {
  std::mutex mu;
  std::vector<std::size_t> committed;
  int batches = 0;
  auto outcome = runPool(
      {}, 20, 4,
      [&](std::size_t job, int, std::stop_token) -> Status {
        if (job == 7) return fail(Error(ErrorKind::Network, "job failed"));
        return ok();
      },
      [&](const std::vector<std::size_t>& batch) -> Status {
        std::lock_guard lock(mu);
        ++batches;
        committed.insert(committed.end(), batch.begin(), batch.end());
        std::this_thread::sleep_for(2ms);  // a slow commit lets the next batch grow
        for (std::size_t job : batch) {
          if (job == 3) return fail(Error(ErrorKind::Os, "rename failed"));
        }
        return ok();
      });
  ASSERT_TRUE(outcome.firstError);
  // Whichever failed first is kept; every success that arrived was committed exactly once.
  std::set<std::size_t> unique(committed.begin(), committed.end());
  EXPECT_EQ(unique.size(), committed.size());
  EXPECT_FALSE(unique.contains(7));
  EXPECT_GE(batches, 1);
}

TEST(Pool, CallerCancellationStopsEverything) {
  std::stop_source caller;
  std::atomic<int> started{0};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    caller.request_stop();
  });
  auto outcome = runPool(
      caller.get_token(), 50, 2,
      [&](std::size_t, int, std::stop_token token) -> Status {
        ++started;
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        return fail(cancelled_error());
      },
      [](const std::vector<std::size_t>&) -> Status { return ok(); });
  ASSERT_TRUE(outcome.firstError);
  EXPECT_TRUE(is(*outcome.firstError, ErrorKind::Cancelled));
  EXPECT_LE(started.load(), 3);
}

}  // namespace
}  // namespace launcher::downloader
