#include "quarnel/layout/container.hpp"

#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel {

// ---- LTItem ----

LTItem::LTItem(std::unique_ptr<LTFigure> f) : value(std::move(f)) {}
LTItem::LTItem(std::unique_ptr<LTPage> p) : value(std::move(p)) {}
LTItem::LTItem(LTFigure f) : value(std::make_unique<LTFigure>(std::move(f))) {}
LTItem::LTItem(LTPage p) : value(std::make_unique<LTPage>(std::move(p))) {}

namespace {

// Figures and pages copy their subtree through the container's iterative copy.
LTItem::Variant copy_variant(const LTItem::Variant& v) {
  return std::visit(
      [](const auto& alt) -> LTItem::Variant {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, std::unique_ptr<LTFigure>> || std::is_same_v<T, std::unique_ptr<LTPage>>) {
          using Pointee = typename T::element_type;
          return alt ? std::make_unique<Pointee>(*alt) : T();
        } else {
          return LTItem::Variant(std::in_place_type<T>, alt);
        }
      },
      v);
}

}  // namespace

LTItem::LTItem(const LTItem& other) : value(copy_variant(other.value)) {}

LTItem& LTItem::operator=(const LTItem& other) {
  if (this != &other) *this = LTItem(other);
  return *this;
}

LTItem& LTItem::operator=(LTItem&& other) noexcept {
  if (this != &other) {
    // other may live inside this item's subtree: take it out first.
    Variant taken(std::move(other.value));
    value = std::move(taken);
  }
  return *this;
}

LTItem::~LTItem() = default;

LTFigure* LTItem::figure() noexcept {
  auto* p = std::get_if<std::unique_ptr<LTFigure>>(&value);
  return p ? p->get() : nullptr;
}
const LTFigure* LTItem::figure() const noexcept {
  const auto* p = std::get_if<std::unique_ptr<LTFigure>>(&value);
  return p ? p->get() : nullptr;
}
LTPage* LTItem::page() noexcept {
  auto* p = std::get_if<std::unique_ptr<LTPage>>(&value);
  return p ? p->get() : nullptr;
}
const LTPage* LTItem::page() const noexcept {
  const auto* p = std::get_if<std::unique_ptr<LTPage>>(&value);
  return p ? p->get() : nullptr;
}
LTLayoutContainer* LTItem::nested_container() noexcept {
  if (auto* f = figure()) return &f->container;
  if (auto* p = page()) return &p->container;
  return nullptr;
}
const LTLayoutContainer* LTItem::nested_container() const noexcept {
  if (const auto* f = figure()) return &f->container;
  if (const auto* p = page()) return &p->container;
  return nullptr;
}

bool operator==(const LTItem& a, const LTItem& b) {
  if (a.value.index() != b.value.index()) return false;
  if (a.kind() == LTItemKind::kFigure || a.kind() == LTItemKind::kPage) {
    const LTLayoutContainer* ca = a.nested_container();
    const LTLayoutContainer* cb = b.nested_container();
    if (ca == nullptr || cb == nullptr) return ca == cb;
    if (const auto* fa = a.figure()) return *fa == *b.figure();
    return *a.page() == *b.page();
  }
  return a.value == b.value;
}

// ---- LTLayoutContainer ----

namespace {

// The fields of a figure or page item other than its container.
bool same_shell(const LTItem& a, const LTItem& b) {
  if (const auto* fa = a.figure()) {
    const auto* fb = b.figure();
    return fa->name == fb->name && fa->matrix == fb->matrix;
  }
  const auto* pa = a.page();
  const auto* pb = b.page();
  return pa->pageid == pb->pageid && pa->rotate == pb->rotate;
}

}  // namespace

LTLayoutContainer::LTLayoutContainer(const LTLayoutContainer& other)
    : component(other.component), groups(other.groups) {
  // Each step copies one container's plain items and creates its figures and
  // pages empty; their items are copied by later steps.
  std::vector<std::pair<const LTLayoutContainer*, LTLayoutContainer*>> work{{&other, this}};
  while (!work.empty()) {
    const auto [src, dst] = work.back();
    work.pop_back();
    dst->items.reserve(src->items.size());
    for (const LTItem& item : src->items) {
      if (const LTFigure* f = item.figure()) {
        std::unique_ptr<LTFigure> copy(new LTFigure(ShallowTag{}, *f));
        LTLayoutContainer* inner = &copy->container;
        dst->items.emplace_back(std::move(copy));
        work.emplace_back(&f->container, inner);
      } else if (const LTPage* p = item.page()) {
        std::unique_ptr<LTPage> copy(new LTPage(ShallowTag{}, *p));
        LTLayoutContainer* inner = &copy->container;
        dst->items.emplace_back(std::move(copy));
        work.emplace_back(&p->container, inner);
      } else {
        dst->items.push_back(item);
      }
    }
  }
}

LTLayoutContainer& LTLayoutContainer::operator=(const LTLayoutContainer& other) {
  if (this != &other) *this = LTLayoutContainer(other);
  return *this;
}

LTLayoutContainer& LTLayoutContainer::operator=(LTLayoutContainer&& other) noexcept {
  if (this != &other) {
    // other may sit inside this container: take its contents out first.
    LTLayoutContainer taken(std::move(other));
    dismantle();
    component = taken.component;
    items = std::move(taken.items);
    groups = std::move(taken.groups);
  }
  return *this;
}

LTLayoutContainer::~LTLayoutContainer() { dismantle(); }

void LTLayoutContainer::dismantle() noexcept {
  // Move the item lists of all nested figures and pages out before any is
  // destroyed, so each nested destructor finds an empty list.
  std::vector<LayoutVector<LTItem>> pending;
  const auto detach_children = [&pending](LayoutVector<LTItem>& list) {
    for (LTItem& item : list) {
      if (item.kind() < LTItemKind::kFigure) continue;  // the common case: a leaf
      LTLayoutContainer* inner = item.nested_container();
      if (inner != nullptr && !inner->items.empty()) {
        pending.push_back(std::move(inner->items));
        inner->items.clear();
      }
    }
  };
  detach_children(items);
  while (!pending.empty()) {
    LayoutVector<LTItem> list = std::move(pending.back());
    pending.pop_back();
    detach_children(list);
  }
}

bool operator==(const LTLayoutContainer& a, const LTLayoutContainer& b) {
  std::vector<std::pair<const LTLayoutContainer*, const LTLayoutContainer*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    if (x->component != y->component || x->groups != y->groups || x->items.size() != y->items.size()) return false;
    for (std::size_t i = 0; i < x->items.size(); ++i) {
      const LTItem& ix = x->items[i];
      const LTItem& iy = y->items[i];
      if (ix.value.index() != iy.value.index()) return false;
      const LTLayoutContainer* cx = ix.nested_container();
      const LTLayoutContainer* cy = iy.nested_container();
      if (cx == nullptr && cy == nullptr) {
        if (ix.kind() == LTItemKind::kFigure || ix.kind() == LTItemKind::kPage) continue;  // both null
        if (!(ix.value == iy.value)) return false;
        continue;
      }
      if (cx == nullptr || cy == nullptr || !same_shell(ix, iy)) return false;
      work.emplace_back(cx, cy);
    }
  }
  return true;
}

// ---- LTFigure ----

LTFigure::LTFigure(std::string_view figure_name, const Rect& bbox, const Matrix& m)
    : container(apply_matrix_rect(m, {bbox[0], bbox[1], bbox[0] + bbox[2], bbox[1] + bbox[3]})),
      name(figure_name),
      matrix(m) {}

namespace {

// Visits every list and every pointer-held node of a page's tree, outermost
// first, with explicit stacks (figures and groups nest as deep as the file
// asks). The policy sees each list (`list(v)`) and each node held through a
// unique_ptr (`node(p)`) before the walk goes inside it, so a policy that
// replaces a list or a node is then walked inside the replacement.
template <class Policy>
void walk_storage(LTPage& page, Policy& policy) {
  std::vector<LTLayoutContainer*> containers{&page.container};
  std::vector<LTTextGroup*> groups;
  const auto curve = [&](LTCurve& c) {
    policy.list(c.pts);
    if (c.original_path) {
      policy.list(*c.original_path);
      for (auto& segment : *c.original_path) policy.list(segment.second);
    }
    if (c.dashing_style) policy.list(c.dashing_style->first);
  };
  const auto box = [&](TextBoxType& b) {
    std::visit(
        [&](auto& x) {
          policy.list(x.lines);
          for (auto& l : x.lines) policy.list(l.elements);
        },
        b.value);
  };
  while (!containers.empty() || !groups.empty()) {
    if (!containers.empty()) {
      LTLayoutContainer& c = *containers.back();
      containers.pop_back();
      policy.list(c.items);
      if (c.groups) {
        policy.list(*c.groups);
        for (LTTextGroup& g : *c.groups) groups.push_back(&g);
      }
      for (LTItem& item : c.items) {
        std::visit(
            [&](auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, LTCurve>) {
                curve(v);
              } else if constexpr (std::is_same_v<T, LTLine> || std::is_same_v<T, LTRect>) {
                curve(v.curve);
              } else if constexpr (std::is_same_v<T, TextLineType>) {
                std::visit([&](auto& l) { policy.list(l.elements); }, v.value);
              } else if constexpr (std::is_same_v<T, TextBoxType>) {
                box(v);
              } else if constexpr (std::is_same_v<T, std::unique_ptr<LTFigure>> ||
                                   std::is_same_v<T, std::unique_ptr<LTPage>>) {
                if (v) {
                  policy.node(v);
                  containers.push_back(&v->container);
                }
              }
            },
            item.value);
      }
    } else {
      LTTextGroup& g = *groups.back();
      groups.pop_back();
      policy.list(g.elements);
      for (TextGroupElement& e : g.elements) {
        if (TextBoxType* b = e.box()) {
          box(*b);
        } else if (auto* sub = std::get_if<std::unique_ptr<LTTextGroup>>(&e.value); sub != nullptr && *sub) {
          policy.node(*sub);
          groups.push_back(sub->get());
        }
      }
    }
  }
}

// What moving a page into a page memory takes from it: each list with items
// and each node, with the header and rounding allocate_storage gives it.
struct StorageSize {
  static constexpr std::size_t kAlign = layout::detail::kStorageAlign;
  std::size_t bytes = 0;

  void add(std::size_t size) noexcept { bytes += kAlign + (size + kAlign - 1) / kAlign * kAlign; }
  template <class T>
  void list(const LayoutVector<T>& v) noexcept {
    if (!v.empty()) add(v.size() * sizeof(T));
  }
  template <class T>
  void node(const std::unique_ptr<T>&) noexcept {
    add(sizeof(T));
  }
};

// Moves each list's items into a new list of exactly their number, and each
// node into a new node, both taken from the calling thread's scope; the old
// storage goes back to the heap as each is replaced. Moving leaves nothing
// shared behind, so no reference count changes.
struct MoveStorage {
  template <class T>
  void list(LayoutVector<T>& v) {
    LayoutVector<T> fresh(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(fresh);
  }
  template <class T>
  void node(std::unique_ptr<T>& p) {
    p.reset(new T(std::move(*p)));
  }
};

}  // namespace

LTPage move_to_own_memory(LTPage page) {
  StorageSize size;
  walk_storage(page, size);
  // A page with nothing stored maps nothing; the move still drops the
  // capacity its empty lists may hold in this thread's heap.
  std::optional<PageMemoryScope> scope;
  if (size.bytes != 0) scope.emplace(size.bytes);
  MoveStorage move;
  walk_storage(page, move);
  return page;
}

}  // namespace quarnel
