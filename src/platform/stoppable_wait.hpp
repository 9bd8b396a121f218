// Waiting on a condition variable until a predicate holds, a stop token asks to stop, or a deadline
// passes: what std::condition_variable_any's stop-token waits do.
//
//   std::condition_variable_any cv;   // notified whenever `ready` may have changed
//   std::unique_lock lock(mu);
//   if (!platform::wait(cv, lock, token, [&] { return ready; })) return cancelled;
//   platform::wait_until(cv, lock, token, deadline, [] { return false; });  // a sleep a stop ends
//
// Both return the predicate's value at the end (false when stopped or late). On Windows the token is
// polled every 10 ms instead of watched through a stop callback: with mingw-w64's libstdc++ 12 a stop
// callback that is removed while another thread runs it can wait for ever, which hung the
// downloader's workers under wine. Elsewhere these are the standard waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace launcher::platform {

namespace detail {
inline constexpr std::chrono::milliseconds kStopPoll{10};
}

template <class Lock, class Clock, class Duration, class Pred>
bool wait_until(std::condition_variable_any& cv, Lock& lock, const std::stop_token& token,
                std::chrono::time_point<Clock, Duration> deadline, Pred pred) {
#ifdef _WIN32
  while (!pred()) {
    if (token.stop_requested()) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, detail::kStopPoll));
  }
  return true;
#else
  return cv.wait_until(lock, token, deadline, std::move(pred));
#endif
}

template <class Lock, class Pred>
bool wait(std::condition_variable_any& cv, Lock& lock, const std::stop_token& token, Pred pred) {
#ifdef _WIN32
  while (!pred()) {
    if (token.stop_requested()) return false;
    cv.wait_for(lock, detail::kStopPoll);
  }
  return true;
#else
  return cv.wait(lock, token, std::move(pred));
#endif
}

}  // namespace launcher::platform
