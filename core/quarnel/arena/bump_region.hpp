// The bump region of a page arena: allocation is a pointer bump, deallocation
// does nothing, and release() frees a whole generation at once. Between
// generations it keeps one buffer as large as the last generation needed (up
// to limits::kArenaRetainedBumpBytes), so pages of similar size cost no
// allocation from the system for their item lists.
//
// Its memory is mapped from the system, not taken from the process heap
// (mapped_memory.hpp): what a generation needed beyond the kept buffer is
// unmapped at release, so a huge page's items leave nothing resident once
// the page is done, whichever thread ran it.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>

#include "quarnel/arena/mapped_memory.hpp"

namespace quarnel {

class BumpRegion final : public std::pmr::memory_resource {
 public:
  BumpRegion();
  BumpRegion(const BumpRegion&) = delete;
  BumpRegion& operator=(const BumpRegion&) = delete;
  ~BumpRegion() override;

  // Frees everything allocated since the last release; what was allocated
  // from this region must not be used afterwards.
  void release();
  // Frees everything allocated since the last release, as release() does,
  // but the kept buffer does not grow to what this generation needed, and
  // its memory past its first `keep_resident` bytes goes back to the system:
  // those pages read as zeros and come back as the next generation touches
  // them (one fault per page). The buffer stays mapped at its size.
  void release_and_give_back(std::size_t keep_resident) noexcept;
  // Bytes of the kept buffer resident in memory now (for tests).
  std::size_t resident_bytes() const noexcept;

  // Bytes currently held from the system (retained buffer and overflow blocks).
  std::size_t held_bytes() const noexcept { return retained_size_ + overflow_.held(); }
  // Bytes kept across the next release (the retained buffer).
  std::size_t retained_bytes() const noexcept { return retained_size_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override { return mono_->allocate(bytes, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }

  // Blocks beyond the retained buffer, one mapping each.
  MappedResource overflow_;
  void* retained_ = nullptr;
  std::size_t retained_size_ = 0;
  std::optional<std::pmr::monotonic_buffer_resource> mono_;
};

}  // namespace quarnel
