// LTChar: one rendered glyph with its box, Unicode text, font, size, advance,
// rendering matrix, marked content and colours, plus its builder.
//
// Characters are plain owned values. The font name, tag and colour-space
// names are SharedText: equal names on one page share one buffer, which no
// reader can tell from a copy. Built by the materialization of a page's arena
// items and by the Python layer; read by the analysis, converters and Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/layout/color_components.hpp"
#include "quarnel/layout/component.hpp"
#include "quarnel/layout/shared_text.hpp"
#include "quarnel/model/state.hpp"

namespace quarnel {


class LTChar;

// The builder's four required values; a struct so that text and font name
// cannot be swapped silently.
struct LTCharBase {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  std::string_view text{};
  SharedText fontname{};
  double size = 0.0;
};

// Every argument of LTChar::with_colors_matrix, named.
struct LTCharArgs {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  std::string_view text{};
  SharedText fontname{};
  double size = 0.0;
  bool upright = true;
  double adv = 0.0;
  Matrix matrix = kMatrixIdentity;
  std::optional<std::int32_t> mcid{};
  std::optional<SharedText> tag{};
  std::optional<ColorComponents> non_stroking_color{};
  std::optional<ColorComponents> stroking_color{};
};

class LTCharBuilder {
 public:
  // bbox stored unchanged, upright, advance 0, identity matrix, no marked
  // content, colours or colour-space names.
  explicit LTCharBuilder(LTCharBase base);

  LTCharBuilder& tag(std::optional<SharedText> tag) &;
  LTCharBuilder&& tag(std::optional<SharedText> tag) &&;
  LTCharBuilder& non_stroking_color(std::optional<ColorComponents> color) &;
  LTCharBuilder&& non_stroking_color(std::optional<ColorComponents> color) &&;
  LTCharBuilder& stroking_color(std::optional<ColorComponents> color) &;
  LTCharBuilder&& stroking_color(std::optional<ColorComponents> color) &&;

  LTChar build() &&;

 private:
  Rect bbox_;
  std::string text_;
  SharedText fontname_;
  double size_;
  bool upright_ = true;
  double adv_ = 0.0;
  Matrix matrix_ = kMatrixIdentity;
  std::optional<std::int32_t> mcid_;
  std::optional<SharedText> tag_;
  std::optional<SharedText> ncs_;
  std::optional<SharedText> scs_;
  std::optional<ColorComponents> non_stroking_color_;
  std::optional<ColorComponents> stroking_color_;
};

class LTChar : public BBoxFromComponent<LTChar> {
 public:
  LTComponent component;
  std::string text;
  SharedText fontname;
  // Font size in user space: the glyph box's height, or its width for a
  // vertical font, as set by the text rendering.
  double size = 0.0;
  bool upright = true;
  double adv = 0.0;
  Matrix matrix = kMatrixIdentity;
  std::optional<std::int32_t> mcid;
  std::optional<SharedText> tag;
  std::optional<SharedText> ncs;
  std::optional<SharedText> scs;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<ColorComponents> stroking_color;

  static LTCharBuilder builder(LTCharBase base) { return LTCharBuilder(std::move(base)); }

  // The full constructor; ncs and scs stay absent until set_ncs/set_scs.
  static LTChar with_colors_matrix(LTCharArgs args);
  // The same, as a constructor: each value is moved into place once.
  explicit LTChar(LTCharArgs args);

  std::string_view get_text() const noexcept { return text; }
  void set_ncs(std::optional<SharedText> name) { ncs = std::move(name); }
  void set_scs(std::optional<SharedText> name) { scs = std::move(name); }

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTChar&, const LTChar&) = default;
};

}  // namespace quarnel
