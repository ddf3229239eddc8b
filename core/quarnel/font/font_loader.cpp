#include "quarnel/font/font_loader.hpp"

#include <memory>
#include <string_view>

#include "quarnel/font/font_program.hpp"

namespace quarnel {

namespace {

// The value itself, or what its reference resolves to; nothing for a
// reference that cannot be followed.
std::optional<PDFObject> follow(const PDFObject* value, const FontResolver& r) {
  if (!value) return std::nullopt;
  if (!value->is_ref()) return *value;
  if (!r.resolve) return std::nullopt;
  auto resolved = r.resolve(*value->as_ref());
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::optional<PDFDict> take_dict(const PDFObject* value, const FontResolver& r) {
  auto o = follow(value, r);
  if (!o || !o->is_dict()) return std::nullopt;
  return std::move(*o->dict_ptr());
}

// The bytes of a stream entry: decoded when a decoder is given, else as held.
std::optional<Bytes> stream_bytes(const PDFObject* value, const FontResolver& r) {
  auto o = follow(value, r);
  if (!o || !o->is_stream()) return std::nullopt;
  const PDFStream& s = *o->stream_ptr();
  if (r.decode_stream) {
    auto data = r.decode_stream(s);
    if (!data) return std::nullopt;
    return std::move(*data);
  }
  const ByteView data = s.get_data();
  return Bytes(data.begin(), data.end());
}

std::optional<PDFDict> descendant_font(const PDFDict& type0, const FontResolver& r) {
  auto fonts = follow(type0.get("DescendantFonts"), r);
  if (!fonts || !fonts->is_array() || fonts->array_ptr()->empty()) return std::nullopt;
  return take_dict(&fonts->array_ptr()->front(), r);
}

bool is_name(const PDFObject* o, std::string_view name) {
  return o && o->is_name() && *o->name_ptr() == name;
}

// Whether a simple font takes its base encoding from its embedded program:
// a Type 1 font whose (resolved) Encoding names no known base encoding.
bool wants_program_encoding(const PDFDict& font_spec) {
  if (!is_name(font_spec.get("Subtype"), "Type1")) return false;
  const PDFObject* enc = font_spec.get("Encoding");
  if (!enc) return true;
  if (enc->is_name()) return false;
  if (const PDFDict* d = enc->dict_ptr()) {
    const PDFObject* base = d->get("BaseEncoding");
    return !(base && base->is_name() && is_base_encoding(*base->name_ptr()));
  }
  return true;
}

// The built-in encoding of the font's embedded Type 1 or compact program,
// through the resolver's cache when the program is an indirect object.
// The descriptor has been resolved into `font_spec` already.
SharedCodeTable program_encoding(const PDFDict& font_spec, const FontResolver& r) {
  const PDFObject* d = font_spec.get("FontDescriptor");
  const PDFDict* descriptor = d ? d->dict_ptr() : nullptr;
  if (!descriptor) return nullptr;
  const PDFObject* entry = descriptor->get("FontFile");
  bool compact = false;
  if (!entry) {
    entry = descriptor->get("FontFile3");
    compact = true;
  }
  auto program = follow(entry, r);
  if (!program || !program->is_stream()) return nullptr;
  const PDFStream& stream = *program->stream_ptr();
  if (compact && !is_name(stream.get("Subtype"), "Type1C")) return nullptr;
  if (entry->is_ref() && r.program_encoding) return r.program_encoding(entry->as_ref()->objid, stream);
  auto bytes = stream_bytes(&*program, r);
  if (!bytes) return nullptr;
  auto table = program_builtin_encoding(*bytes);
  if (!table) return nullptr;
  return std::make_shared<const CodeTable>(std::move(*table));
}

// The program's table with the Differences of an Encoding dictionary on top.
SharedCodeTable with_differences(SharedCodeTable base, const PDFObject* encoding) {
  const PDFDict* d = encoding ? encoding->dict_ptr() : nullptr;
  const PDFObject* diffs = d ? d->get("Differences") : nullptr;
  if (!diffs || !diffs->is_array()) return base;
  const auto entries = parse_differences(*diffs->array_ptr());
  if (entries.empty()) return base;
  CodeTable table = *base;
  apply_differences(table, entries);
  return std::make_shared<const CodeTable>(std::move(table));
}

}  // namespace

PDFCIDFont load_font(const PDFDict& spec, std::optional<std::string> fallback_fontname, const FontResolver& resolver) {
  const bool is_type0 = is_name(spec.get("Subtype"), "Type0");

  PDFDict font_spec;
  if (auto desc = is_type0 ? descendant_font(spec, resolver) : std::nullopt) {
    font_spec = std::move(*desc);
    // The composite font's own entries override the descendant's.
    if (const PDFObject* tu = spec.get("ToUnicode")) font_spec.set("ToUnicode", *tu);
    if (const PDFObject* enc = spec.get("Encoding")) font_spec.set("Encoding", *enc);
  } else {
    font_spec = spec;
  }
  const std::optional<Bytes> tounicode = stream_bytes(font_spec.get("ToUnicode"), resolver);

  std::optional<std::uint32_t> encoding_objid;
  if (const PDFObject* enc = font_spec.get("Encoding"); enc && enc->is_ref() && resolver.resolve) {
    const PDFObjRef ref = *enc->as_ref();
    if (auto resolved = resolver.resolve(ref)) {
      encoding_objid = ref.objid;
      if (PDFStream* cmap = is_type0 ? resolved->stream_ptr() : nullptr) {
        // An embedded CMap is read from its decoded data; one that cannot be
        // decoded counts as empty.
        cmap->data = stream_bytes(&*resolved, resolver).value_or(Bytes{});
      }
      font_spec.set("Encoding", std::move(*resolved));
    }
  }
  for (const char* key : {"Widths", "W", "FontDescriptor"}) {
    const PDFObject* v = font_spec.get(key);
    if (!v || !v->is_ref() || !resolver.resolve) continue;
    if (auto resolved = resolver.resolve(*v->as_ref())) font_spec.set(key, std::move(*resolved));
  }

  // With a ToUnicode map the program is read only when the font needs its
  // table (see the font's constructor), so the source keeps what it needs of
  // the font dictionary; without one it is read now.
  SharedCodeTable cached_encoding;
  PDFCIDFont::CodeTableSource program_table;
  if (!is_type0 && wants_program_encoding(font_spec)) {
    if (tounicode && !tounicode->empty()) {
      PDFDict needed;
      for (const char* key : {"FontDescriptor", "Encoding"}) {
        if (const PDFObject* v = font_spec.get(key)) needed.set(key, *v);
      }
      program_table = [needed = std::move(needed), resolver]() -> SharedCodeTable {
        auto builtin = program_encoding(needed, resolver);
        return builtin ? with_differences(std::move(builtin), needed.get("Encoding")) : nullptr;
      };
    } else if (auto builtin = program_encoding(font_spec, resolver)) {
      cached_encoding = with_differences(std::move(builtin), font_spec.get("Encoding"));
    }
  }
  if (!cached_encoding && encoding_objid && resolver.encoding_table) {
    cached_encoding = resolver.encoding_table(*encoding_objid, *font_spec.get("Encoding"));
  }

  const PDFCIDFont::TtfSource ttf = [&font_spec, &resolver]() -> std::optional<Bytes> {
    if (auto descriptor = take_dict(font_spec.get("FontDescriptor"), resolver)) {
      return stream_bytes(descriptor->get("FontFile2"), resolver);
    }
    return std::nullopt;
  };
  return PDFCIDFont::new_with_ttf_source_and_cid2unicode(
      font_spec, tounicode ? std::optional<ByteView>(*tounicode) : std::nullopt, ttf, is_type0,
      std::move(fallback_fontname), std::move(cached_encoding), std::move(program_table));
}

}  // namespace quarnel
