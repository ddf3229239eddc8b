#include "quarnel/arena/bump_region.hpp"

#include <algorithm>

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {
// First buffer of a new arena: enough for a small page.
constexpr std::size_t kInitialBumpBytes = std::size_t{64} << 10;
}  // namespace

BumpRegion::BumpRegion() : retained_(map_pages(kInitialBumpBytes)), retained_size_(mapped_size(kInitialBumpBytes)) {
  mono_.emplace(retained_, retained_size_, &overflow_);
}

BumpRegion::~BumpRegion() {
  mono_.reset();
  unmap_pages(retained_, retained_size_);
}

void BumpRegion::release() {
  const std::size_t needed = held_bytes();
  mono_.reset();  // unmaps every overflow block
  const std::size_t keep = mapped_size(std::min(needed, limits::kArenaRetainedBumpBytes));
  if (keep > retained_size_) {
    // A new mapping is made before the old one goes, so a failure leaves
    // the region as it was.
    void* bigger = nullptr;
    try {
      bigger = map_pages(keep);
    } catch (...) {
    }
    if (bigger != nullptr) {
      unmap_pages(retained_, retained_size_);
      retained_ = bigger;
      retained_size_ = keep;
    }
  }
  mono_.emplace(retained_, retained_size_, &overflow_);
}

}  // namespace quarnel
