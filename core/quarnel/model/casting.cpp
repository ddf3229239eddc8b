#include "quarnel/model/casting.hpp"

#include <cmath>

#include "quarnel/utils/numbers.hpp"

namespace quarnel {

std::optional<double> parse_decimal_float(ByteView bytes) noexcept {
  const std::optional<double> value = parse_decimal(as_chars(bytes));
  if (!value || std::isinf(*value)) return std::nullopt;
  return value;
}

std::optional<double> safe_float(const PDFObject& v) noexcept {
  switch (v.kind()) {
    case PDFObjectKind::Int:
      return static_cast<double>(*v.as_int());
    case PDFObjectKind::Real:
      return *v.as_num();
    case PDFObjectKind::String:
      return parse_decimal_float(*v.string_ptr());
    default:
      return std::nullopt;
  }
}

std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) noexcept {
  const auto vr = safe_float(r);
  if (!vr) return std::nullopt;
  const auto vg = safe_float(g);
  if (!vg) return std::nullopt;
  const auto vb = safe_float(b);
  if (!vb) return std::nullopt;
  return std::array<double, 3>{*vr, *vg, *vb};
}

std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& v0, const PDFObject& v1,
                                                          const PDFObject& v2, const PDFObject& v3) noexcept {
  std::array<double, 4> out{};
  const PDFObject* args[] = {&v0, &v1, &v2, &v3};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = safe_float(*args[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f) noexcept {
  Matrix out{};
  const PDFObject* args[] = {&a, &b, &c, &d, &e, &f};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = safe_float(*args[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::array<double, 4>> safe_rect_list(const PDFObject& v) noexcept {
  const PDFArray* items = v.array_ptr();
  if (items == nullptr || items->size() < 4) return std::nullopt;
  return safe_float_quadruple((*items)[0], (*items)[1], (*items)[2], (*items)[3]);
}

}  // namespace quarnel
