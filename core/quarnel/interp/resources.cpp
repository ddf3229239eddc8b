// Resource loading: the fonts and XObject streams of one resource dictionary.
#include <cctype>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/interp/font_loader.hpp"
#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/interp/resources.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

// A value taken as a dictionary: a Dict, or a Ref resolving to one.
const PDFDict* as_dict(const PDFObject& v, const PDFDocument* doc, SharedObject& hold) {
  if (const PDFDict* d = v.dict_ptr()) return d;
  if (v.is_ref() && doc) {
    auto r = doc->resolve_shared(v);
    if (r && *r) {
      hold = std::move(*r);
      return hold->dict_ptr();
    }
  }
  return nullptr;
}

const PDFArray* as_array(const PDFObject& v, const PDFDocument* doc, SharedObject& hold) {
  if (const PDFArray* a = v.array_ptr()) return a;
  if (v.is_ref() && doc) {
    auto r = doc->resolve_shared(v);
    if (r && *r) {
      hold = std::move(*r);
      return hold->array_ptr();
    }
  }
  return nullptr;
}

const PDFStream* as_stream(const PDFObject& v, const PDFDocument* doc, SharedObject& hold) {
  if (const PDFStream* s = v.stream_ptr()) return s;
  if (v.is_ref() && doc) {
    auto r = doc->resolve_shared(v);
    if (r && *r) {
      hold = std::move(*r);
      return hold->stream_ptr();
    }
  }
  return nullptr;
}

std::optional<Bytes> stream_bytes(const PDFObject* v, const PDFDocument* doc) {
  if (!v) return std::nullopt;
  SharedObject hold;
  const PDFStream* s = as_stream(*v, doc, hold);
  if (!s) return std::nullopt;
  if (doc) {
    auto data = doc->decode_stream(*s);
    if (!data) return std::nullopt;
    return std::move(*data);
  }
  const ByteView b = s->get_data();
  return Bytes(b.begin(), b.end());
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Rewrites JBIG2Globals references; `active` holds the object numbers being
// followed, so a parameter object that refers back to itself ends there.
PDFObject resolve_decode_parms_inner(PDFObject obj, const PDFDocument& doc, std::vector<std::uint32_t>& active,
                                     std::size_t depth) {
  if (depth > limits::kMaxNestingDepth) return obj;
  if (obj.is_ref()) {
    const std::uint32_t id = obj.as_ref()->objid;
    for (auto seen : active) {
      if (seen == id) return obj;
    }
    auto r = doc.resolve(obj);
    if (!r) return obj;
    active.push_back(id);
    PDFObject out = resolve_decode_parms_inner(std::move(*r), doc, active, depth + 1);
    active.pop_back();
    return out;
  }
  if (PDFDict* d = obj.dict_ptr()) {
    if (PDFObject* g = d->get("JBIG2Globals"); g && g->is_ref()) {
      if (auto r = doc.resolve(*g)) *g = std::move(*r);
    }
    return obj;
  }
  if (PDFArray* a = obj.array_ptr()) {
    for (auto& item : *a) item = resolve_decode_parms_inner(std::move(item), doc, active, depth + 1);
    return obj;
  }
  return obj;
}

}  // namespace

std::optional<PDFDict> get_descendant_font_spec(const PDFDict& spec, const PDFDocument* doc) {
  const PDFObject* v = spec.get("DescendantFonts");
  if (!v) return std::nullopt;
  SharedObject hold_arr;
  const PDFArray* arr = as_array(*v, doc, hold_arr);
  if (!arr || arr->empty()) return std::nullopt;
  SharedObject hold;
  const PDFDict* d = as_dict(arr->front(), doc, hold);
  if (!d) return std::nullopt;
  return *d;
}

std::optional<Bytes> extract_tounicode(const PDFDict& spec, const PDFDocument* doc) {
  return stream_bytes(spec.get("ToUnicode"), doc);
}

std::optional<Bytes> extract_fontfile2(const PDFDict& spec, const PDFDocument* doc) {
  const PDFObject* fd = spec.get("FontDescriptor");
  if (!fd) return std::nullopt;
  SharedObject hold;
  const PDFDict* d = as_dict(*fd, doc, hold);
  if (!d) return std::nullopt;
  return stream_bytes(d->get("FontFile2"), doc);
}

bool stream_has_jbig2_filter(const PDFStream& stream) {
  const PDFObject* f = stream.get("Filter");
  if (!f) return false;
  auto is_jbig2 = [](const PDFObject& o) {
    const std::string* n = o.name_ptr();
    return n && ascii_iequal(*n, "JBIG2Decode");
  };
  if (is_jbig2(*f)) return true;
  if (const PDFArray* a = f->array_ptr()) {
    for (const auto& item : *a) {
      if (is_jbig2(item)) return true;
    }
  }
  return false;
}

PDFObject resolve_decode_parms(PDFObject obj, const PDFDocument& doc) {
  std::vector<std::uint32_t> active;
  return resolve_decode_parms_inner(std::move(obj), doc, active, 0);
}

void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc) {
  if (!stream_has_jbig2_filter(stream)) return;
  if (PDFObject* dp = stream.attrs.get("DecodeParms")) *dp = resolve_decode_parms(*dp, doc);
}

void InterpreterCore::init_resources(const PDFDict& resources, const PDFDocument* doc) {
  fontmap_.clear();
  xobjmap_.clear();
  resources_ = resources;

  if (const PDFObject* fonts_obj = resources.get("Font")) {
    SharedObject hold_fonts;
    if (const PDFDict* fonts = as_dict(*fonts_obj, doc, hold_fonts)) {
      for (const auto& [fontid, value] : *fonts) {
        SharedObject hold;
        const PDFDict* spec_ptr = as_dict(value, doc, hold);
        if (!spec_ptr) continue;
        const PDFDict& spec = *spec_ptr;
        const PDFObject* st = spec.get("Subtype");
        const bool is_type0 = st && st->name_ptr() && *st->name_ptr() == "Type0";

        FontBuildInputs in;
        in.is_type0 = is_type0;
        in.fallback_fontname = fontid;
        if (is_type0) {
          if (auto desc = get_descendant_font_spec(spec, doc)) {
            if (const PDFObject* tu = spec.get("ToUnicode")) desc->set("ToUnicode", *tu);
            if (const PDFObject* enc = spec.get("Encoding")) desc->set("Encoding", *enc);
            in.tounicode_data = extract_tounicode(*desc, doc);
            in.spec = std::move(*desc);
          } else {
            in.tounicode_data = extract_tounicode(spec, doc);
            in.spec = spec;
          }
        } else {
          in.tounicode_data = extract_tounicode(spec, doc);
          in.spec = spec;
        }
        if (PDFObject* enc = in.spec.get("Encoding"); enc && enc->is_ref() && doc) {
          if (auto r = doc->resolve_shared(*enc); r && *r) {
            in.encoding_ref = *enc->as_ref();
            in.encoding = **r;
            *enc = **r;
          }
        }
        for (const char* key : {"Widths", "W", "FontDescriptor"}) {
          if (PDFObject* v = in.spec.get(key); v && v->is_ref() && doc) {
            if (auto r = doc->resolve_shared(*v); r && *r) *v = **r;
          }
        }
        in.ttf_data = extract_fontfile2(in.spec, doc);
        fontmap_.insert_or_assign(fontid, build_font(std::move(in), doc));
      }
    }
  }

  if (const PDFObject* xobjs_obj = resources.get("XObject")) {
    SharedObject hold_x;
    if (const PDFDict* xobjs = as_dict(*xobjs_obj, doc, hold_x)) {
      for (const auto& [name, value] : *xobjs) {
        SharedObject hold;
        const PDFStream* s = as_stream(value, doc, hold);
        if (!s) continue;
        PDFStream copy = *s;
        if (doc) resolve_jbig2_globals(copy, *doc);
        xobjmap_.insert_or_assign(name, std::move(copy));
      }
    }
  }
}

}  // namespace quarnel
