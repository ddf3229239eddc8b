#include "quarnel/arena/page_arena.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

// A broken internal invariant (a key from another generation, an id past
// the table, an exhausted key space). No page input reaches it; the core
// does not print, so the message is left for the debugger.
[[noreturn]] void contract_violation(const char* message) noexcept {
  [[maybe_unused]] volatile const char* const why = message;
  std::abort();
}

// Generations are numbered across all arenas of the process, so a key used
// with the wrong arena is caught as well as one used after a reset.
std::uint32_t next_generation() noexcept {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t g = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g == 0) g = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return g;
}

// Entries a table starts with: a page's distinct texts and colours mostly
// fit, so an ordinary page regrows no table (each regrowth is a mapping).
constexpr std::size_t kInitialTableEntries = 256;

// Empties a table and its index; one that grew past what an arena keeps is
// replaced by an empty one of the same memory, so its mapping goes back.
template <class Map, class Vec>
bool clear_retaining(Map& map, Vec& vec) {
  if (vec.capacity() > limits::kArenaRetainedInternEntries) {
    map = Map(map.get_allocator());
    vec = Vec(vec.get_allocator());
    return true;
  }
  map.clear();
  vec.clear();
  return false;
}

}  // namespace

PageArena::PageArena() : generation_(next_generation()) {
  reserve_tables();
  starting_table_bytes_ = table_memory_.held();
}

void PageArena::reserve_tables() {
  strings_.reserve(kInitialTableEntries);
  string_index_.reserve(kInitialTableEntries);
  colors_.reserve(kInitialTableEntries);
  color_index_.reserve(kInitialTableEntries);
}

PageArena::~PageArena() = default;

void PageArena::reset() {
  // The tables point into the bump region: empty them with it.
  string_index_.clear();
  color_index_.clear();
  bump_.release();
  const bool dropped_strings = clear_retaining(string_index_, strings_);
  const bool dropped_colors = clear_retaining(color_index_, colors_);
  if (dropped_strings || dropped_colors) {
    // Starting capacity only spares regrowth; without it the tables grow
    // on demand.
    try {
      reserve_tables();
    } catch (const std::bad_alloc&) {
    }
  }
  recent_colors_ = {kNoRecentColor, kNoRecentColor};
  generation_ = next_generation();
}

std::string_view PageArena::store(std::string_view bytes, std::size_t align) {
  if (bytes.empty()) return {};
  void* p = bump_.allocate(bytes.size(), align);
  std::memcpy(p, bytes.data(), bytes.size());
  return {static_cast<const char*>(p), bytes.size()};
}

void PageArena::reset_and_give_back(std::size_t keep_resident) {
  string_index_.clear();
  color_index_.clear();
  bump_.release_and_give_back(keep_resident);
  // Tables of the starting size are a few pages: not worth remapping.
  if (table_memory_.held() > starting_table_bytes_) {
    string_index_ = Index(string_index_.get_allocator());
    strings_ = decltype(strings_)(strings_.get_allocator());
    color_index_ = Index(color_index_.get_allocator());
    colors_ = decltype(colors_)(colors_.get_allocator());
    try {
      reserve_tables();
    } catch (const std::bad_alloc&) {
    }
  }
  strings_.clear();
  colors_.clear();
  recent_colors_ = {kNoRecentColor, kNoRecentColor};
  generation_ = next_generation();
}

StringKey PageArena::intern(std::string_view text) {
  if (const auto it = string_index_.find(text); it != string_index_.end()) {
    return StringKey(it->second, generation_);
  }
  if (strings_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    contract_violation("Failed to get or intern string");
  }
  const std::string_view stored = store(text, 1);
  strings_.push_back(stored);
  const auto key = static_cast<std::uint32_t>(strings_.size());
  string_index_.emplace(stored, key);
  return StringKey(key, generation_);
}

ColorId PageArena::intern_color(std::span<const double> components) {
  const std::string_view bits(reinterpret_cast<const char*>(components.data()), components.size_bytes());
  for (const std::uint32_t r : recent_colors_) {
    if (r == kNoRecentColor) break;
    const std::span<const double> c = colors_[r];
    if (c.size() == components.size() && (bits.empty() || std::memcmp(c.data(), components.data(), bits.size()) == 0)) {
      return ColorId(r, generation_);
    }
  }
  std::uint32_t id = 0;
  if (const auto it = color_index_.find(bits); it != color_index_.end()) {
    id = it->second;
  } else {
    id = add_color(bits, components.size());
  }
  recent_colors_ = {id, recent_colors_[0]};
  return ColorId(id, generation_);
}

std::uint32_t PageArena::add_color(std::string_view bits, std::size_t count) {
  if (colors_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    contract_violation("colour table exhausted");
  }
  const std::string_view stored = store(bits, alignof(double));
  const auto id = static_cast<std::uint32_t>(colors_.size());
  colors_.emplace_back(reinterpret_cast<const double*>(stored.data()), count);
  color_index_.emplace(stored, id);
  return id;
}

std::string_view PageArena::resolve(StringKey key) const {
#ifndef NDEBUG
  if (key.generation_ != generation_) contract_violation("string key of another arena generation");
#endif
  const std::size_t k = key.get();
  if (k == 0 || k > strings_.size()) contract_violation("string key not issued by this arena");
  return strings_[k - 1];
}

std::span<const double> PageArena::color(ColorId id) const {
#ifndef NDEBUG
  if (id.generation_ != generation_) contract_violation("colour id of another arena generation");
#endif
  if (id.index() >= colors_.size()) contract_violation("colour id not issued by this arena");
  return colors_[id.index()];
}

std::size_t PageArena::footprint_bytes() const noexcept {
  return bump_.held_bytes() + table_memory_.held();
}

}  // namespace quarnel
