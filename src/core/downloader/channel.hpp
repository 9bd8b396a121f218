// A small channel between threads: a queue with a capacity that can be closed. With capacity 0 it
// is a hand-over: send() returns only once a receiver has taken the value.
#pragma once

#include <condition_variable>
#include <cstddef>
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
    std::size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!cv_.wait(lock, token, [&] { return closed_ || queue_.size() < room; }) || closed_) return false;
    queue_.push_back(std::move(value));
    std::uint64_t ticket = ++sent_;
    cv_.notify_all();
    if (capacity_ > 0) return true;
    if (cv_.wait(lock, token, [&] { return taken_ >= ticket; })) return true;
    // Nobody took it before the token fired: take it back.
    if (taken_ < ticket && !queue_.empty()) {
      queue_.pop_back();
      --sent_;
      cv_.notify_all();
      return false;
    }
    return true;
  }

  // The next value, or nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    cv_.notify_all();
    return value;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;
  const std::size_t capacity_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace launcher::downloader
