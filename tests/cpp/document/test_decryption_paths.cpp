// Where decryption happens, checked with a stand-in handler: objects read at
// file offsets are decrypted with their own numbers, strings at any depth and
// stream data once; objects from object streams are never decrypted one by
// one; decoding decrypts only streams not yet marked.
#include <gtest/gtest.h>

#include <atomic>

#include "doc_test_util.hpp"

namespace quarnel {
struct PDFDocumentTestAccess {
  static void set_handler(PDFDocument& doc, std::unique_ptr<PDFSecurityHandler> h) {
    doc.security_handler_ = std::move(h);
  }
};
}  // namespace quarnel

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// "Decrypts" by appending "#objid.genno" (strings) or "|objid.genno" (stream
// data), so tests see which numbers were used and how often.
class TaggingHandler : public PDFSecurityHandler {
 public:
  mutable std::atomic<int> stream_calls{0};
  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict* attrs) const override {
    if (attrs != nullptr) stream_calls++;
    std::string tag = (attrs != nullptr ? "|" : "#") + std::to_string(objid) + "." + std::to_string(genno);
    Bytes out(data.begin(), data.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
  bool is_printable() const override { return false; }
  bool is_modifiable() const override { return true; }
  bool is_extractable() const override { return false; }
};

struct Fixture {
  std::shared_ptr<PDFDocument> doc;
  const TaggingHandler* handler = nullptr;
  std::uint32_t nested = 0, stream = 0, packed = 0, gen5 = 0;
};

Fixture make() {
  PdfBuilder b;
  b.add_page();
  Fixture f;
  f.nested = b.add("<< /A [ (x) << /B (y) >> ] /N 1 >>");
  b.set_packable(f.nested, false);
  f.stream = b.add_stream("/Title (t)", "data");
  f.gen5 = b.reserve();
  b.set(f.gen5, "(five)", 5);
  f.packed = b.add("(packed)");
  std::string pdf = b.build(BuildOptions::stream(true));
  f.doc = must_open(pdf, false, 0);
  auto h = std::make_unique<TaggingHandler>();
  f.handler = h.get();
  PDFDocumentTestAccess::set_handler(*f.doc, std::move(h));
  return f;
}

TEST(DecryptionPaths, StringsAtAnyDepthUseTheContainingObjectsNumbers) {
  Fixture f = make();
  ASSERT_TRUE(f.doc);
  auto o = f.doc->getobj(f.nested);
  ASSERT_TRUE(o);
  const PDFArray& a = *o->dict_ptr()->get("A")->array_ptr();
  std::string id = std::to_string(f.nested);
  EXPECT_EQ(a[0], PDFObject::string("x#" + id + ".0"));
  EXPECT_EQ(*a[1].dict_ptr()->get("B"), PDFObject::string("y#" + id + ".0"));
  EXPECT_EQ(*o->dict_ptr()->get("N"), PDFObject(1));
  auto g = f.doc->getobj(f.gen5);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, PDFObject::string("five#" + std::to_string(f.gen5) + ".5"));
}

TEST(DecryptionPaths, StreamDataIsDecryptedOnceAndMarked) {
  Fixture f = make();
  ASSERT_TRUE(f.doc);
  auto o = f.doc->getobj_shared(f.stream);
  ASSERT_TRUE(o);
  const PDFStream& s = *(*o)->stream_ptr();
  std::string id = std::to_string(f.stream);
  EXPECT_TRUE(s.rawdata_decrypted);
  EXPECT_EQ(s.objid, f.stream);
  EXPECT_EQ(s.genno, 0u);
  EXPECT_EQ(as_chars(s.get_rawdata()), "data|" + id + ".0");
  EXPECT_EQ(*s.get("Title"), PDFObject::string("t#" + id + ".0"));
  int calls = f.handler->stream_calls.load();
  auto decoded = f.doc->decode_stream(s);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(bytes_str(*decoded), "data|" + id + ".0");
  EXPECT_EQ(f.handler->stream_calls.load(), calls);  // not decrypted again
}

TEST(DecryptionPaths, UnmarkedStreamsAreDecryptedWhenDecoded) {
  Fixture f = make();
  ASSERT_TRUE(f.doc);
  PDFStream s(PDFDict{}, Bytes{'r', 'a', 'w'});
  auto plain = f.doc->decode_stream(s);
  ASSERT_TRUE(plain);
  EXPECT_EQ(bytes_str(*plain), "raw|0.0");
  s.set_objid(42, 70000);  // the low 16 bits of the generation are used
  auto numbered = f.doc->decode_stream(s);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(bytes_str(*numbered), "raw|42.4464");
}

TEST(DecryptionPaths, ObjectsFromObjectStreamsAreReturnedAsParsed) {
  Fixture f = make();
  ASSERT_TRUE(f.doc);
  ASSERT_TRUE(f.doc->xrefs()[0].find(f.packed)->in_stream);
  auto o = f.doc->getobj(f.packed);
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, PDFObject::string("packed"));
}

TEST(DecryptionPaths, PermissionsComeFromTheHandler) {
  Fixture f = make();
  ASSERT_TRUE(f.doc);
  EXPECT_FALSE(f.doc->is_printable());
  EXPECT_TRUE(f.doc->is_modifiable());
  EXPECT_FALSE(f.doc->is_extractable());
}

}  // namespace
