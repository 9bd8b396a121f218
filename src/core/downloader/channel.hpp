// A small channel between threads: a queue with a capacity that can be closed. With capacity 0 it
// is a hand-over: send() returns only once a receiver has taken the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace launcher::downloader {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Blocks until there is room (or, for a hand-over, until a receiver took the value). Returns false,
  // with the value not delivered, when the token is triggered first or the channel is closed.
  bool send(T value, std::stop_token token = {}) {
    std::unique_lock lock(mu_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!wait_sending(lock, token, [&] { return closed_ || queue_.size() < room; }) || closed_) return false;
    queue_.push_back(std::move(value));
    const std::uint64_t ticket = ++sent_;
    receivers_.notify_one();
    if (capacity_ > 0) return true;
    if (wait_sending(lock, token, [&] { return taken_ >= ticket; })) return true;
    // Nobody took it before the token fired: take it back.
    if (taken_ < ticket && !queue_.empty()) {
      queue_.pop_back();
      --sent_;
      return false;
    }
    return true;
  }

  // The next value, or nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    receivers_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return takeLocked();
  }

  // The next value if one is waiting, without blocking.
  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    receivers_.notify_all();
    senders_.notify_all();
  }

 private:
  // Waits until pred holds; false when the token fires first. The token is polled rather than
  // watched through a stop callback: on the Windows build (mingw-w64's libstdc++ 12, without futexes)
  // a stop callback being removed while another thread runs it can wait for ever for that thread's
  // signal, which hung the feeder when the first failure stopped the pool.
  template <class Pred>
  bool wait_sending(std::unique_lock<std::mutex>& lock, const std::stop_token& token, Pred pred) {
    while (!pred()) {
      if (token.stop_requested()) return false;
      senders_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<T> takeLocked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    senders_.notify_all();
    // Another receiver may be waiting for a value still queued.
    if (!queue_.empty()) receivers_.notify_one();
    return value;
  }

  std::mutex mu_;
  std::condition_variable receivers_;
  std::condition_variable senders_;
  std::deque<T> queue_;
  const std::size_t capacity_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace launcher::downloader
