// Document-structure benchmarks: opening and listing the pages of a
// 2000-page file with object streams, the object-cache hit path with one and
// eight threads, the recovery scan's throughput (on a file of many small
// objects and on one made mostly of binary image data), reading the streams
// of a scanned file (each ends at "endstream"), and opening and extracting a
// damaged file of the shared corpus when that folder is present; a classic
// file whose table entries are intact or all shifted (the cost of taking the
// objects from the scan instead), and the page-box repair's throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/document/repair.hpp"
#include "quarnel/document/xref_syntax.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "quarnel/limits.hpp"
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

// 2000 pages with a classic table; argument 1 shifts every entry by 13 bytes.
const std::string& classic_file(bool shifted) {
  static const std::string intact = [] {
    PdfBuilder b;
    b.add_text_pages(2000, true);
    return b.build();
  }();
  static const std::string moved = shift_entries(intact, 13);
  return shifted ? moved : intact;
}

void BM_OpenAndListPagesMisplacedEntries(benchmark::State& state) {
  const SharedBytes file = SharedBytes::copy(as_bytes(classic_file(state.range(0) != 0)));
  for (auto _ : state) {
    auto doc = PDFDocument::new_from_bytes_with_cache_and_fallback(file, "", 1024, true);
    if (!doc) state.SkipWithError("open failed");
    std::size_t n = (*doc)->page_index().len();
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize((*doc)->get_page_cached(i));
    state.counters["scans"] = static_cast<double>((*doc)->recovery_scans());
  }
}
BENCHMARK(BM_OpenAndListPagesMisplacedEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RepairBytes(benchmark::State& state) {
  // Every page's media box stored reversed.
  static const std::string file = [] {
    PdfBuilder b;
    for (int i = 0; i < 2000; ++i) b.add_page("[612 792 0 0]", 0, "/CropBox [600 780 10 20]");
    return b.build();
  }();
  for (auto _ : state) benchmark::DoNotOptimize(document::repair_bytes(as_bytes(file)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_RepairBytes)->Unit(benchmark::kMillisecond);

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

// One recovery scan of `file` per iteration: the one pass over the bytes for
// its keywords (which a document keeps) and the header scan over them.
void run_recovery_scan(benchmark::State& state, const SharedBytes& file) {
  for (auto _ : state) {
    const document::FileKeywords keywords = document::scan_file_keywords(file, limits::kMaxKeywordIndexEntries);
    document::ObjectHeaderScanner scanner(keywords.obj);
    std::size_t headers = 0;
    while (scanner.next()) ++headers;
    benchmark::DoNotOptimize(headers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

void BM_RecoveryScan(benchmark::State& state) { run_recovery_scan(state, scan_file()); }
BENCHMARK(BM_RecoveryScan)->Unit(benchmark::kMillisecond);

// Measured on the shared 8-core development machine (medians of 7 runs, three
// rounds alternating with a build of the plain substring searches), before
// and after the block-wise keyword search and the index of "endstream"
// positions:
//   BM_RecoveryScan              1.5-1.7 GB/s -> 2.6-3.2 GB/s (per-object work dominates)
//   BM_RecoveryScanBinary        2.5-2.8 GB/s -> 16.7-17.3 GB/s
//   BM_ScannedStreamReads        2.6-2.7 ms -> 0.25-0.26 ms
//   BM_OpenDamagedCorpusFile     3.0-3.8 ms -> 1.0 ms
//   BM_ExtractDamagedCorpusFile  16-21 ms -> 12-16 ms CPU; under callgrind
//                                180 M -> 142 M instructions per call
// and later, with the one pass for "obj", "endstream" and the object-stream
// pre-check together (32-byte registers where the processor has them):
//   BM_OpenDamagedCorpusFile     1.02 ms -> 0.70 ms CPU (pinned to one core)
//   extract_text_from_path on that file, callgrind: 95.9 M -> 91.6 M
// (BM_RecoveryScan* now also find "endstream" and the pre-check's names.)
const SharedBytes& binary_file() {
  static const SharedBytes bytes = [] {
    // About 16 MiB, almost all of it 256 images of 64 KiB of noise (as
    // compressed image data looks), plus a few text pages.
    PdfBuilder b;
    b.add_text_pages(20, true);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::string blob(std::size_t{64} << 10, '\0');
    for (int i = 0; i < 256; ++i) {
      for (char& c : blob) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 56);
      }
      b.add_stream("/Subtype /Image /Width 256 /Height 256", blob, false);
    }
    std::string pdf = with_startxref(b.build(), "1");
    return SharedBytes::copy(as_bytes(pdf));
  }();
  return bytes;
}

void BM_RecoveryScanBinary(benchmark::State& state) { run_recovery_scan(state, binary_file()); }
BENCHMARK(BM_RecoveryScanBinary)->Unit(benchmark::kMillisecond);

// The search for the last "trailer" where there is none: the first half of
// the binary file (its trailer is at the end), read from its end to its start.
void BM_LastTrailerAbsent(benchmark::State& state) {
  const SharedBytes& file = binary_file();
  const ByteView half = ByteView(file).first(file.size() / 2);
  for (auto _ : state) benchmark::DoNotOptimize(document::find_last_trailer(half));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(half.size()));
}
BENCHMARK(BM_LastTrailerAbsent)->Unit(benchmark::kMillisecond);

// Reads every object of the scanned binary file at its offset, as a scanned
// document does: each image's data ends at the first "endstream" after it.
void BM_ScannedStreamReads(benchmark::State& state) {
  const SharedBytes& file = binary_file();
  auto doc = *PDFDocument::new_from_bytes_with_cache_and_fallback(file, "", 1024, true);
  std::vector<std::size_t> offsets;
  for (const auto& [objid, e] : doc->xrefs().back().offsets) offsets.push_back(e.offset);
  for (auto _ : state) {
    for (std::size_t off : offsets) benchmark::DoNotOptimize(doc->parse_object_at(off, true));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(offsets.size()));
}
BENCHMARK(BM_ScannedStreamReads)->Unit(benchmark::kMillisecond);

// A damaged file of the shared corpus (its cross-reference table is unusable,
// so it opens through the recovery scan); skipped when the folder is absent.
std::string damaged_corpus_file() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("QUARNEL_SHARED_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = std::filesystem::path(QUARNEL_SOURCE_DIR) / ".." / "shared";
  }
  std::filesystem::path file = dir / "corpus" / "unreadablemetadata.pdf";
  return std::filesystem::is_regular_file(file) ? file.string() : std::string();
}

// Opens the damaged corpus file per iteration and, with `extract`, takes its text.
void run_damaged_corpus_file(benchmark::State& state, bool extract) {
  const std::string path = damaged_corpus_file();
  if (path.empty()) {
    state.SkipWithError("shared corpus absent");
    return;
  }
  for (auto _ : state) {
    auto doc = PDFDocument::from_path(path);
    if (!doc) {
      state.SkipWithError("open failed");
      break;
    }
    if (extract) {
      auto text = engine::extract_text_with_document(**doc, engine::ExtractOptions{});
      benchmark::DoNotOptimize(text);
    }
    benchmark::DoNotOptimize(doc);
  }
}

void BM_OpenDamagedCorpusFile(benchmark::State& state) { run_damaged_corpus_file(state, false); }
BENCHMARK(BM_OpenDamagedCorpusFile)->Unit(benchmark::kMillisecond);

void BM_ExtractDamagedCorpusFile(benchmark::State& state) { run_damaged_corpus_file(state, true); }
BENCHMARK(BM_ExtractDamagedCorpusFile)->Unit(benchmark::kMillisecond);

}  // namespace
