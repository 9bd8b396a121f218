#include "core/downloader/connections.hpp"

#include <algorithm>

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;

// A phase (or a window of the way kept) ends once this many transfers per transfer slot were
// measured, and not before this many times the shortest transfer seen, which is about one round trip
// to the server: long enough to average a congestion window's ups and downs on a slow link, and a
// matter of milliseconds on a fast one.
constexpr int kSamplesPerTransfer = 4;
constexpr int kShortestTransfersPerPhase = 20;
constexpr auto kLongestMinimum = 2s;
// How long the faster way is kept before the other is tried again: doubled each time the other
// loses again (quadrupled when it lost by half or more), up to the longest.
constexpr auto kFirstRetry = 30s;
constexpr auto kLongestRetry = 120s;
// Every change of way costs: new connections start slowly, and idle ones may have to start slowly
// again. The way changes only for a clear gain: the other must be this much faster, and the way
// kept this much slower than the other was before it is tried again early.
constexpr double kClearGain = 1.05;
constexpr double kClearLoss = 1.10;
// An exploration whose speed is within this factor of the other way's goes on, up to this many
// times its shortest length.
constexpr double kClearRace = 1.15;
constexpr int kLongestExploration = 3;
// A server whose quickest small transfer takes less than this is near (a LAN, loopback): round trips
// cost little there, and one thread driving every stream costs more than sharing saves (on loopback
// the shared connection made a repair of 20,000 small files 12-35 % slower). Transfers keep their
// own connections without trying.
constexpr auto kNearServer = 10ms;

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
  if (own_only_) return ticket;
  if (!phase_.exploring && ticket.start - phase_.start >= retry_after_) next_phase(ticket.start);
  ticket.chosen = true;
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
    own_only_ = true;
    phase_.way = Way::Own;
    return;
  }
  if (!ticket.chosen) return;
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (bytes > 0) shortest_ = std::min(shortest_, now - ticket.start);
  if (!ticket.measured || ticket.phase != phase_.id) return;  // a first round, or begun in an earlier phase
  ++phase_.measured;
  phase_.bytes += std::max<std::int64_t>(bytes, 0);
  phase_.busy += now - ticket.start;
  const Clock::duration minimum = shortest_ >= kLongestMinimum / kShortestTransfersPerPhase
                                      ? Clock::duration(kLongestMinimum)
                                      : shortest_ * kShortestTransfersPerPhase;
  if (phase_.measured < kSamplesPerTransfer * transfers_ || now - phase_.window < minimum) return;
  const double speed = static_cast<double>(phase_.bytes) / std::chrono::duration<double>(phase_.busy).count();
  if (phase_.exploring && speed_[index(other(phase_.way))] < 0 && shortest_ < kNearServer) {
    own_only_ = true;
    phase_.way = Way::Own;
    return;
  }
  if (phase_.exploring) {
    // A close result goes on being measured, up to a few times as long: on a lossy link one stall
    // more or less in a short phase decides a close race. A clear one ends the phase at once.
    const double rival = speed_[index(other(phase_.way))];
    const bool clear = rival < 0 || speed > rival * kClearRace || speed * kClearRace < rival;
    if (!clear && now - phase_.window < minimum * kLongestExploration) return;
    speed_[index(phase_.way)] = speed;
    next_phase(now);
    return;
  }
  speed_[index(phase_.way)] = speed;
  // The way kept is measured window by window too: once it is slower than the other was, the link
  // changed (loss set in, say) and the other is tried at once.
  if (speed * kClearLoss < speed_[index(other(phase_.way))]) {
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
    const Way challenger = other(best_);
    const Way faster = speed_[index(challenger)] > speed_[index(best_)] * kClearGain ? challenger : best_;
    if (faster != best_) {
      retry_after_ = kFirstRetry;
    } else if (ended != best_) {
      // Only a clear loss puts the next try further off.
      const double margin = speed_[index(best_)] / speed_[index(ended)];
      if (margin >= kClearLoss) {
        retry_after_ = std::min<Clock::duration>(retry_after_ * (margin >= 1.5 ? 4 : 2), kLongestRetry);
      } else {
        retry_after_ = kFirstRetry;
      }
    }
    best_ = faster;
    phase_.way = best_;
    phase_.exploring = false;
    return;
  }
  phase_.way = other(best_);
  phase_.exploring = true;
}

}  // namespace launcher::downloader
