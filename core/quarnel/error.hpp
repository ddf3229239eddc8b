// The one error type of the core library. Every fallible core operation
// returns Result<T> (a std::expected carrying PdfError); nothing in the core
// throws across its API, prints or logs. The rendered message is what users
// finally see, after the Python layer's context prefix.
//
// Running out of memory must not need memory to be told: an error whose
// text is a string literal (StaticText) refers to it instead of owning a
// copy, so making, copying and moving it allocate nothing, and
// out_of_memory() is ready for a handler of std::bad_alloc. Only message(),
// which renders the error, allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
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

// A text that lives for the whole process: only a string literal (or
// another constant expression) converts to it, which the consteval
// constructor checks when the program is compiled.
class StaticText {
 public:
  consteval StaticText(const char* text) noexcept : text_(text) {}  // NOLINT: implicit, from a literal
  const char* c_str() const noexcept { return text_; }

 private:
  const char* text_;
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
  // decode() and forked_during_call() with a text that lives for the
  // process: made, copied and moved without allocating, and equal to the
  // errors made with an owned copy of the text.
  static PdfError decode_static(StaticText msg) noexcept;
  static PdfError forked_during_call_static(StaticText msg) noexcept;
  // The page's error when memory ran out while it was worked on: "decode
  // error: out of memory while processing the page". Allocates nothing.
  static PdfError out_of_memory() noexcept;

  PdfErrorKind kind() const noexcept { return kind_; }
  // TokenError: byte offset into the data being read.
  std::size_t pos() const noexcept { return pos_; }
  // InvalidUnicode code point or ObjectNotFound object number.
  std::uint32_t number() const noexcept { return number_; }
  // The text payload (message, name or key), empty for other kinds.
  std::string_view text() const noexcept { return static_text_ != nullptr ? std::string_view(static_text_) : text_; }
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
  // The text instead of text_ when it is a StaticText.
  const char* static_text_ = nullptr;
  const char* expected_ = "";
  const char* got_ = "";
  std::error_code io_;
};

template <class T>
using Result = std::expected<T, PdfError>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<PdfError> fail(PdfError e) { return std::unexpected<PdfError>(std::move(e)); }

}  // namespace quarnel
