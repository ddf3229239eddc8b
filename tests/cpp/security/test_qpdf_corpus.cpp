// The qpdf-made corpus of tests/fixtures/encrypted (make_encrypted.py): every
// file opens with its user and its owner password, the file key is the one
// `qpdf --show-encryption-key` prints, every string and stream decrypts to the
// bytes qpdf gives for the same object, and the permissions are qpdf's. qpdf
// is asked at test time; without it these tests skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/encodings.hpp"
#include "fixture_pdf.hpp"
#include "support/encrypted_fixtures.hpp"
#include "quarnel/document/security/security_standard.hpp"

namespace quarnel {
namespace {

using document::create_security_handler;
using testing::EncryptedFixture;
using testing::FixtureFile;
using testing::kEncryptedFixtures;
using testing::load_fixture;
using testing::run_command;
using testing::shell_quote;

bool have_qpdf() {
  static const bool ok = run_command("qpdf --version >/dev/null 2>&1").has_value();
  return ok;
}

struct EncryptInputs {
  PDFDict encrypt;
  std::vector<Bytes> ids;
};

EncryptInputs encrypt_inputs(const FixtureFile& f) {
  EncryptInputs in;
  if (const PDFObject* e = f.resolve(f.trailer.get("Encrypt")); e && e->is_dict()) in.encrypt = *e->dict_ptr();
  if (const PDFObject* id = f.trailer.get("ID"); id && id->is_array()) {
    for (const PDFObject& s : *id->array_ptr()) {
      if (s.is_string()) in.ids.push_back(*s.string_ptr());
    }
  }
  return in;
}

ByteView file_key_of(const PDFSecurityHandler& h) {
  if (auto* v2 = dynamic_cast<const document::PDFStandardSecurityHandlerV2*>(&h)) return v2->file_key();
  if (auto* v4 = dynamic_cast<const document::PDFStandardSecurityHandlerV4*>(&h)) return v4->file_key();
  if (auto* v5 = dynamic_cast<const document::PDFStandardSecurityHandlerV5*>(&h)) return v5->file_key();
  return {};
}

std::string hex(ByteView b) { return quarnel::testing::hex_of(b, false); }

// The value after "label: " on its own line of qpdf's report.
std::string report_value(const std::string& report, const std::string& label) {
  const auto at = report.find(label);
  if (at == std::string::npos) return "<missing>";
  const auto start = at + label.size();
  return report.substr(start, report.find('\n', start) - start);
}

TEST(QpdfCorpus, OpensWithUserAndOwnerPasswordsLikeQpdf) {
  ASSERT_TRUE(have_qpdf()) << "qpdf not installed (scripts/setup.sh installs it)";
  for (const EncryptedFixture& c : kEncryptedFixtures) {
    SCOPED_TRACE(c.name);
    auto f = load_fixture(c.path());
    ASSERT_TRUE(f.has_value());
    const EncryptInputs in = encrypt_inputs(*f);
    ASSERT_FALSE(in.encrypt.empty());
    for (const char* password : {c.user, c.owner}) {
      SCOPED_TRACE(password == c.user ? "user password" : "owner password");
      auto h = create_security_handler(in.encrypt, in.ids, password);
      ASSERT_TRUE(h.has_value()) << h.error().message();
      ASSERT_NE(*h, nullptr);
      auto report = run_command(fmt::format("qpdf --show-encryption --show-encryption-key --password={} {}",
                                            shell_quote(password), shell_quote(c.path().string())));
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(report_value(*report, "R = "), std::to_string(c.revision));
      EXPECT_EQ(hex(file_key_of(**h)), report_value(*report, "Encryption key = "));
      auto allowed = [&](const char* label) { return report_value(*report, label) == "allowed"; };
      EXPECT_EQ((*h)->is_printable(), allowed("print low resolution: "));
      EXPECT_EQ((*h)->is_modifiable(), allowed("modify other: "));
      EXPECT_EQ((*h)->is_extractable(), allowed("extract for any purpose: "));
    }
    auto wrong = create_security_handler(in.encrypt, in.ids, "not the password");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "encryption error: Incorrect password");
  }
}

// The stored object with every string passed through the handler.
PDFObject decrypt_strings(const PDFObject& o, const PDFSecurityHandler& h, std::uint32_t objid,
                          std::uint16_t genno) {
  if (const Bytes* s = o.string_ptr()) return PDFObject::string(h.decrypt_string(objid, genno, *s));
  if (const PDFArray* a = o.array_ptr()) {
    PDFArray out;
    for (const PDFObject& item : *a) out.push_back(decrypt_strings(item, h, objid, genno));
    return PDFObject(std::move(out));
  }
  if (const PDFDict* d = o.dict_ptr()) {
    PDFDict out;
    for (const auto& [k, v] : *d) out.set(k, decrypt_strings(v, h, objid, genno));
    return PDFObject(std::move(out));
  }
  return o;
}

TEST(QpdfCorpus, StringsAndStreamsDecryptToQpdfsBytes) {
  ASSERT_TRUE(have_qpdf()) << "qpdf not installed (scripts/setup.sh installs it)";
  std::size_t streams_checked = 0;
  std::size_t strings_objects_checked = 0;
  for (const EncryptedFixture& c : kEncryptedFixtures) {
    SCOPED_TRACE(c.name);
    auto f = load_fixture(c.path());
    ASSERT_TRUE(f.has_value());
    const EncryptInputs in = encrypt_inputs(*f);
    auto h = create_security_handler(in.encrypt, in.ids, c.user);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    const PDFObject* encrypt = f->trailer.get("Encrypt");
    ASSERT_TRUE(encrypt && (encrypt->is_ref() || encrypt->is_dict()));
    // MuPDF writes the Encrypt dictionary into the trailer itself; no object
    // is numbered 0, so then no object is skipped.
    const std::uint32_t encrypt_objid = encrypt->is_ref() ? encrypt->as_ref()->objid : 0;
    const std::string qpdf = fmt::format("qpdf --password={} {}", shell_quote(c.user), shell_quote(c.path().string()));
    for (const auto& [objid, obj] : f->objects) {
      // The Encrypt dictionary is stored in clear, and so is a cross-reference stream.
      if (objid == encrypt_objid) continue;
      const PDFDict* attrs = obj.value.dict_ptr();
      const PDFObject* type = attrs ? attrs->get("Type") : nullptr;
      if (obj.stream && type && type->is_name() && *type->name_ptr() == "XRef") continue;
      SCOPED_TRACE(fmt::format("object {}", objid));
      const auto genno = static_cast<std::uint16_t>(obj.genno);

      auto shown = run_command(fmt::format("{} --show-object={}", qpdf, objid));
      ASSERT_TRUE(shown.has_value());
      // A stream is reported as "Object is stream.  Dictionary:" and its attributes.
      const auto dict_at = obj.stream ? shown->find("<<") : 0;
      ASSERT_NE(dict_at, std::string::npos);
      testing::MiniParser p(as_bytes(*shown), dict_at);
      EXPECT_EQ(decrypt_strings(obj.value, **h, objid, genno), p.parse());
      ++strings_objects_checked;

      if (obj.stream) {
        auto raw = run_command(fmt::format("{} --show-object={} --raw-stream-data", qpdf, objid));
        ASSERT_TRUE(raw.has_value());
        const Bytes mine = (*h)->decrypt_stream(objid, genno, *obj.stream, *attrs);
        EXPECT_EQ(std::string(as_chars(mine)), *raw);
        ++streams_checked;
      }
    }
  }
  // Every file holds a content stream, a metadata stream and an image.
  EXPECT_GE(streams_checked, 3 * std::size(kEncryptedFixtures));
  EXPECT_GE(strings_objects_checked, 5 * std::size(kEncryptedFixtures));
}

}  // namespace
}  // namespace quarnel
