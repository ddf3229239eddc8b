// PageArena: one worker's scratch store for the page it is processing.
// While a page is interpreted, the layout device records what is painted as
// unmaterialized items (arena_item.hpp) whose texts are interned into 4-byte
// StringKeys, whose colours are deduplicated into ColorIds, and whose item
// lists come from the bump region. reset() releases a whole generation at
// once; every key, id and item of that generation is then invalid.
//
// Texts get keys 1, 2, 3, ... in order of first interning, equal texts the
// same key. Colours are the same colour exactly when their component lists
// have the same length and identical bit patterns (so 0.0 and -0.0 differ, a
// NaN matches only the identical NaN); ids count from 0. Texts and colour
// components are stored in the bump region; the hash tables use a per-process
// seed so a file cannot choose colliding entries.
//
// One arena belongs to one thread; nothing is locked. The arena cannot be
// copied or moved (its tables refer to it). Capacity is retained across
// resets up to the limits in limits.hpp.
//
// Memory: the bump region and the tables are mapped from the system
// (mapped_memory.hpp), never taken from the process heap. An arena lives as
// long as its thread (a pool thread's) and its tables grow while a page is
// at its largest; placed on the heap, each regrown table landed at the top
// of the thread's heap and kept everything below it from going back to the
// system after the page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/arena/bump_region.hpp"
#include "quarnel/arena/string_key.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

class ArenaContext;

class PageArena final : public ArenaLookup {
 public:
  PageArena();
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;
  ~PageArena() override;

  // Ends the generation: bump region released, interner and colour table
  // emptied. The next text gets key 1, the next colour id 0.
  void reset();
  // reset(), but the arena keeps nothing for the next page beyond
  // `keep_resident` bytes: the kept bump buffer does not grow to what this
  // page needed and its pages past that many bytes go back to the system
  // (the buffer stays mapped, its pages come back as a page touches them);
  // tables grown past their starting size are replaced by fresh ones.
  void reset_and_give_back(std::size_t keep_resident);

  // Get-or-intern. Stops the process ("Failed to get or intern string") only
  // when 2^32 - 1 keys are used up in one generation.
  StringKey intern(std::string_view text);
  // Get-or-intern of a colour's components.
  ColorId intern_color(std::span<const double> components);

  // A handle through which one page's device records into this arena.
  ArenaContext context() noexcept;
  // The bump region, from which item lists are allocated.
  std::pmr::memory_resource* bump() noexcept { return &bump_; }

  std::string_view resolve(StringKey key) const override;
  std::span<const double> color(ColorId id) const override;

  std::size_t string_count() const noexcept { return strings_.size(); }
  std::size_t color_count() const noexcept { return colors_.size(); }
  // Bytes held for the tables and the bump region, whatever is in use.
  std::size_t footprint_bytes() const noexcept;
  // Bytes of the kept bump buffer resident in memory (for tests).
  std::size_t resident_bump_bytes() const noexcept { return bump_.resident_bytes(); }

 private:
  // Copies bytes into the bump region.
  std::string_view store(std::string_view bytes, std::size_t align);
  // Stores a colour not yet in the table (bits: its count components);
  // returns its index.
  std::uint32_t add_color(std::string_view bits, std::size_t count);

  using Index = boost::unordered_flat_map<std::string_view, std::uint32_t, NameHash, NameEqual,
                                          std::pmr::polymorphic_allocator<std::pair<const std::string_view, std::uint32_t>>>;

  // Gives the tables the capacity a new arena starts with.
  void reserve_tables();

  BumpRegion bump_;
  // Declared before the tables: they give their memory back to it.
  MappedResource table_memory_;
  // Key k is strings_[k - 1].
  std::pmr::vector<std::string_view> strings_{&table_memory_};
  Index string_index_{&table_memory_};
  std::pmr::vector<std::span<const double>> colors_{&table_memory_};
  // Keyed by the components' bytes, that is by their bit patterns.
  Index color_index_{&table_memory_};
  // The two colours interned last, most recent first (kNoRecentColor when
  // unset): a painted shape or a glyph asks for its stroking and
  // non-stroking colours, and consecutive ones mostly repeat them, so a
  // byte comparison spares the hash lookup.
  static constexpr std::uint32_t kNoRecentColor = ~std::uint32_t{0};
  std::array<std::uint32_t, 2> recent_colors_ = {kNoRecentColor, kNoRecentColor};
  std::uint32_t generation_ = 0;
  // What the tables hold once given their starting capacity.
  std::size_t starting_table_bytes_ = 0;
};

// A borrowed handle on one PageArena for the duration of one page; cheap to
// copy. Everything the layout device records goes through it.
class ArenaContext final : public ArenaLookup {
 public:
  explicit ArenaContext(PageArena& arena) noexcept : arena_(&arena) {}
  ArenaContext(const ArenaContext&) = default;
  ArenaContext& operator=(const ArenaContext&) = default;

  std::pmr::memory_resource* bump() const noexcept { return arena_->bump(); }
  StringKey intern(std::string_view text) const { return arena_->intern(text); }
  ColorId intern_color(std::span<const double> components) const { return arena_->intern_color(components); }

  std::string_view resolve(StringKey key) const override { return arena_->resolve(key); }
  std::span<const double> color(ColorId id) const override { return arena_->color(id); }

  PageArena& arena() const noexcept { return *arena_; }

 private:
  PageArena* arena_;
};

inline ArenaContext PageArena::context() noexcept { return ArenaContext(*this); }

}  // namespace quarnel
