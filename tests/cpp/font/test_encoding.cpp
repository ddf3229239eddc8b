// Simple-font encodings, glyph names and the built-in tables they rest on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarnel/font/encoding.hpp"

#include "font_test_support.hpp"

using namespace quarnel;

namespace {

using quarnel::testing::u8;

// Copies the entry out, so an unmapped code compares as std::nullopt. The cast keeps only the low
// eight bits, so callers must pass 0..255; 256 would read code 0.
std::optional<std::string> at(const CodeTable& t, int code) {
  const std::string* s = t.get(static_cast<std::uint8_t>(code));
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// C sets the current code of a Differences list and N gives the glyph name for it; together they
// let a case read like the PDF array.
DiffEntry C(int c) { return DiffCode{static_cast<std::uint8_t>(c)}; }
DiffEntry N(const char* n) { return DiffName{n}; }

}  // namespace

TEST(LatinEncoding, TableHasTheRowsAndColumnCounts) {
  const auto rows = latin_encoding();
  ASSERT_EQ(rows.size(), 230u);
  EXPECT_EQ(rows.front().name, "A");
  EXPECT_EQ(rows.back().name, "zero");
  std::size_t counts[4] = {};
  std::set<int> seen[4];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Strictly less, so a repeated name fails as well as a misplaced one.
    if (i > 0) {
      EXPECT_LT(rows[i - 1].name, rows[i].name) << "sorted by name bytes";
    }
    for (int c = 0; c < 4; ++c) {
      // An empty cell means the glyph has no code in that encoding.
      if (!rows[i].codes[c]) continue;
      ++counts[c];
      EXPECT_TRUE(seen[c].insert(*rows[i].codes[c]).second) << "duplicate code in column " << c;
    }
  }
  // The columns are Standard, MacRoman, WinAnsi and PDFDoc, in that order; the same four counts
  // come back as table sizes in the BaseEncodings test.
  EXPECT_EQ(counts[0], 149u);
  EXPECT_EQ(counts[1], 208u);
  EXPECT_EQ(counts[2], 217u);
  EXPECT_EQ(counts[3], 229u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(seen[c].count(0177), 0u);

  // The unmapped codes of 040..0377 the table is known for.
  const std::set<int> mac_gaps = {0255, 0260, 0262, 0263, 0266, 0267, 0270, 0271,
                                  0272, 0275, 0303, 0305, 0306, 0327, 0360};
  const std::set<int> win_gaps = {0201, 0215, 0217, 0220, 0235, 0255};
  const std::set<int> pdf_gaps = {0237, 0255};
  // These 224 codes less 0177 leave 223. Taking off the 15 gaps gives MacRoman's 208, and taking
  // off 6 gives WinAnsi's 217.
  for (int code = 040; code <= 0377; ++code) {
    if (code == 0177) continue;
    SCOPED_TRACE(code);
    // Comparing the two conditions checks both directions: a listed gap must be unmapped, and a
    // code outside the list must be mapped.
    EXPECT_EQ(seen[1].count(code) == 0, mac_gaps.count(code) == 1);
    EXPECT_EQ(seen[2].count(code) == 0, win_gaps.count(code) == 1);
    EXPECT_EQ(seen[3].count(code) == 0, pdf_gaps.count(code) == 1);
  }
  for (int code = 0; code < 040; ++code) {
    EXPECT_EQ(seen[0].count(code) + seen[1].count(code) + seen[2].count(code), 0u);
    // PDFDocEncoding alone uses 030..037. Those eight codes plus the 221 mapped from 040 up make
    // its 229.
    EXPECT_EQ(seen[3].count(code), code >= 030 ? 1u : 0u);
  }
  // Every glyph name of the table converts.
  for (const auto& row : rows) EXPECT_TRUE(name2unicode(row.name).has_value()) << row.name;
}

TEST(LatinEncoding, SpaceDuplicatesLiveInTheNbspaceRow) {
  for (const auto& row : latin_encoding()) {
    if (row.name == "space") {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(row.codes[c], std::optional<std::uint8_t>(040));
    } else if (row.name == "nbspace") {
      // A code listed here decodes to U+00A0 and not to a plain space, so the space row can keep
      // the single code 040.
      EXPECT_FALSE(row.codes[0]);
      EXPECT_EQ(row.codes[1], std::optional<std::uint8_t>(0312));
      EXPECT_EQ(row.codes[2], std::optional<std::uint8_t>(0240));
      EXPECT_FALSE(row.codes[3]);
    } else if (row.name == "hyphen") {
      // One code per column: WinAnsi 0255 is not a second hyphen but stays a gap, which
      // BaseEncodings sees as 0xAD being unmapped.
      for (int c = 0; c < 4; ++c) EXPECT_EQ(row.codes[c], std::optional<std::uint8_t>(055));
    }
  }
}

TEST(EncodingDB, BaseEncodings) {
  const CodeTable win = EncodingDB::get_encoding("WinAnsiEncoding");
  EXPECT_EQ(at(win, 0x80), u8(0x20AC));
  EXPECT_EQ(at(win, 0x92), u8(0x2019));
  EXPECT_EQ(at(win, 0xA0), u8(0xA0));
  EXPECT_EQ(at(win, 0x81), std::nullopt);
  EXPECT_EQ(at(win, 0xAD), std::nullopt);
  EXPECT_EQ(win.size(), 217u);

  const CodeTable std_enc = EncodingDB::get_encoding("StandardEncoding");
  // StandardEncoding has curly quotes at the ASCII quote positions, so these two codes tell it
  // apart from an ASCII-like table.
  EXPECT_EQ(at(std_enc, 0x27), u8(0x2019));
  EXPECT_EQ(at(std_enc, 0x60), u8(0x2018));
  EXPECT_EQ(at(std_enc, 0), std::nullopt);
  EXPECT_EQ(std_enc.size(), 149u);

  const CodeTable pdf = EncodingDB::get_encoding("PDFDocEncoding");
  EXPECT_EQ(at(pdf, 0x18), u8(0x02D8));
  // The same byte is a no-break space in WinAnsi, so mixed-up columns would show here.
  EXPECT_EQ(at(pdf, 0xA0), u8(0x20AC));
  EXPECT_EQ(pdf.size(), 229u);

  const CodeTable mac = EncodingDB::get_encoding("MacRomanEncoding");
  EXPECT_EQ(at(mac, 0312), u8(0xA0));
  EXPECT_EQ(mac.size(), 208u);

  // An unknown name falls back to StandardEncoding. Matching is case-sensitive, and the empty name
  // counts as unknown.
  EXPECT_EQ(EncodingDB::get_encoding("Foo"), std_enc);
  EXPECT_EQ(EncodingDB::get_encoding("winansiencoding"), std_enc);
  EXPECT_EQ(EncodingDB::get_encoding(""), std_enc);
}

TEST(EncodingDB, Differences) {
  struct Case {
    const char* what;
    std::vector<DiffEntry> diff;
    std::vector<std::pair<int, std::optional<std::string>>> expect;
  };
  // A name applies to the current code and moves it on by one: 65, B, C sets 65 and 66 and leaves
  // 67 at its base text. An unknown name moves it too; otherwise B in that case would land on 65.
  // Past 255 nothing wraps round to 0.
  const Case cases[] = {
      {"names advance from the code", {C(65), N("B"), N("C")}, {{65, "B"}, {66, "C"}, {67, "C"}}},
      {"a leading name is ignored", {N("A"), C(32), N("bullet")}, {{32, u8(0x2022)}, {65, "A"}}},
      {"names after code 255 are ignored", {C(255), N("A"), N("B")}, {{255, "A"}, {0, std::nullopt}}},
      {"a code restarts after 255", {C(255), N("A"), N("B"), C(1), N("C")}, {{255, "A"}, {0, std::nullopt}, {1, "C"}}},
      {"unknown name keeps the base entry", {C(65), N("nosuchglyph"), N("B")}, {{65, "A"}, {66, "B"}}},
      {"uni and u forms", {C(1), N("uni0041"), N("u1F600"), N("f_f_i")}, {{1, "A"}, {2, u8(0x1F600)}, {3, "ffi"}}},
      {"a later code overrides", {C(65), N("B"), C(65), N("C")}, {{65, "C"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CodeTable t = EncodingDB::get_encoding("StandardEncoding", c.diff);
    for (const auto& [code, text] : c.expect) EXPECT_EQ(at(t, code), text) << code;
  }
  const std::vector<DiffEntry> none;
  EXPECT_EQ(EncodingDB::get_encoding("WinAnsiEncoding", none), EncodingDB::get_encoding("WinAnsiEncoding"));
}

TEST(EncodingDB, ParseDifferencesAndBuildFromObjects) {
  PDFArray arr = {PDFObject(300), PDFObject::name("a"), PDFObject(-1), PDFObject(65), PDFObject::name("B"),
                  PDFObject(2.0), PDFObject::string("x"), PDFObject(PDFObjRef{3, 0}), PDFObject::name("C")};
  // Codes outside 0..255 and entries that are neither integers nor names are dropped without
  // ending the run, so C still follows B and lands on 66.
  const auto diff = parse_differences(arr);
  const std::vector<DiffEntry> expect = {N("a"), C(65), N("B"), N("C")};
  EXPECT_EQ(diff, expect);

  // The 300 is dropped, so the name after it has no code to apply to.
  PDFDict d;
  d.set("Differences", PDFArray{PDFObject(300), PDFObject::name("a")});
  auto t = build_font_encoding(PDFObject(d));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, EncodingDB::get_encoding("StandardEncoding"));

  PDFDict win;
  win.set("BaseEncoding", PDFObject::name("WinAnsiEncoding"));
  win.set("Differences", PDFArray{PDFObject(65), PDFObject::name("Euro")});
  t = build_font_encoding(PDFObject(win));
  ASSERT_TRUE(t);
  EXPECT_EQ(at(*t, 65), u8(0x20AC));
  // Differences replace single codes only: Euro at 65 leaves the base entry at 0x80 in place, and
  // two codes share one text.
  EXPECT_EQ(at(*t, 0x80), u8(0x20AC));

  // A BaseEncoding given by reference counts as another type.
  PDFDict refbase;
  refbase.set("BaseEncoding", PDFObjRef{7, 0});
  EXPECT_EQ(*build_font_encoding(PDFObject(refbase)), EncodingDB::get_encoding("StandardEncoding"));

  EXPECT_EQ(*build_font_encoding(PDFObject::name("MacRomanEncoding")), EncodingDB::get_encoding("MacRomanEncoding"));
  // An object that is neither a name nor a dictionary gives no table at all, whereas a dictionary
  // with an unusable BaseEncoding still gives the standard one.
  EXPECT_FALSE(build_font_encoding(PDFObject(5)));
  EXPECT_FALSE(build_font_encoding(PDFObject(PDFObjRef{1, 0})));
}

TEST(Name2Unicode, ConvertsEveryForm) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The uni form takes groups of four hex digits, so uni00410042 splits into 0041 and 0042; the u
  // form takes one number of four to six. Either prefix may be upper case. Uacute and union start
  // like these forms but must still be found as listed names.
  const Case cases[] = {
      {"uni0041", "A"},
      {"uni00410042", "AB"},
      {"UNI00e9", u8(0xE9)},
      {"u1F600", u8(0x1F600)},
      {"U0041", "A"},
      {"u10FFFF", u8(0x10FFFF)},
      {"f_f_i", "ffi"},
      {"uni0041_B", "AB"},
      {"A.swash", "A"},
      {"Uacute", u8(0xDA)},
      {"union", u8(0x222A)},
      {"uniE000", u8(0xE000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = name2unicode(c.name);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.text);
  }
}

TEST(Name2Unicode, ReportsWhyANameHasNoText) {
  struct Case {
    const char* name;
    PdfErrorKind kind;
    std::string payload;  // the name for UnknownGlyph, hex code point for InvalidUnicode
  };
  // The payload is the component that failed, after the suffix is cut and the name split at
  // underscores: A_nosuch_B reports nosuch, and .notdef leaves an empty string. A surrogate is an
  // unknown glyph in the uni form but an invalid code point in the u form.
  const Case cases[] = {
      {".notdef", PdfErrorKind::UnknownGlyph, ""},
      {"notdef", PdfErrorKind::UnknownGlyph, "notdef"},
      {"notdef.alt", PdfErrorKind::UnknownGlyph, "notdef"},
      {"", PdfErrorKind::UnknownGlyph, ""},
      {"a_", PdfErrorKind::UnknownGlyph, ""},
      {"a__b", PdfErrorKind::UnknownGlyph, ""},
      {"uniD800", PdfErrorKind::UnknownGlyph, "uniD800"},
      {"uni0041D800", PdfErrorKind::UnknownGlyph, "uni0041D800"},
      {"uD800", PdfErrorKind::InvalidUnicode, "d800"},
      {"u110000", PdfErrorKind::InvalidUnicode, "110000"},
      {"uni004", PdfErrorKind::UnknownGlyph, "uni004"},
      {"uni12345", PdfErrorKind::UnknownGlyph, "uni12345"},
      {"a1", PdfErrorKind::UnknownGlyph, "a1"},
      {"uniXYZW", PdfErrorKind::UnknownGlyph, "uniXYZW"},
      {"u00G1", PdfErrorKind::UnknownGlyph, "u00G1"},
      {"dalethatafpatah", PdfErrorKind::UnknownGlyph, "dalethatafpatah"},
      {"A_nosuch_B", PdfErrorKind::UnknownGlyph, "nosuch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = name2unicode(c.name);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().kind(), c.kind);
    // The two kinds carry their detail differently: the glyph name is read from text(), the code
    // point only from the message, in lower-case hex without padding.
    if (c.kind == PdfErrorKind::UnknownGlyph) {
      EXPECT_EQ(r.error().text(), c.payload);
    } else {
      EXPECT_EQ(r.error().message(), "invalid unicode codepoint: 0x" + c.payload);
    }
  }
}
