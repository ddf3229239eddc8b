// Helpers shared by the parser tests: short constructors for expected tokens
// and readable printing of tokens and objects in failure messages.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarnel/model/objects.hpp"
#include "quarnel/parser/lexer.hpp"

namespace quarnel::test {

inline PSToken I(std::int64_t v) { return PSToken::integer(v); }
inline PSToken F(double v) { return PSToken::real(v); }
inline PSToken B(bool v) { return PSToken::boolean(v); }
inline PSToken Lit(std::string_view s) { return PSToken::literal(std::string(s)); }
inline PSToken Kwd(Kw k) { return PSToken::keyword(Keyword(k)); }
// Takes the spelling where Kwd takes the enum value, so a test can also name a word that has no
// enum value.
inline PSToken Word(std::string_view s) { return PSToken::keyword(Keyword::from_bytes(s)); }
inline PSToken Str(std::string_view s) { return PSToken::string(Bytes(s.begin(), s.end())); }
inline PSToken Arr(std::vector<PSToken> items) { return PSToken::array(std::move(items)); }
// Takes the list by value so that its tokens can be moved out. Entries go in through set, so a
// repeated key leaves one entry holding the later value.
inline PSToken Dct(std::vector<std::pair<std::string, PSToken>> items) {
  PSTokenDict d;
  for (auto& [k, v] : items) d.set(k, std::move(v));
  return PSToken::dict(std::move(d));
}

inline PDFObject Name(std::string_view s) { return PDFObject::name(std::string(s)); }
inline PDFObject Ref(std::uint32_t id, std::uint32_t gen) { return PDFObject(PDFObjRef{id, gen}); }
inline PDFObject Array(std::vector<PDFObject> items) { return PDFObject(PDFArray(std::move(items))); }
inline PDFObject Dict(std::vector<std::pair<std::string, PDFObject>> items) {
  PDFDict d;
  for (auto& [k, v] : items) d.set(k, std::move(v));
  return PDFObject(std::move(d));
}

// Quotes bytes for a failure message. Printable ASCII stays as it is, and the rest becomes two hex
// digits, so a newline prints as \x0a. The quote and backslash are escaped as well, which keeps
// the printed text unambiguous.
inline std::string bytes_text(std::string_view b) {
  std::string out = "\"";
  for (char ch : b) {
    // Where char is signed, a byte such as 0xE9 would be negative and would not format as e9.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out + "\"";
}

// Calls itself for nested arrays and dictionaries, one stack frame per level, so it suits the
// small values of parser tests. Each element is followed by a space: two integers print as
// Array[Int(1) Int(2) ].
inline std::string describe(const PSToken& t) {
  switch (t.kind()) {
    case PSTokenKind::Int: return fmt::format("Int({})", *t.int_ptr());
    case PSTokenKind::Real: return fmt::format("Real({})", *t.real_ptr());
    case PSTokenKind::Bool: return fmt::format("Bool({})", *t.bool_ptr());
    case PSTokenKind::Literal: return "Literal(" + bytes_text(*t.literal_ptr()) + ")";
    case PSTokenKind::Keyword: return "Keyword(" + t.keyword_ptr()->debug_name() + ")";
    case PSTokenKind::String: return "String(" + bytes_text(as_chars(*t.string_ptr())) + ")";
    case PSTokenKind::Array: {
      std::string out = "Array[";
      for (const auto& e : *t.array_ptr()) out += describe(e) + " ";
      return out + "]";
    }
    case PSTokenKind::Dict: {
      std::string out = "Dict{";
      for (const auto& [k, v] : *t.dict_ptr()) out += k + ": " + describe(v) + " ";
      return out + "}";
    }
  }
  // The switch has no default, so a compiler that warns about unhandled enum values can point out
  // a new kind here.
  return "?";
}

// Works like the token version, with a form close to PDF syntax. The results of as_bool, as_int
// and as_num are dereferenced unchecked, which the case label just matched allows.
inline std::string describe(const PDFObject& o) {
  switch (o.kind()) {
    case PDFObjectKind::Null: return "null";
    case PDFObjectKind::Bool: return fmt::format("{}", *o.as_bool());
    case PDFObjectKind::Int: return fmt::format("{}", *o.as_int());
    // The r suffix separates a real from an int of the same value; the two compare unequal, so a
    // message must show which is which.
    case PDFObjectKind::Real: return fmt::format("{}r", *o.as_num());
    case PDFObjectKind::Name: return "/" + bytes_text(*o.name_ptr());
    case PDFObjectKind::String: return "(" + bytes_text(as_chars(*o.string_ptr())) + ")";
    case PDFObjectKind::Array: {
      std::string out = "[";
      for (const auto& e : *o.array_ptr()) out += describe(e) + " ";
      return out + "]";
    }
    case PDFObjectKind::Dict: {
      std::string out = "<<";
      for (const auto& [k, v] : *o.dict_ptr()) out += "/" + k + " " + describe(v) + " ";
      return out + ">>";
    }
    // Attributes and bytes are left out, so two different streams look the same in a message.
    case PDFObjectKind::Stream: return "stream";
    case PDFObjectKind::Ref: {
      auto r = *o.as_ref();
      return fmt::format("{} {} R", r.objid, r.genno);
    }
  }
  return "?";
}

}  // namespace quarnel::test

namespace quarnel {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stand in the
// namespace of the types and not in quarnel::test.
inline void PrintTo(const PSToken& t, std::ostream* os) { *os << test::describe(t); }
inline void PrintTo(const PDFObject& o, std::ostream* os) { *os << test::describe(o); }
}  // namespace quarnel
