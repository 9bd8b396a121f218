#include "bridge/call_runner.hpp"

#include <system_error>
#include <thread>

namespace launcher::bridge {

CallRunner::~CallRunner() { stop(); }

std::expected<void, std::string> CallRunner::start(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return std::unexpected(std::string("the launcher is closing"));
    ++running_;
  }
  // Detached: the thread is gone once its call has returned; the count tells drain() when.
  try {
    std::thread([this, call = std::move(call)]() mutable {
      call();
      call = nullptr;  // whatever the call holds is released before drain() can return
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void CallRunner::finished() {
  std::lock_guard lock(mu_);
  // Notified under the lock: a drain() woken by the last call may destroy the runner right after.
  if (--running_ == 0) idle_.notify_all();
}

std::size_t CallRunner::count() const {
  std::lock_guard lock(mu_);
  return running_;
}

void CallRunner::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void CallRunner::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  drain();
}

}  // namespace launcher::bridge
