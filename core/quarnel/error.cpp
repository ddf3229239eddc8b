/*
 * Builds errors through factories that each set the kind and just the fields it uses, leaving the
 * others at their defaults. Rendering picks fields by kind, while comparison looks at all of them
 * whatever the kind. A text is held either as an owned string or as a pointer to a literal, and
 * both are read through text(), which hides the difference.
 */
#include "quarnel/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quarnel {


// Defines a factory for a kind whose payload is one string. The string is taken by value and moved
// in, so a caller that passes a temporary pays for no copy.
#define QUARNEL_TEXT_ERROR(fn, KIND)                      \
  PdfError PdfError::fn(std::string msg) {                \
    PdfError e(PdfErrorKind::KIND);                       \
    e.text_ = std::move(msg);                             \
    return e;                                             \
  }

QUARNEL_TEXT_ERROR(unknown_glyph, UnknownGlyph)
QUARNEL_TEXT_ERROR(key_error, KeyError)
QUARNEL_TEXT_ERROR(syntax, SyntaxError)
QUARNEL_TEXT_ERROR(decode, DecodeError)
QUARNEL_TEXT_ERROR(not_implemented, NotImplemented)
QUARNEL_TEXT_ERROR(invalid_argument, InvalidArgument)
QUARNEL_TEXT_ERROR(saslprep, SaslPrepError)
QUARNEL_TEXT_ERROR(cmap_not_found, CMapNotFound)
QUARNEL_TEXT_ERROR(destination_not_found, DestinationNotFound)
QUARNEL_TEXT_ERROR(encryption, EncryptionError)
QUARNEL_TEXT_ERROR(forked_during_call, ForkedDuringCall)
#undef QUARNEL_TEXT_ERROR

PdfError PdfError::decode_static(StaticText msg) noexcept {
  PdfError e(PdfErrorKind::DecodeError);
  // Only the pointer is stored; text() prefers it to the empty text_ because it is not null.
  e.static_text_ = msg.c_str();
  return e;
}
PdfError PdfError::forked_during_call_static(StaticText msg) noexcept {
  PdfError e(PdfErrorKind::ForkedDuringCall);
  e.static_text_ = msg.c_str();
  return e;
}
// The kind is the same as for other decode errors, so only the text tells this one apart.
PdfError PdfError::out_of_memory() noexcept { return decode_static("out of memory while processing the page"); }

PdfError PdfError::token(std::size_t pos, std::string msg) {
  PdfError e(PdfErrorKind::TokenError);
  e.pos_ = pos;
  e.text_ = std::move(msg);
  return e;
}
PdfError PdfError::unexpected_eof() { return PdfError(PdfErrorKind::UnexpectedEof); }
PdfError PdfError::invalid_unicode(std::uint32_t codepoint) {
  PdfError e(PdfErrorKind::InvalidUnicode);
  e.number_ = codepoint;
  return e;
}
// Keeps the pointers, not copies, so both strings must outlive the error and its copies. Neither
// may be null, since operator== hands them to strcmp.
PdfError PdfError::type_error(const char* expected, const char* got) {
  PdfError e(PdfErrorKind::TypeError);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}
PdfError PdfError::io(std::error_code ec) {
  PdfError e(PdfErrorKind::Io);
  e.io_ = ec;
  return e;
}
PdfError PdfError::object_not_found(std::uint32_t objid) {
  PdfError e(PdfErrorKind::ObjectNotFound);
  e.number_ = objid;
  return e;
}
PdfError PdfError::no_valid_xref() { return PdfError(PdfErrorKind::NoValidXRef); }
PdfError PdfError::no_page_labels() { return PdfError(PdfErrorKind::NoPageLabels); }
PdfError PdfError::not_initialized() { return PdfError(PdfErrorKind::NotInitialized); }

std::string PdfError::message() const {
  const std::string_view text = this->text();
  switch (kind_) {
    case PdfErrorKind::TokenError: return fmt::format("invalid token at position {}: {}", pos_, text);
    case PdfErrorKind::UnexpectedEof: return "unexpected end of input";
    case PdfErrorKind::UnknownGlyph: return fmt::format("unknown glyph name: {}", text);
    // The format adds the 0x prefix: 0xD800 renders as 0xd800.
    case PdfErrorKind::InvalidUnicode: return fmt::format("invalid unicode codepoint: {:#x}", number_);
    case PdfErrorKind::TypeError: return fmt::format("type error: expected {}, got {}", expected_, got_);
    case PdfErrorKind::KeyError: return fmt::format("key not found: {}", text);
    case PdfErrorKind::Io: {
      std::string desc = io_.message();
      // The number is added only for the two standard categories. On Linux, ENOENT gives "io
      // error: No such file or directory (os error 2)".
      if (io_.category() == std::system_category() || io_.category() == std::generic_category()) {
        desc += fmt::format(" (os error {})", io_.value());
      }
      return fmt::format("io error: {}", desc);
    }
    case PdfErrorKind::ObjectNotFound: return fmt::format("PDF object not found: {}", number_);
    case PdfErrorKind::NoValidXRef: return "no valid xref table found";
    case PdfErrorKind::SyntaxError: return fmt::format("PDF syntax error: {}", text);
    case PdfErrorKind::NoPageLabels: return "document has no page labels";
    case PdfErrorKind::NotInitialized: return "PDF document not initialized";
    case PdfErrorKind::DecodeError: return fmt::format("decode error: {}", text);
    // The text is the whole message here, with no prefix.
    case PdfErrorKind::NotImplemented: return std::string(text);
    case PdfErrorKind::InvalidArgument: return fmt::format("invalid argument: {}", text);
    case PdfErrorKind::SaslPrepError: return fmt::format("SASLprep: {}", text);
    case PdfErrorKind::CMapNotFound: return fmt::format("CMap not found: {}", text);
    case PdfErrorKind::DestinationNotFound: return fmt::format("named destination not found: {}", text);
    case PdfErrorKind::EncryptionError: return fmt::format("encryption error: {}", text);
    case PdfErrorKind::ForkedDuringCall: return fmt::format("forked child: {}", text);
  }
  // Reached only with a kind_ value that no enumerator names. A new kind needs its own case above,
  // or it renders as an empty string.
  return {};
}

// The names are compared by content because equal literals may have different addresses.
bool PdfError::operator==(const PdfError& o) const noexcept {
  return kind_ == o.kind_ && pos_ == o.pos_ && number_ == o.number_ && text() == o.text() &&
         std::strcmp(expected_, o.expected_) == 0 && std::strcmp(got_, o.got_) == 0 && io_ == o.io_;
}

}  // namespace quarnel
