// How long-running work in App learns that the launcher is closing, and how App waits for it.
//
//   Lifetime lifetime;
//   // In a bridge method that runs long work:
//   auto work = lifetime.begin();
//   if (!work) return closingAnswer();           // the app is shutting down: start nothing
//   transfer(work.token());                       // or keep a Link to an own stop source (below)
//   // On shutdown (any thread but a worker holding a Work):
//   lifetime.shutdown();                          // stops every token, waits for every Work to end
//
// A subsystem with its own stop source (a client action, a staging, a ticket watch) keeps a
// Lifetime::Link for as long as the source is in use; the link stops the source on shutdown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace launcher::app {

class Lifetime {
 public:
  // Running work, counted from begin() until it is destroyed. An empty Work (false) means the
  // lifetime has ended and the work must not start.
  class Work {
   public:
    Work() = default;
    Work(Work&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Work& operator=(Work&&) = delete;
    ~Work() {
      if (owner_) owner_->end();
    }
    explicit operator bool() const { return owner_ != nullptr; }
    std::stop_token token() const { return owner_ ? owner_->stop_.get_token() : std::stop_token(); }

   private:
    friend class Lifetime;
    explicit Work(Lifetime* owner) : owner_(owner) {}
    Lifetime* owner_ = nullptr;
  };

  // Requests a stop of `source` when the lifetime ends (at once when it already has).
  struct StopSource {
    std::stop_source source;
    void operator()() { source.request_stop(); }
  };
  using Link = std::stop_callback<StopSource>;

  Work begin() {
    std::lock_guard lock(mu_);
    if (stop_.stop_requested()) return Work();
    ++running_;
    return Work(this);
  }

  std::stop_token token() const { return stop_.get_token(); }

  // Stops every token handed out and waits until no Work is left. A Work must not call this.
  void shutdown() {
    // Not under mu_: the stop callbacks run here and may take locks of their own. begin() checks
    // and counts under mu_, so work either sees the stop or is counted before the wait below.
    stop_.request_stop();
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void end() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) done_.notify_all();
  }

  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable done_;
  std::size_t running_ = 0;
};

}  // namespace launcher::app
