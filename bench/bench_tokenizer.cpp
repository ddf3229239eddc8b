// Throughput of the tokenizer, the object parser and the stack parser over a
// 10 MB synthetic content body: numbers, names, literal and hexadecimal
// strings, operators, arrays and dictionaries in proportions like those of
// real page content. The body is generated once with a fixed seed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "quarnel/parser/lexer.hpp"
#include "quarnel/parser/pdf_parser.hpp"
#include "quarnel/parser/stack_parser.hpp"

namespace {

constexpr std::size_t kBodySize = 10u << 20;

std::string make_content_body() {
  std::mt19937 rng(1234);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  out.reserve(kBodySize + 256);
  const char* ops[] = {"q", "Q", "cm", "BT", "ET", "Tf", "Td", "TJ", "Tj", "re", "f", "S", "m", "l", "h",
                       "W", "n", "gs", "Do", "rg", "RG", "k", "TL", "T*", "Tc", "Tw", "BDC", "EMC"};
  while (out.size() < kBodySize) {
    switch (pick(10)) {
      case 0:
      case 1: out += fmt::format("{} ", pick(2000) - 1000); break;
      case 2: out += fmt::format("{}.{:02} ", pick(1000), pick(100)); break;
      case 3: out += fmt::format("/F{} {} Tf ", pick(20), 8 + pick(16)); break;
      case 4: out += fmt::format("({}ello \\(world\\) {}) Tj ", static_cast<char>('A' + pick(26)), pick(1000)); break;
      case 5: out += fmt::format("<48656C6C6F{:04X}> Tj ", pick(65536)); break;
      case 6: out += fmt::format("[({}) -{} (B#{}) {}.5] TJ ", pick(100), pick(500), pick(10), pick(50)); break;
      case 7:
        out += fmt::format("<< /Type /XObject /BBox [0 0 {} {}] /Length {} /Res {} 0 R >> ", pick(600), pick(800),
                           pick(100000), pick(500));
        break;
      default: out += ops[pick(static_cast<int>(std::size(ops)))]; out += '\n'; break;
    }
  }
  return out;
}

// The object parser's own kind of input: object bodies of a file or an
// object stream (dictionaries, arrays, references, numbers, names, strings).
std::string make_object_body() {
  std::mt19937 rng(5678);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  out.reserve(kBodySize + 512);
  while (out.size() < kBodySize) {
    switch (pick(5)) {
      case 0:
        out += fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                           "/Resources << /Font << /F1 {} 0 R /F2 {} 0 R >> /ProcSet [/PDF /Text] >> >>\n",
                           pick(100), pick(10000), pick(10000), pick(10000));
        break;
      case 1:
        out += fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF#2BArial /FirstChar 32 /LastChar 126 "
                           "/Widths [{} {} {} {} {} {} {} {}] /FontDescriptor {} 0 R >>\n",
                           pick(1000), pick(1000), pick(1000), pick(1000), pick(1000), pick(1000), pick(1000),
                           pick(1000), pick(10000));
        break;
      case 2: out += fmt::format("[{} 0 R /XYZ {} {}.5 null]\n", pick(10000), pick(612), pick(792)); break;
      case 3:
        out += fmt::format("<< /Title (Chapter {} \\(draft\\)) /Dest [{} 0 R /Fit] /Next {} 0 R /ID <{:08X}{:08X}> >>\n",
                           pick(100), pick(10000), pick(10000), rng(), rng());
        break;
      default: out += fmt::format("{} {} {}.{} {}\n", pick(100000), pick(65536), pick(100), pick(1000), pick(2) ? "true" : "false"); break;
    }
  }
  return out;
}

const std::string& content_body() {
  static const std::string body = make_content_body();
  return body;
}

void BM_Tokenizer(benchmark::State& state) {
  const std::string& body = content_body();
  std::size_t tokens = 0;
  for (auto _ : state) {
    quarnel::PSBaseParser p(quarnel::as_bytes(body));
    for (;;) {
      auto r = p.next_token();
      if (!r || !*r) break;
      ++tokens;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tokenizer)->Unit(benchmark::kMillisecond);

// Operators are not values, so the object parser reports each one as an
// error; the loop goes on after it as a recovering caller would.
void BM_ObjectParser(benchmark::State& state) {
  const std::string& body = content_body();
  std::size_t objects = 0;
  for (auto _ : state) {
    quarnel::PDFParser p(quarnel::as_bytes(body));
    for (;;) {
      std::size_t before = p.tell();
      auto r = p.parse_object();
      if (!r) {
        if (r.error().kind() == quarnel::PdfErrorKind::UnexpectedEof) break;
        if (p.tell() == before) p.base().set_pos(before + 1);
        continue;
      }
      ++objects;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjectParser)->Unit(benchmark::kMillisecond);

void BM_ObjectParserValues(benchmark::State& state) {
  static const std::string body = make_object_body();
  std::size_t objects = 0;
  for (auto _ : state) {
    quarnel::PDFParser p(quarnel::as_bytes(body));
    for (;;) {
      auto r = p.parse_object();
      if (!r) {
        if (r.error().kind() != quarnel::PdfErrorKind::UnexpectedEof || p.tell() != body.size()) {
          state.SkipWithError(r.error().message().c_str());
        }
        break;
      }
      ++objects;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjectParserValues)->Unit(benchmark::kMillisecond);

void BM_StackParser(benchmark::State& state) {
  const std::string& body = content_body();
  for (auto _ : state) {
    quarnel::PSStackParser p(quarnel::as_bytes(body));
    for (;;) {
      auto r = p.next_object();
      if (!r || !*r) break;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_StackParser)->Unit(benchmark::kMillisecond);

// Long hexadecimal strings (image data, CMap ranges, font programs), with
// the line breaks producers put into them.
void BM_HexStrings(benchmark::State& state) {
  static const std::string body = [] {
    std::mt19937 rng(99);
    std::string s;
    s.reserve(kBodySize + 4096);
    const char* digits = "0123456789ABCDEF";
    while (s.size() < kBodySize) {
      s += '<';
      for (int line = 0; line < 32; ++line) {
        for (int i = 0; i < 64; ++i) s += digits[rng() & 15];
        s += '\n';
      }
      s += "> ";
    }
    return s;
  }();
  for (auto _ : state) {
    quarnel::PSBaseParser p(quarnel::as_bytes(body));
    for (;;) {
      auto r = p.next_token();
      if (!r || !*r) break;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_HexStrings)->Unit(benchmark::kMillisecond);

}  // namespace
