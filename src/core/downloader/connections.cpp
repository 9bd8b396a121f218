#include "core/downloader/connections.hpp"

#include <algorithm>

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;

// A phase that explores a way ends once this many transfers per transfer slot were measured, and
// not before this much time passed (a few round trips on any link worth measuring).
constexpr int kSamplesPerTransfer = 4;
constexpr auto kShortestPhase = 1s;
// How long the faster way is kept before the other is tried again: doubled each time the other
// loses again (quadrupled when it lost by half or more), up to the longest.
constexpr auto kFirstRetry = 15s;
constexpr auto kLongestRetry = 120s;

int index(Connections::Way way) { return way == Connections::Way::Own ? 0 : 1; }
Connections::Way other(Connections::Way way) {
  return way == Connections::Way::Own ? Connections::Way::Shared : Connections::Way::Own;
}

}  // namespace

Connections::Connections(ConnectionSharing sharing, int transfers, std::function<Clock::time_point()> now)
    : sharing_(sharing), now_(std::move(now)), transfers_(std::max(1, transfers)), retry_after_(kFirstRetry) {
  phase_.way = sharing == ConnectionSharing::Shared ? Way::Shared : Way::Own;
  phase_.start = now_();
  best_ = phase_.way;
}

Connections::~Connections() = default;

Connections::Ticket Connections::pick(std::int64_t bytes) {
  Ticket ticket;
  ticket.start = now_();
  if (sharing_ != ConnectionSharing::Auto) {
    ticket.way = sharing_ == ConnectionSharing::Shared ? Way::Shared : Way::Own;
    return ticket;
  }
  if (bytes >= kLargeTransfer) return ticket;
  std::lock_guard lock(mu_);
  if (cannot_share_) return ticket;
  if (!phase_.exploring && ticket.start - phase_.start >= retry_after_) next_phase(ticket.start);
  ticket.way = phase_.way;
  ticket.phase = phase_.id;
  ticket.measured = phase_.started >= transfers_;
  ++phase_.started;
  return ticket;
}

net::Client& Connections::shared() {
  std::lock_guard lock(mu_);
  if (!shared_) shared_ = std::make_unique<net::Client>(net::ClientOptions{.multiplex = true});
  return *shared_;
}

void Connections::finished(const Ticket& ticket, std::int64_t bytes, int http_version) {
  if (sharing_ == ConnectionSharing::Auto && ticket.way == Way::Shared && http_version == 1) {
    std::lock_guard lock(mu_);
    cannot_share_ = true;
    phase_.way = Way::Own;
    return;
  }
  if (!ticket.measured) return;
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (ticket.phase != phase_.id) return;  // begun in an earlier phase
  ++phase_.measured;
  phase_.bytes += std::max<std::int64_t>(bytes, 0);
  phase_.busy += now - ticket.start;
  if (phase_.measured < kSamplesPerTransfer * transfers_ || now - phase_.window < kShortestPhase) return;
  const double speed = static_cast<double>(phase_.bytes) / std::chrono::duration<double>(phase_.busy).count();
  speed_[index(phase_.way)] = speed;
  if (phase_.exploring) {
    next_phase(now);
    return;
  }
  // The way kept is measured window by window too: once it is slower than the other was, the link
  // changed (loss set in, say) and the other is tried at once.
  if (speed < speed_[index(other(phase_.way))]) {
    next_phase(now);
    return;
  }
  phase_.window = now;
  phase_.measured = 0;
  phase_.bytes = 0;
  phase_.busy = {};
}

void Connections::next_phase(Clock::time_point now) {
  const Way ended = phase_.way;
  const bool explored = phase_.exploring;
  phase_ = Phase{.id = phase_.id + 1, .start = now, .window = now};
  if (explored && speed_[index(other(ended))] < 0) {
    phase_.way = other(ended);  // the other way has not been measured yet
    phase_.exploring = true;
    return;
  }
  if (explored) {
    const double own = speed_[index(Way::Own)];
    const double shared = speed_[index(Way::Shared)];
    const Way faster = shared > own ? Way::Shared : Way::Own;
    if (faster != best_) {
      ++switches_;
      retry_after_ = kFirstRetry;
    } else if (ended != best_) {
      const bool badly = speed_[index(ended)] * 1.5 <= speed_[index(best_)];
      retry_after_ = std::min<Clock::duration>(retry_after_ * (badly ? 4 : 2), kLongestRetry);
    }
    best_ = faster;
    phase_.way = best_;
    phase_.exploring = false;
    return;
  }
  phase_.way = other(best_);
  phase_.exploring = true;
}

int Connections::switches() const {
  std::lock_guard lock(mu_);
  return switches_;
}

Connections::Way Connections::current() const {
  std::lock_guard lock(mu_);
  return phase_.way;
}

}  // namespace launcher::downloader
