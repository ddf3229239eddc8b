// Embedded code-to-CID CMap streams: the reader's blocks and their edge
// cases, the font built from a Type0 Encoding stream, hostile streams that
// must stay within the limits, and a whole document whose text only comes
// out through its embedded CMap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "quarnel/font/cmap_reader.hpp"
#include "quarnel/font/font_loader.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/limits.hpp"
#include "support/pdf_builder.hpp"

using namespace quarnel;

namespace {

using Cids = std::vector<std::uint32_t>;

Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

CMap read(const std::string& text) {
  CMap m;
  read_cmap_stream(as_bytes(text), m);
  return m;
}

// The text with its line breaks turned into blanks.
std::string on_one_line(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  return text;
}

// The one-byte map of the brief: codes 00 to 5C, each its own CID.
const std::string kOneByte =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CMapName /Custom-OneByte def\n"
    "1 begincodespacerange\n<00> <5c>\nendcodespacerange\n"
    "1 begincidrange\n<00> <5c> 0\nendcidrange\n"
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

struct ReadCase {
  const char* name;
  std::string stream;
  Bytes shown;
  Cids cids;
  // The row is about where a line ends (a comment runs to it), so the same
  // text on one line means something else.
  bool line_bound = false;
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      {"one-byte range onto CID 0", kOneByte, bytes({0x00, 0x41, 0x5C, 0x5D}), Cids{0x00, 0x41, 0x5C}},
      {"range with a CID offset",
       "1 begincidrange\n<0100> <01ff> 1000\nendcidrange\n", bytes({0x01, 0x02, 0x02, 0x00}), Cids{1002}},
      {"explicit code wins over a range",
       "1 begincidrange\n<0000> <ffff> 0\nendcidrange\n1 begincidchar\n<0041> 7\nendcidchar\n",
       bytes({0x00, 0x41, 0x00, 0x42}), Cids{7, 0x42}},
      {"mixed code lengths, longest first",
       "2 begincodespacerange\n<00> <7f>\n<8000> <ffff>\nendcodespacerange\n"
       "2 begincidrange\n<00> <7f> 0\n<8000> <ffff> 200\nendcidrange\n",
       bytes({0x41, 0x80, 0x01, 0x42}), Cids{0x41, 201, 0x42}},
      {"codes outside every code space length are left out",
       "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n"
       "1 begincidchar\n<41> 5\nendcidchar\n1 begincidchar\n<0041> 6\nendcidchar\n",
       bytes({0x00, 0x41, 0x41}), Cids{6}},
      {"usecmap of an identity name under the stream's own codes",
       "/Identity-H usecmap\n1 begincidchar\n<0041> 9\nendcidchar\n", bytes({0x00, 0x41, 0x01, 0x02}),
       Cids{9, 0x102}},
      {"usecmap of a one-byte identity name", "/OneByteIdentityH usecmap\n", bytes({0x07, 0xFF}), Cids{7, 255}},
      {"usecmap of a name the library does not know", "/Adobe-Foo-UCS2 usecmap\n", bytes({0x00, 0x41}), Cids{}},
      {"an unclosed block still counts", "1 begincidchar\n<41> 3\n", bytes({0x41}), Cids{3}},
      {"unreadable lines are skipped",
       "3 begincidrange\n<zz> <41> 1\n<41> <42>\n<43> <44> 30\nendcidrange\n", bytes({0x41, 0x44}), Cids{31}},
      {"codes longer than four bytes are dropped",
       "1 begincidchar\n<0102030405> 1\nendcidchar\n", bytes({1, 2, 3, 4, 5}), Cids{}},
      {"no mappings at all", "%!PS-Adobe-3.0 Resource-CMap\n", bytes({0x41}), Cids{}},
      // Blocks are read by tokens, wherever the lines end.
      {"whole CMap on one line",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom-Line def /Identity-H usecmap "
       "1 begincodespacerange <0000> <ffff> endcodespacerange 1 begincidrange <0100> <01ff> 1000 endcidrange "
       "1 begincidchar <0041> 7 endcidchar endcmap CMapName currentdict /CMap defineresource pop end end",
       bytes({0x01, 0x02, 0x00, 0x41, 0x00, 0x42}), Cids{1002, 7, 0x42}},
      {"entries continued on the next line", "1 begincidrange <0100>\n<01ff>\n1000 endcidrange 1 begincidchar\n<41>\n3\n",
       bytes({0x01, 0x05, 0x41}), Cids{1005, 3}},
      {"usecmap name on the line before", "/Identity-H\nusecmap", bytes({0x00, 0x41}), Cids{0x41}},
      {"usecmap without a name before it", "1 usecmap /Identity-H", bytes({0x00, 0x41}), Cids{}},
      {"usecmap after a known name written without its slash", "begincmap\nIdentity-H usecmap\n",
       bytes({0x00, 0x41}), Cids{}},
      {"usecmap after a string", "(/Identity-H) usecmap", bytes({0x00, 0x41}), Cids{}},
      {"usecmap inside a string", "(/Identity-H usecmap) /OneByteIdentityH usecmap", bytes({0x00, 0x41}),
       Cids{0x00, 0x41}},
      // Keywords count only as tokens: inside a literal string or a comment
      // they open and close nothing, and a comment's entries add nothing.
      {"a begin keyword inside a header string opens nothing",
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (x begincidrange) /Supplement 0 >> def\n<00> <ff> 5\n"
       "1 begincidchar\n<41> 3\nendcidchar\n", bytes({0x00, 0x41}), Cids{3}},
      // Parentheses balance inside a string: a keyword after an inner ")"
      // is still inside it.
      {"a cidchar begin keyword after a nested string's inner bracket opens nothing",
       "/Ordering (x (y) begincidchar) <41> 3 endcidchar\n1 begincidchar\n<42> 4\nendcidchar\n",
       bytes({0x41, 0x42}), Cids{4}},
      {"a cidrange begin keyword after a nested string's inner bracket opens nothing",
       "(x (y) begincidrange) <00> <ff> 5 endcidrange\n1 begincidchar <41> 3 endcidchar\n", bytes({0x00, 0x41}),
       Cids{3}},
      {"a code space begin keyword after a nested string's inner bracket declares nothing",
       "(x (y) begincodespacerange) <0000> <ffff> endcodespacerange\n1 begincidchar <41> 3 endcidchar\n",
       bytes({0x41}), Cids{3}},
      {"an end keyword after a nested string's inner bracket does not close",
       "1 begincidchar <41> 3 (x (y) endcidchar) <42> 4 endcidchar\n", bytes({0x41, 0x42}), Cids{3, 4}},
      {"usecmap inside a nested string", "(x (y) /Identity-H usecmap) /OneByteIdentityH usecmap",
       bytes({0x00, 0x41}), Cids{0x00, 0x41}},
      // A begin keyword inside an open block drops the entry begun before
      // it and keeps the entries it completed (they are taken as they come).
      {"a begin keyword inside a cidrange block drops a half entry",
       "begincidrange <00> begincidrange <10> <1f> 100 endcidrange\n", bytes({0x00, 0x11}), Cids{101}},
      {"a begin keyword inside a cidchar block keeps whole entries",
       "begincidchar <41> 3 begincidchar <42> 4 endcidchar\n", bytes({0x41, 0x42}), Cids{3, 4}},
      {"an end keyword in a comment does not close a cidrange block",
       "begincidrange\n<00> <0f> 0\n% endcidrange\n<10> <1f> 100\nendcidrange\n", bytes({0x01, 0x11}), Cids{1, 101},
       true},
      {"an entry in a comment adds nothing", "begincidchar\n% <41> 7\n<42> 8\nendcidchar\n", bytes({0x41, 0x42}),
       Cids{8}, true},
      {"a begin keyword in a comment opens nothing", "% begincidchar\n<41> 7\nendcidchar\n", bytes({0x41}), Cids{},
       true},
      {"a code space range in a comment declares nothing",
       "% 1 begincodespacerange <0000> <ffff> endcodespacerange\n1 begincidchar\n<41> 7\nendcidchar\n",
       bytes({0x41}), Cids{7}, true},
      {"usecmap inside a comment", "% /Identity-H usecmap\n", bytes({0x00, 0x41}), Cids{}, true},
      {"a comment between the name and usecmap", "/Identity-H % the two-byte identity\nusecmap\n",
       bytes({0x00, 0x41}), Cids{0x41}, true},
      // White space inside a hex string, line breaks included, is nothing.
      {"blanks and line breaks inside hex strings",
       "1 begincodespacerange\n<00 00> <ff\nff>\nendcodespacerange\n1 begincidrange\n<01 00> <01\r\nff> 10\n"
       "endcidrange\n1 begincidchar\n< 0041 > 7\nendcidchar\n", bytes({0x01, 0x05, 0x00, 0x41}), Cids{15, 7}},
      // A block never closed ends the reading: the blocks before it count,
      // and so do its own entries. Each stream begins with its begin
      // keyword less the "b", the shape in which a search for a further
      // block after the unclosed one read the byte before the data (which
      // AddressSanitizer reports).
      {"an unclosed cidrange block after a closed one",
       "egincidrange 1 begincidrange <00> <0f> 0 endcidrange 1 begincidrange\n<10> <1f> 100\n",
       bytes({0x01, 0x11}), Cids{1, 101}},
      {"an unclosed cidrange block alone", "egincidrange begincidrange", bytes({0x41}), Cids{}},
      {"an unclosed cidchar block after a closed one",
       "egincidchar 1 begincidchar <41> 3 endcidchar 1 begincidchar\n<42> 4\n", bytes({0x41, 0x42}), Cids{3, 4}},
      // The one-byte codes are in the code space only through the unclosed
      // block.
      {"an unclosed code space block after a closed one",
       "egincodespacerange 1 begincidchar <41> 3 <0042> 4 endcidchar 1 begincodespacerange <0000> <ffff> "
       "endcodespacerange 1 begincodespacerange\n<00> <ff>\n",
       bytes({0x41, 0x00, 0x42}), Cids{3, 4}},
  };
  return cases;
}

TEST(ReadCMapStream, Blocks) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.stream).decode(c.shown), c.cids);
  }
}

// Each stream with its line breaks turned into blanks reads the same.
TEST(ReadCMapStream, OneLineReadsAsMultiLine) {
  for (const ReadCase& c : read_cases()) {
    if (c.line_bound) continue;
    SCOPED_TRACE(c.name);
    const CMap lines = read(c.stream);
    const CMap one = read(on_one_line(c.stream));
    EXPECT_EQ(one.decode(c.shown), c.cids);
    EXPECT_EQ(one.range_entries(), lines.range_entries());
    auto a = one.explicit_mappings(), b = lines.explicit_mappings();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

// Hostile streams: huge ranges stay single ranges, the numbers of ranges and
// codes taken stop at their limits, nesting means nothing to the reader,
// and only one usecmap is followed.
TEST(ReadCMapStream, HostileStreamsStayWithinTheLimits) {
  const CMap huge = read("1 begincidrange\n<00000000> <ffffffff> 0\nendcidrange\n");
  EXPECT_EQ(huge.range_entries().size(), 1u);
  EXPECT_EQ(huge.decode(bytes({0x12, 0x34, 0x56, 0x78})), Cids{0x12345678});

  std::string many = "begincidrange\n";
  for (std::size_t i = 0; i < limits::kMaxEmbeddedCMapRanges + 100; ++i) many += "<00> <ff> 1\n";
  EXPECT_EQ(read(many).range_entries().size(), limits::kMaxEmbeddedCMapRanges);

  std::string codes = "begincidchar\n";
  char line[32];
  for (std::size_t i = 0; i < limits::kMaxEmbeddedCMapCodes + 100; ++i) {
    std::snprintf(line, sizeof line, "<%08zx> 1\n", i);
    codes += line;
  }
  EXPECT_EQ(read(codes).explicit_mappings().size(), limits::kMaxEmbeddedCMapCodes);

  const std::string nested = std::string(100000, '<') + "\n" + std::string(100000, '[') + "\n" +
                             "begincidrange\n" + std::string(50000, '<') + " <00> <ff> 0\nendcidrange\n";
  EXPECT_LE(read(nested).range_entries().size(), 1u);

  std::string usecmaps;
  for (int i = 0; i < 1000; ++i) usecmaps += "/Identity-H usecmap\n";
  EXPECT_EQ(read(usecmaps).range_entries().size(), 1u);
}

PDFDict type0_spec(const std::string& cmap_name, const std::string& data) {
  PDFStream s(PDFDict{}, Bytes(data.begin(), data.end()));
  if (!cmap_name.empty()) s.attrs.set("CMapName", PDFObject::name(cmap_name));
  PDFDict spec;
  spec.set("Encoding", PDFObject(std::move(s)));
  return spec;
}

PDFCIDFont type0_font(const PDFDict& spec) {
  return PDFCIDFont::new_with_ttf_and_cid2unicode(spec, std::nullopt, std::nullopt, true, std::nullopt, nullptr);
}

// The stream's name still decides the identity shortcuts, the writing mode
// and the predefined two-byte range; its own codes come first.
TEST(PDFCIDFont, EncodingStreamMappings) {
  auto f = type0_font(type0_spec("Custom-OneByte", kOneByte));
  EXPECT_EQ(f.decode(bytes({0x01, 0x5C, 0x7F})), (Cids{0x01, 0x5C}));
  EXPECT_FALSE(f.is_vertical());
  EXPECT_EQ(f.cmap().cmap()->name(), "Custom-OneByte");

  f = type0_font(type0_spec("Custom-V", "1 begincidchar\n<0001> 5\nendcidchar\n"));
  EXPECT_TRUE(f.is_vertical());
  EXPECT_EQ(f.decode(bytes({0x00, 0x01})), Cids{5});

  // An identity name wins over whatever the stream holds.
  f = type0_font(type0_spec("Identity-H", "1 begincidchar\n<0001> 5\nendcidchar\n"));
  ASSERT_TRUE(f.cmap().identity());
  EXPECT_EQ(f.decode(bytes({0x00, 0x01})), Cids{1});

  f = type0_font(type0_spec("UniJIS-UCS2-H", "1 begincidchar\n<3042> 5\nendcidchar\n"));
  EXPECT_EQ(f.decode(bytes({0x30, 0x42, 0x30, 0x44})), (Cids{5, 0x3044}));

  // A stream without a name gives its mappings, horizontal and unnamed.
  f = type0_font(type0_spec("", kOneByte));
  EXPECT_EQ(f.decode(bytes({0x41})), Cids{0x41});
  EXPECT_EQ(f.cmap().cmap()->name(), std::nullopt);
}

// Loading reads the decoded Encoding stream; one that cannot be decoded
// gives the empty map of a stream known by its name only.
TEST(LoadFont, Type0EncodingStreamIsDecoded) {
  const std::string compressed = quarnel::testing::deflate_bytes(kOneByte);
  PDFDict attrs;
  attrs.set("CMapName", PDFObject::name("Custom-OneByte"));
  const PDFObject encoding(PDFStream(attrs, Bytes(compressed.begin(), compressed.end())));
  PDFDict spec;
  spec.set("Subtype", PDFObject::name("Type0"));
  spec.set("Encoding", PDFObject(PDFObjRef{7, 0}));
  spec.set("ToUnicode", PDFObject(PDFStream(PDFDict{}, Bytes{})));

  for (bool decodes : {true, false}) {
    SCOPED_TRACE(decodes ? "decodes" : "decoding fails");
    FontResolver r;
    r.resolve = [&](const PDFObjRef&) -> Result<PDFObject> { return encoding; };
    r.decode_stream = [&](const PDFStream& s) -> Result<Bytes> {
      if (!decodes || s.get_rawdata().size() != compressed.size()) return fail(PdfError::decode("broken"));
      return Bytes(kOneByte.begin(), kOneByte.end());
    };
    const PDFCIDFont f = load_font(spec, "F1", r);
    EXPECT_EQ(f.decode(bytes({0x41})), decodes ? Cids{0x41} : Cids{});
    EXPECT_EQ(f.cmap().cmap()->name(), "Custom-OneByte");
  }
}

// A whole document: a Type0 font whose Encoding is a compressed one-byte CMap
// stream and whose ToUnicode names the letters. Before the stream was read,
// every character of this font came out as nothing; the same CMaps written
// on one line give the same text.
TEST(EmbeddedCMapDocument, TextComesOutThroughTheStream) {
  const std::string tounicode_text =
      "1 begincodespacerange\n<00> <5c>\nendcodespacerange\n4 beginbfchar\n"
      "<01> <0048>\n<02> <0065>\n<03> <006C>\n<04> <006F>\nendbfchar\n";
  for (const bool one_line : {false, true}) {
    SCOPED_TRACE(one_line ? "one line" : "an entry per line");
    quarnel::testing::PdfBuilder b;
    const auto cmap =
        b.add_stream("/Type /CMap /CMapName /Custom-OneByte", one_line ? on_one_line(kOneByte) : kOneByte, true);
    const auto tounicode = b.add_stream("", one_line ? on_one_line(tounicode_text) : tounicode_text, true);
    const auto descendant = b.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Custom /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /DW 600 >>");
    const auto font = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Custom /Encoding " + b.ref(cmap) +
                            " /DescendantFonts [" + b.ref(descendant) + "] /ToUnicode " + b.ref(tounicode) + " >>");
    const auto content = b.add_stream("", "BT /F1 12 Tf 72 700 Td <010203030460> Tj ET", true);
    b.add_page("[0 0 612 792]", content, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
    auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    auto text = engine::extract_text_with_document(**doc, engine::ExtractOptions{});
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "Hello\n\n\f");
  }
}

}  // namespace
