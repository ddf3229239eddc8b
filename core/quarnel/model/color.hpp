// Colour values and named colour spaces. PREDEFINED_COLORSPACE knows the nine
// colour-space names of the system with their component counts; it is built
// once on first use and only read afterwards, from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel {

struct Color;

namespace model {
struct Gray {
  double g = 0.0;
  friend bool operator==(const Gray&, const Gray&) = default;
};
struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
struct Cmyk {
  double c = 0.0, m = 0.0, y = 0.0, k = 0.0;
  friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
// A pattern that carries its own colour.
struct PatternColored {
  std::string name;
  friend bool operator==(const PatternColored&, const PatternColored&) = default;
};
// A pattern painted in the base colour given with it.
struct PatternUncolored {
  std::unique_ptr<Color> base;
  std::string name;
  PatternUncolored(Color base_color, std::string pattern_name);
  PatternUncolored(const PatternUncolored& other);
  PatternUncolored(PatternUncolored&&) noexcept = default;
  PatternUncolored& operator=(const PatternUncolored& other);
  PatternUncolored& operator=(PatternUncolored&&) noexcept = default;
  ~PatternUncolored();
  friend bool operator==(const PatternUncolored& a, const PatternUncolored& b);
};
}  // namespace model

struct Color {
  std::variant<model::Gray, model::Rgb, model::Cmyk, model::PatternColored, model::PatternUncolored> value;

  Color() = default;
  template <class T>
  Color(T v) : value(std::move(v)) {}  // NOLINT: implicit from each variant

  static Color gray(double g) { return Color(model::Gray{g}); }
  static Color rgb(double r, double g, double b) { return Color(model::Rgb{r, g, b}); }
  static Color cmyk(double c, double m, double y, double k) { return Color(model::Cmyk{c, m, y, k}); }

  // The components: 1, 3 or 4 numbers, none for a coloured pattern; an
  // uncoloured pattern gives those of its base colour (followed through
  // nested uncoloured patterns).
  std::vector<double> to_vec() const;

  friend bool operator==(const Color& a, const Color& b) { return a.value == b.value; }
};

struct PDFColorSpace {
  std::string name;
  std::size_t ncomponents = 1;

  PDFColorSpace() = default;
  PDFColorSpace(std::string n, std::size_t count) : name(std::move(n)), ncomponents(count) {}
  friend bool operator==(const PDFColorSpace&, const PDFColorSpace&) = default;
};

// The predefined colour space of that exact (case-sensitive) name, or nullptr.
const PDFColorSpace* predefined_colorspace(std::string_view name) noexcept;

}  // namespace quarnel
