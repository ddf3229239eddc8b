#include "quarnel/arena/arena_item.hpp"

#include <memory>

namespace quarnel {

ArenaItemList::ArenaItemList(ArenaItemList&& other) noexcept : items_(std::move(other.items_)) {}

ArenaItemList& ArenaItemList::operator=(ArenaItemList&& other) noexcept {
  if (this != &other) {
    // other may sit inside this list: take it out before the old items go.
    Vector taken(std::move(other.items_));
    dismantle();
    // Adopt the other list's memory resource along with its items, as the
    // move constructor does. Plain vector assignment keeps this list's
    // resource and so would copy every item into new storage whenever the
    // two differ (a page's items leaving the arena's builder, for one).
    std::destroy_at(&items_);
    std::construct_at(&items_, std::move(taken));
  }
  return *this;
}

ArenaItemList::~ArenaItemList() { dismantle(); }

void ArenaItemList::clear() noexcept { dismantle(); }

void ArenaItemList::dismantle() noexcept {
  // Move every nested figure's list out before anything is destroyed, so
  // each nested destructor finds an empty list.
  std::vector<Vector> pending;
  const auto detach_children = [&pending](Vector& list) {
    for (ArenaItem& item : list) {
      if (item.kind() != ArenaItemKind::kFigure) continue;
      auto* fig = std::get_if<ArenaFigure>(&item.value);
      if (fig != nullptr && !fig->items.items_.empty()) {
        pending.push_back(std::move(fig->items.items_));
        fig->items.items_.clear();
      }
    }
  };
  detach_children(items_);
  items_.clear();
  while (!pending.empty()) {
    Vector list = std::move(pending.back());
    pending.pop_back();
    detach_children(list);
  }
}

}  // namespace quarnel
