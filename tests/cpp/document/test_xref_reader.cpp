/*
 * Checks how a PDF's cross-reference data and the objects it points to are read from raw bytes,
 * down to exact values and error messages. Many tests append hand-written bytes to a valid
 * document, open the result, and pass the offset of those bytes straight to load_xref_at,
 * load_xref_stream or parse_object_at. The surrounding document keeps opening normal, so a
 * malformed tail is met only by the call under test. The recovery tests instead open files that
 * have no cross-reference table and look at the entries that a scan for object headers gives.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_test_util.hpp"
#include "support/limited_child.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// A valid document with `table` appended after its end: the startxref of the
// document still wins, so `table` is the last thing in the file.
std::string with_tail_at_end(const std::string& table, std::size_t* at) {
  // The size is taken before the table is appended, so it is the offset of the table's first byte.
  // Nothing may follow the table, or the rows about input that stops early would no longer reach
  // the end of the file.
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  *at = pdf.size();
  return pdf + table;
}

// One table and what reading it must give. A row with ok false is compared by error alone, and its
// entries are not looked at.
struct TableCase {
  const char* label;
  std::string table;
  bool at_end;  // the table is the last thing in the file
  bool ok;
  std::vector<std::pair<std::uint32_t, std::size_t>> entries;  // objid, offset
  std::string error;
  // Stands last with a default, so that only the rows whose trailer is absent or not a dictionary
  // have to name it.
  bool has_trailer = true;
};

// The object number of an entry is the subsection's start plus its position, with one exception.
// When a subsection starts at 1 and its first entry is free with generation 65535, numbering
// begins at 0, so "1 3" gives objects 1 and 2 at offsets 9 and 20, not 2 and 3. With generation 0
// in that first entry, "1 2" keeps its start and the second line is object 2. Surplus lines are
// read as headers: "0000000009 00000 n" means start 9, count 0, and adds nothing.
TEST(ClassicXRef, Table) {
  const std::vector<TableCase> cases = {
      {"free head entry shifts a table starting at 1",
       "xref\n1 3\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000020 00000 n\r\ntrailer\n<< /Size 3 >>",
       false, true, {{1, 9}, {2, 20}}, ""},
      {"a table starting at 0 is not shifted",
       "xref\n0 3\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000020 00000 n\r\ntrailer\n<< /Size 3 >>",
       false, true, {{1, 9}, {2, 20}}, ""},
      {"no shift without generation 65535",
       "xref\n1 2\n0000000000 00000 f\r\n0000000009 00000 n\r\ntrailer\n<< /Size 3 >>", false, true, {{2, 9}}, ""},
      {"entry line beginning with a blank",
       "xref\n0 2\n0000000000 65535 f\r\n 000000009 00000 n\r\ntrailer\n<< >>", false, false, {},
       "PDF syntax error: expected number"},
      {"tab between offset and generation",
       "xref\n0 2\n0000000000 65535 f\r\n0000000009\t00000 n\r\ntrailer\n<< >>", false, false, {},
       "PDF syntax error: expected number"},
      {"tab before the type letter is the marker",
       "xref\n0 2\n0000000000 65535 f\r\n0000000009 00000\tn\r\ntrailer\n<< /Size 2 >>", false, true, {}, ""},
      {"count larger than the entry lines", "xref\n0 3\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n<< >>",
       false, false, {}, "PDF syntax error: expected number"},
      {"extra lines read as empty subsection headers",
       "xref\n0 1\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n<< /Size 1 >>", false, true, {}, ""},
      {"unknown marker stores nothing",
       "xref\n0 3\n0000000000 65535 f\r\n0000000009 00000 x\r\n0000000020 00000 n\r\ntrailer\n<< /Size 3 >>", false, true,
       {{2, 20}}, ""},
      {"several subsections",
       "xref\n0 1\n0000000000 65535 f\r\n5 2\n0000000100 00000 n\r\n0000000200 00001 n\r\ntrailer\n<< /Size 7 >>", false,
       true, {{5, 100}, {6, 200}}, ""},
      {"negative count reads no entries", "xref\n0 -4\ntrailer\n<< /Size 1 >>", false, true, {}, ""},
      {"table without trailer at the end of the file", "xref\n0 2\n0000000000 65535 f\r\n0000000009 00000 n\r\n",
       true, true, {{1, 9}}, "", false},
      {"file ends after a generation number", "xref\n0 2\n0000000000 65535 f\r\n0000000009 00000", true, true, {}, "",
       false},
      {"trailer that is not a dictionary", "xref\n0 1\n0000000000 65535 f\r\ntrailer\n[1 2]", false, true, {}, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t at = 0;
    // Both helpers report where the table starts through at, which must be filled before
    // load_xref_at uses it below.
    std::string pdf = c.at_end ? with_tail_at_end(c.table, &at) : with_tail(c.table, &at);
    auto doc = must_open(pdf);
    ASSERT_TRUE(doc);
    auto x = doc->load_xref_at(at);
    // The message is fetched only on failure, since a result that holds a value has no error to
    // ask for.
    ASSERT_EQ(x.has_value(), c.ok) << (x ? "" : x.error().message());
    if (!c.ok) {
      EXPECT_EQ(x.error().message(), c.error);
      continue;
    }
    // Together with the lookups below, the equal count shows that no entry beyond the listed ones
    // was stored. This needs the ids within a row to be distinct.
    EXPECT_EQ(x->offsets.size(), c.entries.size());
    for (auto [id, off] : c.entries) {
      const XRefEntry* e = x->find(id);
      ASSERT_NE(e, nullptr) << id;
      EXPECT_EQ(e->offset, off);
      EXPECT_FALSE(e->in_stream);
    }
    // A missing or unusable trailer is no error: the table still loads, and its trailer stays
    // empty.
    EXPECT_EQ(!x->trailer.empty(), c.has_trailer);
    // The flag is set on tables rebuilt by the recovery scan, as LaterCopyOfAnObjectWins checks,
    // and must stay clear on one read from the file.
    EXPECT_FALSE(x->is_fallback);
  }
}

// The data's length is the first offset past the last byte, so this is the smallest value that
// must be refused.
TEST(ClassicXRef, OffsetAtOrBeyondTheEndIsNoValidXRef) {
  PdfBuilder b;
  b.add_page();
  auto doc = must_open(b.build());
  auto x = doc->load_xref_at(doc->data().len());
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().message(), "no valid xref table found");
}

// An uncompressed cross-reference stream object with the given dictionary
// entries and raw entry bytes.
std::string xref_stream_obj(const std::string& entries, const std::string& data) {
  // Length is computed from the bytes, so a row cannot state a wrong one by accident. For XRef
  // streams parse_object_at goes by the endstream keyword and trims blanks, CR and LF before it,
  // as StreamDataBounds shows, so row data should not end in 32, 13 or 10.
  return "90 0 obj\n<< /Type /XRef " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

// Builds binary data from values 0 to 255. A std::string keeps its zero bytes, where a plain C
// string would end at the first one.
std::string be(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// W gives the byte widths of three big-endian fields. With [1 2 1], the bytes 1, 0 10, 0 are a
// type 1 entry at offset 10, and 2, 0 7, 3 is a type 2 entry: object 3 of the sequence counted
// from 0 in stream 7. A type field of width 0 counts as type 1. Object numbers come from Index, or
// run from 0 when it is absent. With Index [3 4 8 1] and only two entries of data, objects 3 and 4
// are stored and 5, 6 and 8 are not.
TEST(XRefStream, EntryTable) {
  struct Case {
    const char* label;
    std::string entries;
    std::string data;
    // The second value has two meanings: a file offset when the third is false, and the index
    // inside the object stream when it is true.
    std::vector<std::tuple<std::uint32_t, std::size_t, bool, std::uint32_t>> expect;  // id, offset/index, in stream, stream
  };
  const std::vector<Case> cases = {
      {"W [1 2 1] without Index covers 0 to Size-1", "/W [1 2 1] /Size 3",
       be({0, 0, 0, 255, 1, 0, 10, 0, 2, 0, 7, 3}), {{1, 10, false, 0}, {2, 3, true, 7}}},
      {"W [0 2 1] makes every entry type 1", "/W [0 2 1] /Size 2", be({0, 5, 0, 0, 9, 0}),
       {{0, 5, false, 0}, {1, 9, false, 0}}},
      {"Index places the subsections", "/W [1 1 0] /Size 30 /Index [10 1 20 1]", be({1, 44, 1, 55}),
       {{10, 44, false, 0}, {20, 55, false, 0}}},
      {"fewer entries than announced drops the rest and later subsections", "/W [1 1 0] /Size 9 /Index [3 4 8 1]",
       be({1, 11, 1, 12}), {{3, 11, false, 0}, {4, 12, false, 0}}},
      {"Index with one element has no subsection", "/W [1 1 0] /Size 3 /Index [5]", be({1, 11}), {}},
      {"fields wider than 8 bytes keep the low 64 bits", "/W [1 9 0] /Size 2 /Index [4 1]",
       be({1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 42}), {{4, 42, false, 0}}},
      {"types 0 and 3 store nothing", "/W [1 1 0] /Size 2", be({0, 0, 3, 9}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t at = 0;
    auto doc = must_open(with_tail(xref_stream_obj(c.entries, c.data), &at));
    ASSERT_TRUE(doc);
    auto x = doc->load_xref_stream(at);
    ASSERT_TRUE(x) << x.error().message();
    // Catches entries that should have been dropped, such as types 0 and 3, which the lookups
    // below would not notice.
    EXPECT_EQ(x->offsets.size(), c.expect.size());
    for (auto [id, off, in_stream, stm] : c.expect) {
      const XRefEntry* e = x->find(id);
      ASSERT_NE(e, nullptr) << id;
      EXPECT_EQ(e->offset, off);
      EXPECT_EQ(e->in_stream, in_stream);
      if (in_stream) {
        EXPECT_EQ(e->stream_objid, stm);
        // The third field of a compressed entry is its index and goes to offset, so it must not
        // also show up as a generation. In the first row that field is 3 and genno stays 0.
        EXPECT_EQ(e->genno, 0u);
      }
    }
  }
}

// Each row breaks one thing and keeps the rest well formed, so the message can come from that
// fault alone. The data is empty because the dictionary is checked before entries matter. The last
// row is written out by hand, since xref_stream_obj can only produce streams.
TEST(XRefStream, ErrorTable) {
  struct Case {
    const char* label;
    std::string object;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing W", xref_stream_obj("/Size 1", ""), "PDF syntax error: missing W in xref stream"},
      {"W not an array", xref_stream_obj("/W 3 /Size 1", ""), "type error: expected array, got int"},
      {"W with two elements", xref_stream_obj("/W [1 2] /Size 1", ""), "PDF syntax error: W must have 3 elements"},
      {"W element not an integer", xref_stream_obj("/W [1 2.0 1] /Size 1", ""), "type error: expected int, got real"},
      {"missing Size", xref_stream_obj("/W [1 2 1]", ""), "PDF syntax error: missing Size in xref stream"},
      {"Size not an integer", xref_stream_obj("/W [1 2 1] /Size /X", ""), "type error: expected int, got name"},
      {"Index not an array", xref_stream_obj("/W [1 2 1] /Size 1 /Index 4", ""), "type error: expected array, got int"},
      {"Index element not an integer", xref_stream_obj("/W [1 2 1] /Size 1 /Index [0 (1)]", ""),
       "type error: expected int, got string"},
      {"not a stream", "90 0 obj\n<< /Type /XRef >>\nendobj\n", "type error: expected stream, got dict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t at = 0;
    auto doc = must_open(with_tail(c.object, &at));
    ASSERT_TRUE(doc);
    auto x = doc->load_xref_stream(at);
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error().message(), c.error);
  }
}

// Read entry by entry, 2^40 empty entries would fill any memory with
// offset-0 objects: the case runs in a memory-limited child.
TEST(XRefStream, ZeroWidthEntriesWithAHugeSizeGiveNoEntry) {
  // Size is 2^40 and the three widths are 0, so an entry takes no bytes and running out of data
  // can never stop the loop. The width 0 type would also make each of them type 1.
  std::size_t at = 0;
  auto doc = must_open(with_tail(xref_stream_obj("/W [0 0 0] /Size 1099511627776", ""), &at));
  ASSERT_TRUE(doc);
  EXPECT_EQ(run_in_limited_child([&] {
              // The load must succeed with an empty table; returning an error would not pass. The
              // document is opened beforehand, so the callback does nothing but this load.
              auto x = doc->load_xref_stream(at);
              return x.has_value() && x->offsets.empty();
            }),
            "held");
}

// The dictionary of a cross-reference stream also serves as the trailer. Keys that describe how
// the stream's own bytes are laid out are removed, so that they are not taken for document-level
// entries, while Root, Info, Size and Type remain. Length is written by xref_stream_obj.
TEST(XRefStream, TrailerDropsTheStreamKeys) {
  std::size_t at = 0;
  auto doc = must_open(with_tail(xref_stream_obj("/W [1 1 0] /Size 1 /Index [0 1] /Root 1 0 R /Info 2 0 R", be({0, 0})), &at));
  ASSERT_TRUE(doc);
  auto x = doc->load_xref_stream(at);
  ASSERT_TRUE(x);
  for (const char* gone : {"Length", "Filter", "DecodeParms", "W", "Index"}) EXPECT_FALSE(x->trailer.contains(gone)) << gone;
  for (const char* kept : {"Type", "Size", "Root", "Info"}) EXPECT_TRUE(x->trailer.contains(kept)) << kept;
}

TEST(XRefStream, CompressedWithPredictor) {
  // A PNG-predicted (Up) cross-reference stream, as many producers write.
  std::string rows = be({2, 1, 0, 10, 2, 0, 0, 10});  // tag 2 + row; second row adds to the first
  // Undoing the predictor gives the rows 1 0 10 and 1 0 20. Columns is 3 because the W widths add
  // up to 3. Index [1 2] numbers the rows as objects 1 and 2.
  std::string data = deflate_bytes(rows);
  std::string obj = "90 0 obj\n<< /Type /XRef /W [1 1 1] /Size 3 /Index [1 2] /Filter /FlateDecode "
                    "/DecodeParms << /Predictor 12 /Columns 3 >> /Length " +
                    std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  std::size_t at = 0;
  auto doc = must_open(with_tail(obj, &at));
  ASSERT_TRUE(doc);
  auto x = doc->load_xref_stream(at);
  ASSERT_TRUE(x) << x.error().message();
  ASSERT_NE(x->find(1), nullptr);
  // Without the predictor step the second row would start with type 0 and store nothing, so this
  // lookup shows that the type byte was carried down from the row above.
  ASSERT_NE(x->find(2), nullptr);
  EXPECT_EQ(x->find(1)->offset, 0u);
  EXPECT_EQ(x->find(2)->offset, 0u);
  // The generation is 10 from the first row plus 10 from the second.
  EXPECT_EQ(x->find(2)->genno, 20u);
}

// Length is used when it is positive, resolvable and fits in the file; otherwise the data runs to
// endstream with blanks and line ends before it trimmed. The rows are built so that the two ways
// differ: for ObjStm, a Length of 5 would keep two trailing blanks, while the scan gives "abc".
// Data starts after one line end following the keyword, so in "stream \n" the blank is already
// data and Length 3 gives a blank, a newline and x.
TEST(ParseObjectAt, StreamDataBounds) {
  struct Case {
    const char* label;
    std::string object;
    // Passed on to parse_object_at. When true, a Length is ignored and the first endstream ends
    // the data, even one inside the text.
    bool fallback;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"direct Length", "90 0 obj\n<< /Length 3 >>\nstream\nabcdef\nendstream\nendobj", false, "abc"},
      {"Length beyond the file ends at endstream", "90 0 obj\n<< /Length 99999 >>\nstream\nabc \r\n\nendstream\nendobj",
       false, "abc"},
      {"no Length scans", "90 0 obj\n<< >>\nstream\nabc\nendstream", false, "abc"},
      {"zero Length scans", "90 0 obj\n<< /Length 0 >>\nstream\nabc\nendstream", false, "abc"},
      {"missing Length object scans", "90 0 obj\n<< /Length 77 0 R >>\nstream\nabc\nendstream", false, "abc"},
      {"ObjStm scans despite a correct Length", "90 0 obj\n<< /Type /ObjStm /Length 5 >>\nstream\nabc  \nendstream",
       false, "abc"},
      {"XRef scans despite a correct Length", "90 0 obj\n<< /Type /XRef /Length 5 >>\nstream\nabc  \nendstream", false,
       "abc"},
      {"fallback scans to the first endstream", "90 0 obj\n<< /Length 30 >>\nstream\nab endstream cd\nendstream",
       true, "ab"},
      {"CR alone ends the keyword line", "90 0 obj\n<< /Length 3 >>\nstream\rxyz\nendstream", false, "xyz"},
      {"CRLF ends the keyword line", "90 0 obj\n<< /Length 3 >>\nstream\r\nxyz\nendstream", false, "xyz"},
      {"a blank before the line end is data", "90 0 obj\n<< /Length 3 >>\nstream \nxyz\nendstream", false, " \nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t at = 0;
    std::string tail = c.object;
    auto doc = must_open(with_tail(tail, &at));
    ASSERT_TRUE(doc);
    // The offset must be that of the header's first digit, because parse_object_at does not skip
    // blanks.
    std::size_t obj_at = at + tail.find("90 0 obj");
    auto obj = doc->parse_object_at(obj_at, c.fallback);
    ASSERT_TRUE(obj) << obj.error().message();
    ASSERT_TRUE(obj->is_stream());
    const PDFStream& s = *obj->stream_ptr();
    EXPECT_EQ(as_chars(s.get_rawdata()), c.data);
    // The raw data is a view into the file's own bytes, not a copy, whether its end came from
    // Length or from the scan.
    EXPECT_TRUE(s.rawdata.shares_storage_with(doc->data().as_bytes()));
    // Parsing at a bare offset does not record the object's number in the stream, and leaves the
    // data marked as not decrypted.
    EXPECT_FALSE(s.objid.has_value());
    EXPECT_FALSE(s.rawdata_decrypted);
  }
}

// The stream holds six bytes and the referenced object says 4. A scan for endstream would return
// all of "abcdef", so "abcd" shows that the reference was followed.
TEST(ParseObjectAt, IndirectLengthIsResolved) {
  PdfBuilder b;
  b.add_page();
  std::uint32_t len = b.add("4");
  std::uint32_t s = b.reserve();
  b.set_raw_stream(s, "<< /Length " + PdfBuilder::ref(len) + " >>", "abcdef");
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto obj = doc->getobj(s);
  ASSERT_TRUE(obj) << obj.error().message();
  EXPECT_EQ(as_chars(obj->stream_ptr()->get_rawdata()), "abcd");
}

// The tail begins with two blanks, which makes its start a bad offset and its start plus 2 a good
// one. The reference error names the offset where parsing began, not that of the R four bytes
// later, and quotes ten bytes from the R on, with tab, quote and backslash escaped.
TEST(ParseObjectAt, ErrorTable) {
  std::size_t at = 0;
  std::string tail = "  5 0 obj 1 endobj 6 0 R\t\"\\ more";
  auto doc = must_open(with_tail(tail, &at));
  ASSERT_TRUE(doc);
  struct Case {
    const char* label;
    std::size_t offset;
    std::string error;
  };
  const std::size_t r_at = at + tail.find("6 0 R");
  const std::vector<Case> cases = {
      {"offset on a blank", at, "PDF syntax error: expected number"},
      {"offset on a reference", r_at,
       "PDF syntax error: expected 'obj' at offset " + std::to_string(r_at) + ", got \"R\\t\\\"\\\\ more\\n\""},
      {"offset beyond the file", doc->data().len() + 5,
       "PDF syntax error: object offset " + std::to_string(doc->data().len() + 5) + " exceeds file size " +
           std::to_string(doc->data().len())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto obj = doc->parse_object_at(c.offset, false);
    ASSERT_FALSE(obj);
    EXPECT_EQ(obj.error().message(), c.error);
  }
  // Same bytes, two further on: "5 0 obj 1 endobj" parses, so the first row fails only because of
  // the blank.
  auto ok = doc->parse_object_at(at + 2, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, PDFObject(1));
}

// The file has no xref table and no startxref, so opening it falls back to the scan. Object 3
// appears twice, and the second MediaBox must be the one found, as when a later update replaces an
// object.
TEST(RecoveryScan, LaterCopyOfAnObjectWins) {
  std::string pdf =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /MediaBox [0 0 1 1] >> endobj\n"
      "3 0 obj << /Type /Page /MediaBox [0 0 2 2] >> endobj\n"
      "trailer << /Root 1 0 R >>\n";
  auto doc = must_open(pdf);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->xrefs().size(), 1u);
  EXPECT_TRUE(doc->xrefs()[0].is_fallback);
  auto page = doc->getobj(3);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->dict_ptr()->get("MediaBox"), PDFObject(PDFArray{0, 0, 2, 2}));
  // The scan also picks up the dictionary after the trailer keyword, which is how the catalog is
  // found.
  EXPECT_EQ(doc->xrefs()[0].trailer.get("Root")->as_ref()->objid, 1u);
}

// The scan goes over raw bytes and does not skip stream data, so text that looks like an object
// header there becomes an entry of its own.
TEST(RecoveryScan, HeaderInsideStreamDataIsTaken) {
  std::string pdf =
      "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
      "2 0 obj << /Length 20 >> stream\n7 0 obj (inner) endobj\nendstream endobj\n"
      "trailer << /Root 1 0 R >>\n";
  auto doc = must_open(pdf);
  ASSERT_TRUE(doc);
  auto inner = doc->getobj(7);
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, PDFObject::string("inner"));
}

// Uses open_pdf, which hands back the error, since opening is expected to fail here.
TEST(RecoveryScan, NoObjectHeaderFails) {
  auto r = open_pdf("%PDF-1.4\njust text, no objects\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no valid xref table found");
}

// 4294967296 is 2^32, one more than an object number can hold. It must be dropped, not wrapped to
// object 0, and the scan must go on to object 5.
TEST(RecoveryScan, HeaderNumbersBeyond32BitsAreSkipped) {
  std::string pdf = "%PDF-1.4\n4294967296 0 obj (big) endobj\n5 0 obj (five) endobj\n";
  auto doc = must_open(pdf);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->get_objids(), (std::vector<std::uint32_t>{5}));
}

}  // namespace
