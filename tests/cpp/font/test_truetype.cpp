// The TrueType cmap reader: hand-built tables for the edge cases, fontTools
// as the oracle for real and randomly generated fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quarnel/font/font_loader.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/font/truetype.hpp"

#include "font_test_support.hpp"
#include "support/files.hpp"
#include "support/font_builders.hpp"

using namespace quarnel;

namespace {

using quarnel::testing::cmap_format0;
using quarnel::testing::cmap_format4;
using quarnel::testing::cmap_table;
using quarnel::testing::CmapRecord;
using quarnel::testing::CmapSegment;
using quarnel::testing::font_with_cmap;
using quarnel::testing::put16;
using quarnel::testing::read_file;
using quarnel::testing::repeated_subtable_cmap;
using quarnel::testing::sfnt_directory;
using quarnel::testing::u8;

std::optional<std::string> text(const std::expected<UnicodeMap, TrueTypeFontError>& r, std::uint32_t gid) {
  return r ? r->get_unichr(gid) : std::nullopt;
}

}  // namespace

TEST(TrueTypeCmap, ErrorsOfShortAndEmptyData) {
  EXPECT_EQ(create_unicode_map_from_ttf(Bytes(11, 0)).error(), TrueTypeFontError::io_error());
  EXPECT_EQ(TrueTypeFontError::io_error().message(), "failed to fill whole buffer");
  Bytes no_tables(12, 0);
  EXPECT_EQ(create_unicode_map_from_ttf(no_tables).error(), TrueTypeFontError::cmap_not_found());

  // The directory claims 10 tables but holds 3 whole entries; the third is cmap.
  const std::uint32_t cmap_at = 12 + 3 * 16;
  Bytes font = sfnt_directory(10, {{"head", 0, 0}, {"glyf", 0, 0}, {"cmap", cmap_at, 0}});
  const Bytes cmap = cmap_table({{3, 1, cmap_format4({{0x41, 0x41, 0, {}}}), 0}});
  font.insert(font.end(), cmap.begin(), cmap.end());
  const auto r = create_unicode_map_from_ttf(font);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_unichr(0x41), "A");

  // Short reads inside the cmap table.
  Bytes cut = font;
  cut.resize(cmap_at + 2);
  EXPECT_EQ(create_unicode_map_from_ttf(cut).error(), TrueTypeFontError::io_error()) << "cmap header cut";
  cut = font;
  cut.resize(cmap_at + 8);
  EXPECT_EQ(create_unicode_map_from_ttf(cut).error(), TrueTypeFontError::io_error()) << "record cut";
}

TEST(TrueTypeCmap, SubtableChoiceAndPrecedence) {
  const Bytes a36 = cmap_format4({{0x41, 0x41, 36 - 0x41, {}}});
  const Bytes a99 = cmap_format4({{0x41, 0x41, 99 - 0x41, {}}});
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{3, 0, a36, 0}})).error(), TrueTypeFontError::cmap_not_found());
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{1, 0, a36, 0}})).error(), TrueTypeFontError::cmap_not_found());
  EXPECT_EQ(text(create_unicode_map_from_ttf(font_with_cmap({{1, 0, a36, 0}, {3, 1, a99, 0}})), 99), "A");
  EXPECT_EQ(text(create_unicode_map_from_ttf(font_with_cmap({{3, 10, a36, 0}})), 36), "A");
  EXPECT_EQ(text(create_unicode_map_from_ttf(font_with_cmap({{0, 5, a36, 0}})), 36), "A");

  // The same code in two usable subtables: the record listed later wins.
  auto r = create_unicode_map_from_ttf(font_with_cmap({{0, 3, a36, 0}, {3, 1, a99, 0}}));
  EXPECT_EQ(text(r, 99), "A");
  EXPECT_EQ(text(r, 36), std::nullopt);
  r = create_unicode_map_from_ttf(font_with_cmap({{3, 1, a99, 0}, {0, 3, a36, 0}}));
  EXPECT_EQ(text(r, 36), "A");
  EXPECT_EQ(text(r, 99), std::nullopt);
}

TEST(TrueTypeCmap, Format4Segments) {
  struct Case {
    const char* what;
    std::vector<CmapSegment> segs;
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> expect;  // gid -> text
  };
  const Case cases[] = {
      {"delta segment", {{0x41, 0x43, -29, {}}}, {{36, "A"}, {37, "B"}, {38, "C"}}},
      {"array zero stays glyph zero", {{0x41, 0x42, 5, {0, 7}}}, {{0, "A"}, {12, "B"}, {5, std::nullopt}}},
      {"final segment maps 0xFFFF to glyph 0", {{0xFFFF, 0xFFFF, 1, {}}}, {{0, u8(0xFFFF)}}},
      {"surrogate codes contribute nothing", {{0xD800, 0xDFFF, 0, {}}, {0x20, 0x20, 0, {}}}, {{0xD800, std::nullopt}, {0x20, " "}}},
      {"reversed segment is empty", {{0x43, 0x41, 0, {}}, {0x20, 0x20, 0, {}}}, {{0x41, std::nullopt}, {0x20, " "}}},
      {"later segment wins a code", {{0x41, 0x41, 1, {}}, {0x41, 0x41, 2, {}}}, {{0x43, "A"}, {0x42, std::nullopt}}},
      {"lowest code names a shared glyph", {{0x41, 0x42, 0, {9, 9}}}, {{9, "A"}}},
      {"no-break space never displaces space", {{0x20, 0x20, 0, {5}}, {0xA0, 0xA0, 0, {5}}}, {{5, " "}}},
      {"delta wraps", {{0x10, 0x10, -0x11, {}}}, {{0xFFFF, u8(0x10)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = create_unicode_map_from_ttf(font_with_cmap({{3, 1, cmap_format4(c.segs), 0}}));
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& [gid, want] : c.expect) EXPECT_EQ(r->get_unichr(gid), want) << gid;
  }
  // A glyph array that runs past the data fails the call.
  Bytes bad = cmap_format4({{0x41, 0x42, 0, {1, 2}}});
  bad.resize(bad.size() - 1);
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{3, 1, bad, 0}})).error(), TrueTypeFontError::io_error());
  // So does one in a later subtable, dropping what earlier ones gave.
  const Bytes good_then_bad = font_with_cmap({{3, 1, cmap_format4({{0x41, 0x41, 0, {}}}), 0}, {0, 3, bad, 0}});
  EXPECT_EQ(create_unicode_map_from_ttf(good_then_bad).error(), TrueTypeFontError::io_error());
  // No segments at all maps nothing.
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{3, 1, cmap_format4({}), 0}})).error(),
            TrueTypeFontError::cmap_not_found());
  // Segments covering only surrogate codes succeed with an empty map: the
  // inversion skips codes that are not scalar values.
  const auto only_surrogates =
      create_unicode_map_from_ttf(font_with_cmap({{3, 1, cmap_format4({{0xD800, 0xDFFF, 0, {}}}), 0}}));
  ASSERT_TRUE(only_surrogates);
  EXPECT_TRUE(only_surrogates->is_empty());
}

TEST(TrueTypeCmap, Format0And2AndOtherFormats) {
  std::vector<std::uint8_t> glyphs(256, 0);
  glyphs[0x41] = 7;
  auto r = create_unicode_map_from_ttf(font_with_cmap({{3, 1, cmap_format0(glyphs), 0}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_unichr(7), "A");
  EXPECT_EQ(r->get_unichr(0), std::string("\0", 1)) << "all codes with byte 0 compete for glyph 0; the lowest wins";

  // Format 2, all keys 0, one subheader: first code 0x20, three entries.
  Bytes f2;
  put16(f2, 2);
  put16(f2, 0);
  put16(f2, 0);
  for (int i = 0; i < 256; ++i) put16(f2, 0);
  put16(f2, 0x20);
  put16(f2, 3);
  put16(f2, 0);
  put16(f2, 2);  // idRangeOffset: the glyph array right after this field
  put16(f2, 10);
  put16(f2, 0);
  put16(f2, 12);
  r = create_unicode_map_from_ttf(font_with_cmap({{3, 1, f2, 0}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_unichr(10), " ");
  EXPECT_EQ(r->get_unichr(0), "!");
  EXPECT_EQ(r->get_unichr(12), "\"");

  // Format 6 is skipped after its header: nothing mapped.
  Bytes f6;
  put16(f6, 6);
  put16(f6, 10);
  put16(f6, 0);
  put16(f6, 0x41);
  put16(f6, 1);
  put16(f6, 5);
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{3, 1, f6, 0}})).error(), TrueTypeFontError::cmap_not_found());
  // A subtable offset beyond the data is a short read, whatever its format.
  EXPECT_EQ(create_unicode_map_from_ttf(font_with_cmap({{3, 1, {}, 100000}})).error(), TrueTypeFontError::io_error());
  // An offset beyond the data in a skipped record is never followed.
  auto ok = create_unicode_map_from_ttf(font_with_cmap({{1, 0, {}, 100000}, {3, 1, cmap_format0(glyphs), 0}}));
  EXPECT_TRUE(ok);
}

TEST(TrueTypeCmap, HostileTablesAreBounded) {
  // 65535 records naming one subtable of 32767 full-range segments: about
  // 10^14 steps if walked literally.
  const Bytes cmap = repeated_subtable_cmap(65535, 32767);
  Bytes font = sfnt_directory(1, {{"cmap", 28, static_cast<std::uint32_t>(cmap.size())}});
  font.insert(font.end(), cmap.begin(), cmap.end());
  const auto r = create_unicode_map_from_ttf(font);
  ASSERT_TRUE(r);
  // The last segment (delta 32766) decides every code.
  EXPECT_EQ(r->get_unichr((0x41 + 32766) & 0xFFFF), "A");

  // Records at many different offsets into one long run of 4-byte patterns
  // each read as a format 4 subtable with a huge segment array: the work
  // limit turns this into "no usable subtable".
  const std::uint32_t records = 20000;
  const std::uint32_t pattern_at = 4 + 8 * records;
  std::vector<CmapRecord> at_offsets;
  for (std::uint32_t i = 0; i < records; ++i) at_offsets.push_back({3, 1, {}, pattern_at + 8 * i});
  Bytes cmap2 = cmap_table(at_offsets);
  // Every 8 bytes: format 4, length, language, segCountX2 = 0xFFFE.
  for (std::uint32_t i = 0; i < records + 40000; ++i) {
    put16(cmap2, 4);
    put16(cmap2, 0);
    put16(cmap2, 0);
    put16(cmap2, 0xFFFE);
  }
  Bytes font2(font.begin(), font.begin() + 28);
  font2[27] = 0;
  font2.insert(font2.end(), cmap2.begin(), cmap2.end());
  const auto r2 = create_unicode_map_from_ttf(font2);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), TrueTypeFontError::cmap_not_found());
}

namespace {

bool fonttools_available() {
  return std::system("python3 -c 'import fontTools' > /dev/null 2>&1") == 0;
}

// Runs the oracle script and reads its "gid codepoint" lines.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> run_oracle(const std::string& args) {
  const auto out = std::filesystem::temp_directory_path() /
                   ("quarnel_cmap_oracle_" + std::to_string(::getpid()) + ".txt");
  const std::string cmd = "python3 '" QUARNEL_SOURCE_DIR "/tests/cpp/font/cmap_oracle.py' " + args + " > '" +
                          out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
  std::uint32_t gid, cp;
  while (in >> gid >> cp) rows.emplace_back(gid, cp);
  std::filesystem::remove(out);
  return rows;
}

void expect_matches_oracle(const Bytes& font, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows) {
  const auto r = create_unicode_map_from_ttf(font);
  if (rows.empty()) {
    if (r) {
      for (std::uint32_t gid = 1; gid < 65536; ++gid) ASSERT_FALSE(r->get_unichr(gid)) << gid;
    }
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  std::size_t with_text = 0;
  for (std::uint32_t gid = 1; gid < 65536; ++gid) with_text += r->get_unichr(gid).has_value();
  EXPECT_EQ(with_text, rows.size());
  for (const auto& [gid, cp] : rows) ASSERT_EQ(r->get_unichr(gid), u8(cp)) << "glyph " << gid;
}

}  // namespace

TEST(TrueTypeCmap, AgreesWithFontToolsOnSystemFonts) {
  ASSERT_TRUE(fonttools_available()) << "python3 with fontTools not available (scripts/setup.sh installs it)";
  const char* fonts[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
  };
  int checked = 0;
  for (const char* path : fonts) {
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(path);
    const auto rows = run_oracle(std::string("real '") + path + "'");
    ASSERT_TRUE(rows);
    expect_matches_oracle(read_file(path), *rows);
    ++checked;
  }
  // The three DejaVu fonts come with fonts-dejavu-core (scripts/setup.sh).
  EXPECT_GE(checked, 3) << "DejaVu fonts missing (apt-get install fonts-dejavu-core)";
}

TEST(TrueTypeCmap, AgreesWithFontToolsOnGeneratedFonts) {
  ASSERT_TRUE(fonttools_available()) << "python3 with fontTools not available (scripts/setup.sh installs it)";
  const auto font_path = std::filesystem::temp_directory_path() /
                         ("quarnel_cmap_oracle_" + std::to_string(::getpid()) + ".ttf");
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const auto rows = run_oracle("synthetic '" + font_path.string() + "' " + std::to_string(seed));
    ASSERT_TRUE(rows);
    expect_matches_oracle(read_file(font_path), *rows);
  }
  std::filesystem::remove(font_path);
}

// load_font reads the embedded TrueType program only when the Unicode map
// needs it: for an Identity font without a usable ToUnicode.
TEST(TrueTypeCmap, LoadFontDecodesTheProgramOnlyWhenNeeded) {
  const Bytes ttf = font_with_cmap({{3, 1, cmap_format4({{0x41, 0x43, -29, {}}}), 0}});  // A..C -> glyphs 36..38
  const auto name = [](const char* n) { return PDFObject::name(n); };
  PDFDict system_info;
  system_info.set("Registry", PDFObject::string("Adobe"));
  system_info.set("Ordering", PDFObject::string("Identity"));
  PDFDict descriptor;
  descriptor.set("FontFile2", PDFObject(PDFStream(PDFDict{}, ttf)));
  PDFDict cid_font;
  cid_font.set("Subtype", name("CIDFontType2"));
  cid_font.set("CIDSystemInfo", PDFObject(std::move(system_info)));
  cid_font.set("FontDescriptor", PDFObject(std::move(descriptor)));
  int decoded = 0;
  FontResolver resolver;
  resolver.decode_stream = [&decoded](const PDFStream& s) -> Result<Bytes> {
    ++decoded;
    return Bytes(s.get_rawdata().begin(), s.get_rawdata().end());
  };
  for (const bool with_tounicode : {false, true}) {
    SCOPED_TRACE(with_tounicode);
    decoded = 0;
    PDFDict type0;
    type0.set("Subtype", name("Type0"));
    type0.set("Encoding", name("Identity-H"));
    type0.set("DescendantFonts", PDFObject(PDFArray{PDFObject(cid_font)}));
    if (with_tounicode) {
      const std::string cmap = "beginbfchar\n<0025> <0061>\nendbfchar\n";
      type0.set("ToUnicode", PDFObject(PDFStream(PDFDict{}, Bytes(cmap.begin(), cmap.end()))));
    }
    const PDFCIDFont f = load_font(type0, "F1", resolver);
    EXPECT_EQ(f.to_unichr(37), with_tounicode ? "a" : "B");
    EXPECT_EQ(decoded, 1) << "the ToUnicode stream or the font program, never both";
  }
}
