// Coverage feedback for libFuzzer from g++-built code. g++ instruments basic blocks with calls to
// __sanitizer_cov_trace_pc (and comparisons with the __sanitizer_cov_trace_cmp family, which
// libFuzzer handles itself); this file turns each block's address into a counter of an 8-bit
// counter table that libFuzzer reads as coverage. It is compiled without instrumentation.
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::uintptr_t kSlots = 1u << 16;
std::uint8_t counters[kSlots];

__attribute__((constructor)) void register_counters() { __sanitizer_cov_8bit_counters_init(counters, counters + kSlots); }

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
}
