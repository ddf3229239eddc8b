#include "quarnel/arena/bump_region.hpp"

#include <algorithm>

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {
// First buffer of a new arena: enough for a small page.
constexpr std::size_t kInitialBumpBytes = std::size_t{64} << 10;
}  // namespace

void* BumpRegion::CountingUpstream::do_allocate(std::size_t bytes, std::size_t align) {
  void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
  held_ += bytes;
  return p;
}

void BumpRegion::CountingUpstream::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
  std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  held_ -= bytes;
}

BumpRegion::BumpRegion()
    : retained_(std::make_unique_for_overwrite<std::byte[]>(kInitialBumpBytes)), retained_size_(kInitialBumpBytes) {
  mono_.emplace(retained_.get(), retained_size_, &overflow_);
}

BumpRegion::~BumpRegion() { mono_.reset(); }

void BumpRegion::release() {
  const std::size_t needed = held_bytes();
  mono_.reset();  // returns every overflow block
  const std::size_t keep = std::min(needed, limits::kArenaRetainedBumpBytes);
  if (keep > retained_size_) {
    retained_.reset();
    retained_ = std::make_unique_for_overwrite<std::byte[]>(keep);
    retained_size_ = keep;
  }
  mono_.emplace(retained_.get(), retained_size_, &overflow_);
}

}  // namespace quarnel
