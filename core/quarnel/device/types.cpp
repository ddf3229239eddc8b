#include "quarnel/device/types.hpp"

namespace quarnel {

PDFStackValue PDFStackValue::dict(PDFStackDict map) {
  return PDFStackValue(std::in_place_index<6>, std::make_unique<PDFStackDict>(std::move(map)));
}

PDFStackValue::PDFStackValue(const PDFStackValue& other) : v(std::in_place_index<0>, 0) { *this = other; }

PDFStackValue& PDFStackValue::operator=(const PDFStackValue& other) {
  if (this == &other) return *this;
  if (const auto* d = std::get_if<6>(&other.v)) {
    v.emplace<6>(*d ? std::make_unique<PDFStackDict>(**d) : nullptr);
  } else {
    switch (other.v.index()) {
      case 0: v.emplace<0>(std::get<0>(other.v)); break;
      case 1: v.emplace<1>(std::get<1>(other.v)); break;
      case 2: v.emplace<2>(std::get<2>(other.v)); break;
      case 3: v.emplace<3>(std::get<3>(other.v)); break;
      case 4: v.emplace<4>(std::get<4>(other.v)); break;
      default: v.emplace<5>(std::get<5>(other.v)); break;
    }
  }
  return *this;
}

PDFStackValue::~PDFStackValue() = default;

const char* PDFStackValue::variant_name() const noexcept {
  static constexpr const char* kNames[] = {"Int", "Real", "Bool", "Name", "String", "Array", "Dict"};
  return kNames[v.index()];
}

bool operator==(const PDFStackValue& a, const PDFStackValue& b) {
  if (a.v.index() != b.v.index()) return false;
  if (a.kind() == PDFStackValue::Kind::Dict) {
    const PDFStackDict* x = a.dict_ptr();
    const PDFStackDict* y = b.dict_ptr();
    if (!x || !y) return x == y;
    if (x->size() != y->size()) return false;
    for (const auto& [k, val] : *x) {
      const PDFStackValue* other = y->get(k);
      if (other == nullptr || !(*other == val)) return false;
    }
    return true;
  }
  switch (a.kind()) {
    case PDFStackValue::Kind::Int: return *a.int_ptr() == *b.int_ptr();
    case PDFStackValue::Kind::Real: return *a.real_ptr() == *b.real_ptr();
    case PDFStackValue::Kind::Bool: return *a.bool_ptr() == *b.bool_ptr();
    case PDFStackValue::Kind::Name: return *a.name_ptr() == *b.name_ptr();
    case PDFStackValue::Kind::String: return *a.string_ptr() == *b.string_ptr();
    default: return *a.array_ptr() == *b.array_ptr();
  }
}

}  // namespace quarnel
