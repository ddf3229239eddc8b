// Values that cross the page-device interface: path segments in user space,
// the items of a show-text operand, and marked-content property values. The
// interpreter lends them to the device for one call; a device copies what it
// keeps. Property values are produced from content and file objects by the
// marked-content conversion, which bounds their depth and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// One element of the current path. A fixed-size record, so a path is one
// contiguous vector with no allocation per segment.
struct PathSegment {
  enum class Kind : std::uint8_t { MoveTo, LineTo, CurveTo, ClosePath };

  Kind kind = Kind::ClosePath;
  // MoveTo/LineTo: x, y in p[0], p[1]. CurveTo: x1, y1, x2, y2, x3, y3.
  double p[6] = {0, 0, 0, 0, 0, 0};

  static PathSegment move_to(double x, double y) noexcept { return {Kind::MoveTo, {x, y, 0, 0, 0, 0}}; }
  static PathSegment line_to(double x, double y) noexcept { return {Kind::LineTo, {x, y, 0, 0, 0, 0}}; }
  static PathSegment curve_to(double x1, double y1, double x2, double y2, double x3, double y3) noexcept {
    return {Kind::CurveTo, {x1, y1, x2, y2, x3, y3}};
  }
  static PathSegment close_path() noexcept { return {}; }

  friend bool operator==(const PathSegment& a, const PathSegment& b) noexcept {
    if (a.kind != b.kind) return false;
    for (int i = 0; i < 6; ++i) {
      if (a.p[i] != b.p[i]) return false;
    }
    return true;
  }
};

// One element of a show-text operand: a number of a TJ array as written, or
// the undecoded bytes of one string operand (the Bytes item; its kind is
// called String here, since Bytes names the byte-vector type). The bytes are a view into the
// operand, valid for the device call only.
struct PDFTextSeqItem {
  enum class Kind : std::uint8_t { Number, String };

  Kind kind = Kind::Number;
  double number = 0.0;
  ByteView bytes;

  static PDFTextSeqItem num(double v) noexcept { return {Kind::Number, v, {}}; }
  static PDFTextSeqItem str(ByteView b) noexcept { return {Kind::String, 0.0, b}; }
  bool is_number() const noexcept { return kind == Kind::Number; }
  bool is_bytes() const noexcept { return kind == Kind::String; }
};

struct PDFStackValue;
using PDFStackArray = std::vector<PDFStackValue>;
// Marked-content property map: name to value, in the order of the property
// list it was made from.
using PDFStackDict = NameDict<PDFStackValue>;

// A marked-content property value. Variants in this order: Int, Real, Bool,
// Name (text without the slash), String (bytes), Array, Dict.
struct PDFStackValue {
  enum class Kind : std::uint8_t { Int, Real, Bool, Name, String, Array, Dict };
  struct Name {
    std::string text;
    friend bool operator==(const Name&, const Name&) = default;
  };

  PDFStackValue() noexcept : v(std::in_place_index<0>, 0) {}
  static PDFStackValue integer(std::int64_t i) { return PDFStackValue(std::in_place_index<0>, i); }
  static PDFStackValue real(double r) { return PDFStackValue(std::in_place_index<1>, r); }
  static PDFStackValue boolean(bool b) { return PDFStackValue(std::in_place_index<2>, b); }
  static PDFStackValue name(std::string text) { return PDFStackValue(std::in_place_index<3>, Name{std::move(text)}); }
  static PDFStackValue string(Bytes bytes) { return PDFStackValue(std::in_place_index<4>, std::move(bytes)); }
  static PDFStackValue array(PDFStackArray items) { return PDFStackValue(std::in_place_index<5>, std::move(items)); }
  static PDFStackValue dict(PDFStackDict map);

  PDFStackValue(const PDFStackValue& other);
  PDFStackValue(PDFStackValue&&) noexcept = default;
  PDFStackValue& operator=(const PDFStackValue& other);
  PDFStackValue& operator=(PDFStackValue&&) noexcept = default;
  ~PDFStackValue();

  Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
  const std::int64_t* int_ptr() const noexcept { return std::get_if<0>(&v); }
  const double* real_ptr() const noexcept { return std::get_if<1>(&v); }
  const bool* bool_ptr() const noexcept { return std::get_if<2>(&v); }
  const std::string* name_ptr() const noexcept {
    const Name* n = std::get_if<3>(&v);
    return n ? &n->text : nullptr;
  }
  const Bytes* string_ptr() const noexcept { return std::get_if<4>(&v); }
  const PDFStackArray* array_ptr() const noexcept { return std::get_if<5>(&v); }
  const PDFStackDict* dict_ptr() const noexcept {
    const auto* d = std::get_if<6>(&v);
    return d ? d->get() : nullptr;
  }
  PDFStackDict* dict_ptr() noexcept {
    auto* d = std::get_if<6>(&v);
    return d ? d->get() : nullptr;
  }

  // Name of the variant ("Int", "Real", ...).
  const char* variant_name() const noexcept;

  friend bool operator==(const PDFStackValue& a, const PDFStackValue& b);

  std::variant<std::int64_t, double, bool, Name, Bytes, PDFStackArray, std::unique_ptr<PDFStackDict>> v;

 private:
  template <std::size_t I, class... Args>
  explicit PDFStackValue(std::in_place_index_t<I> tag, Args&&... args) : v(tag, std::forward<Args>(args)...) {}
};

}  // namespace quarnel
