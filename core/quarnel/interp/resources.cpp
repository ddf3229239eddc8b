// Resource loading: the fonts and XObject streams of one resource dictionary.
#include <cctype>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/font/font_loader.hpp"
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
  state_.fontmap.clear();
  state_.xobjmap.clear();
  state_.resources = resources;

  if (const PDFObject* fonts_obj = resources.get("Font")) {
    SharedObject hold_fonts;
    if (const PDFDict* fonts = as_dict(*fonts_obj, doc, hold_fonts)) {
      // Fonts follow references and decode streams through the document;
      // without one, references count as absent and streams give their bytes.
      FontResolver resolver;
      if (doc) {
        resolver.resolve = [doc](const PDFObjRef& ref) { return doc->resolve(PDFObject(ref)); };
        resolver.decode_stream = [doc](const PDFStream& s) { return doc->decode_stream(s); };
        resolver.program_encoding = [doc](std::uint32_t objid, const PDFStream& program) {
          return doc->get_or_build_program_encoding(objid, program);
        };
      }
      for (const auto& [fontid, value] : *fonts) {
        auto load = [&, &fontid = fontid, &value = value]() -> std::shared_ptr<const PDFCIDFont> {
          SharedObject hold;
          const PDFDict* spec = as_dict(value, doc, hold);
          if (!spec) return nullptr;
          return std::make_shared<const PDFCIDFont>(load_font(*spec, fontid, resolver));
        };
        // A font object named by several pages is loaded once per document.
        auto font = doc && value.is_ref() ? doc->get_or_load_font(value.as_ref()->objid, fontid, load) : load();
        if (font) state_.fontmap.insert_or_assign(fontid, std::move(font));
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
        state_.xobjmap.insert_or_assign(name, std::move(copy));
      }
    }
  }
}

}  // namespace quarnel
