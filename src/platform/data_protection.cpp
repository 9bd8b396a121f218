#include "platform/data_protection.hpp"

#include <atomic>

namespace launcher::platform {

namespace {
std::atomic<bool> g_noted{false};
}  // namespace

// Shared by both halves: the log line is written by whoever asks first.
std::string take_key_place_note(std::string_view sentence) {
  if (g_noted.exchange(true)) return "";
  return std::string(sentence);
}

}  // namespace launcher::platform
