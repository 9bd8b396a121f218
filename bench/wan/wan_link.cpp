// wan_link <iface A> <iface B> <one-way delay µs> <loss per million> <seed> <max seconds>
//
// The middle of the benchmark's slow link: run inside the router namespace, it forwards every
// Ethernet frame that arrives on one interface out of the other after a fixed delay, dropping a
// random share of them on the way (each direction on its own). Frames keep their order. The rate is
// not limited here: a tbf qdisc on each outgoing interface does that. It ends on SIGINT or SIGTERM
// or after <max seconds>, and prints what it forwarded and dropped on stderr.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;
void on_signal(int) { stopping = 1; }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "wan_link: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int open_interface(const char* name) {
  const int index = static_cast<int>(if_nametoindex(name));
  if (index == 0) die(std::string("interface ") + name);
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) die("packet socket");
  // Our own sends must not come back in as input, and bursts must not overflow the socket buffers.
  int one = 1, buffer = 64 << 20;
  if (setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) < 0) die("PACKET_IGNORE_OUTGOING");
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) < 0) die("SO_RCVBUFFORCE");
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) < 0) die("SO_SNDBUFFORCE");
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = index;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) die("bind");
  packet_mreq promisc{};
  promisc.mr_ifindex = index;
  promisc.mr_type = PACKET_MR_PROMISC;
  if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc) < 0) die("promiscuous mode");
  return fd;
}

// One direction: a ring of frames waiting for their time.
class DelayLine {
 public:
  static constexpr std::size_t kSlots = 1 << 15;  // ~48 MB of full frames: far more than the link holds
  static constexpr std::size_t kFrame = 2048;

  DelayLine(int in, int out) : in_(in), out_(out), frames_(kSlots * kFrame), due_(kSlots), size_(kSlots) {}

  // Reads what has arrived (a bounded batch, so the other direction is not starved).
  void take(Clock::duration delay, std::uint32_t loss_ppm, std::mt19937_64& rng) {
    for (int i = 0; i < 256; ++i) {
      if (tail_ - head_ == kSlots) {  // ring full: the frame is dropped, as a full router queue would
        char scratch[kFrame];
        if (recv(in_, scratch, sizeof scratch, MSG_DONTWAIT) < 0) return;
        ++overflow_;
        continue;
      }
      const std::size_t slot = tail_ % kSlots;
      const ssize_t n = recv(in_, &frames_[slot * kFrame], kFrame, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        die("recv");
      }
      ++received_;
      if (static_cast<std::size_t>(n) > kFrame) {  // only with segmentation offloads left on
        ++oversize_;
        continue;
      }
      if (loss_ppm > 0 && rng() % 1000000 < loss_ppm) {
        ++lost_;
        continue;
      }
      due_[slot] = Clock::now() + delay;
      size_[slot] = static_cast<std::uint16_t>(n);
      ++tail_;
    }
  }

  // Sends every frame whose time has come.
  void release(Clock::time_point now) {
    while (head_ != tail_) {
      const std::size_t slot = head_ % kSlots;
      if (due_[slot] > now) return;
      // A full egress queue (the tbf limit) drops the frame: the bottleneck's own tail drop.
      if (send(out_, &frames_[slot * kFrame], size_[slot], MSG_DONTWAIT) < 0) ++tail_dropped_;
      else ++sent_;
      ++head_;
    }
  }

  // When the next frame is due, if any.
  bool next_due(Clock::time_point& when) const {
    if (head_ == tail_) return false;
    when = due_[head_ % kSlots];
    return true;
  }

  void report(const char* name) const {
    std::fprintf(stderr, "wan_link %s: received %llu lost %llu sent %llu tail-dropped %llu overflow %llu oversize %llu\n",
                 name, received_, lost_, sent_, tail_dropped_, overflow_, oversize_);
  }

 private:
  int in_, out_;
  std::vector<char> frames_;
  std::vector<Clock::time_point> due_;
  std::vector<std::uint16_t> size_;
  std::size_t head_ = 0, tail_ = 0;
  unsigned long long received_ = 0, lost_ = 0, sent_ = 0, tail_dropped_ = 0, overflow_ = 0, oversize_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: wan_link <iface A> <iface B> <one-way delay us> <loss ppm> <seed> <max seconds>\n");
    return 2;
  }
  const auto delay = std::chrono::microseconds(std::strtoll(argv[3], nullptr, 10));
  const auto loss_ppm = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  std::mt19937_64 rng(std::strtoull(argv[5], nullptr, 10));
  const auto end = Clock::now() + std::chrono::seconds(std::strtoll(argv[6], nullptr, 10));
  prctl(PR_SET_TIMERSLACK, 1000UL);  // wake within a microsecond of a frame's time
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  const int a = open_interface(argv[1]), b = open_interface(argv[2]);
  std::array<DelayLine, 2> lines{DelayLine(a, b), DelayLine(b, a)};
  while (stopping == 0) {
    auto now = Clock::now();
    if (now >= end) break;
    auto wake = now + std::chrono::milliseconds(100);
    for (const auto& line : lines) {
      Clock::time_point due;
      if (line.next_due(due) && due < wake) wake = due;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wake - now, Clock::duration::zero()));
    timespec ts{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) die("ppoll");
    lines[0].take(delay, loss_ppm, rng);
    lines[1].take(delay, loss_ppm, rng);
    now = Clock::now();
    for (auto& line : lines) line.release(now);
  }
  lines[0].report("a->b");
  lines[1].report("b->a");
  return 0;
}
