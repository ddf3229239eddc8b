// The one error type of the core library. Every fallible core operation
// returns Result<T> (a std::expected carrying PdfError); nothing in the core
// throws across its API, prints or logs. The rendered message is what users
// finally see, after the Python layer's context prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace quarnel {

enum class PdfErrorKind : std::uint8_t {
  TokenError,
  UnexpectedEof,
  UnknownGlyph,
  InvalidUnicode,
  TypeError,
  KeyError,
  Io,
  ObjectNotFound,
  NoValidXRef,
  SyntaxError,
  NoPageLabels,
  NotInitialized,
  DecodeError,
  NotImplemented,
  InvalidArgument,
  SaslPrepError,
  CMapNotFound,
  DestinationNotFound,
  EncryptionError,
  // The process forked while a call's pages were being made by threads it
  // does not have (only the parent has them).
  ForkedDuringCall,
};

class PdfError {
 public:
  static PdfError token(std::size_t pos, std::string msg);
  static PdfError unexpected_eof();
  static PdfError unknown_glyph(std::string name);
  static PdfError invalid_unicode(std::uint32_t codepoint);
  // `expected` and `got` are static type names ("int", "number", "stream", ...).
  static PdfError type_error(const char* expected, const char* got);
  static PdfError key_error(std::string key);
  static PdfError io(std::error_code ec);
  static PdfError object_not_found(std::uint32_t objid);
  static PdfError no_valid_xref();
  static PdfError syntax(std::string msg);
  static PdfError no_page_labels();
  static PdfError not_initialized();
  static PdfError decode(std::string msg);
  static PdfError not_implemented(std::string msg);
  static PdfError invalid_argument(std::string msg);
  static PdfError saslprep(std::string msg);
  static PdfError cmap_not_found(std::string name);
  static PdfError destination_not_found(std::string name);
  static PdfError encryption(std::string msg);
  static PdfError forked_during_call(std::string msg);

  PdfErrorKind kind() const noexcept { return kind_; }
  // TokenError: byte offset into the data being read.
  std::size_t pos() const noexcept { return pos_; }
  // InvalidUnicode code point or ObjectNotFound object number.
  std::uint32_t number() const noexcept { return number_; }
  // The owned text payload (message, name or key), empty for other kinds.
  const std::string& text() const noexcept { return text_; }
  const char* expected() const noexcept { return expected_; }
  const char* got() const noexcept { return got_; }
  const std::error_code& io_error() const noexcept { return io_; }

  // The rendered message of this error.
  std::string message() const;

  bool operator==(const PdfError& other) const noexcept;

 private:
  explicit PdfError(PdfErrorKind kind) noexcept : kind_(kind) {}

  PdfErrorKind kind_;
  std::size_t pos_ = 0;
  std::uint32_t number_ = 0;
  std::string text_;
  const char* expected_ = "";
  const char* got_ = "";
  std::error_code io_;
};

template <class T>
using Result = std::expected<T, PdfError>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<PdfError> fail(PdfError e) { return std::unexpected<PdfError>(std::move(e)); }

}  // namespace quarnel
