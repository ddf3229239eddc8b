// Per-glyph cost of fonts (decode + to_unichr + char_width) on the identity
// path and on a ranged CMap, and the cost of hostile font data: a W range
// over every CID, a ToUnicode cidrange over 2^32 codes, a TrueType cmap whose
// records name 32767 full segments 65535 times; glyph-name lookups and the
// built-in encodings of small embedded font programs; an embedded code-to-CID
// CMap of 16,384 ranges decoding 100,000 codes, and the reading of a
// ToUnicode stream of a few thousand entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarnel/font/cmap_reader.hpp"
#include "quarnel/font/font_program.hpp"
#include "quarnel/font/glyph_list.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/font/tounicode.hpp"
#include "quarnel/font/truetype.hpp"
#include "support/files.hpp"
#include "support/font_builders.hpp"

using namespace quarnel;

namespace {

PDFArray widths_array(int n) {
  PDFArray inner;
  for (int i = 0; i < n; ++i) inner.emplace_back(500 + i % 300);
  return PDFArray{PDFObject(0), PDFObject(std::move(inner))};
}

// The stated count before each block stays 1 whatever the number of lines:
// the reader does not check it.
std::string tounicode_bfchar(int n) {
  std::vector<testing::BfChar> pairs;
  for (int i = 0; i < n; ++i) pairs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(0x4E00 + i)});
  return testing::bfchar_block(pairs, 1);
}

std::string tounicode_bfrange(int n) {
  std::vector<testing::BfRange> ranges;
  for (int i = 0; i < n; ++i) {
    const auto low = static_cast<std::uint32_t>(i * 16);
    ranges.push_back({low, low + 15, 0x4E00 + low});
  }
  return testing::bfrange_block(ranges, 1);
}

Bytes shown_string(std::size_t glyphs, std::uint32_t modulo) {
  Bytes b;
  for (std::size_t i = 0; i < glyphs; ++i) {
    const std::uint32_t cid = static_cast<std::uint32_t>((i * 7919) % modulo);
    b.push_back(static_cast<std::uint8_t>(cid >> 8));
    b.push_back(static_cast<std::uint8_t>(cid));
  }
  return b;
}

void run_glyphs(benchmark::State& state, const PDFCIDFont& font, const Bytes& text) {
  std::vector<std::uint32_t> cids;
  cids.reserve(text.size());
  std::size_t total = 0;
  for (auto _ : state) {
    cids.clear();
    font.decode_into(text, cids);
    double width = 0;
    std::size_t chars = 0;
    for (std::uint32_t cid : cids) {
      if (auto t = font.to_unichr(cid)) chars += t->size();
      width += font.char_width(cid);
    }
    benchmark::DoNotOptimize(width);
    benchmark::DoNotOptimize(chars);
    total += cids.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void BM_IdentityPathIdentityUnicode(benchmark::State& state) {
  PDFDict spec;
  spec.set("Encoding", PDFObject::name("Identity-H"));
  spec.set("ToUnicode", PDFObject::name("Identity-H"));
  spec.set("W", widths_array(2000));
  const auto font = PDFCIDFont::new_with_ttf_and_cid2unicode(spec, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  run_glyphs(state, font, shown_string(4096, 2000));
}
BENCHMARK(BM_IdentityPathIdentityUnicode);

void BM_IdentityPathToUnicodeBfchar(benchmark::State& state) {
  PDFDict spec;
  spec.set("Encoding", PDFObject::name("Identity-H"));
  spec.set("W", widths_array(2000));
  const std::string tu = tounicode_bfchar(2000);
  const auto font =
      PDFCIDFont::new_with_ttf_and_cid2unicode(spec, as_bytes(tu), std::nullopt, true, std::nullopt, nullptr);
  run_glyphs(state, font, shown_string(4096, 2000));
}
BENCHMARK(BM_IdentityPathToUnicodeBfchar);

void BM_RangedCMapBfrange(benchmark::State& state) {
  PDFDict spec;
  spec.set("Encoding", PDFObject::name("UniJIS-UCS2-H"));
  spec.set("W", PDFArray{PDFObject(0), PDFObject(65535), PDFObject(1000)});
  const std::string tu = tounicode_bfrange(1000);
  const auto font =
      PDFCIDFont::new_with_ttf_and_cid2unicode(spec, as_bytes(tu), std::nullopt, true, std::nullopt, nullptr);
  run_glyphs(state, font, shown_string(4096, 16000));
}
BENCHMARK(BM_RangedCMapBfrange);

void BM_SimpleFontWinAnsi(benchmark::State& state) {
  PDFDict spec;
  spec.set("Encoding", PDFObject::name("WinAnsiEncoding"));
  spec.set("BaseFont", PDFObject::name("Helvetica"));
  const auto font = PDFCIDFont::create(spec);
  Bytes text;
  for (int i = 0; i < 4096; ++i) text.push_back(static_cast<std::uint8_t>(32 + i % 95));
  run_glyphs(state, font, text);
}
BENCHMARK(BM_SimpleFontWinAnsi);

void BM_BuildSimpleFont(benchmark::State& state) {
  PDFDict spec;
  PDFDict enc;
  enc.set("Differences", PDFArray{PDFObject(27), PDFObject::name("ff"), PDFObject::name("fi")});
  spec.set("Encoding", PDFObject(enc));
  spec.set("FirstChar", PDFObject(32));
  PDFArray w;
  for (int i = 0; i < 224; ++i) w.emplace_back(500);
  spec.set("Widths", PDFObject(w));
  for (auto _ : state) benchmark::DoNotOptimize(PDFCIDFont::create(spec));
}
BENCHMARK(BM_BuildSimpleFont);

void BM_HostileWidthRange(benchmark::State& state) {
  PDFDict spec;
  spec.set("W", PDFArray{PDFObject(0), PDFObject(std::int64_t{4294967295}), PDFObject(1)});
  for (auto _ : state) {
    const auto font = PDFCIDFont::create(spec);
    benchmark::DoNotOptimize(font.char_width(123456789));
  }
}
BENCHMARK(BM_HostileWidthRange)->Unit(benchmark::kMicrosecond);

void BM_HostileToUnicodeCidRange(benchmark::State& state) {
  const std::string tu = "begincidrange\n<00000000> <FFFFFFFF> 0\n<00000000> <FFFFFFFF> 4294967000\nendcidrange\n";
  for (auto _ : state) {
    const UnicodeMap m = parse_tounicode_cmap(as_bytes(tu));
    benchmark::DoNotOptimize(m.get_unichr(0x41));
  }
}
BENCHMARK(BM_HostileToUnicodeCidRange)->Unit(benchmark::kMicrosecond);

// An embedded Encoding CMap of 16,384 two-byte ranges of two codes each,
// every other pair of codes left out (about 330 KB of text), and 100,000
// codes of which about half fall in no range: each code asks the ranges of
// its length which one covers it. Argument 0 reads the stream and decodes
// the codes, as a page showing them costs; 1 reads the stream only; 2
// decodes the codes through the map read once.
std::string many_ranges_stream(std::uint32_t ranges) {
  std::string stream = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n";
  char line[64];
  for (std::uint32_t i = 0; i < ranges; ++i) {
    if (i % 100 == 0) stream += "100 begincidrange\n";
    std::snprintf(line, sizeof line, "<%04x> <%04x> %u\n", i * 4, i * 4 + 1, i * 2 + 1);
    stream += line;
    if (i % 100 == 99 || i + 1 == ranges) stream += "endcidrange\n";
  }
  return stream + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

void BM_EmbeddedCMapManyRanges(benchmark::State& state) {
  constexpr std::uint32_t kRanges = 16384;
  const std::string stream = many_ranges_stream(kRanges);
  Bytes shown;
  for (std::uint32_t i = 0; i < 100000; ++i) {
    const std::uint32_t code = (i * 7919u) % (kRanges * 4);
    shown.push_back(static_cast<std::uint8_t>(code >> 8));
    shown.push_back(static_cast<std::uint8_t>(code));
  }
  const bool read = state.range(0) != 2;
  const bool decode = state.range(0) != 1;
  CMap once;
  read_cmap_stream(as_bytes(stream), once);
  std::vector<std::uint32_t> cids;
  for (auto _ : state) {
    CMap map;
    if (read) read_cmap_stream(as_bytes(stream), map);
    cids.clear();
    if (decode) (read ? map : once).decode_into(shown, cids);
    benchmark::DoNotOptimize(cids.data());
  }
  state.counters["cids"] = static_cast<double>(cids.size());
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_EmbeddedCMapManyRanges)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reading a ToUnicode stream as producers write them: a header with
// strings and a dictionary, comments, then 2,000 bfchar entries and 500
// bfranges in blocks of 100.
void BM_ParseToUnicode(benchmark::State& state) {
  std::string tu =
      "%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: ProcSet (CIDInit)\n"
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  char line[64];
  for (int i = 0; i < 2000; ++i) {
    if (i % 100 == 0) tu += "100 beginbfchar\n";
    std::snprintf(line, sizeof line, "<%04X> <%04X>\n", i, 0x4E00 + i);
    tu += line;
    if (i % 100 == 99) tu += "endbfchar\n";
  }
  for (int i = 0; i < 500; ++i) {
    if (i % 100 == 0) tu += "100 beginbfrange\n";
    std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", 0x1000 + i * 16, 0x1000 + i * 16 + 15, 0x3000 + i);
    tu += line;
    if (i % 100 == 99) tu += "endbfrange\n";
  }
  tu += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  for (auto _ : state) {
    const UnicodeMap m = parse_tounicode_cmap(as_bytes(tu));
    benchmark::DoNotOptimize(m.get_unichr(0x41));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tu.size()));
}
BENCHMARK(BM_ParseToUnicode)->Unit(benchmark::kMicrosecond);

// About 1 MB of text that makes the tokenizer look ahead, read as a
// ToUnicode stream and as an embedded CMap stream: every pass must stay
// linear in the length. 0: hex strings left open on every line; 1: hex
// strings of digits and line breaks that end in a bad byte; 2: strings
// nested and never closed; 3: begin keywords in comments; 4: begin keywords
// in strings; 5: one open block whose entries are all cut short.
std::string hostile_cmap_text(std::int64_t kind) {
  std::string out;
  while (out.size() < (std::size_t{1} << 20)) {
    switch (kind) {
      case 0: out += "<0 <0 <00\n"; break;
      case 1: out += "<00\n00\n00 0\n"; break;
      case 2: out += "(("; break;
      case 3: out += "% beginbfchar begincidrange usecmap\n"; break;
      case 4: out += "(beginbfchar beginbfrange endbfrange) "; break;
      default: out += out.empty() ? "beginbfrange\n" : "<01> [<02> <03> <04> <0005> ( <06>\n"; break;
    }
  }
  if (kind == 1) out += "z>";
  return out;
}

void BM_HostileCMapTokens(benchmark::State& state) {
  const std::string text = hostile_cmap_text(state.range(0));
  for (auto _ : state) {
    const UnicodeMap m = parse_tounicode_cmap(as_bytes(text));
    CMap cmap;
    read_cmap_stream(as_bytes(text), cmap);
    benchmark::DoNotOptimize(m.is_empty());
    benchmark::DoNotOptimize(cmap.range_entries().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HostileCMapTokens)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_HostileTrueTypeCmap(benchmark::State& state) {
  // 65535 records naming one format 4 table of 32767 segments 0..0xFFFE; the
  // table length is left 0, which the reader does not use.
  const Bytes cmap = testing::repeated_subtable_cmap(65535, 32767);
  Bytes font = testing::sfnt_directory(1, {{"cmap", 28, 0}});
  font.insert(font.end(), cmap.begin(), cmap.end());
  for (auto _ : state) {
    auto m = create_unicode_map_from_ttf(font);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_HostileTrueTypeCmap)->Unit(benchmark::kMillisecond);

// Glyph-name lookups as a Differences array or a font program makes them:
// mostly listed names, some of them with suffixes the caller cut off, and a
// share of names the list does not have.
void BM_GlyphNameLookup(benchmark::State& state) {
  std::vector<std::string> names;
  std::size_t i = 0;
  for (const auto& [name, cp] : glyphname2unicode()) {
    if (i++ % 17 == 0) names.emplace_back(name);
  }
  for (const char* other : {"g123", "cid42", "uni00410042", "Acute.sc", "AE_f", "space2"}) names.emplace_back(other);
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& n : names) found += glyph_to_char(n) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_GlyphNameLookup);

// One small program after another on one thread, as the fonts of a
// document are read: the cost is FreeType's parse of the program plus what
// each read sets up around it.
void BM_ProgramBuiltinEncoding(benchmark::State& state, const char* file) {
  const Bytes program = quarnel::testing::read_file(quarnel::testing::fixture_path("fonts") / file);
  for (auto _ : state) benchmark::DoNotOptimize(program_builtin_encoding(program));
}
BENCHMARK_CAPTURE(BM_ProgramBuiltinEncoding, Type1, "custom.pfa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProgramBuiltinEncoding, Compact, "custom.cff")->Unit(benchmark::kMicrosecond);

}  // namespace
