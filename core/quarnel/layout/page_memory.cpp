#include "quarnel/layout/page_memory.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "quarnel/limits.hpp"
#include "quarnel/utils/mapped_pages.hpp"

namespace quarnel {

namespace {

using layout::detail::kPageMemoryHeadBytes;
using layout::detail::kStorageAlign;

// In front of every allocation: its page memory, or null for the heap.
struct alignas(kStorageAlign) Header {
  PageMemory* owner;
};
static_assert(sizeof(Header) == kStorageAlign);
// The heap's own alignment serves every allocation taken from it.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kStorageAlign);

// At the start of every mapped block: the block mapped before it.
struct alignas(kStorageAlign) Block {
  Block* prev;
  std::size_t size;
};

// Blocks after the first double in size up to this, so a page needs a
// handful of mappings whatever its size, while a small page's last block
// is not much larger than what it holds. Untouched pages of a block cost
// address space only.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = std::size_t{4} << 20;

std::atomic<std::size_t> g_mapped_bytes{0};
std::atomic<std::size_t> g_used_bytes{0};

thread_local PageMemory* t_scope_memory = nullptr;

// The blocks of page memories that died, kept mapped (up to
// limits::kPageMemorySpareBytes) for the next page memories: a process that
// keeps handing out pages reuses their memory instead of mapping and
// faulting in new memory for every page, which cost about a fifth of
// extract_pages on a long document. Each block is resident and holds
// nothing of value. A request takes the smallest spare that fits and wastes
// at most a quarter of it (plus 64 KiB), so the spares' slack stays small.
//
// Blocks are kept up to that bound only while a keeper lives
// (PageMemoryKeeper): whatever holds one ends some day and then unmaps all
// but the reserve below, so kept memory never outlives the work that may
// reuse it. With no keeper, a process keeps no more than the reserve
// (limits::kPageMemoryIdleSpareBytes): enough for the next page or two of a
// host that lays out one page a call with no pool thread (a process_page
// loop, which otherwise maps and faults in each page afresh), small beside
// the process. The count of keepers shares the spares' lock, which keep()
// takes anyway: refusing a block costs a dying page memory nothing more.
//
// A static never destroyed (trivially destructible, constant-initialised),
// so page work may use it while the process exits. A fork waits for the
// lock (see the handlers below), so a child never finds it held by a thread
// that does not exist there.
class SpareBlocks {
 public:
  // One more keeper; its generation, which it gives back to drop_keeper().
  std::uint64_t add_keeper() noexcept {
    const std::lock_guard lock(mutex_);
    ++keepers_;
    return generation_;
  }

  // A keeper of `generation` ends: the last one of this process unmaps
  // the spares past the reserve. A keeper from before a fork counts in the
  // parent only.
  void drop_keeper(std::uint64_t generation) noexcept {
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    if (--keepers_ == 0) unmap_down_to(reserve_);
  }

  std::size_t set_reserve(std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    const std::size_t old = std::exchange(reserve_, bytes);
    if (keepers_ == 0) unmap_down_to(reserve_);
    return old;
  }

  // A spare of at least `bytes` and not much more, with its size; null when
  // there is none.
  std::pair<void*, std::size_t> take(std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    Entry* const end = blocks_ + count_;
    Entry* const it = std::lower_bound(blocks_, end, Entry{bytes, nullptr});
    if (it == end || it->size > bytes + bytes / 4 + (std::size_t{64} << 10)) return {nullptr, 0};
    const Entry taken = *it;
    std::copy(it + 1, end, it);
    --count_;
    held_ -= taken.size;
    return {taken.block, taken.size};
  }

  // Keeps a block of a dead page memory; false (the caller unmaps it) when
  // that would pass the bound.
  bool keep(void* block, std::size_t size) noexcept {
    const std::lock_guard lock(mutex_);
    const std::size_t bound = keepers_ == 0 ? reserve_ : limits::kPageMemorySpareBytes;
    if (held_ + size > bound || count_ == kMaxSpares) return false;
    Entry* const end = blocks_ + count_;
    Entry* const it = std::upper_bound(blocks_, end, Entry{size, block});
    std::copy_backward(it, end, end + 1);
    *it = Entry{size, block};
    ++count_;
    held_ += size;
    return true;
  }

  // Unmaps every spare.
  void release_all() noexcept {
    const std::lock_guard lock(mutex_);
    unmap_all();
  }

  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

  // In a child just forked, with the lock still held by the fork: none of
  // the parent's keepers will end here (its pool threads and its other
  // threads' calls are not in the child; a call of the forking thread, or a
  // stream, may end here, but it counts in the parent), so the child starts
  // with none and keeps nothing of the parent's spares.
  void forget_parent() noexcept {
    ++generation_;
    keepers_ = 0;
    unmap_all();
  }

 private:
  // With the lock held.
  void unmap_all() noexcept { unmap_down_to(0); }

  // Unmaps the largest spares until at most `bytes` are held: the small
  // ones left serve the ordinary pages.
  void unmap_down_to(std::size_t bytes) noexcept {
    while (held_ > bytes) {
      const Entry& last = blocks_[--count_];
      unmap_pages(last.block, last.size);
      g_mapped_bytes.fetch_sub(last.size, std::memory_order_relaxed);
      held_ -= last.size;
    }
  }

  struct Entry {
    std::size_t size;
    void* block;
    friend bool operator<(const Entry& a, const Entry& b) noexcept {
      return a.size != b.size ? a.size < b.size : std::less<>()(a.block, b.block);
    }
  };
  // Page memories of a page or two of text take 16 to 64 KiB: room for the
  // bound's worth of them.
  static constexpr std::size_t kMaxSpares = 2048;

  std::mutex mutex_;
  Entry blocks_[kMaxSpares]{};  // by size, then address
  std::size_t count_ = 0;
  std::size_t held_ = 0;
  std::size_t keepers_ = 0;
  std::size_t reserve_ = limits::kPageMemoryIdleSpareBytes;
  std::uint64_t generation_ = 0;  // forks between the process that loaded the library and this one
};
static_assert(std::is_trivially_destructible_v<SpareBlocks>);

constinit SpareBlocks g_spares;

// A fork waits for the spares' lock, so that the child, whose only thread
// is the one that forked, finds it free, and their count of keepers whole.
[[maybe_unused]] const int g_fork_handlers = ::pthread_atfork(
    [] { g_spares.lock(); }, [] { g_spares.unlock(); },
    [] {
      g_spares.forget_parent();
      g_spares.unlock();
    });

constexpr std::size_t round_up(std::size_t n) noexcept { return (n + kStorageAlign - 1) / kStorageAlign * kStorageAlign; }

}  // namespace

// A chain of mapped blocks, bumped from the newest; the PageMemory itself
// lives at the start of the first block. Its count is the number of its
// allocations not yet freed, plus one while its scope lasts; the last
// release unmaps every block. Allocation happens on the scope's thread
// only; releases come from any thread.
class PageMemory {
 public:
  static PageMemory* create(std::size_t expected_bytes) {
    const std::size_t want = expected_bytes > kLargestBlockBytes * 64 ? kLargestBlockBytes : expected_bytes;
    Block* first = map_block(want == 0 ? kFirstBlockBytes : kPageMemoryHeadBytes + want, nullptr);
    return ::new (static_cast<void*>(first + 1)) PageMemory(first);
  }

  void* allocate(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t need = sizeof(Header) + round_up(bytes);
    char* at = nullptr;
    if (static_cast<std::size_t>(end_ - cursor_) >= need) {
      at = cursor_;
      cursor_ += need;
    } else if (sizeof(Block) + need > kLargestBlockBytes / 2) {
      // A large list that does not fit gets a block of its own, linked
      // behind the newest, which stays the one bumped.
      Block* own = map_block(sizeof(Block) + need, last_->prev);
      last_->prev = own;
      at = reinterpret_cast<char*>(own + 1);
    } else {
      last_ = map_block(std::max(next_block_, sizeof(Block) + need), last_);
      cursor_ = reinterpret_cast<char*>(last_ + 1) + need;
      end_ = reinterpret_cast<char*>(last_) + last_->size;
      next_block_ = std::min(next_block_ * 2, kLargestBlockBytes);
      at = reinterpret_cast<char*>(last_ + 1);
    }
    refs_.fetch_add(1, std::memory_order_relaxed);
    used_ += need;
    g_used_bytes.fetch_add(need, std::memory_order_relaxed);
    return ::new (static_cast<void*>(at)) Header{this} + 1;
  }

  void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    g_used_bytes.fetch_sub(used_, std::memory_order_relaxed);
    // This object lives in one of the blocks: nothing of it is read once
    // the walk has begun.
    Block* b = last_;
    while (b != nullptr) {
      Block* const prev = b->prev;
      const std::size_t size = b->size;
      if (!g_spares.keep(b, size)) {
        unmap_pages(b, size);
        g_mapped_bytes.fetch_sub(size, std::memory_order_relaxed);
      }
      b = prev;
    }
  }

 private:
  explicit PageMemory(Block* first) noexcept
      : last_(first),
        cursor_(reinterpret_cast<char*>(first) + kPageMemoryHeadBytes),
        end_(reinterpret_cast<char*>(first) + first->size),
        next_block_(std::min(first->size * 2, kLargestBlockBytes)) {}

  static Block* map_block(std::size_t bytes, Block* prev) {
    std::size_t size = mapped_size(bytes);
    if (size == 0) throw std::bad_alloc();
    auto [mem, spare_size] = g_spares.take(size);
    if (mem != nullptr) {
      size = spare_size;
    } else {
      mem = map_pages(size);
      g_mapped_bytes.fetch_add(size, std::memory_order_relaxed);
    }
    return ::new (mem) Block{prev, size};
  }

  std::atomic<std::size_t> refs_{1};
  Block* last_;
  char* cursor_;
  char* end_;
  std::size_t next_block_;
  // Bytes handed out, headers included (written on the scope's thread only;
  // read by the last release, which follows every allocation).
  std::size_t used_ = 0;
};

static_assert(sizeof(Block) + round_up(sizeof(PageMemory)) <= kPageMemoryHeadBytes &&
              kPageMemoryHeadBytes % kStorageAlign == 0);

namespace layout::detail {

void* allocate_storage(std::size_t bytes) {
  if (PageMemory* m = t_scope_memory) return m->allocate(bytes);
  if (bytes > std::numeric_limits<std::size_t>::max() - sizeof(Header)) throw std::bad_alloc();
  auto* h = ::new (::operator new(sizeof(Header) + bytes)) Header{nullptr};
  return h + 1;
}

void deallocate_storage(void* p) noexcept {
  if (p == nullptr) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (h->owner != nullptr) {
    h->owner->release();
  } else {
    ::operator delete(static_cast<void*>(h));
  }
}

}  // namespace layout::detail

PageMemoryScope::PageMemoryScope(std::size_t expected_bytes)
    : memory_(PageMemory::create(expected_bytes)), outer_(t_scope_memory) {
  t_scope_memory = memory_;
}

PageMemoryScope::~PageMemoryScope() {
  t_scope_memory = outer_;
  memory_->release();
}

std::size_t page_memory_mapped_bytes() noexcept { return g_mapped_bytes.load(std::memory_order_relaxed); }

std::size_t page_memory_used_bytes() noexcept { return g_used_bytes.load(std::memory_order_relaxed); }

PageMemoryKeeper::PageMemoryKeeper() noexcept : generation_(g_spares.add_keeper()) {}

PageMemoryKeeper::PageMemoryKeeper(const PageMemoryKeeper&) noexcept : generation_(g_spares.add_keeper()) {}

PageMemoryKeeper::~PageMemoryKeeper() { g_spares.drop_keeper(generation_); }

void release_spare_page_memory() noexcept { g_spares.release_all(); }

std::size_t set_page_memory_idle_reserve(std::size_t bytes) noexcept { return g_spares.set_reserve(bytes); }


}  // namespace quarnel
