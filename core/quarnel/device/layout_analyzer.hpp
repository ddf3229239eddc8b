// PDFLayoutAnalyzer: the core of the layout devices (page aggregator and
// table collector). The page interpreter drives it, through those devices,
// with the current transformation matrix, pages, figures, glyphs, paths,
// images and marked content; it records every painted object as an
// unmaterialized ArenaItem in the worker's page arena, in the container
// that is current when the object is painted (the page, or the innermost
// open figure). At the end of the page it hands out the raw ArenaPage or a
// materialized LTPage, analysed when layout parameters are set.
//
// Coordinates are page coordinates: user space after the CTM. Geometry never
// fails; a NaN or infinity from a degenerate matrix only makes comparisons
// false and ends up in the recorded boxes as it is. Objects painted while no
// container is open are dropped (their strings and colours are still
// interned). Calling end_page with a figure still open violates the calling
// contract (the interpreter closes every figure it opens) and is refused.
//
// Glyph placement is in text_render.hpp; render_char and
// render_char_without_font here record one glyph each. Show-text calls pass
// a GlyphStyle that holds the strings and colours shared by all glyphs of
// the call, so that a glyph costs one interning (its text) and no
// allocation in the common case.
//
// A device belongs to one worker thread; nothing is locked.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/image_export_sink.hpp"
#include "quarnel/device/path_ops.hpp"
#include "quarnel/error.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/device/types.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/params.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

namespace device::detail {

// The parameters of one glyph shown without a font.
struct FallbackCharRender {
  Matrix char_matrix = kMatrixIdentity;
  std::optional<std::string_view> fallback_fontname{};
  double fontsize = 0.0;
  double scaling = 1.0;
  double rise = 0.0;
  std::uint32_t cid = 0;
};

// The components of a colour (what Color::to_vec gives) written into `buf`:
// no allocation.
std::span<const double> color_components(const Color& color, std::array<double, 4>& buf) noexcept;

// "(cid:N)", the text of a glyph without Unicode, written into `buf`.
inline std::string_view undefined_char_text(std::uint32_t cid, std::array<char, 24>& buf) noexcept {
  constexpr std::string_view prefix = "(cid:";
  char* p = buf.data();
  for (char c : prefix) *p++ = c;
  p = std::to_chars(p, buf.data() + buf.size() - 1, cid).ptr;
  *p++ = ')';
  return {buf.data(), static_cast<std::size_t>(p - buf.data())};
}

}  // namespace device::detail

// Strings and colours that every glyph of one show-text call shares: filled
// by the call's first glyph (after it interned its text, so keys are issued
// in the same order as when each glyph interns everything itself) and reused
// by the rest. Valid for one call and one graphics state.
class GlyphStyle {
 public:
  struct Keys {
    StringKey fontname;
    OptStringKey ncs_name;
    OptStringKey scs_name;
    ColorId ncolor;
    ColorId scolor;
  };
  std::optional<Keys> keys;
};

// What rendering derives from a font and a CID alone, remembered per font
// for one page: the glyph's interned text and its width. Pages repeat a few
// dozen glyphs thousands of times; this saves the Unicode lookup, the text
// interning and the width lookup of every repeat. Holds the font, so the
// font's address cannot be reused by another font while remembered.
class GlyphMemo {
 public:
  struct Glyph {
    StringKey text;
    double width = 0.0;
  };
  explicit GlyphMemo(std::shared_ptr<const PDFCIDFont> font) : font_(std::move(font)) {}
  const PDFCIDFont* font() const noexcept { return font_.get(); }
  const Glyph* find(std::uint32_t cid) const {
    const auto it = glyphs_.find(cid);
    return it == glyphs_.end() ? nullptr : &it->second;
  }
  void add(std::uint32_t cid, Glyph g) { glyphs_.emplace(cid, g); }

 private:
  std::shared_ptr<const PDFCIDFont> font_;
  boost::unordered_flat_map<std::uint32_t, Glyph> glyphs_;
};

class PDFLayoutAnalyzer {
 public:
  PDFLayoutAnalyzer(std::optional<LAParams> laparams, std::int32_t pageno,
                    std::shared_ptr<ImageExportSink> image_writer, ArenaContext arena);
  PDFLayoutAnalyzer(const PDFLayoutAnalyzer&) = delete;
  PDFLayoutAnalyzer& operator=(const PDFLayoutAnalyzer&) = delete;
  PDFLayoutAnalyzer(PDFLayoutAnalyzer&&) noexcept = default;
  PDFLayoutAnalyzer& operator=(PDFLayoutAnalyzer&&) noexcept = default;
  ~PDFLayoutAnalyzer() = default;

  void set_ctm(const Matrix& ctm) noexcept { ctm_ = ctm; }
  const Matrix& ctm() const noexcept { return ctm_; }

  // Opens the page container (0, 0, width, height), width and height being
  // those of the media box mapped through `ctm`. Any open container is
  // discarded with its items; the marked-content stack is emptied. `ctm`
  // sets only the page box: the device's CTM changes through set_ctm alone.
  void begin_page(const Rect& mediabox, const Matrix& ctm);
  // `bbox` is read as (x, y, width, height) in the figure's space.
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix);
  void end_figure(std::string_view name);
  // Only inside a figure; the image takes the figure's mapped box.
  void render_image(std::string_view name, const PDFStream& stream);

  void begin_tag(const PSLiteral& tag, const PDFStackDict* props);
  void end_tag() noexcept;
  // The mcid of the innermost marked-content sequence that has one.
  std::optional<std::int32_t> current_mcid() const noexcept {
    return marked_content_.empty() ? std::nullopt : marked_content_.back().inherited_mcid;
  }
  // The tag of the innermost marked-content sequence.
  OptStringKey current_tag_key() const noexcept {
    return marked_content_.empty() ? OptStringKey{} : OptStringKey(marked_content_.back().tag);
  }

  // Finishes the page without materializing it: nothing when no page is
  // open (the page number then stays), an error when a figure is open.
  Result<std::optional<ArenaPage>> end_page_arena();
  // Finishes, materializes and, with layout parameters, analyses the page.
  Result<std::optional<LTPage>> end_page();
  // Whether the analysed page keeps its text-group hierarchy (the default);
  // a caller that only reads the items can drop it and save copying boxes.
  void set_text_groups(LTLayoutContainer::TextGroups mode) noexcept { text_groups_ = mode; }
  // Whether painted paths become line, rectangle and curve items (the
  // default); a caller that writes only text can drop them, which saves
  // classifying, recording and materializing every path of the page.
  void set_keep_paths(bool keep) noexcept { keep_paths_ = keep; }

  // Records one glyph of `font` and returns its advance in text space.
  // `scaling` is the horizontal scaling as a factor (1 for 100 %).
  // `memo`, when given, must be the memo of `font`.
  template <class Font>
  double render_char(const Matrix& char_matrix, const Font& font, double fontsize, double scaling, double rise,
                     std::uint32_t cid, const PDFGraphicState& graphicstate, GlyphStyle* style = nullptr,
                     GlyphMemo* memo = nullptr);
  // The memo of `font` for this page; none once a page has used more than
  // kMaxGlyphMemoFonts fonts (rendering then looks every glyph up).
  GlyphMemo* glyph_memo(const std::shared_ptr<const PDFCIDFont>& font);
  // Records one glyph shown without a font and returns its advance.
  double render_char_without_font(const PDFGraphicState& graphicstate, const device::detail::FallbackCharRender& params,
                                  GlyphStyle* style = nullptr);
  // The interned text of a glyph shown without a font.
  StringKey fallback_text(std::uint32_t cid);

  // Records a painted path: one line, rectangle or curve per subpath.
  void paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                  std::span<const PathOp> path);

  bool in_figure() const noexcept { return !stack_.empty(); }
  bool has_container() const noexcept { return cur_item_.has_value(); }
  std::size_t open_figures() const noexcept { return figure_stack_.size(); }
  std::int32_t pageno() const noexcept { return pageno_; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }
  const ArenaContext& arena() const noexcept { return arena_; }
  // Scratch list for the CIDs of one shown string, reused across calls.
  std::vector<std::uint32_t>& cid_scratch() noexcept { return cid_scratch_; }
  // Scratch list for converting a painted path, reused across calls.
  std::vector<PathOp>& path_scratch() noexcept { return path_scratch_; }

 private:
  struct Container {
    ArenaItemList items;
    Rect bbox{};
  };
  struct FigureState {
    StringKey name;
    Rect bbox{};
    Matrix matrix = kMatrixIdentity;
  };
  struct MarkedContentState {
    StringKey tag;
    std::optional<std::int32_t> mcid;
    // This entry's mcid, or else the nearest outer entry's: what a
    // search from the innermost entry outward finds, kept per entry so
    // that every glyph reads it in constant time.
    std::optional<std::int32_t> inherited_mcid;
  };

  Container new_container(const Rect& bbox) const { return Container{ArenaItemList(arena_.bump()), bbox}; }
  void append(ArenaItem&& item) {
    if (cur_item_) cur_item_->items.push_back(std::move(item));
  }
  ColorId intern_color(const Color& color) const;
  // Interns what the glyphs of one call share, in the order font name,
  // non-stroking and stroking colour-space names; colours non-stroking first.
  const GlyphStyle::Keys& style_keys(GlyphStyle& style, std::string_view fontname,
                                     const PDFGraphicState& graphicstate);
  void record_char(const Rect& bbox, StringKey text, const GlyphStyle::Keys& keys, double size, bool upright,
                   double adv, const Matrix& matrix);
  void classify_subpath(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                        std::span<const PathOp> ops);

  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  LTLayoutContainer::TextGroups text_groups_ = LTLayoutContainer::TextGroups::kKeep;
  bool keep_paths_ = true;
  std::vector<Container> stack_;
  std::vector<FigureState> figure_stack_;
  std::optional<Container> cur_item_;
  Matrix ctm_ = kMatrixIdentity;
  std::shared_ptr<ImageExportSink> image_writer_;
  ArenaContext arena_;
  std::vector<MarkedContentState> marked_content_;

  std::vector<std::uint32_t> cid_scratch_;
  std::vector<PathOp> path_scratch_;
  std::vector<GlyphMemo> glyph_memos_;
  // The interned texts of glyphs shown without a font, by code (their codes
  // are the string's bytes): each is formatted and interned once a page.
  std::array<std::optional<StringKey>, 256> fallback_texts_{};
  // The font and colour-space names of the last show-text call, interned.
  struct StyleNames {
    StringKey fontname;
    StringKey ncs_name;
    StringKey scs_name;
  };
  std::optional<StyleNames> last_style_names_;
  std::string shape_scratch_;
  std::vector<Point> pts_scratch_;
};

template <class Font>
double PDFLayoutAnalyzer::render_char(const Matrix& char_matrix, const Font& font, double fontsize, double scaling,
                                      double rise, std::uint32_t cid, const PDFGraphicState& graphicstate,
                                      GlyphStyle* style, GlyphMemo* memo) {
  const GlyphMemo::Glyph glyph = [&] {
    if (memo != nullptr) {
      if (const GlyphMemo::Glyph* known = memo->find(cid)) return *known;
    }
    const std::optional<std::string> unicode = font.to_unichr(cid);
    std::array<char, 24> cid_buf;
    const std::string_view text =
        unicode ? std::string_view(*unicode) : device::detail::undefined_char_text(cid, cid_buf);
    const GlyphMemo::Glyph g{arena_.intern(text), font.char_width(cid)};
    if (memo != nullptr) memo->add(cid, g);
    return g;
  }();
  const double textwidth = glyph.width;
  const double adv = textwidth * fontsize * scaling;
  const bool vertical = font.is_vertical();

  Rect bbox_text;
  const CharDisp textdisp = vertical ? font.char_disp(cid) : CharDisp{};
  const VerticalDisp* vdisp = std::get_if<VerticalDisp>(&textdisp);
  if (vertical && vdisp != nullptr) {
    const double vx = vdisp->vx ? *vdisp->vx * fontsize * 0.001 : 0.5 * fontsize;
    const double vy = (1000.0 - vdisp->vy) * fontsize * 0.001;
    bbox_text = {-vx, vy + rise + adv, fontsize - vx, vy + rise};
  } else {
    const double y0 = font.get_descent() * fontsize + rise;
    bbox_text = {0.0, y0, adv, y0 + fontsize};
  }
  const auto [a, b, c, d, e, f] = char_matrix;
  const bool upright = (scaling * (a * d) > 0.0) && (b * c <= 0.0);
  const Rect bbox = apply_matrix_rect(char_matrix, bbox_text);
  const double size = vertical ? bbox[2] - bbox[0] : bbox[3] - bbox[1];

  const StringKey text_key = glyph.text;
  GlyphStyle local;
  GlyphStyle& shared = style ? *style : local;
  const GlyphStyle::Keys& keys =
      shared.keys ? *shared.keys : style_keys(shared, font.fontname().value_or("unknown"), graphicstate);
  record_char(bbox, text_key, keys, size, upright, adv, char_matrix);
  return adv;
}

}  // namespace quarnel
