// Paces a stream of progress reports into events the page can keep up with.
//
//   events::ProgressPacer<ClientDownloadProgress> pacer(
//       std::chrono::milliseconds(50),
//       [](const ClientDownloadProgress& p) { return events::Milestone{p.downloadedFiles, p.phase}; },
//       [&](const ClientDownloadProgress& p) { sink.emit(kEventClientDownloadProgress, Json(p)); });
//   pacer.reset();                  // a new action starts from an empty report
//   pacer.report(p);                // for every report; emits when due
//   pacer.flush();                  // when the action ends: the last report is never held back
//   ClientDownloadProgress now = pacer.latest();  // what a bridge "Get...Progress" answers
//
// Every report is stored, so latest() always answers the newest one. An event leaves at most once per
// interval, except that a report whose milestone differs from the last event's (a file completed, a
// new phase) always leaves at once, and flush() sends a report that was held back.
//
// Threads: every method may be called from any thread. The emit function runs outside the pacer's
// lock; events leave in report order as long as reports themselves are not made concurrently (the
// downloader's tracker and the verifier serialise theirs).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace launcher::events {

// What makes a report worth sending at once: the number of completed files (or the current file's
// index) and the phase. Any change from the last sent report's milestone sends it.
struct Milestone {
  std::int64_t files = -1;
  std::string phase;
  bool operator==(const Milestone&) const = default;
};

template <class T>
class ProgressPacer {
 public:
  using MilestoneOf = std::function<Milestone(const T&)>;
  using Emit = std::function<void(const T&)>;

  ProgressPacer(std::chrono::milliseconds interval, MilestoneOf milestone, Emit emit)
      : interval_(interval), milestone_(std::move(milestone)), emit_(std::move(emit)) {}

  void report(const T& progress) {
    bool send = false;
    {
      std::lock_guard lock(mu_);
      latest_ = progress;
      auto now = std::chrono::steady_clock::now();
      Milestone milestone = milestone_(progress);
      if (milestone != last_milestone_ || now - last_event_ >= interval_) {
        send = true;
        last_event_ = now;
        last_milestone_ = std::move(milestone);
        pending_ = false;
      } else {
        pending_ = true;
      }
    }
    if (send) emit_(progress);
  }

  // Sends the newest report if it was held back.
  void flush() {
    T last;
    {
      std::lock_guard lock(mu_);
      if (!pending_) return;
      pending_ = false;
      last_event_ = std::chrono::steady_clock::now();
      last = latest_;
    }
    emit_(last);
  }

  // Forgets the last report and the last event: the next report is sent at once.
  void reset() {
    std::lock_guard lock(mu_);
    latest_ = T{};
    last_event_ = {};
    last_milestone_ = {};
    pending_ = false;
  }

  T latest() const {
    std::lock_guard lock(mu_);
    return latest_;
  }

 private:
  const std::chrono::milliseconds interval_;
  const MilestoneOf milestone_;
  const Emit emit_;

  mutable std::mutex mu_;
  T latest_{};
  std::chrono::steady_clock::time_point last_event_{};
  Milestone last_milestone_{};
  bool pending_ = false;
};

}  // namespace launcher::events
