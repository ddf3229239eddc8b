#include "quarnel/device/layout_analyzer.hpp"

#include "quarnel/limits.hpp"

#include <cmath>
#include <utility>


namespace quarnel {

namespace device::detail {

std::span<const double> color_components(const Color& color, std::array<double, 4>& buf) noexcept {
  const Color* c = &color;
  // An uncoloured pattern paints in its base colour, which may itself be one.
  while (const auto* p = std::get_if<model::PatternUncolored>(&c->value)) {
    if (!p->base) return {};
    c = p->base.get();
  }
  if (const auto* g = std::get_if<model::Gray>(&c->value)) {
    buf[0] = g->g;
    return {buf.data(), 1};
  }
  if (const auto* v = std::get_if<model::Rgb>(&c->value)) {
    buf = {v->r, v->g, v->b, 0.0};
    return {buf.data(), 3};
  }
  if (const auto* v = std::get_if<model::Cmyk>(&c->value)) {
    buf = {v->c, v->m, v->y, v->k};
    return {buf.data(), 4};
  }
  return {};  // a coloured pattern has no components
}

void path_segments_to_path_ops(std::span<const PathSegment> segments, std::vector<PathOp>& out) {
  out.clear();
  out.reserve(segments.size());
  for (const PathSegment& s : segments) {
    PathOp op;
    switch (s.kind) {
      case PathSegment::Kind::MoveTo:
        op.letter = 'm';
        op.count = 2;
        break;
      case PathSegment::Kind::LineTo:
        op.letter = 'l';
        op.count = 2;
        break;
      case PathSegment::Kind::CurveTo:
        op.letter = 'c';
        op.count = 6;
        break;
      case PathSegment::Kind::ClosePath:
        op.letter = 'h';
        op.count = 0;
        break;
    }
    for (std::size_t i = 0; i < op.count; ++i) op.operands[i] = s.p[i];
    out.push_back(op);
  }
}

}  // namespace device::detail

namespace {

// The dash pattern of the graphics state, as layout objects keep it.
std::optional<DashingStyle> dashing_style_of(const std::optional<std::pair<std::vector<double>, double>>& dash) {
  if (!dash) return std::nullopt;
  return DashingStyle(LayoutVector<double>(dash->first.begin(), dash->first.end()), dash->second);
}

// The low 32 bits of an integer, read as signed (a PDF integer beyond the
// 32-bit range wraps, as a narrowing cast of its two's complement would).
std::int32_t low32(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::optional<std::int32_t> int_attr(const PDFObject* v) noexcept {
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return low32(*v->as_int());
}

}  // namespace

GlyphMemo* PDFLayoutAnalyzer::glyph_memo(const std::shared_ptr<const PDFCIDFont>& font) {
  if (!font) return nullptr;
  // Few fonts per page and one lookup per shown string: a scan is enough.
  for (GlyphMemo& m : glyph_memos_) {
    if (m.font() == font.get()) return &m;
  }
  if (glyph_memos_.size() >= limits::kMaxGlyphMemoFonts) return nullptr;
  return &glyph_memos_.emplace_back(font);
}

PDFLayoutAnalyzer::PDFLayoutAnalyzer(std::optional<LAParams> laparams, std::int32_t pageno,
                                     std::shared_ptr<ImageExportSink> image_writer, ArenaContext arena)
    : pageno_(pageno), laparams_(std::move(laparams)), image_writer_(std::move(image_writer)), arena_(arena) {}

void PDFLayoutAnalyzer::begin_page(const Rect& mediabox, const Matrix& ctm) {
  const Rect box = apply_matrix_rect(ctm, mediabox);
  const double width = std::fabs(box[0] - box[2]);
  const double height = std::fabs(box[1] - box[3]);
  marked_content_.clear();
  cur_item_.reset();
  cur_item_.emplace(new_container(Rect{0.0, 0.0, width, height}));
}

void PDFLayoutAnalyzer::begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) {
  if (cur_item_) {
    stack_.push_back(std::move(*cur_item_));
    cur_item_.reset();
  }
  const Matrix combined = mult_matrix(matrix, ctm_);
  const auto [x, y, w, h] = bbox;
  const Rect fig_bbox = apply_matrix_rect(combined, Rect{x, y, x + w, y + h});
  const StringKey key = arena_.intern(name);
  figure_stack_.push_back(FigureState{key, bbox, combined});
  cur_item_.emplace(new_container(fig_bbox));
}

void PDFLayoutAnalyzer::end_figure(std::string_view /*name*/) {
  if (!cur_item_) return;
  Container fig = std::move(*cur_item_);
  cur_item_.reset();
  std::optional<FigureState> state;
  if (!figure_stack_.empty()) {
    state = figure_stack_.back();
    figure_stack_.pop_back();
  }
  std::optional<Container> parent;
  if (!stack_.empty()) {
    parent = std::move(stack_.back());
    stack_.pop_back();
  }
  // Unbalanced: the figure's content goes with it, and nothing is current
  // until the next page begins.
  if (!state || !parent) return;
  parent->items.push_back(ArenaFigure{state->name, state->bbox, state->matrix, std::move(fig.items)});
  cur_item_ = std::move(parent);
}

void PDFLayoutAnalyzer::render_image(std::string_view name, const PDFStream& stream) {
  if (!in_figure()) return;
  const Rect bbox = cur_item_ ? cur_item_->bbox : Rect{0.0, 0.0, 0.0, 0.0};

  // The long key wins whenever present, even with a value of the wrong type.
  const std::optional<std::int32_t> width = int_attr(stream.get_any({"Width", "W"}));
  const std::optional<std::int32_t> height = int_attr(stream.get_any({"Height", "H"}));
  const PDFObject* im = stream.get_any({"ImageMask", "IM"});
  const bool imagemask = im != nullptr && im->is_bool() && *im->as_bool();
  const std::int32_t bits = int_attr(stream.get_any({"BitsPerComponent", "BPC"})).value_or(1);

  std::pmr::vector<StringKey> colorspace(arena_.bump());
  std::vector<std::string_view> cs_names;
  if (const PDFObject* cs = stream.get_any({"ColorSpace", "CS"})) {
    if (const std::string* n = cs->name_ptr()) {
      cs_names.push_back(*n);
    } else if (const PDFArray* arr = cs->array_ptr()) {
      for (const PDFObject& e : *arr) {
        if (const std::string* en = e.name_ptr()) cs_names.push_back(*en);
      }
    }
  }
  const StringKey name_key = arena_.intern(name);
  colorspace.reserve(cs_names.size());
  for (std::string_view n : cs_names) colorspace.push_back(arena_.intern(n));

  const ImageSrcSize srcsize{width, height};
  if (image_writer_) {
    // Neither the file name nor a failure matters to the page.
    (void)image_writer_->export_image(name, stream, srcsize, bits, cs_names);
  }
  append(ArenaImage{name_key, bbox, srcsize, imagemask, bits, std::move(colorspace)});
}

void PDFLayoutAnalyzer::begin_tag(const PSLiteral& tag, const PDFStackDict* props) {
  std::optional<std::int32_t> mcid;
  if (props != nullptr) {
    if (auto it = props->find(std::string_view("MCID")); it != props->end()) {
      if (const std::int64_t* i = it->second.int_ptr()) mcid = low32(*i);
    }
  }
  const StringKey key = arena_.intern(tag.name);
  std::optional<std::int32_t> inherited = mcid;
  if (!inherited && !marked_content_.empty()) inherited = marked_content_.back().inherited_mcid;
  marked_content_.push_back(MarkedContentState{key, mcid, inherited});
}

void PDFLayoutAnalyzer::end_tag() noexcept {
  if (!marked_content_.empty()) marked_content_.pop_back();
}

Result<std::optional<ArenaPage>> PDFLayoutAnalyzer::end_page_arena() {
  if (!stack_.empty()) return fail(PdfError::invalid_argument("stack not empty"));
  if (!cur_item_) return std::optional<ArenaPage>();
  Container page = std::move(*cur_item_);
  cur_item_.reset();
  std::optional<ArenaPage> out(std::in_place);
  out->pageid = pageno_;
  out->bbox = page.bbox;
  out->rotate = 0.0;
  out->items = std::move(page.items);
  // Wraps rather than overflows; a device finishes one page in practice.
  pageno_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno_) + 1u);
  return out;
}

ColorId PDFLayoutAnalyzer::intern_color(const Color& color) const {
  std::array<double, 4> buf;
  return arena_.intern_color(device::detail::color_components(color, buf));
}

const GlyphStyle::Keys& PDFLayoutAnalyzer::style_keys(GlyphStyle& style, std::string_view fontname,
                                                      const PDFGraphicState& graphicstate) {
  const ColorId ncolor = intern_color(graphicstate.ncolor);
  const ColorId scolor = intern_color(graphicstate.scolor);
  // Show-text calls mostly repeat the last call's font and colour-space
  // names: comparing them with the names interned last spares three lookups
  // (all three are interned already, so the keys' order is unchanged).
  const bool same_names = last_style_names_ && arena_.resolve(last_style_names_->fontname) == fontname &&
                          arena_.resolve(last_style_names_->ncs_name) == graphicstate.ncs.name &&
                          arena_.resolve(last_style_names_->scs_name) == graphicstate.scs.name;
  if (!same_names) {
    const StringKey font_key = arena_.intern(fontname);
    const StringKey ncs_key = arena_.intern(graphicstate.ncs.name);
    const StringKey scs_key = arena_.intern(graphicstate.scs.name);
    last_style_names_.emplace(StyleNames{font_key, ncs_key, scs_key});
  }
  const StyleNames& names = *last_style_names_;
  style.keys.emplace(GlyphStyle::Keys{names.fontname, names.ncs_name, names.scs_name, ncolor, scolor});
  return *style.keys;
}

void PDFLayoutAnalyzer::record_char(const Rect& bbox, StringKey text, const GlyphStyle::Keys& keys, double size,
                                    bool upright, double adv, const Matrix& matrix) {
  if (!cur_item_) return;
  cur_item_->items.emplace_back(std::in_place_type<ArenaChar>,
                                ArenaChar{.bbox = bbox,
                                          .text = text,
                                          .fontname = keys.fontname,
                                          .size = size,
                                          .upright = upright,
                                          .adv = adv,
                                          .matrix = matrix,
                                          .mcid = current_mcid(),
                                          .tag = current_tag_key(),
                                          .ncs_name = keys.ncs_name,
                                          .scs_name = keys.scs_name,
                                          .ncolor = keys.ncolor,
                                          .scolor = keys.scolor});
}

StringKey PDFLayoutAnalyzer::fallback_text(std::uint32_t cid) {
  std::optional<StringKey>* const memo = cid < fallback_texts_.size() ? &fallback_texts_[cid] : nullptr;
  if (memo != nullptr && *memo) return **memo;
  std::array<char, 24> cid_buf;
  char printable = 0;
  std::string_view text;
  if (cid >= 32 && cid <= 126) {
    printable = static_cast<char>(cid);
    text = std::string_view(&printable, 1);
  } else {
    text = device::detail::undefined_char_text(cid, cid_buf);
  }
  const StringKey key = arena_.intern(text);
  if (memo != nullptr) *memo = key;
  return key;
}

double PDFLayoutAnalyzer::render_char_without_font(const PDFGraphicState& graphicstate,
                                                   const device::detail::FallbackCharRender& params,
                                                   GlyphStyle* style) {
  const double fontsize = params.fontsize;
  const double char_width = fontsize * params.scaling * 0.6;
  const double descent = -0.25 * fontsize + params.rise;
  const Rect local_bbox = {0.0, descent, char_width, descent + fontsize};
  const Rect bbox = apply_matrix_rect(params.char_matrix, local_bbox);
  const auto [a, b, c, d, e, f] = params.char_matrix;
  const bool upright = (0.0 < a * d * params.scaling) && (b * c <= 0.0);
  const double size = bbox[3] - bbox[1];

  const StringKey text_key = fallback_text(params.cid);
  GlyphStyle local;
  GlyphStyle& shared = style ? *style : local;
  const GlyphStyle::Keys& keys =
      shared.keys ? *shared.keys : style_keys(shared, params.fallback_fontname.value_or("unknown"), graphicstate);
  record_char(bbox, text_key, keys, size, upright, char_width, params.char_matrix);
  return char_width;
}

void PDFLayoutAnalyzer::paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathOp> path) {
  if (!keep_paths_ || path.empty() || path.front().letter != 'm') return;
  std::size_t moves = 0;
  for (const PathOp& op : path) moves += op.letter == 'm' ? 1 : 0;
  if (moves == 1) {
    classify_subpath(graphicstate, stroke, fill, evenodd, path);
    return;
  }
  // Subpaths: every 'm' with the run of other operators that follows it. A
  // move-to followed at once by another, or ending the path, has no run and
  // is dropped.
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (i < n) {
    if (path[i].letter != 'm') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && path[j].letter != 'm') ++j;
    if (j > i + 1) classify_subpath(graphicstate, stroke, fill, evenodd, path.subspan(i, j - i));
    i = j;
  }
}

void PDFLayoutAnalyzer::classify_subpath(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                                         std::span<const PathOp> ops) {
  std::string& shape = shape_scratch_;
  shape.clear();
  for (const PathOp& op : ops) shape.push_back(op.letter);

  // One point per operation: its last operand pair, or for 'h' the start.
  std::vector<Point>& pts = pts_scratch_;
  pts.clear();
  OriginalPath transformed;
  transformed.reserve(ops.size());
  for (const PathOp& op : ops) {
    const std::span<const double> args = op.args();
    Point raw;
    if (args.size() >= 2) {
      raw = {args[args.size() - 2], args[args.size() - 1]};
    } else {
      const std::span<const double> first = ops.front().args();
      raw = first.size() >= 2 ? Point{first[first.size() - 2], first[first.size() - 1]} : Point{0.0, 0.0};
    }
    pts.push_back(apply_matrix_pt(ctm_, raw));
    LayoutVector<Point> mapped;
    mapped.reserve(args.size() / 2);
    for (std::size_t k = 0; k + 1 < args.size(); k += 2) mapped.push_back(apply_matrix_pt(ctm_, {args[k], args[k + 1]}));
    transformed.emplace_back(op.letter, std::move(mapped));
  }

  // A last line back to the start point is the closing segment: drop it.
  if (shape.size() >= 4 && shape.ends_with("lh") && pts[pts.size() - 2] == pts[0]) {
    shape.resize(shape.size() - 2);
    shape.push_back('h');
    pts.pop_back();
  }

  const ColorId scolor = intern_color(graphicstate.scolor);
  const ColorId ncolor = intern_color(graphicstate.ncolor);
  if (!cur_item_) return;  // nothing to record into; the colours stay interned
  ArenaPaint paint{.linewidth = graphicstate.linewidth,
                   .stroke = stroke,
                   .fill = fill,
                   .evenodd = evenodd,
                   .stroking_color = scolor,
                   .non_stroking_color = ncolor,
                   .original_path = std::move(transformed),
                   .dashing_style = dashing_style_of(graphicstate.dash)};
  const std::optional<std::int32_t> mcid = current_mcid();
  const OptStringKey tag = current_tag_key();

  if (shape == "ml" || shape == "mlh") {
    append(ArenaLine{pts[0], pts[1], std::move(paint), mcid, tag});
    return;
  }
  if ((shape == "mlllh" || shape == "mllll") && pts.size() >= 5) {
    const auto [x0, y0] = pts[0];
    const auto [x1, y1] = pts[1];
    const auto [x2, y2] = pts[2];
    const auto [x3, y3] = pts[3];
    using device::detail::approx_eq;
    // Closing is exact; alignment has a tolerance. NaN fails both.
    const bool closed = pts[0] == pts[4];
    const bool square =
        (approx_eq(x0, x1) && approx_eq(y1, y2) && approx_eq(x2, x3) && approx_eq(y3, y0)) ||
        (approx_eq(y0, y1) && approx_eq(x1, x2) && approx_eq(y2, y3) && approx_eq(x3, x0));
    if (closed && square) {
      append(ArenaRect{Rect{x0, y0, x2, y2}, std::move(paint), mcid, tag});
      return;
    }
  }
  append(ArenaCurve{LayoutVector<Point>(pts.begin(), pts.end()), std::move(paint), mcid, tag});
}

}  // namespace quarnel
