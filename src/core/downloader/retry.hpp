// How long to wait before the next attempt of a file.
#pragma once

#include <chrono>
#include <stop_token>

namespace launcher::downloader {

// 500 ms for an attempt number of 0 or less; otherwise 2^(attempt-1) seconds, at most 5 seconds:
// 1, 2, 4, 5, 5, ... seconds after attempts 1, 2, 3, 4, 5, ...
std::chrono::milliseconds retryDelay(int attempt);

// Sleeps for `delay` unless the token fires first; returns false when it did.
bool sleepFor(std::chrono::milliseconds delay, std::stop_token token);

}  // namespace launcher::downloader
