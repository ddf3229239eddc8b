// NameDict, the name-to-value map behind the two dictionaries of the system:
// PDFDict (values are PDF objects) and PSTokenDict (values are tokens of the
// stack and content parsers), and of the marked-content property lists
// (PDFStackDict). Keys are name text without the "/".
//
// Entries keep the order in which they were first inserted, which for a
// parsed dictionary is the file's order: everything that walks a dictionary
// (conversions to Python, the tag dump, which of two references to a shared
// object is met first) then gives the same result in every process. A later
// value for a key already present replaces the value where the key stands;
// erasing keeps the order of the others.
//
// Lookup: a small dictionary (most of them: resources, fonts, operands of
// content streams) is searched linearly, which beats hashing its keys. From
// kLinearMax entries on, an index of the keys' positions, hashed with a seed
// drawn once per process so that a file cannot pick keys that all collide,
// keeps a lookup constant-time for dictionaries of any size. Looking up a
// missing key gives nullptr, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarnel {

// Seeded hash for name keys (see above). Also used by the other maps keyed
// by text from the file.
struct NameHash {
  using is_transparent = void;
  using is_avalanching = void;
  std::size_t operator()(std::string_view s) const noexcept;
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Hash and Equal are parameters for the tests, which count the work a large
// dictionary does; the system uses the defaults.
template <class Value, class Hash = NameHash, class Equal = NameEqual>
class NameDict {
 public:
  using value_type = std::pair<std::string, Value>;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  // Up to this many entries a dictionary has no index. Measured with the
  // keys of real dictionaries (names of varied length): filling and searching
  // up to 16 entries linearly costs fewer instructions than hashing each key,
  // beyond that the index wins.
  static constexpr std::size_t kLinearMax = 16;
  // Entries of the first allocation.
  static constexpr std::size_t kFirstCapacity = 8;

  NameDict() = default;
  // Items in order; a repeated key replaces the earlier value in place.
  NameDict(std::initializer_list<std::pair<const std::string, Value>> items) {
    reserve(items.size());
    for (const auto& kv : items) set(kv.first, kv.second);
  }

  const Value* get(std::string_view key) const noexcept {
    const std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i].second;
  }
  Value* get(std::string_view key) noexcept {
    const std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i].second;
  }
  // The value of the first key present, trying the keys in order.
  const Value* get_any(std::initializer_list<std::string_view> keys) const noexcept {
    for (auto k : keys) {
      if (const Value* v = get(k)) return v;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const noexcept { return position(key) != npos; }
  const_iterator find(std::string_view key) const noexcept {
    const std::size_t i = position(key);
    return i == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  iterator find(std::string_view key) noexcept {
    const std::size_t i = position(key);
    return i == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }

  // Appends the entry, or replaces the value of the key where it stands.
  void set(std::string key, Value value) {
    if (Value* v = get(key)) {
      *v = std::move(value);
      return;
    }
    append(std::move(key), std::move(value));
  }
  // Appends the entry unless the key is present; the entry of the key and
  // whether it was appended.
  std::pair<iterator, bool> emplace(std::string key, Value value) {
    const std::size_t i = position(key);
    if (i != npos) return {entries_.begin() + static_cast<std::ptrdiff_t>(i), false};
    append(std::move(key), std::move(value));
    return {entries_.end() - 1, true};
  }
  // Removes the key's entry; the others keep their order. Linear in the size
  // of the dictionary (the entries after it move up one place).
  bool erase(std::string_view key) {
    const std::size_t i = position(key);
    if (i == npos) return false;
    if (!slots_.empty()) rebuild_slots(slots_.size(), i);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  // The keys of `other` in its order, each with a default value, in place of
  // this dictionary's entries: the copy of nested values fills the values in
  // afterwards, at addresses that no longer move.
  void assign_keys(const NameDict& other) {
    entries_.clear();
    entries_.reserve(other.entries_.size());
    for (const value_type& kv : other.entries_) entries_.emplace_back(kv.first, Value());
    slots_ = other.slots_;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Entries in insertion order. A key must not be changed through an
  // iterator: the index would no longer find it.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Positions are 32-bit in the index. No dictionary reaches 2^31 entries
  // in memory (each entry takes more than 64 bytes), but the index refuses
  // rather than wraps.
  static constexpr std::size_t kMaxIndexed = std::size_t{1} << 31;

  static std::uint32_t tag_of(std::string_view key) noexcept {
    return static_cast<std::uint32_t>(Hash{}(key));
  }
  static std::uint64_t slot_of(std::uint32_t tag, std::size_t pos) noexcept {
    return (std::uint64_t{tag} << 32) | static_cast<std::uint64_t>(pos + 1);
  }

  std::size_t position(std::string_view key) const noexcept {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (Equal{}(entries_[i].first, key)) return i;
      }
      return npos;
    }
    const std::uint32_t tag = tag_of(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = tag & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) return npos;
      if (static_cast<std::uint32_t>(slot >> 32) == tag) {
        const std::size_t pos = static_cast<std::uint32_t>(slot) - 1;
        if (Equal{}(entries_[pos].first, key)) return pos;
      }
    }
  }

  void append(std::string key, Value value) {
    // Growing moves the entries; a move that could throw would copy them.
    static_assert(std::is_nothrow_move_constructible_v<value_type>);
    const std::size_t pos = entries_.size();
    if (pos >= kMaxIndexed) throw std::length_error("dictionary too large");
    if (slots_.empty()) {
      // Most dictionaries hold a few keys: one allocation for the first
      // eight spares them the moves of growing one entry at a time.
      if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
      entries_.emplace_back(std::move(key), std::move(value));
      // Should the index fail to allocate, the linear search stays correct.
      if (entries_.size() > kLinearMax) build_index();
      return;
    }
    const std::uint32_t tag = tag_of(key);
    // Linear probing stays short while at most half the slots are used. The
    // table grows before the entry goes in, so that a failed allocation
    // leaves no entry the index does not know.
    if (2 * (pos + 1) > slots_.size()) rebuild_slots(2 * slots_.size(), npos);
    entries_.emplace_back(std::move(key), std::move(value));
    put(slots_, slot_of(tag, pos));
  }

  static void put(std::vector<std::uint64_t>& slots, std::uint64_t slot) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = slot;
  }

  void build_index() {
    std::size_t capacity = 64;
    while (capacity < 2 * entries_.size()) capacity *= 2;
    std::vector<std::uint64_t> slots(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) put(slots, slot_of(tag_of(entries_[i].first), i));
    slots_ = std::move(slots);
  }

  // The same keys in `capacity` slots from their kept tags, without hashing
  // a key again; positions after `erased` move down one, `erased` itself
  // goes (npos: none).
  void rebuild_slots(std::size_t capacity, std::size_t erased) {
    std::vector<std::uint64_t> slots(capacity, 0);
    for (const std::uint64_t slot : slots_) {
      if (slot == 0) continue;
      const std::size_t pos = static_cast<std::uint32_t>(slot) - 1;
      if (pos == erased) continue;
      put(slots, erased != npos && pos > erased ? slot - 1 : slot);
    }
    slots_ = std::move(slots);
  }

  Entries entries_;
  // Empty while the dictionary is searched linearly; else a power-of-two
  // table, at most half full, of (tag << 32 | position + 1), 0 for a free
  // slot, probed linearly from tag & (size - 1). The tag is the low 32 bits
  // of the key's seeded hash.
  std::vector<std::uint64_t> slots_;
};

}  // namespace quarnel
