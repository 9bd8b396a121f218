// Internal: work over the files of a large client split into contiguous shares, one thread each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace launcher::manifest::detail {

// The threads for `n` items when each thread should get at least `per_thread` of them: at most
// `max_threads` and the machine's cores, at least 1.
inline unsigned share_threads(std::size_t n, std::size_t per_thread, unsigned max_threads) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::size_t>(n / per_thread, 1, std::min<std::size_t>(cores, max_threads)));
}

// Runs body(first, last, share) over `threads` contiguous shares of [0, n), in order of the shares;
// with one share, on the calling thread. The first exception a share throws is rethrown here once
// every share has ended.
template <class Body>
void in_shares(std::size_t n, unsigned threads, Body&& body) {
  if (threads <= 1) {
    body(std::size_t{0}, n, 0u);
    return;
  }
  std::exception_ptr failure;
  std::mutex mu;
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        try {
          body(n * t / threads, n * (t + 1) / threads, t);
        } catch (...) {
          std::lock_guard lock(mu);
          if (!failure) failure = std::current_exception();
        }
      });
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher::manifest::detail
