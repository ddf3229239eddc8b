// Encrypt dictionaries whose crypt filters are indirect objects: the qpdf-made
// R4 and R6 fixtures rewritten by an incremental update so that CF and the
// StdCF filter are references. They open with the user and the owner
// password and read like the files they were made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "fixture_pdf.hpp"
#include "support/encrypted_fixtures.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_text.hpp"

namespace quarnel {
namespace {

using testing::encrypted_fixture;
using testing::EncryptedFixture;
using testing::read_file;
using testing::run_command;
using testing::shell_quote;

// The text between `open` and its balancing ">>", both included.
std::string balanced_dict(const std::string& s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i + 1 < s.size(); ++i) {
    if (s.compare(i, 2, "<<") == 0) {
      ++depth;
      ++i;
    } else if (s.compare(i, 2, ">>") == 0) {
      --depth;
      ++i;
      if (depth == 0) return s.substr(open, i + 1 - open);
    }
  }
  return {};
}

// An update after the file's end: the Encrypt object again, with CF a
// reference to a new dictionary whose StdCF is a reference to the filter.
std::string with_indirect_crypt_filters(const std::string& pdf) {
  const std::size_t trailer_at = pdf.rfind("trailer");
  const std::string trailer = balanced_dict(pdf, pdf.find("<<", trailer_at));
  unsigned encrypt = 0, size = 0;
  std::sscanf(trailer.c_str() + trailer.find("/Encrypt"), "/Encrypt %u", &encrypt);
  std::sscanf(trailer.c_str() + trailer.find("/Size"), "/Size %u", &size);
  const std::size_t prev = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));

  const std::size_t obj_at = pdf.find(fmt::format("\n{} 0 obj", encrypt)) + 1;
  std::string dict = balanced_dict(pdf, pdf.find("<<", obj_at));
  const std::size_t cf_at = dict.find("/CF");
  const std::string cf = balanced_dict(dict, dict.find("<<", cf_at));
  const std::string filter = balanced_dict(cf, cf.find("<<", cf.find("/StdCF")));
  const unsigned cf_id = size, filter_id = size + 1;
  dict.replace(cf_at, dict.find(cf, cf_at) + cf.size() - cf_at, fmt::format("/CF {} 0 R", cf_id));

  std::string out = pdf;
  std::size_t offsets[3];
  offsets[0] = out.size();
  out += fmt::format("{} 0 obj\n{}\nendobj\n", encrypt, dict);
  offsets[1] = out.size();
  out += fmt::format("{} 0 obj\n<< /StdCF {} 0 R >>\nendobj\n", cf_id, filter_id);
  offsets[2] = out.size();
  out += fmt::format("{} 0 obj\n{}\nendobj\n", filter_id, filter);
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \n{} 2\n{:010} 00000 n \n{:010} 00000 n \n",
                     encrypt, offsets[0], cf_id, offsets[1], offsets[2]);
  std::string new_trailer = trailer;
  new_trailer.replace(new_trailer.find(fmt::format("/Size {}", size)), fmt::format("/Size {}", size).size(),
                      fmt::format("/Size {} /Prev {}", size + 2, prev));
  out += fmt::format("trailer\n{}\nstartxref\n{}\n%%EOF\n", new_trailer, xref);
  return out;
}

// An AES-128 and an AES-256 file, both with a user password.
const EncryptedFixture kFixtures[] = {
    encrypted_fixture("r4_aes128"),
    encrypted_fixture("r6_aes256"),
};

TEST(IndirectCryptFilters, OpenWithEitherPasswordAndReadAsTheOriginal) {
  for (const EncryptedFixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string original = read_file<std::string>(f.path());
    ASSERT_FALSE(original.empty());
    const std::string rewritten = with_indirect_crypt_filters(original);
    ASSERT_NE(rewritten.find("/CF "), std::string::npos);

    auto reference = PDFDocument::from_bytes(as_bytes(original), f.owner);
    ASSERT_TRUE(reference.has_value()) << reference.error().message();
    const auto expected = engine::extract_text_with_document(**reference, engine::ExtractOptions{});
    ASSERT_TRUE(expected.has_value());
    ASSERT_NE(expected->find("Encrypted text (with parentheses)"), std::string::npos);

    for (const char* password : {f.user, f.owner}) {
      auto doc = PDFDocument::from_bytes(as_bytes(rewritten), password);
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      EXPECT_EQ((*doc)->xrefs().size(), 2u);  // the update was read, not scanned
      EXPECT_EQ(engine::extract_text_with_document(**doc, engine::ExtractOptions{}), expected);
      ASSERT_FALSE((*doc)->info().empty());
      EXPECT_EQ(*(*doc)->info().front().get("Title"), PDFObject::string(std::string_view("Plain title")));
    }
    auto wrong = PDFDocument::from_bytes(as_bytes(rewritten), "wrong password");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "encryption error: Incorrect password");
  }
}

// qpdf, as an outside reader, accepts the rewritten files: the fixture is a
// valid PDF and not one only this library reads.
TEST(IndirectCryptFilters, QpdfChecksTheRewrittenFiles) {
  ASSERT_TRUE(run_command("qpdf --version >/dev/null 2>&1")) << "qpdf not installed (scripts/setup.sh installs it)";
  for (const EncryptedFixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const auto path = std::filesystem::temp_directory_path() / fmt::format("quarnel_indirect_cf_{}.pdf", f.name);
    {
      std::ofstream out(path, std::ios::binary);
      out << with_indirect_crypt_filters(read_file<std::string>(f.path()));
    }
    EXPECT_TRUE(run_command(fmt::format("qpdf --check --password={} {} >/dev/null 2>&1", shell_quote(f.user),
                                        shell_quote(path.string()))));
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace quarnel
