/*
 * Checks what opening a PDF leaves behind: the chain of cross-reference sections from newest to
 * oldest, the trailers, the catalog, the Info dictionaries and the security handler. Most tests
 * build a file with PdfBuilder, patch its text and open it. With the fallback on, a broken chain
 * gains a section made by the recovery scan, placed last; with it off, the test sees what the
 * regular sections give alone. Patches keep to one rule: bytes may be added only where no recorded
 * offset is disturbed, or the offset must be rewritten too. The last tests cover mapped files,
 * refused paths and shared buffers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <string>

#include <openssl/evp.h>

#include "doc_test_util.hpp"
#include "support/encodings.hpp"
#include "quarnel/codec/arcfour.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// The builder comes in by reference so that a caller can prepare it first, as the Info test does,
// and still ask it for offsets afterwards.
std::string two_revisions(PdfBuilder& b) {
  b.add_text_pages(1);
  b.new_revision();
  b.add_text_pages(1);
  return b.build();
}

TEST(Opening, RecordOfAPlainDocument) {
  PdfBuilder b;
  b.add_text_pages(2);
  b.set_info(b.add("<< /Title (T) >>"));
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->xrefs().size(), 1u);
  // The std::string on the right makes this a comparison of text; two char pointers would be
  // compared by address.
  EXPECT_EQ(doc->catalog().get("Type")->name_ptr()->c_str(), std::string("Catalog"));
  ASSERT_EQ(doc->info().size(), 1u);
  EXPECT_EQ(*doc->info()[0].get("Title"), PDFObject::string("T"));
  // Without encryption there is no handler to hold permission bits, and the three permissions
  // below default to true.
  EXPECT_EQ(doc->security_handler(), nullptr);
  EXPECT_TRUE(doc->is_printable());
  EXPECT_TRUE(doc->is_modifiable());
  EXPECT_TRUE(doc->is_extractable());
  EXPECT_EQ(doc->get_xref_fallbacks(), std::vector<bool>{false});
}

TEST(Opening, LaterStartxrefWins) {
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  // An earlier, bogus pointer in the last 1024 bytes loses to the real one.
  std::size_t at = pdf.rfind("startxref");
  // The insert goes in behind the table, so the offset in the real pointer still fits. Offset 5
  // would lead into the file header.
  pdf.insert(at, "startxref\n5\n");
  auto doc = must_open(pdf, /*fallback=*/false);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->xrefs()[0].is_fallback);
}

TEST(Opening, StartxrefFollowedByATab) {
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  // "startxref" has 9 characters, so this swaps the one right after it for a tab and puts the
  // number on the same line as the keyword.
  pdf.replace(pdf.rfind("startxref") + 9, 1, "\t");
  auto with = must_open(pdf, true);
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->xrefs().back().is_fallback);
  // No section loads without the scan, so no trailer offers a Root. The failure surfaces as that
  // error, not as one about startxref.
  auto without = open_pdf(pdf, false);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message(), "PDF syntax error: No /Root object! - Is this really a PDF?");
}

TEST(Opening, PrevPointingBackEndsTheChain) {
  PdfBuilder b;
  b.add_text_pages(1);
  b.new_revision();
  b.set_catalog_extra("/Lang (en)");  // the update carries the catalog too
  std::string pdf = b.build();
  std::size_t second = b.startxrefs()[1];
  std::size_t prev_at = pdf.rfind("/Prev ");
  std::size_t end = pdf.find_first_not_of("0123456789", prev_at + 6);
  // The number of the newest section's own offset replaces the old one. The trailer lies behind
  // its table, so even a change in the count of digits moves neither section.
  pdf.replace(prev_at + 6, end - prev_at - 6, std::to_string(second));
  auto doc = must_open(pdf, false);
  ASSERT_TRUE(doc);
  // The section already read is not read again. The older revision is thereby out of reach, and
  // the file opens because the newest one holds a catalog.
  EXPECT_EQ(doc->xrefs().size(), 1u);
}

TEST(Opening, IncrementalUpdateLoadsEverySectionNewestFirst) {
  PdfBuilder b;
  std::string pdf = two_revisions(b);
  auto doc = must_open(pdf, false);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->xrefs().size(), 2u);
  // The first section has to be the update, whose trailer points back; the original has nothing
  // before it.
  EXPECT_TRUE(doc->xrefs()[0].trailer.contains("Prev"));
  EXPECT_FALSE(doc->xrefs()[1].trailer.contains("Prev"));
}

TEST(Opening, XRefStmThatIsNotAStreamIsSkipped) {
  PdfBuilder b;
  b.add_page();
  // Offset 9 leads to something other than a cross-reference stream. The pointer is dropped
  // without an error and the table is used alone.
  std::string pdf = b.build(BuildOptions::with_trailer("/XRefStm 9"));
  auto doc = must_open(pdf, false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->xrefs().size(), 1u);
}

TEST(Opening, HybridFileReadsItsXRefStmRightAfterTheTable) {
  // A classic table whose trailer names a cross-reference stream that holds
  // an object the table does not list.
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  // The two new objects go in exactly where the table began, so the offsets of the earlier objects
  // stay true and only the table itself moves.
  std::size_t xref_at = b.startxrefs().back();
  std::string obj = "40 0 obj (hidden) endobj\n";
  std::size_t obj_at = xref_at;
  std::string data;
  // W [1 2 0] makes an entry of 3 bytes: one for the type, two for the offset, none for the
  // generation. Type 1 means an object in use at that offset.
  data += static_cast<char>(1);
  // High byte first: offset 600 is 0x0258 and gives the bytes 02 58. Two bytes limit the offset to
  // 65535, which this small file stays under.
  for (int s = 8; s >= 0; s -= 8) data += static_cast<char>((obj_at >> s) & 0xFF);
  std::string xs = "41 0 obj\n<< /Type /XRef /W [1 2 0] /Size 42 /Index [40 1] /Length 3 >>\nstream\n" + data +
                   "\nendstream\nendobj\n";
  std::string head = pdf.substr(0, xref_at);
  std::size_t xs_at = head.size() + obj.size();
  std::string rest = pdf.substr(xref_at);
  std::string pdf2 = head + obj + xs + rest;
  // The table now starts behind both inserted objects, so startxref has to be moved by their
  // combined length.
  std::size_t new_xref = xref_at + obj.size() + xs.size();
  pdf2 = with_startxref(pdf2, std::to_string(new_xref));
  std::size_t tr = pdf2.rfind(">>\nstartxref");
  // The trailer comes after the table and the stream, so this late insert leaves both xs_at and
  // new_xref valid.
  pdf2.insert(tr, "/XRefStm " + std::to_string(xs_at) + " ");
  auto doc = must_open(pdf2, false);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->xrefs().size(), 2u);
  auto hidden = doc->getobj(40);
  ASSERT_TRUE(hidden) << hidden.error().message();
  EXPECT_EQ(*hidden, PDFObject::string("hidden"));
}

TEST(Opening, PrevBeyondTheEndOfTheFile) {
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build(BuildOptions::with_trailer("/Prev 99999999"));
  auto with = must_open(pdf, true);
  ASSERT_TRUE(with);
  // The good table stays first and the scan takes the place of the section that Prev failed to
  // reach.
  ASSERT_EQ(with->xrefs().size(), 2u);
  EXPECT_FALSE(with->xrefs()[0].is_fallback);
  EXPECT_TRUE(with->xrefs()[1].is_fallback);
  auto without = must_open(pdf, false);
  // The newest section is complete, so a bad Prev alone does not stop the file from opening.
  ASSERT_TRUE(without);
  EXPECT_EQ(without->xrefs().size(), 1u);
}

TEST(Opening, TinyFileWithOnlyAnObjectHeader) {
  auto with = must_open("1 0 obj", true);
  ASSERT_TRUE(with);
  // The scan finds an object header but no trailer. The document still opens, with an empty
  // catalog and one empty trailer in the lists.
  EXPECT_TRUE(with->catalog().empty());
  EXPECT_EQ(with->get_objids(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(with->get_trailers().size(), 1u);
  EXPECT_TRUE(with->get_trailers()[0].empty());
  auto without = open_pdf("1 0 obj", false);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message(), "PDF syntax error: No /Root object! - Is this really a PDF?");
}

TEST(Opening, EmptyRootFallsThroughToALaterTrailer) {
  PdfBuilder b;
  b.add_page();
  std::uint32_t catalog = *b.root();
  b.new_revision();
  std::uint32_t empty = b.add("<< >>");
  b.set_revision_trailer("/Root " + PdfBuilder::ref(empty));
  auto doc = must_open(b.build(), false);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->xrefs().size(), 2u);
  // The newest trailer still names the empty dictionary; the catalog checked next was therefore
  // taken from the older trailer.
  EXPECT_EQ(doc->xrefs()[0].trailer.get("Root")->as_ref()->objid, empty);
  EXPECT_EQ(doc->catalog().get("Type")->name_ptr()->c_str(), std::string("Catalog"));
  (void)catalog;
}

TEST(Opening, SameInfoInSeveralTrailersIsListedForEach) {
  PdfBuilder b;
  b.set_info(b.add("<< /Title (same) >>"));
  two_revisions(b);
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  // Info was set once, before both revisions, and both trailers carry it. The list follows the
  // trailers and does not remove repeats.
  EXPECT_EQ(doc->info().size(), 2u);
}

// An Encrypt dictionary of the 40-bit RC4 handler (revision 2) whose empty
// user password checks only with `first_id` as the first file identifier,
// made with ISO 32000's algorithms 2 and 4 over libcrypto's MD5.
std::string rc4_encrypt_for_first_id(std::string_view first_id) {
  static constexpr std::uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                            0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                            0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  // O can be arbitrary text because only the user password is checked; the same bytes must go into
  // the hash and into the dictionary.
  const std::string owner(32, 'o');
  // As a 32-bit value -4 is 0xFFFFFFFC, stored with the low byte first.
  const std::uint8_t p_le[4] = {0xFC, 0xFF, 0xFF, 0xFF};  // P -4
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  // The order is part of the algorithm: padded password, O, P, first identifier. The padding
  // stands alone because the password is empty. Another order gives another key, and the empty
  // password would no longer match.
  EVP_DigestUpdate(md, kPad, sizeof kPad);
  EVP_DigestUpdate(md, owner.data(), owner.size());
  EVP_DigestUpdate(md, p_le, sizeof p_le);
  EVP_DigestUpdate(md, first_id.data(), first_id.size());
  std::uint8_t digest[16];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  // The first 5 bytes of the digest are the 40-bit key.
  auto cipher = codec::Arcfour::create(ByteView(digest, 5));
  const Bytes user = cipher->process(ByteView(kPad, sizeof kPad));
  // Written as hex strings, the binary values cannot upset the syntax of the dictionary around
  // them.
  return "/Encrypt << /V 1 /R 2 /O <" + hex_of(Bytes(owner.begin(), owner.end())) + "> /U <" + hex_of(user) +
         "> /P -4 >>";
}

TEST(Opening, EncryptionTable) {
  struct Case {
    const char* label;
    std::string trailer;
    std::string extra_object;  // object 50
    std::string error;         // empty: opens
    bool handler = false;      // opens with a security handler
  };
  // The two ID rows use the same dictionary, made for "abc". In [7 (abc) (xyz)] the first string
  // is "abc" and the empty password fits; in [(xyz) (abc)] it is "xyz", which gives another key.
  // Object 51 is not defined in these rows, so that reference cannot resolve.
  const std::vector<Case> cases = {
      {"empty Encrypt dictionary", "/Encrypt << >>", "", ""},
      {"Encrypt that is not a dictionary", "/Encrypt 50 0 R", "[1 2]", "type error: expected dict, got array"},
      {"Encrypt that does not resolve", "/Encrypt 51 0 R", "", "PDF object not found: 51"},
      {"standard handler with a password that matches nothing", "/Encrypt << /V 2 /R 3 /O (o) /U (u) /P -4 >>", "",
       "encryption error: Incorrect password"},
      {"unsupported handler revision", "/Encrypt << /V 3 /R 3 /O (o) /U (u) /P -4 >>", "",
       "encryption error: Unsupported encryption: V=3, R=3"},
      {"missing R", "/Encrypt << /V 1 >>", "", "encryption error: Missing R in /Encrypt"},
      // The identifier list starts at the first string of ID.
      {"ID whose first element is not a string", rc4_encrypt_for_first_id("abc") + " /ID [7 (abc) (xyz)]", "", "",
       true},
      {"ID whose first string is another", rc4_encrypt_for_first_id("abc") + " /ID [(xyz) (abc)]", "",
       "encryption error: Incorrect password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PdfBuilder b;
    b.add_page();
    if (!c.extra_object.empty()) b.set(50, c.extra_object);
    auto r = open_pdf(b.build(BuildOptions::with_trailer(c.trailer)));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ((*r)->security_handler() != nullptr, c.handler);
      // Holds with a handler too: -4 clears just the lowest two bits, so the print bit, value 4,
      // is set.
      EXPECT_TRUE((*r)->is_printable());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Opening, ObjectListsAcrossSections) {
  PdfBuilder b;
  b.add_page();  // objects 1..3
  b.new_revision();
  b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
  b.add("(new)");
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  // Object 3 is listed in both sections but appears once in the merged list; the lists per section
  // below keep it twice, newest section first.
  EXPECT_EQ(doc->get_objids(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  auto per = doc->get_xref_objids();
  ASSERT_EQ(per.size(), 2u);
  EXPECT_EQ(per[0], (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(per[1], (std::vector<std::uint32_t>{1, 2, 3}));
}

// The committed damaged fixtures: each opens with the recovery scan and shows
// its pages; without the scan each fails or opens on what it could read.
TEST(Opening, DamagedFixtures) {
  struct Case {
    const char* file;
    std::size_t pages;
    bool scanned;
    bool opens_without_fallback;
  };
  const Case cases[] = {
      {"broken_startxref.pdf", 3, true, false},
      {"shifted_offsets.pdf", 3, true, false},
      {"truncated.pdf", 2, true, false},  // the third page object is cut off
      {"missing_trailer.pdf", 3, true, false},  // "startxref" after the entries breaks the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string pdf = read_file<std::string>(fixture_path("pdfs") / c.file);
    ASSERT_FALSE(pdf.empty());
    auto doc = must_open(pdf, true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->xrefs().back().is_fallback, c.scanned);
    EXPECT_EQ(doc->page_index().len(), c.pages);
    for (std::size_t i = 0; i < c.pages; ++i) {
      auto page = doc->get_page_cached(i);
      ASSERT_TRUE(page) << page.error().message();
      // A right page count could come from the tree alone. Reading the box shows that the page
      // dictionaries were really found at their recovered places.
      EXPECT_EQ((*page)->mediabox, (PageBox{0, 0, 612, 792}));
    }
    EXPECT_EQ(open_pdf(pdf, false).has_value(), c.opens_without_fallback);
  }
}

TEST(Opening, FromPathMapsTheFile) {
  std::string path = fixture_path("pdfs/classic.pdf").string();
  auto doc = PDFDocument::from_path(path);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)->data().kind(), PdfBytes::Kind::Shared);
  EXPECT_EQ((*doc)->page_index().len(), 3u);
  // Stream data are slices of the mapping, which lives as long as they do.
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page);
  auto contents = PDFPage::parse_contents((*page)->attrs, **doc);
  ASSERT_TRUE(contents);
  EXPECT_NE(bytes_str(contents->at(0)).find("Page 1"), std::string::npos);

  auto missing = PDFDocument::from_path(path + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), PdfErrorKind::Io);
}

TEST(Opening, AFolderIsRefusedAsOne) {
  // Opening a folder read-only succeeds; the descriptor's status tells.
  PdfBytes::MapStage stage = PdfBytes::MapStage::Open;
  auto mapped = PdfBytes::map_file(fixture_path("pdfs").string(), stage);
  ASSERT_FALSE(mapped);
  // The stage tells which step failed. The open went through, so the refusal has to be reported
  // for the mapping step.
  EXPECT_EQ(stage, PdfBytes::MapStage::Map);
  EXPECT_EQ(mapped.error().kind(), PdfErrorKind::Io);
  EXPECT_NE(mapped.error().message().find("Is a directory (os error 21)"), std::string::npos)
      << mapped.error().message();
}

TEST(Opening, PathsThatNameNoRegularFileAreRefusedAtOnce) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarnel-open-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto real = dir / "x";
  // This file must exist: a path cut at the NUL would then open with success, and the test would
  // notice.
  std::ofstream(real) << "%PDF-1.4\n";
  const struct {
    const char* name;
    std::string path;
    PdfBytes::MapStage stage;
    const char* reason;
  } cases[] = {
      // Nobody writes to the FIFO: an open that waited for a writer would
      // never return.
      {"a FIFO", fifo.string(), PdfBytes::MapStage::Map, "Invalid argument (os error 22)"},
      // Cut at the NUL, the path would name the file "x" beside it.
      {"a path with a NUL inside", real.string() + std::string("\0.pdf", 5), PdfBytes::MapStage::Open,
       "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBytes::MapStage stage = PdfBytes::MapStage::Open;
    auto mapped = PdfBytes::map_file(c.path, stage);
    ASSERT_FALSE(mapped);
    // The FIFO gets past the open and is refused at the mapping step, while the path with a NUL is
    // refused before that.
    EXPECT_EQ(stage, c.stage);
    EXPECT_NE(mapped.error().message().find(c.reason), std::string::npos) << mapped.error().message();
  }
  std::filesystem::remove_all(dir);
}

TEST(Opening, SharedBufferIsNotCopied) {
  std::string pdf = read_file<std::string>(fixture_path("pdfs/classic.pdf"));
  SharedBytes buf = SharedBytes::copy(bv(pdf));
  auto doc = PDFDocument::new_from_bytes_with_cache_and_fallback(buf, "", 1024, true);
  ASSERT_TRUE(doc);
  // Equal addresses prove that the document reads the caller's buffer; equal contents would also
  // hold for a copy.
  EXPECT_EQ((*doc)->data().as_slice().data(), buf.data());
}

}  // namespace
