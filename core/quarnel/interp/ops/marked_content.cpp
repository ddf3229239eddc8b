// Marked-content operators: the tag and property list of "BMC" and "BDC"
// (their device calls, and "EMC", live in the interpreter template), and the
// conversion of property values, bounded in depth and count.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

struct TokenConversion {
  std::size_t values = 0;

  std::optional<PDFStackValue> convert(const PSToken& t, std::size_t depth) {
    if (depth > limits::kMaxPropertyDepth || values >= limits::kMaxPropertyValues) return std::nullopt;
    ++values;
    switch (t.kind()) {
      case PSTokenKind::Int: return PDFStackValue::integer(*t.int_ptr());
      case PSTokenKind::Real: return PDFStackValue::real(*t.real_ptr());
      case PSTokenKind::Bool: return PDFStackValue::boolean(*t.bool_ptr());
      case PSTokenKind::Literal: return PDFStackValue::name(*t.literal_ptr());
      case PSTokenKind::String: return PDFStackValue::string(*t.string_ptr());
      case PSTokenKind::Array: {
        PDFStackArray out;
        for (const auto& item : *t.array_ptr()) {
          if (auto v = convert(item, depth + 1)) out.push_back(std::move(*v));
        }
        return PDFStackValue::array(std::move(out));
      }
      case PSTokenKind::Dict: {
        PDFStackDict out;
        out.reserve(std::min(t.dict_ptr()->size(), limits::kMaxPropertyValues));
        for (const auto& [k, v] : *t.dict_ptr()) {
          if (auto cv = convert(v, depth + 1)) out.set(k, std::move(*cv));
        }
        return PDFStackValue::dict(std::move(out));
      }
      case PSTokenKind::Keyword: return std::nullopt;
    }
    return std::nullopt;
  }
};

// Object conversion: references are followed through the document; a
// reference already being converted on the current path converts to nothing,
// so self-referring properties end.
struct ObjectConversion {
  const PDFDocument* doc;
  std::size_t values = 0;
  std::vector<std::uint32_t> path;

  std::optional<PDFStackValue> convert(const PDFObject& o, std::size_t depth) {
    if (depth > limits::kMaxPropertyDepth || values >= limits::kMaxPropertyValues) return std::nullopt;
    ++values;
    switch (o.kind()) {
      case PDFObjectKind::Null:
      case PDFObjectKind::Stream: return std::nullopt;
      case PDFObjectKind::Bool: return PDFStackValue::boolean(*o.as_bool());
      case PDFObjectKind::Int: return PDFStackValue::integer(*o.as_int());
      case PDFObjectKind::Real: return PDFStackValue::real(*o.as_num());
      case PDFObjectKind::Name: return PDFStackValue::name(*o.name_ptr());
      case PDFObjectKind::String: return PDFStackValue::string(*o.string_ptr());
      case PDFObjectKind::Array: {
        PDFStackArray out;
        for (const auto& item : *o.array_ptr()) {
          if (auto v = convert(item, depth + 1)) out.push_back(std::move(*v));
        }
        return PDFStackValue::array(std::move(out));
      }
      case PDFObjectKind::Dict: {
        PDFStackDict out;
        out.reserve(std::min(o.dict_ptr()->size(), limits::kMaxPropertyValues));
        for (const auto& [k, v] : *o.dict_ptr()) {
          if (auto cv = convert(v, depth + 1)) out.set(k, std::move(*cv));
        }
        return PDFStackValue::dict(std::move(out));
      }
      case PDFObjectKind::Ref: {
        if (!doc) return std::nullopt;
        const std::uint32_t id = o.as_ref()->objid;
        for (auto seen : path) {
          if (seen == id) return std::nullopt;
        }
        auto resolved = doc->resolve_shared(o);
        if (!resolved || !*resolved) return std::nullopt;
        path.push_back(id);
        auto out = convert(**resolved, depth + 1);
        path.pop_back();
        return out;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<PDFStackValue> pstoken_to_stackvalue(const PSToken& token) {
  TokenConversion conv;
  return conv.convert(token, 0);
}

std::optional<PDFStackValue> InterpreterCore::pdfobject_to_stackvalue(const PDFObject& obj) const {
  ObjectConversion conv{doc_, 0, {}};
  return conv.convert(obj, 0);
}

std::optional<PDFDict> InterpreterCore::properties_dict() const {
  const PDFObject* v = state_.resources.get("Properties");
  if (!v) return std::nullopt;
  if (const PDFDict* d = v->dict_ptr()) return *d;
  if (v->is_ref() && doc_) {
    auto r = doc_->resolve_shared(*v);
    if (r && *r) {
      if (const PDFDict* d = (*r)->dict_ptr()) return *d;
    }
  }
  return std::nullopt;
}

PDFStackDict InterpreterCore::props_from_token(const PSToken* token) const {
  PDFStackDict out;
  if (!token) return out;
  if (const PSTokenDict* d = token->dict_ptr()) {
    TokenConversion conv;
    out.reserve(std::min(d->size(), limits::kMaxPropertyValues));
    for (const auto& [k, v] : *d) {
      if (auto cv = conv.convert(v, 1)) out.set(k, std::move(*cv));
    }
    return out;
  }
  if (const std::string* name = token->literal_ptr()) {
    auto props = properties_dict();
    if (!props) return out;
    const PDFObject* entry = props->get(*name);
    if (!entry) return out;
    auto v = pdfobject_to_stackvalue(*entry);
    if (v) {
      if (PDFStackDict* d = v->dict_ptr()) out = std::move(*d);
    }
  }
  return out;
}

bool InterpreterCore::prepare_BMC(OperandStack& args) {
  auto name = pop_name(args);
  if (!name) return false;
  tag_.name.assign(*name);
  return true;
}

bool InterpreterCore::prepare_BDC(OperandStack& args) {
  const PSToken* prop = args.pop();
  auto name = pop_name(args);
  if (!name) return false;
  tag_.name.assign(*name);
  props_ = props_from_token(prop);
  return true;
}

}  // namespace quarnel
