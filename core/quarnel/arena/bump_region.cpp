#include "quarnel/arena/bump_region.hpp"

#include <sys/mman.h>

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

void BumpRegion::release_and_give_back(std::size_t keep_resident) noexcept {
  mono_.reset();  // unmaps every overflow block
  const std::size_t page = system_page_size();
  const std::size_t kept = std::min(retained_size_, keep_resident) / page * page;
  if (kept < retained_size_) {
    // The mapping stays; only its pages go. The buffer is private and
    // anonymous, so dropping its pages cannot fail.
    ::madvise(static_cast<char*>(retained_) + kept, retained_size_ - kept, MADV_DONTNEED);
  }
  mono_.emplace(retained_, retained_size_, &overflow_);
}

std::size_t BumpRegion::resident_bytes() const noexcept {
  // Asked a chunk at a time into a fixed array, so the count allocates
  // nothing whatever the buffer's size.
  constexpr std::size_t kChunkPages = 256;
  unsigned char in_core[kChunkPages];
  const std::size_t page = system_page_size();
  const std::size_t pages = retained_size_ / page;
  auto* const base = static_cast<char*>(retained_);
  std::size_t n = 0;
  for (std::size_t first = 0; first < pages; first += kChunkPages) {
    const std::size_t count = std::min(kChunkPages, pages - first);
    if (::mincore(base + first * page, count * page, in_core) != 0) return 0;
    for (std::size_t i = 0; i < count; ++i) n += in_core[i] & 1u;
  }
  return n * page;
}

}  // namespace quarnel
