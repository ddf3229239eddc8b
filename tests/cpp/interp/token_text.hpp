// Canonical text of content tokens for table-driven tests: one word per
// token, separated by blanks.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarnel/interp/content_parser.hpp"

namespace quarnel::testing {

// Printable ASCII stays as it is. Everything else becomes \x and two hex digits, a line feed being
// \x0a. The backslash and the double quote are escaped too, so an escape or a closing quote in the
// output cannot be mistaken for data.
inline std::string bytes_text(ByteView b) {
  std::string out;
  for (std::uint8_t c : b) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

// Each kind has its own mark, so tokens of equal value but different kind differ: 1 is an integer,
// 1r a real, /a a name and "a" a string.
inline std::string token_text(const PSToken& t) {
  switch (t.kind()) {
    case PSTokenKind::Int: return fmt::format("{}", *t.int_ptr());
    case PSTokenKind::Real: return fmt::format("{}r", *t.real_ptr());
    case PSTokenKind::Bool: return *t.bool_ptr() ? "true" : "false";
    case PSTokenKind::Literal: return "/" + *t.literal_ptr();
    case PSTokenKind::String: return "\"" + bytes_text(*t.string_ptr()) + "\"";
    case PSTokenKind::Keyword: {
      const Keyword& k = *t.keyword_ptr();
      if (k.is(Kw::Unknown)) return "?" + bytes_text(as_bytes(k.as_bytes())) + "?";
      return "@" + std::string(k.as_bytes());
    }
    case PSTokenKind::Array: {
      std::string out = "[";
      for (const auto& item : *t.array_ptr()) {
        // The text is longer than its opening bracket only once an item has been added, so the
        // first one gets no blank before it.
        if (out.size() > 1) out += " ";
        out += token_text(item);
      }
      return out + "]";
    }
    case PSTokenKind::Dict: {
      std::vector<std::string> entries;
      for (const auto& [k, v] : *t.dict_ptr()) entries.push_back("/" + k + " " + token_text(v));
      // Sorted after formatting, so the dictionary's own order does not matter.
      std::sort(entries.begin(), entries.end());
      std::string out = "<<";
      for (const auto& e : entries) {
        if (out.size() > 2) out += " ";
        out += e;
      }
      return out + ">>";
    }
  }
  return "";
}

// Keywords here have no @, which marks those nested in an operand.
inline std::string content_token_text(const ContentToken& t) {
  if (const PSToken* p = t.operand()) return token_text(*p);
  if (const Keyword* k = t.keyword()) {
    if (k->is(Kw::Unknown)) return "?" + bytes_text(as_bytes(k->as_bytes())) + "?";
    return k->as_bytes().empty() ? "??" : std::string(k->as_bytes());
  }
  const InlineImageToken& im = *t.inline_image();
  std::string out = "BI{";
  // Entries keep the dictionary's own order here.
  for (const auto& [k, v] : im.dict) out += "/" + k + " " + token_text(v) + ";";
  return out + "}:" + bytes_text(im.data);
}

// Every token of the streams, joined by blanks; with positions when asked.
inline std::string tokens_of(std::vector<std::string> streams, bool with_pos = false) {
  std::vector<Bytes> bufs;
  // One buffer per stream, so tests can place a token at a stream's edge.
  for (auto& s : streams) bufs.emplace_back(s.begin(), s.end());
  PDFContentParser parser(std::move(bufs));
  std::string out;
  while (auto t = parser.next_with_pos()) {
    if (!out.empty()) out += " ";
    if (with_pos) out += fmt::format("{}:", t->first);
    out += content_token_text(t->second);
  }
  return out;
}

}  // namespace quarnel::testing
