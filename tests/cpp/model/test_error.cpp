#include <gtest/gtest.h>

#include "quarnel/error.hpp"

using namespace quarnel;

TEST(PdfError, RendersEveryTemplate) {
  struct Case {
    PdfError error;
    const char* text;
  };
  const Case cases[] = {
      {PdfError::token(17, "invalid number"), "invalid token at position 17: invalid number"},
      {PdfError::unexpected_eof(), "unexpected end of input"},
      {PdfError::unknown_glyph("foo"), "unknown glyph name: foo"},
      {PdfError::invalid_unicode(55296), "invalid unicode codepoint: 0xd800"},
      {PdfError::invalid_unicode(1114112), "invalid unicode codepoint: 0x110000"},
      {PdfError::type_error("int", "real"), "type error: expected int, got real"},
      {PdfError::key_error("Root"), "key not found: Root"},
      {PdfError::object_not_found(0), "PDF object not found: 0"},
      {PdfError::no_valid_xref(), "no valid xref table found"},
      {PdfError::syntax("bad"), "PDF syntax error: bad"},
      {PdfError::no_page_labels(), "document has no page labels"},
      {PdfError::not_initialized(), "PDF document not initialized"},
      {PdfError::decode("x"), "decode error: x"},
      {PdfError::not_implemented("/Crypt filter is unsupported"), "/Crypt filter is unsupported"},
      {PdfError::invalid_argument("v"), "invalid argument: v"},
      {PdfError::saslprep("p"), "SASLprep: p"},
      {PdfError::cmap_not_found("UniGB"), "CMap not found: UniGB"},
      {PdfError::destination_not_found("d"), "named destination not found: d"},
      {PdfError::encryption("e"), "encryption error: e"},
      {PdfError::forked_during_call("f"), "forked child: f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(PdfError, IoCarriesTheSystemDescription) {
  auto e = PdfError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.kind(), PdfErrorKind::Io);
  EXPECT_EQ(e.message().rfind("io error: No such file or directory", 0), 0u) << e.message();
}
