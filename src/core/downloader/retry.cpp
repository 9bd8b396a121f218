#include "core/downloader/retry.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/stoppable_wait.hpp"

namespace launcher::downloader {

std::chrono::milliseconds retryDelay(int attempt) {
  using namespace std::chrono_literals;
  if (attempt <= 0) return 500ms;
  if (attempt >= 4) return 5s;  // 2^3 = 8 s is already past the cap
  return std::chrono::seconds(1 << (attempt - 1));
}

bool sleepFor(std::chrono::milliseconds delay, std::stop_token token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !platform::wait_until(cv, lock, token, std::chrono::steady_clock::now() + delay, [] { return false; }) &&
         !token.stop_requested();
}

}  // namespace launcher::downloader
