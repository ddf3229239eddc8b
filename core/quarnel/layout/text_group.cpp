#include "quarnel/layout/text_group.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace quarnel {

double group_order_key(const Rect& b, double bf, bool vertical) noexcept {
  const auto [x0, y0, x1, y1] = b;
  if (vertical) {
    const double addend = -(y1 * (1.0 - bf));
    return std::fma(-(1.0 + bf), x0 + x1, addend);
  }
  const double addend = -((y0 + y1) * (1.0 + bf));
  return std::fma(1.0 - bf, x0, addend);
}

// ---- TextGroupElement ----

TextGroupElement::TextGroupElement(LTTextGroup group)
    : value(std::make_unique<LTTextGroup>(std::move(group))) {}

TextGroupElement::TextGroupElement(const TextGroupElement& other) : value(std::unique_ptr<LTTextGroup>()) {
  if (const auto* b = other.box()) {
    value = *b;
  } else if (const auto* g = other.group()) {
    value = std::make_unique<LTTextGroup>(*g);
  }
}

TextGroupElement& TextGroupElement::operator=(const TextGroupElement& other) {
  if (this != &other) *this = TextGroupElement(other);
  return *this;
}

TextGroupElement::~TextGroupElement() = default;

bool TextGroupElement::is_vertical() const noexcept {
  if (const auto* b = box()) return b->is_vertical();
  const auto* g = group();
  return g != nullptr && g->vertical;
}

const LTComponent& TextGroupElement::bbox_component() const noexcept {
  static constexpr LTComponent kNone = LTComponent::empty_bound();
  if (const auto* b = box()) return b->bbox_component();
  const auto* g = group();
  return g != nullptr ? g->component : kNone;
}

bool operator==(const TextGroupElement& a, const TextGroupElement& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* ba = a.box()) return *ba == *b.box();
  const auto* ga = a.group();
  const auto* gb = b.group();
  if (ga == nullptr || gb == nullptr) return ga == gb;
  return *ga == *gb;
}

// ---- LTTextGroup ----

LTTextGroup::LTTextGroup(LayoutVector<TextGroupElement> elems, bool is_vert)
    : elements(std::move(elems)), vertical(is_vert) {
  for (const auto& e : elements) component.include(e.bbox());
}

LTTextGroup::LTTextGroup(const LTTextGroup& other) : component(other.component), vertical(other.vertical) {
  // Each step copies one group's boxes and creates its subgroups empty; the
  // subgroups are filled by later steps.
  std::vector<std::pair<const LTTextGroup*, LTTextGroup*>> work{{&other, this}};
  while (!work.empty()) {
    const auto [src, dst] = work.back();
    work.pop_back();
    dst->elements.reserve(src->elements.size());
    for (const auto& e : src->elements) {
      if (const auto* b = e.box()) {
        dst->elements.emplace_back(*b);
      } else if (const auto* g = e.group()) {
        std::unique_ptr<LTTextGroup> child(new LTTextGroup(ShallowTag{}, *g));
        LTTextGroup* raw = child.get();
        dst->elements.emplace_back(std::move(child));
        work.emplace_back(g, raw);
      } else {
        dst->elements.emplace_back(std::unique_ptr<LTTextGroup>());
      }
    }
  }
}

LTTextGroup& LTTextGroup::operator=(const LTTextGroup& other) {
  if (this != &other) *this = LTTextGroup(other);
  return *this;
}

LTTextGroup& LTTextGroup::operator=(LTTextGroup&& other) noexcept {
  if (this != &other) {
    // other may sit inside this tree: take its contents out before the old
    // tree goes.
    LTTextGroup taken(std::move(other));
    dismantle();
    component = taken.component;
    elements = std::move(taken.elements);
    vertical = taken.vertical;
  }
  return *this;
}

LTTextGroup::~LTTextGroup() { dismantle(); }

void LTTextGroup::dismantle() noexcept {
  // Detach every subgroup below this one before any is destroyed, so each
  // destructor that runs finds no subgroup of its own.
  std::vector<std::unique_ptr<LTTextGroup>> pending;
  const auto detach_children = [&pending](LTTextGroup& g) {
    for (auto& e : g.elements) {
      auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&e.value);
      if (p != nullptr && *p) pending.push_back(std::move(*p));
    }
  };
  detach_children(*this);
  while (!pending.empty()) {
    std::unique_ptr<LTTextGroup> g = std::move(pending.back());
    pending.pop_back();
    detach_children(*g);
  }
}

bool operator==(const LTTextGroup& a, const LTTextGroup& b) {
  std::vector<std::pair<const LTTextGroup*, const LTTextGroup*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    if (x->component != y->component || x->vertical != y->vertical || x->elements.size() != y->elements.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x->elements.size(); ++i) {
      const TextGroupElement& ex = x->elements[i];
      const TextGroupElement& ey = y->elements[i];
      if (ex.value.index() != ey.value.index()) return false;
      if (const auto* bx = ex.box()) {
        if (!(*bx == *ey.box())) return false;
        continue;
      }
      const LTTextGroup* gx = ex.group();
      const LTTextGroup* gy = ey.group();
      if (gx == nullptr || gy == nullptr) {
        if (gx != gy) return false;
        continue;
      }
      work.emplace_back(gx, gy);
    }
  }
  return true;
}

void LTTextGroup::analyze(const LAParams& laparams) {
  const double bf = laparams.boxes_flow.value_or(0.5);
  // Each group's order depends only on its elements' boxes, which ordering
  // never changes, so the groups can be visited in any order.
  std::vector<LTTextGroup*> work{this};
  while (!work.empty()) {
    LTTextGroup* g = work.back();
    work.pop_back();
    for (auto& e : g->elements) {
      if (auto* b = e.box()) {
        b->analyze();
      } else if (auto* sub = e.group()) {
        work.push_back(sub);
      }
    }
    const bool vert = g->vertical;
    std::stable_sort(g->elements.begin(), g->elements.end(),
                     [bf, vert](const TextGroupElement& p, const TextGroupElement& q) {
                       return ascending_nan_last(group_order_key(p.bbox(), bf, vert),
                                                 group_order_key(q.bbox(), bf, vert));
                     });
  }
}

namespace {

// Depth-first, pre-order visit of a tree's boxes in element order.
template <class Group, class OnBox>
void for_each_box(Group& root, OnBox&& on_box) {
  std::vector<std::pair<Group*, std::size_t>> work{{&root, 0}};
  while (!work.empty()) {
    auto& [g, next] = work.back();
    if (next == g->elements.size()) {
      work.pop_back();
      continue;
    }
    auto& e = g->elements[next++];
    if (auto* b = e.box()) {
      on_box(*b);
    } else if (auto* sub = e.group()) {
      work.emplace_back(sub, 0);
    }
  }
}

}  // namespace

std::vector<TextBoxType> LTTextGroup::collect_textboxes() const {
  std::vector<TextBoxType> out;
  for_each_box(*this, [&out](const TextBoxType& b) { out.push_back(b); });
  return out;
}

std::vector<TextBoxType> LTTextGroup::take_textboxes() {
  std::vector<TextBoxType> out;
  for_each_box(*this, [&out](TextBoxType& b) { out.push_back(std::move(b)); });
  return out;
}

std::vector<TextBoxType> LTTextGroup::take_textboxes_leaving_outlines() {
  std::vector<TextBoxType> out;
  for_each_box(*this, [&out](TextBoxType& b) {
    std::visit(
        [&out](auto& box) {
          using Box = std::decay_t<decltype(box)>;
          Box outline;
          outline.component = box.component;
          outline.index = box.index;
          out.emplace_back(std::exchange(box, std::move(outline)));
        },
        b.value);
  });
  return out;
}

void IndexAssigner::run(LTTextGroup& group) {
  for_each_box(group, [this](TextBoxType& b) {
    b.set_index(index);
    // A page cannot hold 2^31 boxes; saturating keeps the counter defined.
    if (index < std::numeric_limits<std::int32_t>::max()) ++index;
  });
}

}  // namespace quarnel
