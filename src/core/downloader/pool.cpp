#include "core/downloader/pool.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "core/downloader/channel.hpp"

namespace launcher::downloader {

PoolOutcome runPool(std::stop_token caller, std::size_t jobs, int workers,
                    const std::function<Status(std::size_t, int, std::stop_token)>& work,
                    const CommitFunc& commit) {
  std::stop_source derived;
  std::stop_callback follow(caller, [&] { derived.request_stop(); });
  PoolOutcome outcome;
  if (workers < 1) workers = 1;
  if (static_cast<std::size_t>(workers) > jobs) workers = static_cast<int>(jobs);
  if (workers == 0) {
    derived.request_stop();
    return outcome;
  }

  struct Done {
    std::size_t job;
    Status status;
  };
  Channel<Done> results(jobs);
  std::stop_token token = derived.get_token();

  // Jobs are taken in order from one counter: a free worker takes the next one itself, with no
  // thread in between to wake for every file. Nothing more is taken once the pool is stopping.
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      while (!token.stop_requested()) {
        const std::size_t job = next.fetch_add(1, std::memory_order_relaxed);
        if (job >= jobs) break;
        results.send(Done{job, work(job, w, token)});
      }
    });
  }
  std::jthread closer([&] {
    for (auto& t : pool) t.join();
    results.close();
  });

  auto noteFailure = [&](const Error& err) {
    if (outcome.firstError) return;  // later failures are dropped
    outcome.firstError = err;
    derived.request_stop();
  };
  std::vector<std::size_t> batch;
  std::size_t finished = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    Status committed = commit(batch);
    batch.clear();
    if (!committed) noteFailure(committed.error());
  };
  for (;;) {
    std::optional<Done> done = results.try_receive();
    if (!done) {
      flush();
      done = results.receive();
      if (!done) break;
    }
    ++finished;
    if (done->status) {
      batch.push_back(done->job);
    } else {
      noteFailure(done->status.error());
    }
  }
  flush();
  derived.request_stop();
  closer.join();
  // A caller who stopped the pool before every job ran gets a cancellation, also when the stop came
  // before any worker took its first job.
  if (!outcome.firstError && finished < jobs && caller.stop_requested()) outcome.firstError = cancelled_error();
  return outcome;
}

}  // namespace launcher::downloader
