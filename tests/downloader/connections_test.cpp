// The choice between own and shared connections, on a simulated clock: four transfer slots, each
// transfer taking the time its way takes on the simulated link.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <queue>
#include <vector>

#include "core/downloader/connections.hpp"

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;
using Clock = Connections::Clock;
using Way = Connections::Way;

struct Link {
  // How long one transfer takes on each way, from the simulated time it starts.
  std::function<Clock::duration(Way, Clock::duration now)> take;
  int http_version = 2;
};

struct Simulated {
  Clock::duration elapsed{};
  int shared = 0;
  int total = 0;
  Way last = Way::Own;
};

// `files` transfers of 32 KiB through four slots, each slot starting its next as soon as one ends.
Simulated simulate(const Link& link, int files, ConnectionSharing sharing = ConnectionSharing::Auto,
             std::int64_t bytes = 32 * 1024) {
  const Clock::time_point t0{};
  Clock::time_point now = t0;
  Connections connections(sharing, 4, [&] { return now; });
  struct Busy {
    Clock::time_point end;
    Connections::Ticket ticket;
    bool operator>(const Busy& o) const { return end > o.end; }
  };
  std::priority_queue<Busy, std::vector<Busy>, std::greater<>> running;
  Simulated run;
  auto start = [&] {
    auto ticket = connections.pick(bytes);
    run.shared += ticket.way == Way::Shared;
    run.last = ticket.way;
    ++run.total;
    running.push({now + link.take(ticket.way, now - t0), ticket});
  };
  for (int i = 0; i < 4 && run.total < files; ++i) start();
  while (!running.empty()) {
    Busy done = running.top();
    running.pop();
    now = done.end;
    connections.finished(done.ticket, bytes, done.ticket.way == Way::Shared ? link.http_version : 2);
    if (run.total < files) start();
  }
  run.elapsed = now - t0;
  return run;
}

Link steady(Clock::duration own, Clock::duration shared) {
  return {[=](Way way, Clock::duration) { return way == Way::Own ? own : shared; }};
}

// 2,000 files: the chosen way carries nearly all of them, and the time spent trying the other way
// costs at most 5 % against always taking the faster one.
TEST(Connections, SettlesOnTheFasterWayAtSmallCost) {
  struct Case {
    const char* name;
    Clock::duration own, shared;
    Way faster;
  };
  const Case cases[] = {
      {"shared faster by a quarter (a paced server)", 60ms, 48ms, Way::Shared},
      {"own faster by half (loss stalling a shared connection)", 50ms, 110ms, Way::Own},
      {"own faster by a tenth", 50ms, 55ms, Way::Own},
      {"equal: no change of way for nothing", 50ms, 50ms, Way::Own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulated run = simulate(steady(c.own, c.shared), 2000);
    const auto best = std::min(c.own, c.shared);
    const double ideal = std::chrono::duration<double>(best).count() * 2000 / 4;
    EXPECT_LE(std::chrono::duration<double>(run.elapsed).count(), ideal * 1.05);
    EXPECT_EQ(run.last, c.faster);
    const int onFaster = c.faster == Way::Shared ? run.shared : run.total - run.shared;
    EXPECT_GE(onFaster, run.total * 75 / 100);
  }
}

TEST(Connections, FollowsALinkThatChanges) {
  // Sharing is faster for the first 30 s, then loss sets in and separate connections win.
  Link link{[](Way way, Clock::duration now) {
    if (now < 30s) return way == Way::Own ? Clock::duration(60ms) : Clock::duration(45ms);
    return way == Way::Own ? Clock::duration(50ms) : Clock::duration(120ms);
  }};
  Simulated run = simulate(link, 6000);
  EXPECT_EQ(run.last, Way::Own);
  EXPECT_GT(run.shared, 1000);
  EXPECT_LT(run.shared, 3500);
}

TEST(Connections, FixedWaysLargeFilesAndServersWithoutHttp2) {
  Simulated own = simulate(steady(60ms, 10ms), 500, ConnectionSharing::Own);
  EXPECT_EQ(own.shared, 0);
  Simulated shared = simulate(steady(10ms, 60ms), 500, ConnectionSharing::Shared);
  EXPECT_EQ(shared.shared, 500);
  // Large files take their own connection whatever sharing would give.
  Simulated large = simulate(steady(60ms, 10ms), 500, ConnectionSharing::Auto, Connections::kLargeTransfer);
  EXPECT_EQ(large.shared, 0);
  // A shared transfer answered over HTTP/1.1 ends the sharing for good.
  Link http1 = steady(60ms, 10ms);
  http1.http_version = 1;
  Simulated noH2 = simulate(http1, 2000);
  EXPECT_LE(noH2.shared, 4);
  EXPECT_EQ(noH2.last, Way::Own);
}

}  // namespace
}  // namespace launcher::downloader
