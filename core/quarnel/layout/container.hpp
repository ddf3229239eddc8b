// Containers of layout items: the page (LTPage) and the figure (LTFigure),
// both built on LTLayoutContainer, which holds the box, the items in
// insertion order and, after an analysis with boxes_flow, the roots of the
// page's reading-order hierarchy (groups).
//
// Figures can nest to any depth a file asks for. Copy, comparison and
// destruction of a container walk nested figures and pages with explicit
// stacks, so a nesting of many thousands of levels is safe on any thread.
// Everything is owned outright: a copy is deep and a moved-from container is
// empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"
#include "quarnel/layout/text_group.hpp"

namespace quarnel {

class LTLayoutContainer : public BBoxFromComponent<LTLayoutContainer> {
 public:
  LTComponent component;
  LayoutVector<LTItem> items;
  // Absent until an analysis with boxes_flow builds the hierarchy.
  std::optional<LayoutVector<LTTextGroup>> groups;

  explicit LTLayoutContainer(const Rect& bbox) : component(LTComponent::from_bbox(bbox)) {}
  LTLayoutContainer(const LTLayoutContainer& other);
  LTLayoutContainer(LTLayoutContainer&&) noexcept = default;
  LTLayoutContainer& operator=(const LTLayoutContainer& other);
  LTLayoutContainer& operator=(LTLayoutContainer&& other) noexcept;
  ~LTLayoutContainer();

  void add(LTItem item) { items.push_back(std::move(item)); }

  // The layout analysis (characters into lines, boxes and reading order);
  // provided by the analysis module. With TextGroups::kDrop the reading-order
  // hierarchy is used to order the boxes and then dropped (groups stays
  // absent): the items are the same, and the boxes are moved out of the
  // hierarchy instead of copied. For callers that never read the groups.
  enum class TextGroups : bool { kKeep, kDrop };
  void analyze(const LAParams& laparams, TextGroups text_groups = TextGroups::kKeep);

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTLayoutContainer& a, const LTLayoutContainer& b);

 private:
  friend class LTFigure;
  friend class LTPage;
  struct ShallowTag {};
  // Box and groups of other, no items: one step of an iterative copy.
  LTLayoutContainer(ShallowTag, const LTLayoutContainer& other) : component(other.component), groups(other.groups) {}
  void dismantle() noexcept;
};

class LTPage : public BBoxFromComponent<LTPage>, public LayoutStorageNode {
 public:
  LTLayoutContainer container;
  // Page number given by the device (the 0-based page index plus one).
  std::int32_t pageid = 0;
  // Carried for callers; the layout device records 0.
  double rotate = 0.0;

  LTPage(std::int32_t id, const Rect& bbox, double rot) : container(bbox), pageid(id), rotate(rot) {}

  void add(LTItem item) { container.add(std::move(item)); }
  const LayoutVector<LTItem>& items() const noexcept { return container.items; }
  const std::optional<LayoutVector<LTTextGroup>>& groups() const noexcept { return container.groups; }
  void analyze(const LAParams& laparams,
               LTLayoutContainer::TextGroups text_groups = LTLayoutContainer::TextGroups::kKeep) {
    container.analyze(laparams, text_groups);
  }

  const LTComponent& bbox_component() const noexcept { return container.component; }
  friend bool operator==(const LTPage&, const LTPage&) = default;

 private:
  friend class LTLayoutContainer;
  LTPage(LTLayoutContainer::ShallowTag tag, const LTPage& o)
      : container(tag, o.container), pageid(o.pageid), rotate(o.rotate) {}
};

class LTFigure : public BBoxFromComponent<LTFigure>, public LayoutStorageNode {
 public:
  LTLayoutContainer container;
  std::string name;
  Matrix matrix = kMatrixIdentity;

  // bbox is read as (x, y, width, height); the container's box is the bound
  // of its four corners mapped through matrix (fused multiply-add mapping,
  // NaN ignored). The matrix is stored unchanged.
  LTFigure(std::string_view figure_name, const Rect& bbox, const Matrix& m);

  void add(LTItem item) { container.add(std::move(item)); }
  const LayoutVector<LTItem>& items() const noexcept { return container.items; }

  const LTComponent& bbox_component() const noexcept { return container.component; }
  friend bool operator==(const LTFigure&, const LTFigure&) = default;

 private:
  friend class LTLayoutContainer;
  LTFigure(LTLayoutContainer::ShallowTag tag, const LTFigure& o)
      : container(tag, o.container), name(o.name), matrix(o.matrix) {}
};

// `page` moved into memory of its own (page_memory.hpp), for a page handed
// to a caller who may keep it long and drop it on any thread: its lists
// become exactly as long as their items, and all of its storage goes back
// to the system when the last of it is freed. Throws std::bad_alloc (the
// page is then lost).
LTPage move_to_own_memory(LTPage page);

}  // namespace quarnel
