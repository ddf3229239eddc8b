#include "quarnel/arena/materialize.hpp"

#include <vector>

#include "quarnel/layout/analysis/analyze.hpp"

namespace quarnel {

namespace {

// Resolves keys for one materialization call; texts that many objects carry
// (font names, tags, colour-space names) are built once and shared.
class Materializer {
 public:
  explicit Materializer(const ArenaLookup& arena) : arena_(arena) {}

  // Every glyph asks for three or four texts, nearly always built before:
  // that case stays inline, the first use of a key goes out of line.
  SharedText shared(StringKey key) {
    const std::size_t k = key.get();
    if (k < cache_.size() && !cache_[k].empty()) return cache_[k];
    return shared_first(key);
  }
  [[gnu::noinline]] SharedText shared_first(StringKey key) {
    const std::size_t k = key.get();
    const std::string_view text = arena_.resolve(key);  // checks the key first
    if (k >= cache_.size()) {
      cache_.resize(k + 1);
      return cache_[k] = SharedText(text);
    }
    if (!text.empty()) cache_[k] = SharedText(text);
    return cache_[k];
  }
  std::optional<SharedText> shared(OptStringKey key) {
    if (!key) return std::nullopt;
    return shared(*key);
  }
  std::string_view text(StringKey key) const { return arena_.resolve(key); }
  // Colours are deduplicated by the arena, so one shared value per id
  // serves every object of the page.
  ColorComponents color(ColorId id) {
    const std::span<const double> c = arena_.color(id);  // checks the id first
    const std::size_t k = id.index();
    if (k < colors_.size() && colors_[k]) return *colors_[k];
    return color_first(k, c);
  }
  [[gnu::noinline]] ColorComponents color_first(std::size_t k, std::span<const double> c) {
    if (k >= colors_.size()) colors_.resize(k + 1);
    colors_[k].emplace(c);
    return *colors_[k];
  }

  LTChar make_char(const ArenaChar& a) {
    LTChar c({.bbox = a.bbox,
                                           .text = text(a.text),
                                           .fontname = shared(a.fontname),
                                           .size = a.size,
                                           .upright = a.upright,
                                           .adv = a.adv,
                                           .matrix = a.matrix,
                                           .mcid = a.mcid,
                                           .tag = shared(a.tag),
                                           .non_stroking_color = color(a.ncolor),
                                           .stroking_color = color(a.scolor)});
    if (a.ncs_name) c.set_ncs(shared(*a.ncs_name));
    if (a.scs_name) c.set_scs(shared(*a.scs_name));
    return c;
  }

  LTLine make_line(ArenaLine&& a) { return make_path<LTLine>(LTLineArgs{.p0 = a.p0, .p1 = a.p1}, a); }
  LTRect make_rect(ArenaRect&& a) { return make_path<LTRect>(LTRectArgs{.bbox = a.bbox}, a); }
  LTCurve make_curve(ArenaCurve&& a) { return make_path<LTCurve>(LTCurveArgs{.pts = std::move(a.pts)}, a); }

  LTImage make_image(const ArenaImage& a) {
    std::vector<std::string> spaces;
    spaces.reserve(a.colorspace.size());
    for (StringKey k : a.colorspace) spaces.emplace_back(text(k));
    return LTImage({.name = text(a.name),
                    .bbox = a.bbox,
                    .srcsize = a.srcsize,
                    .imagemask = a.imagemask,
                    .bits = a.bits,
                    .colorspace = std::move(spaces)});
  }

  // A figure with its whole subtree, nested figures through an explicit
  // stack of (source list, next position, destination).
  LTFigure make_figure(ArenaFigure&& root) {
    LTFigure out(text(root.name), root.bbox, root.matrix);
    struct Frame {
      ArenaItemList* src;
      std::size_t next;
      LTLayoutContainer* dst;
    };
    std::vector<Frame> work{{&root.items, 0, &out.container}};
    while (!work.empty()) {
      Frame& f = work.back();
      if (f.next == f.src->size()) {
        work.pop_back();
        continue;
      }
      ArenaItem& item = (*f.src)[f.next++];
      LTLayoutContainer* dst = f.dst;
      if (auto* fig = std::get_if<ArenaFigure>(&item.value)) {
        auto child = std::make_unique<LTFigure>(text(fig->name), fig->bbox, fig->matrix);
        LTLayoutContainer* inner = &child->container;
        dst->add(std::move(child));
        work.push_back({&fig->items, 0, inner});  // f is not used past this point
      } else {
        dst->add(make_leaf(std::move(item)));
      }
    }
    return out;
  }

  LTItem make_item(ArenaItem&& item) {
    if (auto* fig = std::get_if<ArenaFigure>(&item.value)) return LTItem(make_figure(std::move(*fig)));
    return make_leaf(std::move(item));
  }

 private:
  // Lines, rectangles and curves differ only in their geometry, which the
  // caller puts into `args`; painting, colours, path, dashes and marked
  // content are carried over the same way for all three.
  template <class Shape, class Args, class Source>
  Shape make_path(Args args, Source& a) {
    args.paint = LTPaint{.linewidth = a.paint.linewidth,
                         .stroke = a.paint.stroke,
                         .fill = a.paint.fill,
                         .evenodd = a.paint.evenodd,
                         .stroking_color = color(a.paint.stroking_color),
                         .non_stroking_color = color(a.paint.non_stroking_color),
                         .original_path = std::move(a.paint.original_path),
                         .dashing_style = std::move(a.paint.dashing_style)};
    Shape shape(std::move(args));
    shape.set_marked_content(a.mcid, shared(a.tag));
    return shape;
  }

  LTItem make_leaf(ArenaItem&& item) {
    switch (item.kind()) {
      case ArenaItemKind::kChar: return make_char(std::get<ArenaChar>(item.value));
      case ArenaItemKind::kLine: return make_line(std::get<ArenaLine>(std::move(item.value)));
      case ArenaItemKind::kRect: return make_rect(std::get<ArenaRect>(std::move(item.value)));
      case ArenaItemKind::kCurve: return make_curve(std::get<ArenaCurve>(std::move(item.value)));
      case ArenaItemKind::kImage: return make_image(std::get<ArenaImage>(item.value));
      case ArenaItemKind::kFigure: break;
    }
    return LTItem(make_figure(std::get<ArenaFigure>(std::move(item.value))));
  }

  const ArenaLookup& arena_;
  // Indexed by key value; an empty entry is not built yet (or is the empty text).
  std::vector<SharedText> cache_;
  // Indexed by colour id; absent until first used.
  std::vector<std::optional<ColorComponents>> colors_;
};

}  // namespace

LTItem materialize_item(ArenaItem&& item, const ArenaLookup& arena) {
  return Materializer(arena).make_item(std::move(item));
}

LTPage materialize_page(ArenaPage&& page, const ArenaLookup& arena) {
  LTPage out(page.pageid, page.bbox, page.rotate);
  Materializer m(arena);
  out.container.items.reserve(page.items.size());
  for (ArenaItem& item : page.items) {
    // Characters are most of a page: built straight into the item list.
    if (const auto* c = std::get_if<ArenaChar>(&item.value)) {
      out.container.items.emplace_back(m.make_char(*c));
    } else {
      out.add(m.make_item(std::move(item)));
    }
  }
  return out;
}

namespace {

// The recorded page as the analysis reads it: the characters' boxes up
// front, each character built when its line takes it, the other items when
// they are placed.
class ArenaPageSource final : public analysis::PageSource {
 public:
  ArenaPageSource(ArenaPage& page, const ArenaLookup& arena) : m_(arena), arena_(arena) {
    std::size_t count = 0;
    for (const ArenaItem& item : page.items) {
      if (std::holds_alternative<ArenaChar>(item.value)) ++count;
    }
    chars_.reserve(count);
    comps_.reserve(count);
    others_.reserve(page.items.size() - count);
    for (ArenaItem& item : page.items) {
      if (const auto* c = std::get_if<ArenaChar>(&item.value)) {
        chars_.push_back(c);
        comps_.push_back(LTComponent::from_bbox(c->bbox));  // as the LTChar will have it
      } else {
        others_.push_back(&item);
      }
    }
  }

  std::span<const LTComponent> components() const noexcept override { return comps_; }
  std::string_view text(analysis::CharId id) const override { return arena_.resolve(chars_[id]->text); }
  LTChar make(analysis::CharId id) override { return m_.make_char(*chars_[id]); }
  std::size_t other_count() const noexcept override { return others_.size(); }
  void append_others(LayoutVector<LTItem>& out) override {
    for (ArenaItem* item : others_) out.push_back(m_.make_item(std::move(*item)));
  }

 private:
  Materializer m_;
  const ArenaLookup& arena_;
  std::vector<const ArenaChar*> chars_;
  std::vector<LTComponent> comps_;
  std::vector<ArenaItem*> others_;
};

}  // namespace

LTPage materialize_analyzed_page(ArenaPage&& page, const ArenaLookup& arena, const LAParams& laparams,
                                 LTLayoutContainer::TextGroups text_groups) {
  LTPage out(page.pageid, page.bbox, page.rotate);
  ArenaPageSource source(page, arena);
  analysis::analyze_from_source(out.container, laparams, text_groups, source);
  return out;
}

LTPage ArenaPage::materialize(const ArenaLookup& arena) && { return materialize_page(std::move(*this), arena); }

LTChar materialize_char(const ArenaChar& item, const ArenaLookup& arena) { return Materializer(arena).make_char(item); }
LTLine materialize_line(ArenaLine&& item, const ArenaLookup& arena) {
  return Materializer(arena).make_line(std::move(item));
}
LTRect materialize_rect(ArenaRect&& item, const ArenaLookup& arena) {
  return Materializer(arena).make_rect(std::move(item));
}
LTCurve materialize_curve(ArenaCurve&& item, const ArenaLookup& arena) {
  return Materializer(arena).make_curve(std::move(item));
}
LTImage materialize_image(const ArenaImage& item, const ArenaLookup& arena) {
  return Materializer(arena).make_image(item);
}
LTFigure materialize_figure(ArenaFigure&& item, const ArenaLookup& arena) {
  return Materializer(arena).make_figure(std::move(item));
}

}  // namespace quarnel
