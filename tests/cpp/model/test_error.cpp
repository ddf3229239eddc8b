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

// An error whose text is a literal it refers to (made without allocating,
// for a handler of std::bad_alloc) is the same error as one owning a copy.
TEST(PdfError, AStaticTextIsTheSameErrorAsAnOwnedCopy) {
  struct Case {
    const char* name;
    PdfError referring;
    PdfError owning;
    const char* message;
  };
  const Case cases[] = {
      {"decode", PdfError::decode_static("a b"), PdfError::decode("a b"), "decode error: a b"},
      {"forked during a call", PdfError::forked_during_call_static("f"), PdfError::forked_during_call("f"),
       "forked child: f"},
      {"out of memory", PdfError::out_of_memory(), PdfError::decode("out of memory while processing the page"),
       "decode error: out of memory while processing the page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.referring.message(), c.message);
    EXPECT_EQ(c.referring.text(), c.owning.text());
    EXPECT_EQ(c.referring, c.owning);
    EXPECT_EQ(c.owning, c.referring);
    const PdfError copy = c.referring;
    EXPECT_EQ(copy, c.owning);
    EXPECT_EQ(copy.message(), c.message);
  }
  EXPECT_NE(PdfError::decode_static("a"), PdfError::decode("b"));
  EXPECT_NE(PdfError::decode_static("a"), PdfError::forked_during_call_static("a"));
}
