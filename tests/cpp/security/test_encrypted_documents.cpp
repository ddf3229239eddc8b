// Encrypted documents opened through PDFDocument: the qpdf-made corpus opens
// with either password, every object (those inside object streams included)
// resolves to what qpdf shows for it, every stream decodes to qpdf's filtered
// bytes, and the document's permission queries follow the handler. A wrong
// password or an unsupported method fails the opening with its error.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "fixture_pdf.hpp"
#include "support/encrypted_fixtures.hpp"
#include "quarnel/document/pdf_document.hpp"

namespace quarnel {
namespace {

using testing::EncryptedFixture;
using testing::kEncryptedFixtures;
using testing::run_command;
using testing::shell_quote;

TEST(EncryptedDocument, OpensWithEitherPasswordAndReportsPermissions) {
  for (const EncryptedFixture& c : kEncryptedFixtures) {
    SCOPED_TRACE(c.name);
    for (const char* pw : {c.user, c.owner}) {
      auto doc = PDFDocument::from_path(c.path(), pw);
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      ASSERT_NE((*doc)->security_handler(), nullptr);
      EXPECT_EQ((*doc)->is_printable(), c.print);
      EXPECT_EQ((*doc)->is_modifiable(), c.modify);
      EXPECT_EQ((*doc)->is_extractable(), c.extract);
      EXPECT_EQ((*doc)->page_count(), 1u);
    }
    auto wrong = PDFDocument::from_path(c.path(), "wrong password");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "encryption error: Incorrect password");
  }
}

TEST(EncryptedDocument, InformationDictionaryDecrypts) {
  for (const EncryptedFixture& c : kEncryptedFixtures) {
    SCOPED_TRACE(c.name);
    auto doc = PDFDocument::from_path(c.path(), c.owner);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_FALSE((*doc)->info().empty());
    const PDFObject* title = (*doc)->info().front().get("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->string_ptr() ? as_chars(*title->string_ptr()) : "", "Plain title");
    const PDFObject* subject = (*doc)->info().front().get("Subject");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(*subject, PDFObject::string(std::string_view("Binary \0\xFF bytes", 15)));
  }
}

TEST(EncryptedDocument, ObjectsAndStreamsMatchQpdf) {
  ASSERT_TRUE(run_command("qpdf --version >/dev/null 2>&1")) << "qpdf not installed (scripts/setup.sh installs it)";
  for (const EncryptedFixture& c : kEncryptedFixtures) {
    SCOPED_TRACE(c.name);
    auto doc = PDFDocument::from_path(c.path(), c.user);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const std::string qpdf = fmt::format("qpdf --password={} {}", shell_quote(c.user), shell_quote(c.path().string()));
    const PDFObject* encrypt = (*doc)->xrefs().front().trailer.get("Encrypt");
    ASSERT_TRUE(encrypt && (encrypt->is_ref() || encrypt->is_dict()));
    // MuPDF writes the Encrypt dictionary into the trailer itself.
    const std::uint32_t encrypt_objid = encrypt->is_ref() ? encrypt->as_ref()->objid : 0;
    std::size_t streams = 0;
    std::size_t objects = 0;
    for (std::uint32_t objid : (*doc)->get_objids()) {
      if (objid == 0 || objid == encrypt_objid) continue;
      auto obj = (*doc)->getobj(objid);
      ASSERT_TRUE(obj.has_value()) << objid << ": " << obj.error().message();
      const PDFStream* stream = obj->stream_ptr();
      if (stream != nullptr) {
        const PDFObject* type = stream->get("Type");
        // Cross-reference streams are never encrypted and are not objects qpdf shows.
        if (type && type->is_name() && (*type->name_ptr() == "XRef")) continue;
      }
      SCOPED_TRACE(fmt::format("object {}", objid));
      auto shown = run_command(fmt::format("{} --show-object={}", qpdf, objid));
      ASSERT_TRUE(shown.has_value());
      const auto at = stream ? shown->find("<<") : 0;
      testing::MiniParser p(as_bytes(*shown), at);
      const PDFObject expected = p.parse();
      EXPECT_EQ(stream ? PDFObject(stream->attrs) : *obj, expected);
      ++objects;
      if (stream == nullptr) continue;
      const PDFObject* type = stream->get("Type");
      if (type && type->is_name() && *type->name_ptr() == "ObjStm") continue;  // qpdf reads them, shows none
      auto decoded = (*doc)->decode_stream(*stream);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      auto filtered = run_command(fmt::format("{} --show-object={} --filtered-stream-data", qpdf, objid));
      ASSERT_TRUE(filtered.has_value());
      EXPECT_EQ(std::string(as_chars(*decoded)), *filtered);
      ++streams;
    }
    EXPECT_GE(streams, 3u);  // content, metadata, image
    EXPECT_GE(objects, 9u);  // every object of plain.pdf, in an object stream or not
  }
}

TEST(EncryptedDocument, UnsupportedEncryptionFailsTheOpening) {
  // A one-object file whose trailer names an Encrypt dictionary of V 3.
  std::string pdf = "%PDF-1.4\n";
  const std::size_t obj1 = pdf.size();
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const std::size_t obj2 = pdf.size();
  pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::size_t obj3 = pdf.size();
  pdf += "3 0 obj\n<< /Filter /Standard /V 3 /R 3 /O (x) /U (y) /P -4 >>\nendobj\n";
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 4\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n", obj1,
                     obj2, obj3);
  pdf += fmt::format("trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  auto doc = PDFDocument::from_bytes(as_bytes(pdf), "");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "encryption error: Unsupported encryption: V=3, R=3");
}

}  // namespace
}  // namespace quarnel
