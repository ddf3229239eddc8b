#include "quarnel/font/font_loader.hpp"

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

}  // namespace

PDFCIDFont load_font(const PDFDict& spec, std::optional<std::string> fallback_fontname, const FontResolver& resolver) {
  const PDFObject* subtype = spec.get("Subtype");
  const bool is_type0 = subtype && subtype->is_name() && *subtype->name_ptr() == "Type0";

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

  SharedCodeTable cached_encoding;
  if (const PDFObject* enc = font_spec.get("Encoding"); enc && enc->is_ref() && resolver.resolve) {
    const PDFObjRef ref = *enc->as_ref();
    if (auto resolved = resolver.resolve(ref)) {
      if (resolver.encoding_table) cached_encoding = resolver.encoding_table(ref.objid, *resolved);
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

  const PDFCIDFont::TtfSource ttf = [&font_spec, &resolver]() -> std::optional<Bytes> {
    if (auto descriptor = take_dict(font_spec.get("FontDescriptor"), resolver)) {
      return stream_bytes(descriptor->get("FontFile2"), resolver);
    }
    return std::nullopt;
  };
  return PDFCIDFont::new_with_ttf_source_and_cid2unicode(
      font_spec, tounicode ? std::optional<ByteView>(*tounicode) : std::nullopt, ttf, is_type0,
      std::move(fallback_fontname), std::move(cached_encoding));
}

}  // namespace quarnel
