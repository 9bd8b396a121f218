#include "core/downloader/retry.hpp"

#include <condition_variable>
#include <mutex>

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
  return !cv.wait_for(lock, token, delay, [] { return false; }) && !token.stop_requested();
}

}  // namespace launcher::downloader
