// Document-structure benchmarks: opening and listing the pages of a
// 2000-page file with object streams, the object-cache hit path with one and
// eight threads, and the recovery scan's throughput.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "../tests/cpp/support/pdf_builder.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

const SharedBytes& objstm_file() {
  static const SharedBytes bytes = [] {
    PdfBuilder b;
    b.add_text_pages(2000, true);
    std::string pdf = b.build(BuildOptions::stream(true, 100));
    return SharedBytes::copy(as_bytes(pdf));
  }();
  return bytes;
}

void BM_OpenAndListPages2000(benchmark::State& state) {
  const SharedBytes& file = objstm_file();
  for (auto _ : state) {
    auto doc = PDFDocument::new_from_bytes_with_cache_and_fallback(file, "", 1024, true);
    if (!doc) state.SkipWithError("open failed");
    std::size_t n = (*doc)->page_index().len();
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize((*doc)->get_page_cached(i));
    benchmark::DoNotOptimize(n);
  }
  state.counters["pages"] = 2000;
}
BENCHMARK(BM_OpenAndListPages2000)->Unit(benchmark::kMillisecond);

std::shared_ptr<PDFDocument> g_cached_doc;

void BM_ObjectCacheHit(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_cached_doc = *PDFDocument::new_from_bytes_with_cache_and_fallback(objstm_file(), "", 1024, true);
    for (std::uint32_t id = 1; id <= 512; ++id) (void)g_cached_doc->getobj_shared(id);
  }
  std::uint32_t id = 1 + static_cast<std::uint32_t>(state.thread_index()) * 37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_cached_doc->getobj_shared(id));
    id = id % 512 + 1;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_cached_doc.reset();
}
BENCHMARK(BM_ObjectCacheHit)->Threads(1)->Threads(8)->UseRealTime();

const SharedBytes& scan_file() {
  static const SharedBytes bytes = [] {
    // About 16 MiB: many small objects and some binary stream data.
    PdfBuilder b;
    b.add_text_pages(2000, true);
    std::string blob;
    for (unsigned i = 0; i < 4096; ++i) blob += static_cast<char>((i * 2654435761u) >> 24);
    for (int i = 0; i < 3000; ++i) b.add_stream("/Subtype /Image", blob, false);
    for (int i = 0; i < 20000; ++i) b.add("<< /Type /Annot /Rect [0 0 10 10] /N " + std::to_string(i) + " >>");
    std::string pdf = with_startxref(b.build(), "1");
    return SharedBytes::copy(as_bytes(pdf));
  }();
  return bytes;
}

void BM_RecoveryScan(benchmark::State& state) {
  const SharedBytes& file = scan_file();
  auto doc = *PDFDocument::new_from_bytes_with_cache_and_fallback(file, "", 1024, true);
  for (auto _ : state) {
    auto x = doc->load_xref_fallback();
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_RecoveryScan)->Unit(benchmark::kMillisecond);

}  // namespace
