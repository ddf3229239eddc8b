// Throughput of the stream decoders: LZW, ASCIIHex, ASCII85 and run-length
// on 64 MB inputs, and Group 4 on an A4 page at 300 dpi.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/files.hpp"
#include "support/lzw_encoder.hpp"
#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/ccitt.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/runlength.hpp"

using namespace quarnel;

namespace {

// 64 MiB, or 67,108,864 bytes. It is the length of the plain text for LZW, whose encoded input has
// another size, and the length of the encoded input for ASCIIHex, ASCII85 and run-length.
constexpr std::size_t kSize = std::size_t{64} << 20;

// Draws words with a fixed seed, so every run measures the same bytes. The inner loop tests the
// size too and cuts the last word short, which makes the result exactly n bytes long.
Bytes text_like(std::size_t n) {
  static const char* words[] = {"stream ", "object ", "xref ", "0 0 612 792 re ", "BT /F1 12 Tf ", "(Hello) Tj ",
                                "ET\n",    "q ",      "Q\n",   "1 0 0 1 72 720 cm ", "endobj\n"};
  std::mt19937 rng(1);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const char* w = words[rng() % std::size(words)];
    while (*w != 0 && out.size() < n) out.push_back(static_cast<std::uint8_t>(*w++));
  }
  return out;
}

// MSB-first LZW with EarlyChange 1 and a clear code whenever the table fills.
Bytes lzw_encode(const Bytes& data) {
  quarnel::testing::LzwEncoder encoder;
  encoder.clear_when_full = true;
  return encoder.encode(data);
}

template <class F>
void run(benchmark::State& state, const Bytes& in, F&& decode) {
  // Both throughput and out_MB count decoded bytes, so formats that expand differently compare by
  // what they deliver. The counters divide by 1e6: a 64 MiB input shows as 67.1.
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto out = decode(ByteView(in));
    out_size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_size));
  state.counters["in_MB"] = static_cast<double>(in.size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(out_size) / 1e6;
}

void BM_LzwDecode(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the costly encoding then happens once, outside the timed loop.
  static const Bytes in = lzw_encode(text_like(kSize));
  run(state, in, [](ByteView b) { return codec::lzwdecode(b); });
}

void BM_AsciiHexDecode(benchmark::State& state) {
  static const Bytes in = [] {
    Bytes h;
    h.reserve(kSize);
    std::mt19937 rng(2);
    while (h.size() < kSize) {
      h.push_back(static_cast<std::uint8_t>("0123456789abcdef"[rng() % 16]));
      // Breaks the line after 64 digits: at size 64 the newline goes in as the 65th byte, and the
      // next one follows at size 129.
      if (h.size() % 65 == 64) h.push_back('\n');
    }
    return h;
  }();
  run(state, in, [](ByteView b) { return codec::asciihexdecode(b); });
}

void BM_Ascii85Decode(benchmark::State& state) {
  static const Bytes in = [] {
    Bytes a;
    a.reserve(kSize);
    std::mt19937 rng(3);
    while (a.size() < kSize) {
      a.push_back(static_cast<std::uint8_t>('!' + rng() % 85));
      // 75 digits a line are 15 whole groups of five, so no group is split by a newline.
      if (a.size() % 76 == 75) a.push_back('\n');
    }
    return a;
  }();
  run(state, in, [](ByteView b) { return codec::ascii85decode(b); });
}

void BM_RunLengthDecode(benchmark::State& state) {
  static const Bytes in = [] {
    Bytes r;
    r.reserve(kSize);
    std::mt19937 rng(4);
    while (r.size() < kSize) {
      if (rng() % 2 == 0) {
        // A run's length byte is 257 minus its length. The draw gives 255 down to 129, for runs of
        // 2 to 128 bytes, and so never 128, the end-of-data mark.
        r.push_back(static_cast<std::uint8_t>(257 - 2 - rng() % 127));
        r.push_back(static_cast<std::uint8_t>(rng()));
      } else {
        const std::size_t n = 1 + rng() % 128;
        // A literal's length byte is its length less one, 0 to 127. Records are written whole, so
        // the input can end up to 128 bytes past kSize.
        r.push_back(static_cast<std::uint8_t>(n - 1));
        for (std::size_t k = 0; k < n; ++k) r.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
    return r;
  }();
  run(state, in, [](ByteView b) { return codec::rldecode(b); });
}

void BM_Group4A4Page300dpi(benchmark::State& state) {
  const Bytes in = quarnel::testing::read_file(quarnel::testing::fixture_path("ccitt/a4_text_300dpi.g4"));
  if (in.empty()) {
    state.SkipWithError("fixture a4_text_300dpi.g4 not found");
    return;
  }
  codec::CcittParams p;
  p.k = -1;
  // Group 4 data does not carry its row width, and each row is coded against the one above, so
  // this must match the fixture.
  p.columns = 2479;
  run(state, in, [&p](ByteView b) { return codec::ccittfaxdecode(b, p); });
}

}  // namespace

BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiHexDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ascii85Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengthDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4A4Page300dpi)->Unit(benchmark::kMillisecond);
