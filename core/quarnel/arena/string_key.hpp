// Keys into a page arena: StringKey for an interned text, OptStringKey for
// an optional one (4 bytes, 0 meaning none) and ColorId for a deduplicated
// colour. Only a PageArena issues them. They are valid for one arena
// generation, from one reset to the next; builds without NDEBUG also carry
// the generation in every key and stop on a key used in another generation
// or with another arena.
#pragma once

#include <cstddef>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

namespace quarnel {

class PageArena;
class OptStringKey;

class StringKey {
 public:
  // Issued from 1, in order of first interning within a generation.
  constexpr std::uint32_t get() const noexcept { return value_; }

  friend constexpr bool operator==(StringKey a, StringKey b) noexcept { return a.value_ == b.value_; }
  // Order of first interning.
  friend constexpr auto operator<=>(StringKey a, StringKey b) noexcept { return a.value_ <=> b.value_; }

 private:
  friend class PageArena;
  friend class OptStringKey;
  constexpr StringKey(std::uint32_t value, [[maybe_unused]] std::uint32_t generation) noexcept
      : value_(value)
#ifndef NDEBUG
        ,
        generation_(generation)
#endif
  {
  }

  std::uint32_t value_;
#ifndef NDEBUG
  std::uint32_t generation_;
#endif
};

class OptStringKey {
 public:
  constexpr OptStringKey() noexcept = default;
  constexpr OptStringKey(std::nullopt_t) noexcept {}  // NOLINT: implicit, as std::optional
  constexpr OptStringKey(StringKey key) noexcept       // NOLINT: implicit, as std::optional
      : value_(key.value_)
#ifndef NDEBUG
        ,
        generation_(key.generation_)
#endif
  {
  }

  constexpr bool has_value() const noexcept { return value_ != 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Only when has_value().
  constexpr StringKey operator*() const noexcept {
#ifndef NDEBUG
    return StringKey(value_, generation_);
#else
    return StringKey(value_, 0);
#endif
  }

  friend constexpr bool operator==(OptStringKey a, OptStringKey b) noexcept { return a.value_ == b.value_; }

 private:
  std::uint32_t value_ = 0;
#ifndef NDEBUG
  std::uint32_t generation_ = 0;
#endif
};

class ColorId {
 public:
  // Position in the arena's colour table, from 0.
  constexpr std::size_t index() const noexcept { return index_; }

  friend constexpr bool operator==(ColorId a, ColorId b) noexcept { return a.index_ == b.index_; }
  friend constexpr auto operator<=>(ColorId a, ColorId b) noexcept { return a.index_ <=> b.index_; }

 private:
  friend class PageArena;
  constexpr ColorId(std::uint32_t index, [[maybe_unused]] std::uint32_t generation) noexcept
      : index_(index)
#ifndef NDEBUG
        ,
        generation_(generation)
#endif
  {
  }

  std::uint32_t index_;
#ifndef NDEBUG
  std::uint32_t generation_;
#endif
};

}  // namespace quarnel

// Keys hash by value, so they can key tables of per-text data within a page.
template <>
struct std::hash<quarnel::StringKey> {
  std::size_t operator()(quarnel::StringKey k) const noexcept { return std::hash<std::uint32_t>{}(k.get()); }
};
template <>
struct std::hash<quarnel::ColorId> {
  std::size_t operator()(quarnel::ColorId c) const noexcept { return std::hash<std::size_t>{}(c.index()); }
};
