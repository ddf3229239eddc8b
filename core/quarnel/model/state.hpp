// Graphics and text state records of a running content stream. The
// interpreter owns one of each per page or form, copies them onto its state
// stack and sets their fields from the operators. Only the font is shared
// (immutable, reference-counted); everything else is owned by the record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/model/color.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

class PDFCIDFont;

struct PDFGraphicState {
  double linewidth = 0.0;
  std::optional<std::int32_t> linecap;
  std::optional<std::int32_t> linejoin;
  std::optional<double> miterlimit;
  std::optional<std::pair<std::vector<double>, double>> dash;
  std::optional<std::string> intent;
  std::optional<double> flatness;
  Color scolor = Color::gray(0.0);
  PDFColorSpace scs = *predefined_colorspace("DeviceGray");
  Color ncolor = Color::gray(0.0);
  PDFColorSpace ncs = *predefined_colorspace("DeviceGray");

  PDFGraphicState copy() const { return *this; }
};

struct PDFTextState {
  std::shared_ptr<const PDFCIDFont> font;
  std::optional<std::string> fontname;
  double fontsize = 0.0;
  double charspace = 0.0;
  double wordspace = 0.0;
  double scaling = 100.0;
  double leading = 0.0;
  std::int32_t render = 0;
  double rise = 0.0;
  Matrix matrix = kMatrixIdentity;
  std::array<double, 2> linematrix = {0.0, 0.0};

  // Begin-text: identity text matrix and zero line offset; nothing else changes.
  void reset() noexcept {
    matrix = kMatrixIdentity;
    linematrix = {0.0, 0.0};
  }
  PDFTextState copy() const { return *this; }
};

}  // namespace quarnel
