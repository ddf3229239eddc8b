#include "quarnel/font/pdf_font.hpp"

#include <array>
#include <cmath>

#include "quarnel/font/cmap_reader.hpp"
#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/font/tounicode.hpp"
#include "quarnel/font/truetype.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace {

using font::detail::is_valid_utf8;

// A name, or a string of valid UTF-8, as text.
std::optional<std::string> name_or_utf8(const PDFObject* o) {
  if (!o) return std::nullopt;
  if (const std::string* n = o->name_ptr()) return *n;
  if (const Bytes* s = o->string_ptr(); s && is_valid_utf8(*s)) return std::string(as_chars(*s));
  return std::nullopt;
}

const PDFDict* dict_entry(const PDFDict& d, std::string_view key) {
  const PDFObject* o = d.get(key);
  return o ? o->dict_ptr() : nullptr;
}

const PDFArray* array_entry(const PDFDict& d, std::string_view key) {
  const PDFObject* o = d.get(key);
  return o ? o->array_ptr() : nullptr;
}

std::optional<double> number_entry(const PDFObject* o) {
  if (!o || !o->is_number()) return std::nullopt;
  return *o->as_num();
}

DynCMap cmap_from_spec(const PDFDict& spec) {
  const PDFObject* enc = spec.get("Encoding");
  std::optional<std::string> name;
  const PDFStream* stream = enc ? enc->stream_ptr() : nullptr;
  if (enc && enc->is_name()) {
    name = *enc->name_ptr();
  } else if (stream) {
    name = name_or_utf8(stream->get("CMapName"));
  }
  if (!name && !stream) return DynCMap(CMap{});
  const bool vertical = name && CMapDB::is_vertical(*name);
  if (name && CMapDB::is_identity_cmap_byte(*name)) return DynCMap(IdentityCMapByte(vertical));
  if (name && CMapDB::is_identity_cmap(*name)) return DynCMap(IdentityCMap(vertical));
  CMap m;
  if (name) m.set_attr("CMapName", *name);
  m.set_vertical(vertical);
  // An embedded map's own codes come first, so that they win over the
  // predefined map its name stands for.
  if (stream) read_cmap_stream(stream->get_data(), m);
  if (name && CMapDB::is_cjk_2byte_cmap(*name)) {
    // Each two-byte code's big-endian value is its CID.
    const std::uint8_t lo[2] = {0x00, 0x00};
    const std::uint8_t hi[2] = {0xFF, 0xFF};
    m.add_cid_range(lo, hi, 0);
  }
  return DynCMap(std::move(m));
}

std::optional<std::string> cid_coding(const PDFDict& spec) {
  const PDFDict* info = dict_entry(spec, "CIDSystemInfo");
  if (!info) return std::nullopt;
  const PDFObject* reg = info->get("Registry");
  const PDFObject* ord = info->get("Ordering");
  if (!reg || !ord || !reg->is_string() || !ord->is_string()) return std::nullopt;
  std::string text(font::detail::trim_space(font::detail::lossy_utf8(*reg->string_ptr())));
  text += '-';
  text += font::detail::trim_space(font::detail::lossy_utf8(*ord->string_ptr()));
  return text;
}

std::optional<DynUnicodeMap> unicode_map_from(const PDFDict& spec, std::optional<ByteView> tounicode_data,
                                              const PDFCIDFont::TtfSource& ttf_source) {
  if (tounicode_data && !tounicode_data->empty()) {
    UnicodeMap parsed = parse_tounicode_cmap(*tounicode_data);
    if (!parsed.is_empty()) return DynUnicodeMap(std::move(parsed));
  }
  if (const PDFObject* tu = spec.get("ToUnicode"); tu && tu->is_name()) {
    if (tu->name_ptr()->find("Identity") != std::string::npos) return DynUnicodeMap(IdentityUnicodeMap());
  }
  const auto coding = cid_coding(spec);
  if (coding && (*coding == "Adobe-Identity" || *coding == "Adobe-UCS")) {
    const std::optional<Bytes> ttf_data = ttf_source ? ttf_source() : std::nullopt;
    if (!ttf_data) return std::nullopt;
    auto map = create_unicode_map_from_ttf(*ttf_data);
    if (!map) return std::nullopt;
    return DynUnicodeMap(std::move(*map));
  }
  if (coding && *coding == "Adobe-Japan1") return DynUnicodeMap(create_jis_unicode_map());
  return std::nullopt;
}

// The four base tables without differences, built once and shared by every
// font that uses one unchanged. Never destroyed: fonts on pool threads may
// still be made while the process exits.
const SharedCodeTable& base_table(std::string_view name) {
  static constinit LazyStatic<std::array<SharedCodeTable, 4>> kept;
  const std::array<SharedCodeTable, 4>& tables = kept.get([] {
    std::array<SharedCodeTable, 4> t;
    const char* names[4] = {"StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "PDFDocEncoding"};
    for (std::size_t i = 0; i < 4; ++i) t[i] = std::make_shared<const CodeTable>(EncodingDB::get_encoding(names[i]));
    return t;
  });
  if (name == "MacRomanEncoding") return tables[1];
  if (name == "WinAnsiEncoding") return tables[2];
  if (name == "PDFDocEncoding") return tables[3];
  return tables[0];
}

SharedCodeTable code_table_from(const PDFDict& spec) {
  const PDFObject* enc = spec.get("Encoding");
  if (enc && enc->is_name()) return base_table(*enc->name_ptr());
  if (const PDFDict* d = enc ? enc->dict_ptr() : nullptr) {
    std::string_view base = "StandardEncoding";
    if (const PDFObject* b = d->get("BaseEncoding"); b && b->is_name()) base = *b->name_ptr();
    const PDFArray* diffs = array_entry(*d, "Differences");
    if (!diffs) return base_table(base);
    const auto entries = parse_differences(*diffs);
    if (entries.empty()) return base_table(base);
    return std::make_shared<const CodeTable>(EncodingDB::get_encoding(base, entries));
  }
  return base_table("StandardEncoding");
}

WidthMap widths_from(const PDFDict& spec) {
  if (const PDFArray* w = array_entry(spec, "W")) {
    WidthMap m = get_widths(*w);
    if (!m.empty()) return m;
  }
  const PDFArray* widths = array_entry(spec, "Widths");
  if (!widths) return {};
  std::uint32_t first = 0;
  if (const PDFObject* fc = spec.get("FirstChar"); fc && fc->is_int()) {
    first = static_cast<std::uint32_t>(*fc->as_int());  // modulo 2^32
  }
  WidthMap::Builder b;
  std::uint32_t cid = first;
  for (const PDFObject& v : *widths) {
    if (v.is_number()) b.set(cid, *v.as_num());
    ++cid;  // wraps by design
  }
  return b.build();
}

}  // namespace

PDFCIDFont PDFCIDFont::new_with_ttf_and_cid2unicode(const PDFDict& spec, std::optional<ByteView> tounicode_data,
                                                    std::optional<ByteView> ttf_data, bool is_type0,
                                                    std::optional<std::string> fallback_fontname,
                                                    SharedCodeTable cid2unicode_override) {
  TtfSource source;
  if (ttf_data) source = [ttf_data] { return std::optional<Bytes>(Bytes(ttf_data->begin(), ttf_data->end())); };
  return new_with_ttf_source_and_cid2unicode(spec, tounicode_data, source, is_type0, std::move(fallback_fontname),
                                             std::move(cid2unicode_override));
}

PDFCIDFont PDFCIDFont::new_with_ttf_source_and_cid2unicode(const PDFDict& spec, std::optional<ByteView> tounicode_data,
                                                           const TtfSource& ttf_source, bool is_type0,
                                                           std::optional<std::string> fallback_fontname,
                                                           SharedCodeTable cid2unicode_override,
                                                           CodeTableSource program_table) {
  PDFCIDFont f;
  f.cmap_ = cmap_from_spec(spec);
  f.vertical_ = f.cmap_.is_vertical();
  f.unicode_map_ = unicode_map_from(spec, tounicode_data, ttf_source);
  if (!is_type0) {
    f.cid2unicode_ = cid2unicode_override ? std::move(cid2unicode_override) : code_table_from(spec);
    if (program_table && f.unicode_map_) {
      f.deferred_ = std::make_shared<DeferredTable>();
      f.deferred_->source = std::move(program_table);
    } else if (program_table) {
      if (auto table = program_table()) f.cid2unicode_ = std::move(table);
    }
  }
  f.basefont_ = name_or_utf8(spec.get("BaseFont"));
  f.widths_ = widths_from(spec);

  const PDFArray* dw2 = array_entry(spec, "DW2");
  if (dw2 && dw2->size() < 2) dw2 = nullptr;
  if (f.vertical_) {
    f.default_width_ = (dw2 ? number_entry(&(*dw2)[1]) : std::nullopt).value_or(-1000.0);
    f.default_disp_ = VerticalDisp{std::nullopt, (dw2 ? number_entry(&(*dw2)[0]) : std::nullopt).value_or(880.0)};
  } else {
    f.default_width_ = number_entry(spec.get("DW")).value_or(1000.0);
    f.default_disp_ = VerticalDisp{std::nullopt, 0.0};
  }

  if (f.basefont_) f.std_metrics_ = get_font_metrics(*f.basefont_);
  const PDFDict* descriptor = dict_entry(spec, "FontDescriptor");
  if (auto d = descriptor ? number_entry(descriptor->get("Descent")) : std::nullopt) {
    f.descent_ = -std::fabs(*d) / 1000.0;
  } else if (f.std_metrics_) {
    f.descent_ = f.std_metrics_->descent / 1000.0;
  } else {
    f.descent_ = -0.25;
  }

  if (descriptor) f.fontname_ = name_or_utf8(descriptor->get("FontName"));
  if (!f.fontname_) f.fontname_ = f.basefont_ ? f.basefont_ : std::move(fallback_fontname);
  return f;
}

void PDFCIDFont::decode_into(ByteView bytes, std::vector<std::uint32_t>& out) const {
  if (cid2unicode_) {
    out.insert(out.end(), bytes.begin(), bytes.end());  // one byte per CID
    return;
  }
  cmap_.decode_into(bytes, out);
}

std::optional<std::string> PDFCIDFont::to_unichr(std::uint32_t cid) const {
  if (unicode_map_) {
    if (auto text = unicode_map_->get_unichr(cid)) return text;
  }
  if (cid < 256) {
    if (const CodeTable* table = code_table()) {
      if (const std::string* text = table->get(static_cast<std::uint8_t>(cid))) return *text;
    }
  }
  return std::nullopt;
}

const CodeTable* PDFCIDFont::code_table() const {
  if (deferred_) {
    DeferredTable& d = *deferred_;
    std::call_once(d.once, [&d] {
      d.table = d.source();
      d.source = nullptr;
    });
    if (d.table) return d.table.get();
  }
  return cid2unicode_.get();
}

SharedCodeTable PDFCIDFont::cid2unicode() const {
  if (code_table() == cid2unicode_.get()) return cid2unicode_;
  return deferred_->table;
}

double PDFCIDFont::char_width(std::uint32_t cid) const {
  if (auto w = widths_.get(cid)) return *w * 0.001;
  if (std_metrics_ && font::detail::is_scalar_value(cid)) {
    // The CID itself is read as the character, not the text it maps to.
    auto it = std_metrics_->widths.find(cid);
    if (it != std_metrics_->widths.end()) return it->second * 0.001;
  }
  return default_width_ * 0.001;
}

std::optional<std::string_view> PDFCIDFont::fontname() const {
  if (fontname_) return std::string_view(*fontname_);
  if (basefont_) return std::string_view(*basefont_);
  return std::nullopt;
}

CharDisp PDFCIDFont::char_disp(std::uint32_t cid) const {
  if (!vertical_) return HorizontalDisp{char_width(cid)};
  if (!disps_.empty()) {
    auto it = disps_.find(cid);
    if (it != disps_.end()) return it->second;
  }
  return default_disp_;
}

MockPdfFont::MockPdfFont(PDFDict descriptor, Widths widths, double default_width)
    : descriptor_(std::move(descriptor)), widths_(std::move(widths)), default_width_(default_width) {
  WidthMap::Builder b;
  for (const auto& [cid, w] : widths_) {
    if (w) b.set(cid, *w);
  }
  present_widths_ = b.build();
}

std::optional<std::string> MockPdfFont::to_unichr(std::uint32_t cid) const { return std::to_string(cid); }

double MockPdfFont::char_width(std::uint32_t cid) const {
  auto it = widths_.find(cid);
  if (it != widths_.end() && it->second) return *it->second * 0.001;
  return default_width_ * 0.001;
}

}  // namespace quarnel
