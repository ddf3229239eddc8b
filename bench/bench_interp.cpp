// Content tokenizer alone, and the interpreter with a null device, on
// text-heavy, path-heavy and form-heavy content. Throughput is reported in
// bytes/s.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quarnel/interp/content_parser.hpp"
#include "quarnel/interp/interpreter.hpp"

namespace {

using namespace quarnel;

// Whole BT...ET blocks are appended until the target is reached, so the result may run past it by
// part of a block but does not end inside a string or array.
std::string text_content(std::size_t target) {
  std::string s;
  int i = 0;
  while (s.size() < target) {
    s += "BT /F1 9.5 Tf 1 0 0 1 72 " + std::to_string(700 - i % 600) + " Tm 0.2 Tc [(The quick brown) -250 (fox ";
    s += "jumps over) -250.5 (the lazy dog.)] TJ 0 -11.4 TD (A second line of running text) Tj T* ";
    // The doubled backslashes leave \( and \) in the content, so the tokenizer has escapes to
    // resolve inside a string.
    s += "(and \\(escaped\\) parentheses) ' ET\n";
    ++i;
  }
  return s;
}

std::string path_content(std::size_t target) {
  std::string s;
  int i = 0;
  while (s.size() < target) {
    // x runs through 0 to 499 and y through multiples of 7 below 700. The fractions are glued on
    // as text: i = 3 gives "21.25 3.75 l".
    const std::string x = std::to_string(i % 500), y = std::to_string((i * 7) % 700);
    s += "q 0.5 w 0 0 0 RG " + x + " " + y + " m " + y + ".25 " + x + ".75 l 10.5 20 30.25 40 50 60.5 c S ";
    s += x + " " + y + " 12.5 8 re 0.9 0.9 0.9 rg f Q\n";
    ++i;
  }
  return s;
}

void tokenize(benchmark::State& state, const std::string& content) {
  for (auto _ : state) {
    PDFContentParser parser(std::vector<SharedBytes>{SharedBytes::view(
        reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), nullptr)});
    InlineImageToken image;
    // Adds one for each step plus its operands, so the result depends on everything the parser
    // returned.
    std::size_t n = 0;
    while (parser.next_step(image) != PDFContentParser::Step::End) n += parser.operands().size() + 1;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
}

// Many small form XObjects drawn under a changed state, as maps and plans
// stamp symbols: each "Do" sets the whole interpreter state aside and puts
// it back.
std::string form_content(std::size_t target) {
  std::string s;
  int i = 0;
  while (s.size() < target) {
    // Width, colour, matrix, font and character spacing are all changed before Do, so the state
    // set aside differs from the initial one. The closing Q keeps the q nesting from growing over
    // the stream.
    s += "q 0.5 w 1 0 0 rg 1 0 0 1 " + std::to_string(i % 500) + " " + std::to_string((i * 7) % 700) +
         " cm BT /F1 9 Tf 2 Tc ET /Sym Do Q\n";
    ++i;
  }
  return s;
}

PDFDict form_resources() {
  PDFDict attrs;
  attrs.set("Subtype", PDFObject::name("Form"));
  attrs.set("BBox", PDFObject(PDFArray{PDFObject(0), PDFObject(0), PDFObject(10), PDFObject(10)}));
  const std::string body = "0 0 m 10 10 l S 0 0 5 5 re f";
  PDFDict xobjects;
  // The key must match the /Sym that form_content draws. The stream has no Filter, so the body is
  // its content as it stands.
  xobjects.set("Sym", PDFObject(PDFStream(std::move(attrs), Bytes(body.begin(), body.end()))));
  PDFDict resources;
  resources.set("XObject", PDFObject(std::move(xobjects)));
  return resources;
}

// Text and path runs pass no resources, so /F1 has no Font entry to resolve to. The default
// dictionary is a temporary that lives until the call returns.
void interpret(benchmark::State& state, const std::string& content, const PDFDict& resources = {}) {
  for (auto _ : state) {
    // Manager, device and interpreter are new in each iteration: nothing they hold carries over,
    // and their setup is part of the time. The interpreter comes last because it is built from the
    // other two.
    PDFResourceManager rsrcmgr;
    PDFNullDevice dev;
    PDFPageInterpreter<PDFNullDevice> interp(rsrcmgr, dev);
    interp.init_resources(resources, nullptr);
    interp.init_state(kMatrixIdentity);
    interp.execute(std::vector<SharedBytes>{SharedBytes::view(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                               content.size(), nullptr)});
    benchmark::DoNotOptimize(interp.ctm());
  }
  // Counts the page content only; the form body run by each Do is not included, so form figures do
  // not compare directly with the others.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
}

// Built on the first call, while the argument is evaluated and before the timed loop starts. Both
// text benchmarks then share the same bytes.
const std::string& text() {
  static const std::string s = text_content(4 << 20);
  return s;
}
const std::string& paths() {
  static const std::string s = path_content(4 << 20);
  return s;
}
const std::string& forms() {
  // At about 66 bytes per entry, 1 MiB holds roughly 16,000 form draws.
  static const std::string s = form_content(1 << 20);
  return s;
}

void BM_TokenizeText(benchmark::State& state) { tokenize(state, text()); }
void BM_TokenizePaths(benchmark::State& state) { tokenize(state, paths()); }
void BM_InterpretText(benchmark::State& state) { interpret(state, text()); }
void BM_InterpretPaths(benchmark::State& state) { interpret(state, paths()); }
void BM_InterpretForms(benchmark::State& state) { interpret(state, forms(), form_resources()); }

BENCHMARK(BM_TokenizeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizePaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretForms)->Unit(benchmark::kMillisecond);

}  // namespace
