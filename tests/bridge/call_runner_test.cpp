#include "bridge/call_runner.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace launcher::bridge {
namespace {

using namespace std::chrono_literals;

TEST(CallRunner, StopWaitsForRunningCallsAndRefusesNewOnes) {
  CallRunner calls;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(calls.start([&, released] {
      released.wait();
      finished++;
    }));
  }
  EXPECT_EQ(calls.count(), 3u);

  auto stopped = std::async(std::launch::async, [&] { calls.stop(); });
  // Once stopping, new calls are refused (calls started before that only count).
  std::atomic<int> early = 0;
  std::expected<void, std::string> refused;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    refused = calls.start([&] { early++; });
    if (!refused) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the launcher is closing");
  // stop() has not returned: three calls still run.
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);

  release.set_value();
  stopped.get();
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(calls.count(), 0u);
}

TEST(CallRunner, DrainKeepsAcceptingCalls) {
  CallRunner calls;
  std::atomic<int> ran = 0;
  ASSERT_TRUE(calls.start([&] { ran++; }));
  calls.drain();
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(calls.start([&] { ran++; }));
  calls.drain();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace launcher::bridge
