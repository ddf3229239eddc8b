#include "quarnel/arena/arena_item.hpp"

#include <memory>

namespace quarnel {

void ArenaItemList::Store::add_block() {
  const std::size_t n = block_items(blocks.size());
  blocks.reserve(blocks.size() + 1);  // so that push_back below cannot throw
  void* mem = blocks.get_allocator().resource()->allocate(n * sizeof(ArenaItem), alignof(ArenaItem));
  blocks.push_back(static_cast<ArenaItem*>(mem));
}

void ArenaItemList::Store::release() noexcept {
  for (std::size_t i = 0; i < size; ++i) std::destroy_at(slot(i));
  size = 0;
  std::pmr::memory_resource* r = blocks.get_allocator().resource();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    r->deallocate(blocks[b], block_items(b) * sizeof(ArenaItem), alignof(ArenaItem));
  }
  blocks.clear();
}

ArenaItemList& ArenaItemList::operator=(ArenaItemList&& other) noexcept {
  if (this != &other) {
    // other may sit inside this list: take it out before the old items go.
    Store taken(std::move(other.store_));
    dismantle();
    // Adopt the other list's memory resource along with its items, as the
    // move constructor does, so nothing is copied.
    std::destroy_at(&store_);
    std::construct_at(&store_, std::move(taken));
  }
  return *this;
}

ArenaItemList::~ArenaItemList() { dismantle(); }

void ArenaItemList::reserve(std::size_t n) {
  while (store_.capacity() < n) store_.add_block();
}

void ArenaItemList::clear() noexcept { dismantle(); }

void ArenaItemList::dismantle() noexcept {
  // Move every nested figure's items out before anything is destroyed, so
  // each nested list is empty when its figure goes.
  std::vector<Store> pending;
  const auto detach_children = [&pending](Store& list) {
    for (std::size_t i = 0; i < list.size; ++i) {
      ArenaItem& item = *list.slot(i);
      if (item.kind() != ArenaItemKind::kFigure) continue;
      auto* fig = std::get_if<ArenaFigure>(&item.value);
      if (fig != nullptr && fig->items.store_.size != 0) pending.push_back(std::move(fig->items.store_));
    }
  };
  detach_children(store_);
  store_.release();
  while (!pending.empty()) {
    Store list = std::move(pending.back());
    pending.pop_back();
    detach_children(list);
  }
}

}  // namespace quarnel
