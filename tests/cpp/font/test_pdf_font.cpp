// Fonts built from font dictionaries: decoding, text, widths, displacement,
// descent and names; W arrays; the mock font; loading through a resolver.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quarnel/font/font_loader.hpp"
#include "quarnel/font/pdf_font.hpp"

using namespace quarnel;

namespace {

PDFObject Name(const char* s) { return PDFObject::name(s); }
PDFObject Str(std::string_view s) { return PDFObject::string(s); }
using Cids = std::vector<std::uint32_t>;

PDFDict dict(std::initializer_list<std::pair<const std::string, PDFObject>> items) { return PDFDict(items); }

// Flattens a width map into one entry per CID, so that tests compare what is covered and not how
// it is split into ranges. Use it on small maps only, since the output grows with the number of
// CIDs.
std::map<std::uint32_t, double> expand(const WidthMap& m) {
  std::map<std::uint32_t, double> out;
  for (const auto& r : m.ranges()) {
    // The counter is 64 bits wide because a range may end at 0xFFFFFFFF. A 32-bit counter would
    // wrap to 0 there and the loop would not end.
    for (std::uint64_t c = r.first; c <= r.last; ++c) out[static_cast<std::uint32_t>(c)] = r.width;
  }
  return out;
}

PDFArray arr(std::initializer_list<PDFObject> items) { return PDFArray(items); }

// Takes ints so that tests can write plain literals. Each is cut to its low 8 bits.
Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

}  // namespace

TEST(GetWidths, BothFormsAndWhatTheySkip) {
  struct Case {
    const char* what;
    PDFArray w;
    // One entry for each CID that must have a width. The comparison is exact, so a CID not listed
    // must have none.
    std::map<std::uint32_t, double> expect;
  };
  // Numbers collect until they mean something. An array takes the last number before it as its
  // first CID, so 1 2 [500] gives CID 2. Three numbers make an inclusive range, so 10 12 700
  // covers 10, 11 and 12. Reals are truncated and clamped when used as CIDs: -5.0 becomes 0, 1.9
  // becomes 1 and 4294967296.0 becomes 0xFFFFFFFF, while the width 250.5 keeps its fraction.
  const Case cases[] = {
      {"array and range forms", arr({1, arr({500, 600}), 10, 12, 700}),
       {{1, 500}, {2, 600}, {10, 700}, {11, 700}, {12, 700}}},
      {"numbers before the start are dropped", arr({1, 2, arr({500})}), {{2, 500}}},
      {"non-numbers use up their CID", arr({1, arr({500, Name("x"), 700})}), {{1, 500}, {3, 700}}},
      {"reversed range gives nothing", arr({5, 3, 700}), {}},
      {"references are skipped", arr({1, PDFObject(PDFObjRef{4, 0}), arr({500})}), {{1, 500}}},
      {"array without start skipped", arr({arr({500}), 1, 2, 300}), {{1, 300}, {2, 300}}},
      {"later width replaces", arr({1, 3, 100, 2, arr({200})}), {{1, 100}, {2, 200}, {3, 100}}},
      {"leftover numbers ignored", arr({1, 2}), {}},
      {"reals and saturation", arr({-5.0, 1.9, 250.5, 4294967296.0, arr({7})}),
       {{0, 250.5}, {1, 250.5}, {0xFFFFFFFF, 7}}},
      {"start wraps", arr({4294967295.0, arr({1, 2})}), {{0xFFFFFFFF, 1}, {0, 2}}},
      {"other items leave the buffer", arr({1, Name("n"), 2, Str("s"), 9}), {{1, 9}, {2, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expand(get_widths(c.w)), c.expect);
  }
  // With a resolver, references are followed.
  const WidthMap m = get_widths(arr({1, PDFObject(PDFObjRef{4, 0}), arr({500})}),
                                [](const PDFObjRef& r) -> std::optional<PDFObject> {
                                  // The reference turns into the number 2, so the array reads 1 2
                                  // [500] and the width lands on CID 2. Without a resolver the
                                  // same array gives CID 1.
                                  if (r.objid == 4) return PDFObject(2);
                                  return std::nullopt;
                                });
  EXPECT_EQ(expand(m), (std::map<std::uint32_t, double>{{2, 500}}));
}

TEST(GetWidths, HostileRangeIsOneRange) {
  // The first three numbers give width 1 to every 32-bit CID, then 7 [3] replaces one of them.
  // That leaves 0 to 6, 7 alone and 8 to the end, hence three ranges.
  const WidthMap m = get_widths(arr({0, 4294967295.0, 1, 7, arr({3})}));
  // The count is 2^32, one more than 32 bits can hold, so cid_count needs a wider type.
  EXPECT_EQ(m.cid_count(), 4294967296u);
  EXPECT_EQ(m.ranges().size(), 3u);
  EXPECT_EQ(m.get(0), 1.0);
  EXPECT_EQ(m.get(7), 3.0);
  EXPECT_EQ(m.get(4294967295u), 1.0);
}

TEST(WidthMap, DenseAndRangedLookupsAgreeWithLiteralAssignment) {
  // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
  std::mt19937 gen(99);
  auto rng = [&] { return static_cast<std::uint32_t>(gen()); };
  for (int round = 0; round < 200; ++round) {
    WidthMap::Builder b;
    std::map<std::uint32_t, double> model;
    const std::uint32_t spread = round % 2 ? 100 : 200000;  // dense and ranged forms
    // Between 0 and 19 ranges are set, so the empty map is tried as well.
    for (int op = 0, n = static_cast<int>(rng() % 20); op < n; ++op) {
      // Both ends are inclusive, so a range covers len + 1 CIDs, from 1 to 50.
      const std::uint32_t a = rng() % spread, len = rng() % 50;
      // With only five widths, neighbouring ranges often share one. Width 0 is among them and must
      // stay distinct from no width at all.
      const double w = rng() % 5;
      b.set_range(a, a + len, w);
      // The model assigns CID by CID, so a later range replaces an earlier one wherever they
      // overlap. The builder must come to the same result.
      for (std::uint32_t c = a; c <= a + len; ++c) model[c] = w;
    }
    const WidthMap m = b.build();
    SCOPED_TRACE(round);
    EXPECT_EQ(m.cid_count(), model.size());
    for (int probe = 0; probe < 300; ++probe) {
      // The highest CID that can be set is spread - 1 + 49, and probes reach spread + 59, so
      // lookups past the end are tested too.
      const std::uint32_t c = rng() % (spread + 60);
      auto it = model.find(c);
      ASSERT_EQ(m.get(c), it == model.end() ? std::nullopt : std::optional<double>(it->second)) << c;
    }
  }
}

TEST(PDFCIDFont, CodeToCidMapFromEncoding) {
  const PDFDict identity = dict({{"Encoding", Name("Identity-H")}});
  // After the dictionary come the ToUnicode data, the TrueType program, the composite flag, the
  // fallback name and the shared code table. This flag decides whether Encoding is read as a CMap:
  // with it set, 00 41 01 02 becomes the two CIDs 0x41 and 0x102.
  const auto type0 =
      PDFCIDFont::new_with_ttf_and_cid2unicode(identity, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(type0.decode(bytes({0x00, 0x41, 0x01, 0x02})), (Cids{0x41, 0x102}));
  EXPECT_FALSE(type0.cid2unicode());
  const auto simple = PDFCIDFont::create(identity);
  // The same dictionary built as a simple font gives one CID per byte, and Identity-H doesn't pair
  // the bytes. Such a font also has a code table, which the composite one lacks.
  EXPECT_EQ(simple.decode(bytes({0x00, 0x41, 0x01, 0x02})), (Cids{0, 0x41, 1, 2}));
  EXPECT_TRUE(simple.cid2unicode());
  EXPECT_TRUE(simple.cmap().identity());

  // A two-byte CJK name: vertical, two bytes per CID, vertical defaults.
  PDFDict cjk = dict({{"Encoding", Name("UniJIS-UCS2-V")}});
  auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(cjk, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_TRUE(f.is_vertical());
  // 30 42 makes one CID. The lone last byte has no partner and is dropped.
  EXPECT_EQ(f.decode(bytes({0x30, 0x42, 0x30})), Cids{0x3042});
  // A vertical font advances downwards, hence the negative default.
  EXPECT_EQ(f.default_width(), -1000.0);
  EXPECT_EQ(f.char_disp(5), CharDisp(VerticalDisp{std::nullopt, 880.0}));
  EXPECT_EQ(f.cmap().cmap()->name(), "UniJIS-UCS2-V");
  // The first number of DW2 replaces the 880 in the displacement, and the second replaces the
  // default width of -1000.
  cjk.set("DW2", arr({900, -1100}));
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(cjk, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(f.default_width(), -1100.0);
  EXPECT_EQ(f.char_disp(5), CharDisp(VerticalDisp{std::nullopt, 900.0}));
  // Widths are scaled by 0.001, so -1100 gives -1.1, and the sign is kept.
  EXPECT_DOUBLE_EQ(f.char_width(5), -1.1);
  cjk.set("DW", PDFObject(500));  // a vertical font never reads DW
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(cjk, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(f.default_width(), -1100.0);

  // An Encoding stream is known by its CMapName only.
  PDFStream s;
  // The ending -V is enough to make the font vertical, although the name stands for no known CMap
  // and so decodes nothing.
  s.attrs.set("CMapName", Name("Foo-V"));
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", PDFObject(std::move(s))}}), std::nullopt,
                                               std::nullopt, true, std::nullopt, nullptr);
  EXPECT_TRUE(f.is_vertical());
  EXPECT_EQ(f.decode(bytes({1, 2, 3, 4})), Cids{});
  PDFStream s2;
  // CMapName is accepted as a string as well as a name. This CMap maps each byte to a CID of the
  // same value.
  s2.attrs.set("CMapName", Str("OneByteIdentityH"));
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", PDFObject(std::move(s2))}}), std::nullopt,
                                               std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(f.decode(bytes({1, 2})), (Cids{1, 2}));
  // No Encoding, a dictionary or a reference: an empty CMap, horizontal.
  for (const PDFObject& enc : {PDFObject(PDFDict{}), PDFObject(PDFObjRef{3, 0}), PDFObject(5)}) {
    f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", enc}}), std::nullopt, std::nullopt, true,
                                                 std::nullopt, nullptr);
    EXPECT_FALSE(f.is_vertical());
    EXPECT_EQ(f.decode(bytes({0x41})), Cids{});
    // A horizontal font reports a displacement with no horizontal part and 0.0 as the vertical
    // one.
    EXPECT_EQ(f.default_disp(), (VerticalDisp{std::nullopt, 0.0}));
  }
}

TEST(PDFCIDFont, WidthsAndDefaults) {
  // Widths with FirstChar when there is no W.
  auto f = PDFCIDFont::create(dict({{"FirstChar", PDFObject(32)}, {"Widths", arr({250, 0, 300.5})}}));
  // Widths starts at FirstChar, so 250 belongs to CID 32 and is scaled to 0.25.
  EXPECT_DOUBLE_EQ(f.char_width(32), 0.25);
  // A width of 0 is a real width and must not be replaced by the default.
  EXPECT_DOUBLE_EQ(f.char_width(33), 0.0);
  EXPECT_DOUBLE_EQ(f.char_width(34), 0.3005);
  // CID 35 is one past the three widths, so it takes the default of 1000, scaled to 1.0.
  EXPECT_DOUBLE_EQ(f.char_width(35), 1.0);
  EXPECT_EQ(f.char_disp(32), CharDisp(HorizontalDisp{0.25}));
  // An empty W still lets Widths apply; FirstChar absent means 0.
  f = PDFCIDFont::create(dict({{"W", arr({})}, {"Widths", arr({100, Name("x"), 300})}}));
  EXPECT_DOUBLE_EQ(f.char_width(0), 0.1);
  // The name at index 1 gives no width but still uses up its place, so 300 stays with CID 2.
  EXPECT_DOUBLE_EQ(f.char_width(1), 1.0);
  EXPECT_DOUBLE_EQ(f.char_width(2), 0.3);
  // W wins over Widths when it gives anything.
  f = PDFCIDFont::create(dict({{"W", arr({5, arr({700})})}, {"Widths", arr({100})}}));
  // Widths isn't merged in once W has given something: CID 0 gets the default, not 100.
  EXPECT_DOUBLE_EQ(f.char_width(0), 1.0);
  EXPECT_DOUBLE_EQ(f.char_width(5), 0.7);
  // FirstChar wraps modulo 2^32.
  f = PDFCIDFont::create(dict({{"FirstChar", PDFObject(-1)}, {"Widths", arr({100, 200})}}));
  // -1 becomes 0xFFFFFFFF, and the next CID wraps round to 0.
  EXPECT_DOUBLE_EQ(f.char_width(0xFFFFFFFF), 0.1);
  EXPECT_DOUBLE_EQ(f.char_width(0), 0.2);
  // Default width from DW for a font whose base font is not a standard font.
  EXPECT_DOUBLE_EQ(PDFCIDFont::create(dict({{"BaseFont", Name("Foo")}})).char_width(9), 1.0);
  EXPECT_DOUBLE_EQ(PDFCIDFont::create(dict({{"BaseFont", Name("Foo")}, {"DW", PDFObject(500)}})).char_width(9), 0.5);
  EXPECT_EQ(PDFCIDFont::create(dict({{"DW", PDFObject(250.0)}})).default_width(), 250.0);
  // A DW that isn't a number counts as absent, which leaves 1000.
  EXPECT_EQ(PDFCIDFont::create(dict({{"DW", Name("x")}})).default_width(), 1000.0);
  EXPECT_EQ(PDFCIDFont::create(dict({})).hscale(), 0.001);
}

TEST(PDFCIDFont, StandardFontMetricsFallback) {
  const auto f = PDFCIDFont::create(dict({{"BaseFont", Name("Helvetica")}}));
  // With no widths of its own, the font takes 667 from the Helvetica metrics, scaled by 0.001.
  EXPECT_DOUBLE_EQ(f.char_width(65), 0.667);
  // A code that the metrics lack falls through to the default width.
  EXPECT_DOUBLE_EQ(f.char_width(0xD800), 1.0);
  EXPECT_DOUBLE_EQ(f.char_width(0x20AC), 1.0) << "no Euro in the Latin tables";
  EXPECT_DOUBLE_EQ(f.get_descent(), -0.207);
  // The font's own widths win; uncovered CIDs fall back to the metrics.
  const auto g = PDFCIDFont::create(
      dict({{"BaseFont", Name("Times-Roman")}, {"FirstChar", PDFObject(65)}, {"Widths", arr({999})}}));
  EXPECT_DOUBLE_EQ(g.char_width(65), 0.999);
  // CID 66 lies outside the one-entry Widths array, so its width comes from the Times-Roman
  // metrics.
  EXPECT_DOUBLE_EQ(g.char_width(66), 0.667);
  // A subset prefix defeats the lookup.
  EXPECT_DOUBLE_EQ(PDFCIDFont::create(dict({{"BaseFont", Name("ABCDEF+Helvetica")}})).char_width(65), 1.0);
}

TEST(PDFCIDFont, Descent) {
  struct Case {
    const char* what;
    PDFDict spec;
    double descent;
  };
  // The descriptor is asked first, then the standard metrics, and -0.25 is the last resort. A
  // positive Descent is turned negative, so 200 and -200 both give -0.2. Symbol shows that a known
  // descent of 0 is kept and isn't taken for a missing one.
  const Case cases[] = {
      {"negative descriptor descent", dict({{"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(-200)}}))}}), -0.2},
      {"positive descriptor descent", dict({{"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(200)}}))}}), -0.2},
      {"descriptor wins over metrics",
       dict({{"BaseFont", Name("Courier")}, {"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(-100.0)}}))}}),
       -0.1},
      {"metrics without descriptor descent",
       dict({{"BaseFont", Name("Courier")}, {"FontDescriptor", PDFObject(dict({}))}}), -0.194},
      {"Symbol has zero descent", dict({{"BaseFont", Name("Symbol")}}), 0.0},
      {"nothing known", dict({{"BaseFont", Name("Foo")}}), -0.25},
      {"descriptor by reference counts as absent", dict({{"FontDescriptor", PDFObject(PDFObjRef{1, 0})}}), -0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(PDFCIDFont::create(c.spec).get_descent(), c.descent);
  }
}

TEST(PDFCIDFont, TextOfCids) {
  auto f = PDFCIDFont::create(dict({{"Encoding", Name("WinAnsiEncoding")}}));
  EXPECT_EQ(f.to_unichr(65), "A");
  EXPECT_EQ(f.to_unichr(0x80), "\xE2\x82\xAC");
  // CID 300 is outside the range of single-byte codes, so the table has nothing for it.
  EXPECT_EQ(f.to_unichr(300), std::nullopt);
  // 0x81 has no character in this encoding, and the result is no text, not an empty string.
  EXPECT_EQ(f.to_unichr(0x81), std::nullopt);

  const std::string_view tu = "beginbfchar\n<41> <0078>\nendbfchar\n";
  f = PDFCIDFont::create(dict({{"Encoding", Name("WinAnsiEncoding")}}), as_bytes(tu));
  EXPECT_EQ(f.to_unichr(65), "x") << "ToUnicode wins over the code table";
  // Precedence is settled for each CID: 66 isn't in the ToUnicode data, so the code table still
  // answers.
  EXPECT_EQ(f.to_unichr(66), "B");

  // A simple font without Encoding has the StandardEncoding table.
  EXPECT_EQ(PDFCIDFont::create(dict({})).to_unichr(0x27), "\xE2\x80\x99");
  // Differences over a base encoding.
  PDFDict enc = dict({{"BaseEncoding", Name("WinAnsiEncoding")}, {"Differences", arr({65, Name("Euro"), Name("B")})}});
  f = PDFCIDFont::create(dict({{"Encoding", PDFObject(enc)}}));
  // The 65 in Differences sets the first code and each name then takes the next one, so Euro goes
  // to 65 and B to 66.
  EXPECT_EQ(f.to_unichr(65), "\xE2\x82\xAC");
  EXPECT_EQ(f.to_unichr(66), "B");
  // Codes that Differences doesn't touch keep the base encoding, here the right single quote at
  // 0x92.
  EXPECT_EQ(f.to_unichr(0x92), "\xE2\x80\x99");
  // A shared override replaces the font's own table.
  auto table = std::make_shared<CodeTable>();
  table->set(65, "override");
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", Name("WinAnsiEncoding")}}), std::nullopt,
                                               std::nullopt, false, std::nullopt, table);
  EXPECT_EQ(f.to_unichr(65), "override");
  // The override isn't merged with WinAnsiEncoding, so a code it leaves out has no text.
  EXPECT_EQ(f.to_unichr(66), std::nullopt);
  // The pointers must be equal: the font shares the given table and doesn't copy it.
  EXPECT_EQ(f.cid2unicode().get(), table.get());

  // Identity ToUnicode by name.
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"ToUnicode", Name("Identity-H")}}), std::nullopt, std::nullopt,
                                               true, std::nullopt, nullptr);
  EXPECT_EQ(f.to_unichr(0x4E00), "\xE4\xB8\x80");
  // A surrogate isn't a character and has no UTF-8 form, so even the identity map gives nothing
  // for it.
  EXPECT_EQ(f.to_unichr(0xD800), std::nullopt);
}

TEST(PDFCIDFont, UnicodeMapSources) {
  const PDFDict japan1 = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", Str("Adobe")}, {"Ordering", Str("Japan1")}}))}});
  // Empty ToUnicode data is ignored; the JIS map applies.
  const std::string_view empty_cmap = "/CIDInit /ProcSet findresource begin\nendcmap\n";
  auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(japan1, as_bytes(empty_cmap), std::nullopt, true, std::nullopt,
                                                    nullptr);
  EXPECT_EQ(f.to_unichr(0x2422), "\xE3\x81\x82");
  // Registry as a name gives no coding: no JIS map.
  const PDFDict named = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", Name("Adobe")}, {"Ordering", Str("Japan1")}}))}});
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(named, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(f.to_unichr(0x2422), std::nullopt);
  // Registry and Ordering are trimmed.
  const PDFDict padded = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", Str(" Adobe ")}, {"Ordering", Str("Japan1\n")}}))}});
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(padded, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  EXPECT_EQ(f.to_unichr(0x2422), "\xE3\x81\x82");
  // Adobe-Identity with a TrueType program that fails to read: no map at all.
  const PDFDict identity = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", Str("Adobe")}, {"Ordering", Str("Identity")}}))}});
  // Eleven zero bytes are no readable TrueType program.
  const Bytes junk(11, 0);
  f = PDFCIDFont::new_with_ttf_and_cid2unicode(identity, std::nullopt, ByteView(junk), true, std::nullopt, nullptr);
  // The failure leaves no map. It doesn't fall back to treating CIDs as code points, which would
  // have given "A" for 0x41.
  EXPECT_FALSE(f.unicode_map());
  EXPECT_EQ(f.to_unichr(0x41), std::nullopt);
}

TEST(PDFCIDFont, FontName) {
  const PDFObject desc = PDFObject(dict({{"FontName", Name("ABCDEF+Foo")}}));
  struct Case {
    const char* what;
    PDFDict spec;
    std::optional<std::string> fallback;
    std::optional<std::string> name;
  };
  // The descriptor's FontName comes first, then BaseFont, then the caller's fallback. A name that
  // isn't valid UTF-8 counts as missing, so the search goes on to the fallback "F2".
  const Case cases[] = {
      {"descriptor name first", dict({{"BaseFont", Name("Foo")}, {"FontDescriptor", desc}}), "F1", "ABCDEF+Foo"},
      {"base font next", dict({{"BaseFont", Name("Foo")}}), "F1", "Foo"},
      {"fallback last", dict({}), "F1", "F1"},
      {"nothing at all", dict({}), std::nullopt, std::nullopt},
      {"base font as UTF-8 string", dict({{"BaseFont", Str("Caf\xC3\xA9")}}), std::nullopt, "Caf\xC3\xA9"},
      {"invalid UTF-8 base font is absent", dict({{"BaseFont", Str("\xFF\xFE")}}), "F2", "F2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f =
        PDFCIDFont::new_with_ttf_and_cid2unicode(c.spec, std::nullopt, std::nullopt, false, c.fallback, nullptr);
    const auto got = f.fontname();
    // The explicit conversion gives both sides the same optional string type, so a missing name
    // and a present one compare directly.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.name);
  }
}

TEST(MockPdfFont, WidthsAndText) {
  // CID 66 is listed without a width and 67 isn't listed. Both must take the default of 250.
  const MockPdfFont f(PDFDict{}, {{65, 600.0}, {66, std::nullopt}}, 250.0);
  EXPECT_DOUBLE_EQ(f.char_width(65), 0.6);
  EXPECT_DOUBLE_EQ(f.char_width(66), 0.25);
  EXPECT_DOUBLE_EQ(f.char_width(67), 0.25);
  // The mock's text for a CID is its decimal number, whatever character the CID might stand for.
  EXPECT_EQ(f.to_unichr(66), "66");
  EXPECT_EQ(f.to_unichr(4294967295u), "4294967295");
  // The entry without a width isn't stored, so only CID 65 counts.
  EXPECT_EQ(f.widths().cid_count(), 1u);
}

namespace {

// A tiny object store standing in for a document.
struct Store {
  // Objects are looked up by number alone; the generation in a reference is ignored.
  std::map<std::uint32_t, PDFObject> objects;
  // Counts the calls made to encoding_table, so that a test can see how often the loader asks for
  // a table.
  int encoding_builds = 0;
  // The callbacks hold a pointer to this store, so it must outlive the resolver. Passing false
  // leaves decode_stream unset, which tests the loader's path for a caller without a decoder.
  FontResolver resolver(bool decode = true) {
    FontResolver r;
    r.resolve = [this](const PDFObjRef& ref) -> Result<PDFObject> {
      auto it = objects.find(ref.objid);
      // An unknown number is reported as an error, not as a null object, so the loader's handling
      // of failed lookups gets tested.
      if (it == objects.end()) return fail(PdfError::object_not_found(ref.objid));
      return it->second;
    };
    if (decode) {
      r.decode_stream = [](const PDFStream& s) -> Result<Bytes> {
        // A stream with a Broken entry stands for one whose decoding fails. Any other stream
        // yields its raw bytes unchanged.
        if (s.get("Broken")) return fail(PdfError::decode("broken"));
        Bytes b = s.get_rawdata().empty() ? Bytes{} : Bytes(s.get_rawdata().begin(), s.get_rawdata().end());
        return b;
      };
    }
    r.encoding_table = [this](std::uint32_t, const PDFObject& enc) -> SharedCodeTable {
      ++encoding_builds;
      // The table is built afresh on each call and nothing is cached here, so the counter shows
      // each request.
      auto t = build_font_encoding(enc);
      // A null result tells the loader that the object gave no encoding.
      return t ? std::make_shared<const CodeTable>(std::move(*t)) : nullptr;
    };
    return r;
  }
};

PDFObject stream(std::string_view data, PDFDict attrs = {}) { return PDFObject(PDFStream(std::move(attrs), Bytes(data.begin(), data.end()))); }

}  // namespace

TEST(LoadFont, Type0WithDescendantAndReferences) {
  Store st;
  // The descendant has its own ToUnicode, mapping 1 to "b", so the test can tell which of the two
  // dictionaries the text came from.
  st.objects[10] = PDFObject(dict({{"Subtype", Name("CIDFontType2")},
                                   {"W", PDFObject(PDFObjRef{11, 0})},
                                   {"FontDescriptor", PDFObject(PDFObjRef{12, 0})},
                                   {"ToUnicode", stream("beginbfchar\n<0001> <0062>\nendbfchar\n")}}));
  st.objects[11] = PDFObject(arr({1, arr({500})}));
  st.objects[12] = PDFObject(dict({{"FontName", Name("XYZABC+Sans")}, {"Descent", PDFObject(-300)}}));
  st.objects[13] = stream("beginbfchar\n<0001> <0061>\nendbfchar\n");
  const PDFDict type0 = dict({{"Subtype", Name("Type0")},
                              {"BaseFont", Name("Sans")},
                              {"Encoding", Name("Identity-H")},
                              {"DescendantFonts", arr({PDFObject(PDFObjRef{10, 0})})},
                              {"ToUnicode", PDFObject(PDFObjRef{13, 0})}});
  // The font takes Encoding and ToUnicode from the Type0 dictionary, and W and FontDescriptor from
  // the descendant. Both of the latter are references that must be resolved first.
  const PDFCIDFont f = load_font(type0, "F1", st.resolver());
  EXPECT_EQ(f.decode(bytes({0, 1})), Cids{1});
  EXPECT_EQ(f.to_unichr(1), "a") << "the Type0 dictionary's ToUnicode wins";
  EXPECT_DOUBLE_EQ(f.char_width(1), 0.5);
  // The descendant's descriptor name goes before both the BaseFont "Sans" and the fallback "F1".
  EXPECT_EQ(f.fontname(), "XYZABC+Sans");
  EXPECT_DOUBLE_EQ(f.get_descent(), -0.3);
  EXPECT_FALSE(f.cid2unicode());

  // Without a resolver, nothing referenced is found; the font still builds.
  const PDFCIDFont bare = load_font(type0, "F1", FontResolver{});
  // Encoding is a direct name in the Type0 dictionary, so decoding still works when no reference
  // can be followed.
  EXPECT_EQ(bare.decode(bytes({0, 1})), Cids{1});
  // Both ToUnicode entries are out of reach: one is a reference and the other sits in the
  // descendant.
  EXPECT_EQ(bare.to_unichr(1), std::nullopt);
  EXPECT_EQ(bare.fontname(), "Sans") << "built from the Type0 dictionary itself";
}

TEST(LoadFont, SimpleFontEncodingCacheAndStreams) {
  Store st;
  // Differences without a BaseEncoding, reached through a reference, so the table must come from
  // the encoding_table callback.
  st.objects[20] = PDFObject(dict({{"Differences", arr({65, Name("bullet")})}}));
  const PDFDict spec = dict({{"Subtype", Name("Type1")},
                             {"Encoding", PDFObject(PDFObjRef{20, 0})},
                             {"Widths", PDFObject(PDFObjRef{21, 0})},
                             {"FirstChar", PDFObject(65)}});
  st.objects[21] = PDFObject(arr({600}));
  const PDFCIDFont f = load_font(spec, "F9", st.resolver());
  EXPECT_EQ(f.to_unichr(65), "\xE2\x80\xA2");
  EXPECT_DOUBLE_EQ(f.char_width(65), 0.6);
  EXPECT_EQ(f.fontname(), "F9");
  // One load must ask for the encoding table exactly once.
  EXPECT_EQ(st.encoding_builds, 1);

  // A missing reference stays a reference and counts as absent.
  const PDFDict missing = dict({{"Encoding", PDFObject(PDFObjRef{99, 0})}, {"Widths", PDFObject(PDFObjRef{98, 0})}});
  // Both lookups fail with an error, and loading must still return a font.
  const PDFCIDFont g = load_font(missing, "F2", st.resolver());
  EXPECT_EQ(g.to_unichr(0x27), "\xE2\x80\x99") << "StandardEncoding";

  // A ToUnicode stream whose decoding fails: the font builds without it.
  PDFDict broken_attrs;
  broken_attrs.set("Broken", PDFObject(true));
  const PDFDict with_broken = dict({{"ToUnicode", stream("beginbfchar\n<41> <0078>\nendbfchar\n", broken_attrs)}});
  // Decoding fails, so the mapping of 0x41 to "x" is lost and the default code table gives "A".
  EXPECT_EQ(load_font(with_broken, "F3", st.resolver()).to_unichr(65), "A");
  // Without a decoder, a direct stream gives the bytes it holds.
  EXPECT_EQ(load_font(with_broken, "F3", st.resolver(false)).to_unichr(65), "x");
  // Type0 without a usable descendant: built from itself, still Type0.
  const PDFDict lone = dict({{"Subtype", Name("Type0")}, {"Encoding", Name("Identity-H")}, {"DescendantFonts", arr({5})}});
  // The only descendant is the number 5, which is no dictionary.
  const PDFCIDFont h = load_font(lone, "F4", st.resolver());
  // No code table and two bytes per CID are the two signs that the font was still built as a
  // composite one.
  EXPECT_FALSE(h.cid2unicode());
  EXPECT_EQ(h.decode(bytes({0, 0x41})), Cids{0x41});
}
