// XObjects and inline images: what "Do" finds for its name (a form to run,
// an image to draw, or nothing), the inline image stream and its name, and
// the XObject trace. Running a form and reporting images call the device and
// live in the interpreter template.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

void InterpreterCore::trace(std::string_view message, std::string_view name) const {
  if (!trace_xobj_) return;
  const std::string line = fmt::format("{}{}\n", message, name);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void InterpreterCore::trace_len(std::string_view name, std::size_t len) const {
  if (!trace_xobj_) return;
  const std::string line = fmt::format("Do Form XObject: {} data len {}\n", name, len);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

std::optional<Rect> parse_bbox(const PDFObject& value) {
  const PDFArray* a = value.array_ptr();
  if (!a || a->size() < 4) return std::nullopt;
  Rect r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*a)[i].as_num();
    if (!v) return std::nullopt;
    r[i] = *v;
  }
  return r;
}

Matrix parse_matrix(const PDFObject* value) {
  if (!value) return kMatrixIdentity;
  const PDFArray* a = value->array_ptr();
  if (!a || a->size() < 6) return kMatrixIdentity;
  Matrix m{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = (*a)[i].as_num();
    if (!v) return kMatrixIdentity;
    m[i] = *v;
  }
  return m;
}

}  // namespace

// Writers commonly give an image's colour space by reference (a shared
// ICCBased array, or a plain name). The devices read the names of the entry
// as it stands, so the reference is resolved, one level, into the
// interpreter's own copy of the XObject; later uses find it resolved.
void InterpreterCore::resolve_colorspace_ref(PDFStream& image) const {
  if (!doc_) return;
  for (const char* key : {"ColorSpace", "CS"}) {
    const PDFObject* cs = image.get(key);
    if (!cs) continue;
    if (cs->is_ref()) {
      auto resolved = doc_->resolve_shared(*cs);
      if (resolved && *resolved && ((*resolved)->is_name() || (*resolved)->is_array())) {
        image.attrs.set(key, **resolved);
      }
    }
    return;  // the long key wins whenever present
  }
}

InterpreterCore::DoKind InterpreterCore::prepare_Do(OperandStack& args, FormRun& form, const PDFStream*& image,
                                                    std::string& name) {
  auto n = pop_name(args);
  if (!n) return DoKind::Nothing;
  name.assign(*n);
  trace("Do XObject: ", name);
  auto it = state_.xobjmap.find(name);
  if (it == state_.xobjmap.end()) return DoKind::Nothing;
  PDFStream& stream = it->second;
  const PDFObject* subtype = stream.get("Subtype");
  if (!subtype || !subtype->is_name()) return DoKind::Nothing;
  const std::string& st = *subtype->name_ptr();
  if (st == "Form" && stream.get("BBox")) {
    for (const auto& running : xobj_stack_) {
      if (running == name) {
        trace("Skip recursive Form XObject: ", name);
        return DoKind::Nothing;
      }
    }
    // Hostile nesting and fan-out end here, quietly, like any unusable form.
    if (xobj_stack_.size() >= limits::kMaxFormDepth || form_runs_ >= limits::kMaxFormRunsPerPage) {
      return DoKind::Nothing;
    }
    trace("Do Form XObject: ", name);
    auto bbox = parse_bbox(*stream.get("BBox"));
    if (!bbox) return DoKind::Nothing;
    form.bbox = *bbox;
    form.matrix = parse_matrix(stream.get("Matrix"));
    std::optional<PDFDict> res;
    if (const PDFObject* r = stream.get("Resources")) {
      if (const PDFDict* d = r->dict_ptr()) {
        res = *d;
      } else if (r->is_ref() && doc_) {
        auto resolved = doc_->resolve_shared(*r);
        if (resolved && *resolved) {
          if (const PDFDict* d2 = (*resolved)->dict_ptr()) res = *d2;
        }
      }
    }
    form.resources = res ? std::move(*res) : state_.resources;
    if (doc_) {
      auto data = doc_->decode_stream(stream);
      if (!data) {
        if (trace_xobj_) {
          const std::string line = fmt::format("Do Form XObject: {} decode failed\n", name);
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return DoKind::Nothing;
      }
      form.content = SharedBytes::adopt(std::move(*data));
    } else if (stream.data) {
      form.content = SharedBytes::copy(*stream.data);
    } else {
      form.content = stream.rawdata;  // shared, not copied
    }
    trace_len(name, form.content.size());
    form.name = name;
    ++form_runs_;
    return DoKind::Form;
  }
  if (st == "Image" && stream.get("Width") && stream.get("Height")) {
    resolve_colorspace_ref(stream);
    image = &stream;
    return DoKind::Image;
  }
  return DoKind::Nothing;
}

namespace {

std::string_view expand_inline_key(std::string_view key) noexcept {
  if (key == "BPC") return "BitsPerComponent";
  if (key == "CS") return "ColorSpace";
  if (key == "F") return "Filter";
  if (key == "H") return "Height";
  if (key == "W") return "Width";
  if (key == "IM") return "ImageMask";
  if (key == "DP") return "DecodeParms";
  return key;
}

// Scalars convert; containers and keywords do not (one level deep).
std::optional<PDFObject> inline_scalar(const PSToken& t) {
  switch (t.kind()) {
    case PSTokenKind::Int: return PDFObject(*t.int_ptr());
    case PSTokenKind::Real: return PDFObject(*t.real_ptr());
    case PSTokenKind::Bool: return PDFObject(*t.bool_ptr());
    case PSTokenKind::Literal: return PDFObject::name(*t.literal_ptr());
    case PSTokenKind::String: return PDFObject::string(*t.string_ptr());
    default: return std::nullopt;
  }
}

PDFObject inline_value(const PSToken& t) {
  if (auto s = inline_scalar(t)) return std::move(*s);
  if (const PSTokenArray* a = t.array_ptr()) {
    PDFArray out;
    for (const auto& item : *a) {
      if (auto s = inline_scalar(item)) out.push_back(std::move(*s));
    }
    return PDFObject(std::move(out));
  }
  if (const PSTokenDict* d = t.dict_ptr()) {
    PDFDict out;
    for (const auto& [k, v] : *d) {
      auto s = inline_scalar(v);
      out.set(k, s ? std::move(*s) : PDFObject());
    }
    return PDFObject(std::move(out));
  }
  return PDFObject();  // keyword
}

}  // namespace

PDFStream InterpreterCore::inline_image_stream(InlineImageToken&& image) {
  PDFDict attrs;
  for (const auto& [k, v] : image.dict) attrs.set(std::string(expand_inline_key(k)), inline_value(v));
  return PDFStream(std::move(attrs), std::move(image.data));
}

std::string InterpreterCore::next_inline_name() {
  std::string name = fmt::format("inline{}", inline_image_id_);
  ++inline_image_id_;
  return name;
}

}  // namespace quarnel
