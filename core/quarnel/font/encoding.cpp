/*
 * Turns a font's encoding value into a table from byte code to text. build_font_encoding picks the
 * base name and has parse_differences flatten the array; get_encoding then fills the table from
 * one column of the Latin rows and lays the differences on top, so they win over the base. Both
 * steps get their text from name2unicode, which hands each component of a glyph name to
 * decode_component. A name that fails there is skipped while a table is built; the error itself
 * reaches only direct callers of name2unicode.
 */
#include "quarnel/font/encoding.hpp"

#include "quarnel/font/detail/hex.hpp"
#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/font/glyph_list.hpp"

namespace quarnel {

namespace {

using font::detail::all_hex;
using font::detail::is_scalar_value;

constexpr bool starts_with_uni(std::string_view s) noexcept {
  return s.size() >= 3 && (s[0] == 'u' || s[0] == 'U') && (s[1] == 'n' || s[1] == 'N') &&
         (s[2] == 'i' || s[2] == 'I');
}

// Appends the text of one "_"-separated component of a glyph name.
Result<void> decode_component(std::string_view comp, std::string& out) {
  const std::size_t len = comp.size();
  if (starts_with_uni(comp)) {
    // At least one group of four is required: for a bare "uni" the empty rest would pass both
    // tests below and give empty text instead of a glyph-list lookup.
    if (len >= 7) {
      const std::string_view rest = comp.substr(3);
      if (rest.size() % 4 == 0 && all_hex(rest)) {
        for (std::size_t i = 0; i < rest.size(); i += 4) {
          // The dereference relies on all_hex above: four hex digits always parse, and a "+" has
          // already been ruled out.
          const std::uint32_t cp = *font::detail::parse_hex_u32(rest.substr(i, 4));
          // Surrogates are refused even as a pair, so "uniD83DDE00" fails. Groups before the bad
          // one are already in out, which name2unicode discards on failure.
          if (cp >= 0xD800 && cp <= 0xDFFF) return fail(PdfError::unknown_glyph(std::string(comp)));
          font::detail::append_utf8(out, cp);
        }
        return {};
      }
    }
    // Anything else that begins with "uni" is a plain glyph-list name.
  } else if (len >= 5 && len <= 7 && (comp[0] == 'u' || comp[0] == 'U')) {
    const std::string_view rest = comp.substr(1);
    // Names such as "uacute" also have a fitting length; their non-hex letters send them on to the
    // glyph list.
    if (all_hex(rest)) {
      const std::uint32_t v = *font::detail::parse_hex_u32(rest);
      if (!is_scalar_value(v)) return fail(PdfError::invalid_unicode(v));
      font::detail::append_utf8(out, v);
      return {};
    }
  }
  if (const std::uint32_t* cp = glyph_to_char(comp)) {
    font::detail::append_utf8(out, *cp);
    return {};
  }
  return fail(PdfError::unknown_glyph(std::string(comp)));
}

// The result indexes LatinEncodingRow::codes. Since 0 also stands for unknown names,
// is_base_encoding has to compare "StandardEncoding" itself.
std::size_t column_of(std::string_view name) noexcept {
  if (name == "MacRomanEncoding") return 1;
  if (name == "WinAnsiEncoding") return 2;
  if (name == "PDFDocEncoding") return 3;
  return 0;  // StandardEncoding, and every name not known
}

}  // namespace

std::span<const LatinEncodingRow> latin_encoding() noexcept { return font::detail::latin_encoding_rows(); }

Result<std::string> name2unicode(std::string_view name) {
  // The cut comes before the split, so "f_i.alt" is read as "f" and "i", while ".notdef" becomes
  // empty and fails below.
  const auto dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty() || name == "notdef") return fail(PdfError::unknown_glyph(std::string(name)));
  std::string out;
  while (true) {
    const auto us = name.find('_');
    const std::string_view comp = name.substr(0, us);
    if (auto r = decode_component(comp, out); !r) return fail(std::move(r.error()));
    if (us == std::string_view::npos) break;
    name = name.substr(us + 1);
  }
  return out;
}

CodeTable EncodingDB::get_encoding(std::string_view name, std::span<const DiffEntry> diff) {
  CodeTable table;
  const std::size_t column = column_of(name);
  for (const LatinEncodingRow& row : latin_encoding()) {
    const auto code = row.codes[column];
    // The row's character has no code in this encoding.
    if (!code) continue;
    if (auto text = name2unicode(row.name)) table.set(*code, std::move(*text));
  }
  apply_differences(table, diff);
  return table;
}

bool is_base_encoding(std::string_view name) noexcept {
  return name == "StandardEncoding" || column_of(name) != 0;
}

void apply_differences(CodeTable& table, std::span<const DiffEntry> diff) {
  std::uint32_t current = 0;
  bool positioned = false;
  for (const DiffEntry& entry : diff) {
    if (const auto* c = std::get_if<DiffCode>(&entry)) {
      current = c->code;
      positioned = true;
      continue;
    }
    if (!positioned) continue;
    if (auto text = name2unicode(std::get<DiffName>(entry).name)) {
      table.set(static_cast<std::uint8_t>(current), std::move(*text));
    }
    // One more step would make 256, which the cast above turns into code 0, so names are ignored
    // until the next code.
    if (current == 255) {
      positioned = false;
    } else {
      ++current;
    }
  }
}

std::vector<DiffEntry> parse_differences(const PDFArray& array) {
  std::vector<DiffEntry> out;
  out.reserve(array.size());
  for (const PDFObject& item : array) {
    if (item.is_int()) {
      const std::int64_t v = *item.as_int();
      // A dropped integer leaves no trace in the list: 65 /A 300 /B puts B at 66, right after A.
      if (v >= 0 && v <= 255) out.emplace_back(DiffCode{static_cast<std::uint8_t>(v)});
    } else if (const std::string* n = item.name_ptr()) {
      out.emplace_back(DiffName{*n});
    }
  }
  return out;
}

std::optional<CodeTable> build_font_encoding(const PDFObject& encoding) {
  if (const std::string* name = encoding.name_ptr()) return EncodingDB::get_encoding(*name);
  const PDFDict* dict = encoding.dict_ptr();
  if (!dict) return std::nullopt;
  // The view may come to point into the dictionary's own name, which outlives the call below. An
  // unknown base name still ends up as StandardEncoding through column_of.
  std::string_view base = "StandardEncoding";
  if (const PDFObject* b = dict->get("BaseEncoding"); b && b->is_name()) base = *b->name_ptr();
  std::vector<DiffEntry> diff;
  if (const PDFObject* d = dict->get("Differences"); d && d->is_array()) diff = parse_differences(*d->array_ptr());
  return EncodingDB::get_encoding(base, diff);
}

}  // namespace quarnel
