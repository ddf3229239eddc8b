/*
 * Checks how an object number turns into an object. The tests build small PDF files in memory with
 * PdfBuilder, damage some of them by patching the text, open them and ask for objects through the
 * cache, the cross-reference sections, the recovery scan and object streams. getobj hands back the
 * stored value as it stands, while resolve follows references until it reaches something else.
 * Fallback and cache size are chosen at opening, so a test can switch off the part that would hide
 * what it looks at. Many error texts are compared word for word, so rewording a message breaks
 * tests here.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_test_util.hpp"
#include "support/limited_child.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

TEST(GetObj, ObjectZeroIsNeverFound) {
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  // Give object 0 an in-use entry pointing at object 1.
  std::size_t line = pdf.find("0000000000 65535 f");
  char buf[32];
  // The new entry has the 18 characters of the old one (10 + 1 + 5 + 1 + 1), so nothing behind it
  // moves and startxref stays true.
  std::snprintf(buf, sizeof buf, "%010zu 00000 n", b.offsets().at(1));
  pdf.replace(line, 18, buf);
  auto doc = must_open(pdf, false);
  ASSERT_TRUE(doc);
  // Proves that the patch took effect: the section does list object 0, so the error below comes
  // from the lookup refusing the number and not from a missing entry.
  ASSERT_NE(doc->xrefs()[0].find(0), nullptr);
  auto r = doc->getobj_shared(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "PDF object not found: 0");
}

TEST(GetObj, CacheCapacityZeroReadsTheFileEveryTime) {
  PdfBuilder b;
  b.add_page();
  auto doc = must_open(b.build(), false, 0);
  ASSERT_TRUE(doc);
  auto a = doc->getobj_shared(3);
  auto c = doc->getobj_shared(3);
  ASSERT_TRUE(a && c);
  // The first pointer is still held, so a second read cannot land on the same address by chance.
  // Different addresses with equal values mean two separate parses.
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(**a, **c);
}

TEST(GetObj, CacheKeepsTheMostRecentlyUsed) {
  PdfBuilder b;
  b.add_page();  // objects 1, 2, 3
  auto doc = must_open(b.build(), false, 2);
  ASSERT_TRUE(doc);
  // Holding both pointers keeps the objects alive after eviction. Without that, a fresh object
  // could reuse the freed address and the pointer comparisons below would mean nothing.
  auto one = *doc->getobj_shared(1);
  auto two = *doc->getobj_shared(2);
  // The hit also renews object 1. With capacity 2, object 2 is now the oldest, so loading 3 leaves
  // 1 and 3 in the cache; evicting by insertion order would drop 1 instead.
  EXPECT_EQ(doc->getobj_shared(1)->get(), one.get());  // a hit
  (void)doc->getobj_shared(3);                         // evicts 2
  EXPECT_EQ(doc->getobj_shared(1)->get(), one.get());
  EXPECT_NE(doc->getobj_shared(2)->get(), two.get());
}

TEST(GetObj, BadOffsetInTheNewestSectionFallsBackToAnOlderOne) {
  PdfBuilder b;
  b.add_page();
  std::uint32_t x = b.add("(old)");
  b.new_revision();
  b.set(x, "(new)");
  std::string pdf = b.build();
  char want[16];
  std::snprintf(want, sizeof want, "%010zu", b.offsets().at(x));
  // The search runs from the end because the entry to spoil belongs to the newest table, which is
  // written last.
  std::size_t line = pdf.rfind(want);
  // Ten digits replace ten digits, so other offsets hold. Offset 1 lies inside the file header,
  // where no object starts.
  pdf.replace(line, 10, "0000000001");
  auto doc = must_open(pdf, false);
  ASSERT_TRUE(doc);
  auto r = doc->getobj(x);
  ASSERT_TRUE(r) << r.error().message();
  // The older value is the expected answer, not an error: a section whose entry leads nowhere is
  // passed over and the search goes on to the one before it.
  EXPECT_EQ(*r, PDFObject::string("old"));
}

TEST(GetObj, ObjectOnlyInAnObjectStreamIsFoundAfterARecoveryScan) {
  PdfBuilder b;
  b.add_page();
  std::uint32_t x = b.add("(packed)");
  std::string pdf = b.build(BuildOptions::stream(true));
  auto intact = must_open(pdf, false);
  ASSERT_TRUE(intact);
  // With the fallback off, this shows that the file itself is sound, so what follows depends on
  // the spoilt startxref alone.
  EXPECT_TRUE(intact->getobj(x));
  auto scanned = must_open(with_startxref(pdf, "1"), true);
  ASSERT_TRUE(scanned);
  // Guards the premise: if the sections had loaded normally, the lookup below would not test the
  // scan.
  ASSERT_TRUE(scanned->xrefs()[0].is_fallback);
  auto r = scanned->getobj(x);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, PDFObject::string("packed"));
  const XRefEntry* e = scanned->xrefs()[0].find(x);
  ASSERT_NE(e, nullptr);
  // The scan section must hold an entry for x that points into an object stream, since x has no
  // object header of its own in the file.
  EXPECT_TRUE(e->in_stream);
  // A number that is in no object stream is still not found.
  auto missing = scanned->getobj(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "PDF object not found: 999");
}

TEST(Resolve, Table) {
  PdfBuilder b;
  b.add_page();
  // Three shapes of chain: 5 names itself, 6 and 7 name each other, and 8 leads through 9 to the
  // dictionary in 10.
  b.set(5, "5 0 R");
  b.set(6, "7 0 R");
  b.set(7, "6 0 R");
  b.set(8, "9 0 R");
  b.set(9, "10 0 R");
  b.set(10, "<< /K 1 >>");
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  struct Case {
    const char* label;
    PDFObject in;
    bool ok;
    PDFObject out;
    std::string error;
  };
  // For the pair, the walk goes 6, 7, 6 and the message names 6, the number that comes round
  // again. The reference {10, 7} asks for generation 7 and still gets object 10.
  const std::vector<Case> cases = {
      {"integer", PDFObject(42), true, PDFObject(42), ""},
      {"reference to a reference to a dictionary", PDFObject(PDFObjRef{8, 0}), true, PDFObject(PDFDict{{"K", 1}}), ""},
      {"self reference", PDFObject(PDFObjRef{5, 0}), false, {}, "PDF syntax error: circular reference detected for obj 5"},
      {"two objects referring to each other", PDFObject(PDFObjRef{6, 0}), false, {},
       "PDF syntax error: circular reference detected for obj 6"},
      {"missing object", PDFObject(PDFObjRef{99, 0}), false, {}, "PDF object not found: 99"},
      {"generation is ignored", PDFObject(PDFObjRef{10, 7}), true, PDFObject(PDFDict{{"K", 1}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = doc->resolve(c.in);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // getobj of a self reference returns the reference itself.
  auto five = doc->getobj(5);
  ASSERT_TRUE(five);
  // getobj does not follow what it reads, so a loop is no error here; it becomes one in resolve.
  EXPECT_EQ(*five, PDFObject(PDFObjRef{5, 0}));
}

TEST(Resolve, StreamWhoseLengthRefersToItselfIsReadByScanning) {
  PdfBuilder b;
  b.add_page();
  // Learning the length would need object 7, which is the object being read. The read has to break
  // that loop and find the end of the data itself.
  b.set_raw_stream(7, "<< /Length 7 0 R >>", "payload");
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto r = doc->getobj(7);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(as_chars(r->stream_ptr()->get_rawdata()), "payload");
}

// ---- Hostile input --------------------------------------------------------

TEST(Hostile, DeepReferenceChainFailsQuickly) {
  constexpr std::uint32_t n = 100000;
  PdfBuilder b;
  b.add_page();  // 1..3
  // Objects 10 to 100009 refer to the next number and 100010 holds the string. No number repeats,
  // so the check for circles cannot end this walk and a limit on length has to.
  for (std::uint32_t i = 10; i < 10 + n; ++i) b.set(i, PdfBuilder::ref(i + 1));
  b.set(10 + n, "(end)");
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto r = doc->resolve(PDFObject(PDFObjRef{10, 0}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("reference chain too long"), std::string::npos);
  // A short chain still resolves.
  auto near_end = doc->resolve(PDFObject(PDFObjRef{10 + n - 3, 0}));
  // The start is object 100007, three steps before the string in 100010.
  ASSERT_TRUE(near_end);
  EXPECT_EQ(*near_end, PDFObject::string("end"));
}

TEST(Hostile, DeepChainOfIndirectLengthsStaysBounded) {
  // Each stream's Length is the next stream: reading one nests reads of all
  // the others. The nesting limit turns the deep reads into scanned lengths.
  constexpr std::uint32_t n = 100000;
  PdfBuilder b;
  b.add_page();
  for (std::uint32_t i = 10; i < 10 + n; ++i) b.set_raw_stream(i, "<< /Length " + PdfBuilder::ref(i + 1) + " >>", "x");
  b.set(10 + n, "1");
  // Both sizes matter: with 0 nothing read on the way down is kept, with 1024 the nested reads
  // also pass through the cache.
  for (std::size_t cache : {std::size_t{0}, std::size_t{1024}}) {
    SCOPED_TRACE(cache);
    auto doc = must_open(b.build(), true, cache);
    ASSERT_TRUE(doc);
    auto r = doc->getobj(10);
    ASSERT_TRUE(r) << r.error().message();
    // The Length of object 10 leads to a stream, not an integer, yet the one byte of data still
    // comes back.
    EXPECT_EQ(as_chars(r->stream_ptr()->get_rawdata()), "x");
  }
}

TEST(Hostile, BranchingIndirectFiltersDoNotExplode) {
  // Each stream's Filter names the next stream twice; without a cache and
  // without a bound on nested reads this would be 2^64 reads.
  PdfBuilder b;
  b.add_page();
  constexpr std::uint32_t depth = 200;
  for (std::uint32_t i = 10; i < 10 + depth; ++i) {
    std::string r = PdfBuilder::ref(i + 1);
    // DecodeParms names the next stream twice as well, so parameters branch just as filters do.
    b.set_raw_stream(i, "<< /Length 1 /Filter [" + r + " " + r + "] /DecodeParms [" + r + " " + r + "] >>", "x");
  }
  b.set(10 + depth, "/FlateDecode");
  // Cache size 0 makes a repeated reference cost a new read, which is the worst case for
  // branching.
  auto doc = must_open(b.build(), true, 0);
  ASSERT_TRUE(doc);
  // Unbounded, the reads would go on for ever: the child's processor-time
  // limit ends them as a failure (a bounded run takes a fraction of a second).
  EXPECT_EQ(run_in_limited_child(
                [&] {
                  auto obj = doc->getobj(10);
                  if (!obj) return false;
                  // The decoding result is dropped on purpose. Success or failure are both fine,
                  // as long as the call returns in time.
                  auto data = doc->decode_stream(*obj->stream_ptr());
                  (void)data;
                  return true;
                },
                ChildLimits{.cpu_seconds = 120}),
            "held");
}

// ---- Object streams --------------------------------------------------------

struct ObjStmCase {
  const char* label;
  std::string dict;
  std::string data;
  // Position of the pair in the stream's header, counted from 0, not an object number.
  std::size_t index;
  bool ok;
  PDFObject value;
  std::string error;
};

TEST(ObjectStream, Table) {
  // In the first row the header "11 0 12 5 " fills 10 bytes, which is First. Object 12 has offset
  // 5, so it starts at 10 + 5 = 15, at "(bbb)". Near the end, offset 3 gives 5 + 3 = 8, equal to
  // the data length: it passes the bound and the parser then runs out of input. Offset 9 gives 14
  // and fails the bound itself.
  const std::vector<ObjStmCase> cases = {
      {"index 0", "/Type /ObjStm /N 2 /First 10", "11 0 12 5 (aaa)(bbb)", 0, true, PDFObject::string("aaa"), ""},
      {"index 1", "/Type /ObjStm /N 2 /First 10", "11 0 12 5 (aaa)(bbb)", 1, true, PDFObject::string("bbb"), ""},
      {"index equal to N", "/Type /ObjStm /N 2 /First 10", "11 0 12 5 (aaa)(bbb)", 2, false, {},
       "PDF syntax error: index 2 >= N 2"},
      {"N beyond the data checked before the index", "/Type /ObjStm /N 500 /First 10", "11 0 12 5 (aaa)(bbb)", 900,
       false, {}, "PDF syntax error: N 500 exceeds ObjStm data length 20"},
      {"First beyond the data", "/Type /ObjStm /N 1 /First 500", "11 0 (a)", 0, false, {},
       "PDF syntax error: First 500 exceeds ObjStm data length 8"},
      {"negative offset", "/Type /ObjStm /N 1 /First 6", "11 -1 (a)", 0, false, {},
       "PDF syntax error: negative ObjStm object offset: -1"},
      {"missing First", "/Type /ObjStm /N 1", "11 0 (a)", 0, false, {}, "PDF syntax error: missing First in ObjStm"},
      {"negative First", "/Type /ObjStm /N 1 /First -3", "11 0 (a)", 0, false, {},
       "PDF syntax error: invalid First in ObjStm: -3"},
      {"missing N", "/Type /ObjStm /First 5", "11 0 (a)", 0, false, {}, "PDF syntax error: missing N in ObjStm"},
      {"negative N", "/Type /ObjStm /N -1 /First 5", "11 0 (a)", 0, false, {}, "PDF syntax error: invalid N in ObjStm: -1"},
      {"N not an integer", "/Type /ObjStm /N 1.0 /First 5", "11 0 (a)", 0, false, {}, "type error: expected int, got real"},
      {"header shorter than N pairs", "/Type /ObjStm /N 2 /First 5", "11 0 (a)(b)", 0, false, {}, "unexpected end of input"},
      {"header entry that is not an integer", "/Type /ObjStm /N 1 /First 6", "/X 0 (a)", 0, false, {},
       "type error: expected int, got name"},
      {"offset at the very end", "/Type /ObjStm /N 1 /First 5", "11 3 (a)", 0, false, {}, "unexpected end of input"},
      {"offset past the end", "/Type /ObjStm /N 1 /First 5", "11 9 (a)", 0, false, {},
       "PDF syntax error: ObjStm object offset 14 exceeds data length 8"},
      {"lower-case type is still read through a known stream", "/Type /objstm /N 1 /First 5", "11 0 (a)", 0, true,
       PDFObject::string("a"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PdfBuilder b;
    b.add_page();
    std::uint32_t s = b.add_stream(c.dict, c.data, true);
    auto doc = must_open(b.build());
    ASSERT_TRUE(doc);
    // The stream is named directly, without a cross-reference entry for its objects, which is why
    // the number 11 in the headers need not exist in the file.
    auto r = doc->parse_object_from_stream(s, c.index);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ObjectStream, ManyObjectsOfOneStreamDecodeItOnce) {
  PdfBuilder b;
  b.add_page();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(b.add("(object " + std::to_string(i) + ")"));
  // The object cache is off, so a saving can only come from keeping the decoded stream.
  auto doc = must_open(b.build(BuildOptions::stream(true, 1000)), false, 0);
  ASSERT_TRUE(doc);
  // Opening may already have decoded a stream, so the count is taken as a difference. That is also
  // why 0 is as good as 1 at the end.
  std::size_t before = doc->object_stream_decodes();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto r = doc->getobj(ids[i]);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, PDFObject::string("object " + std::to_string(i)));
  }
  EXPECT_LE(doc->object_stream_decodes() - before, 1u);
}

TEST(ObjectStreamIndex, ServesObjectsNoSectionLists) {
  // Object 12 lives in two object streams that no section mentions; the
  // first in the file wins. A lower-case ObjStm type is not indexed.
  PdfBuilder b;
  b.add_page();
  b.add_stream("/Type /ObjStm /N 1 /First 5", "12 0 (first)", true);
  // "(second)" takes 8 bytes, so object 13 has offset 8 and starts at 10 + 8 = 18.
  b.add_stream("/Type /ObjStm /N 2 /First 10", "12 0 13 8 (second)(13)", true);
  b.add_stream("/Type /objstm /N 1 /First 5", "14 0 (hidden)", true);
  auto doc = must_open(b.build(), false);
  ASSERT_TRUE(doc);
  auto twelve = doc->getobj(12);
  ASSERT_TRUE(twelve) << twelve.error().message();
  EXPECT_EQ(*twelve, PDFObject::string("first"));
  auto thirteen = doc->getobj(13);
  ASSERT_TRUE(thirteen);
  EXPECT_EQ(*thirteen, PDFObject::string("13"));
  auto hidden = doc->getobj(14);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "PDF object not found: 14");
  // An unknown number is a success with an empty value here; getobj turns the same case into the
  // "not found" error.
  auto none = doc->find_obj_in_objstms(99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
