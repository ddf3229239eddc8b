// Edge feedback for libFuzzer when the targets are built by g++.
//
// g++ instruments with -fsanitize-coverage=trace-pc (a call per basic block)
// and trace-cmp, but current libFuzzer only reads inline 8-bit counters. This
// file turns each trace-pc call into a counter bump: the caller's address is
// hashed into a fixed counter array that is registered with libFuzzer at
// start-up, together with a matching table of pseudo program counters.
// Collisions only merge a few blocks' counts. The file itself must be built
// without coverage instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);
}

namespace {
constexpr unsigned kCounterBits = 16;
constexpr std::size_t kCounters = std::size_t{1} << kCounterBits;
std::uint8_t g_counters[kCounters];
std::uintptr_t g_pcs[2 * kCounters];  // (pseudo pc, flags) per counter

struct Registration {
  Registration() {
    for (std::size_t i = 0; i < kCounters; ++i) g_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kCounters);
  }
};
// Registered during static initialisation, as compiler-inserted module
// constructors are; libFuzzer's own tables are constant-initialised.
Registration g_registration;
}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint64_t h = static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull;
  ++g_counters[h >> (64 - kCounterBits)];
}

// g++ also reports floating-point comparisons, which libFuzzer has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
