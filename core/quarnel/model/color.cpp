#include "quarnel/model/color.hpp"

#include <array>

#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace model {
PatternUncolored::PatternUncolored(Color base_color, std::string pattern_name)
    : base(std::make_unique<Color>(std::move(base_color))), name(std::move(pattern_name)) {}
PatternUncolored::PatternUncolored(const PatternUncolored& other)
    : base(other.base ? std::make_unique<Color>(*other.base) : nullptr), name(other.name) {}
PatternUncolored& PatternUncolored::operator=(const PatternUncolored& other) {
  if (this != &other) {
    base = other.base ? std::make_unique<Color>(*other.base) : nullptr;
    name = other.name;
  }
  return *this;
}
PatternUncolored::~PatternUncolored() = default;
bool operator==(const PatternUncolored& a, const PatternUncolored& b) {
  if (a.name != b.name) return false;
  if (!a.base || !b.base) return a.base == b.base;
  return *a.base == *b.base;
}
}  // namespace model

std::vector<double> Color::to_vec() const {
  const Color* c = this;
  while (const auto* p = std::get_if<model::PatternUncolored>(&c->value)) {
    if (!p->base) return {};
    c = p->base.get();
  }
  struct Visitor {
    std::vector<double> operator()(const model::Gray& g) const { return {g.g}; }
    std::vector<double> operator()(const model::Rgb& v) const { return {v.r, v.g, v.b}; }
    std::vector<double> operator()(const model::Cmyk& v) const { return {v.c, v.m, v.y, v.k}; }
    std::vector<double> operator()(const model::PatternColored&) const { return {}; }
    std::vector<double> operator()(const model::PatternUncolored&) const { return {}; }
  };
  return std::visit(Visitor{}, c->value);
}

const PDFColorSpace* predefined_colorspace(std::string_view name) noexcept {
  // Nine entries: a linear scan is as fast as any map and needs no lock.
  // Never destroyed: page work on pool threads may read it while the process
  // exits.
  static constinit LazyStatic<std::array<PDFColorSpace, 9>> table;
  const auto& spaces = table.get([] {
    return std::array<PDFColorSpace, 9>{
        PDFColorSpace("DeviceGray", 1), PDFColorSpace("CalRGB", 3),     PDFColorSpace("CalGray", 1),
        PDFColorSpace("Lab", 3),        PDFColorSpace("DeviceRGB", 3),  PDFColorSpace("DeviceCMYK", 4),
        PDFColorSpace("Separation", 1), PDFColorSpace("Indexed", 1),    PDFColorSpace("Pattern", 1),
    };
  });
  for (const auto& cs : spaces) {
    if (cs.name == name) return &cs;
  }
  return nullptr;
}

}  // namespace quarnel
