// How the transfers of one repair use connections to the server.
//
// Each transfer either takes its worker's own connection or is one stream of a connection shared by
// every worker (HTTP/2). Which is faster depends on the link and on the server: many small files
// over a long round trip go faster as streams of one connection when the server paces each
// connection by its own measured rate (BBR), and far slower when a lost frame stalls every stream
// of it while the server halves its window (CUBIC with loss). Neither can be seen from here in
// advance, so with ConnectionSharing::Auto the repair measures both:
//
//   explore own ─▶ explore shared ─▶ keep the faster ─▶ try the other again after a while ─▶ ...
//
// A phase lasts until enough of the transfers started in it ended (the first round of each phase,
// which pays for a new connection and for the previous phase's leftovers, is not counted). Speed is
// bytes per second of transfer time, summed over the phase's transfers: with a fixed number of
// transfers at once that is the repair's throughput. A way that loses is tried again after a time
// that doubles each time it loses again, or at once when the way kept measures clearly slower than
// the other did (the link changed). A change of way has its own cost (connections start slowly), so
// the way changes only when the other is clearly faster. Files of at least kLargeTransfer bytes always take their
// own connection (the link's rate bounds them either way, and a shared connection would carry
// several of them in one congestion window) and are not measured. So do all transfers from a near
// server (its quickest small transfer under 10 ms), once the first phase has shown it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "net/http.hpp"

namespace launcher::downloader {

enum class ConnectionSharing { Auto, Own, Shared };

class Connections {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Way { Own, Shared };

  static constexpr std::int64_t kLargeTransfer = 4 << 20;

  // `transfers`: how many run at once (the first round of each phase is not measured). `now` is the
  // clock (tests give their own).
  Connections(ConnectionSharing sharing, int transfers, std::function<Clock::time_point()> now = &Clock::now);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // One transfer's choice, handed back to finished().
  struct Ticket {
    Way way = Way::Own;
    std::uint64_t phase = 0;
    bool chosen = false;    // by measuring (not fixed, not a large file)
    bool measured = false;  // counts for its phase's speed
    Clock::time_point start;
  };

  // The way for a transfer of `bytes` bytes starting now, and the shared client for Way::Shared.
  // Thread-safe.
  Ticket pick(std::int64_t bytes);
  net::Client& shared();
  // A transfer ended: `bytes` received (0 when it failed); `http_version` of its answer, when it got
  // one. A shared transfer answered over HTTP/1.x shows that the server cannot share a connection:
  // every transfer takes its own from then on. Thread-safe.
  void finished(const Ticket& ticket, std::int64_t bytes, int http_version = 0);


 private:
  struct Phase {
    Way way = Way::Own;
    std::uint64_t id = 0;
    Clock::time_point start;
    Clock::time_point window;  // the start of the measurement under way
    int started = 0;
    int measured = 0;
    std::int64_t bytes = 0;
    Clock::duration busy{};
    bool exploring = true;
  };

  void next_phase(Clock::time_point now);

  const ConnectionSharing sharing_;
  const std::function<Clock::time_point()> now_;
  const int transfers_;
  std::mutex mu_;
  Phase phase_;
  // The last measured speed of each way (bytes per second of transfer time); < 0 when not yet known.
  double speed_[2] = {-1, -1};
  Way best_ = Way::Own;
  Clock::duration retry_after_;
  Clock::duration shortest_ = Clock::duration::max();  // the shortest small transfer so far
  bool own_only_ = false;  // the server is near, or cannot share a connection
  std::unique_ptr<net::Client> shared_;
};

}  // namespace launcher::downloader
