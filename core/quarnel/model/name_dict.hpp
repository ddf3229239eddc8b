// NameDict, the name-to-value map behind the two dictionaries of the system:
// PDFDict (values are PDF objects) and PSTokenDict (values are tokens of the
// stack and content parsers). Keys are name text without the "/", hashed
// with a seed drawn once per process, so that a file cannot pick keys that
// all collide; iteration order is unspecified. Looking up a missing key gives
// nullptr, never an error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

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

template <class Value>
class NameDict {
 public:
  using Map = boost::unordered_flat_map<std::string, Value, NameHash, NameEqual>;

  NameDict() = default;
  NameDict(std::initializer_list<typename Map::value_type> items) : map_(items) {}

  const Value* get(std::string_view key) const noexcept {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  Value* get(std::string_view key) noexcept {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  // The value of the first key present, trying the keys in order.
  const Value* get_any(std::initializer_list<std::string_view> keys) const noexcept {
    for (auto k : keys) {
      if (const Value* v = get(k)) return v;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const noexcept { return map_.find(key) != map_.end(); }
  // Inserts or replaces.
  void set(std::string key, Value value) { map_.insert_or_assign(std::move(key), std::move(value)); }
  bool erase(std::string_view key) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    map_.erase(it);
    return true;
  }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }
  typename Map::const_iterator begin() const noexcept { return map_.begin(); }
  typename Map::const_iterator end() const noexcept { return map_.end(); }
  typename Map::iterator begin() noexcept { return map_.begin(); }
  typename Map::iterator end() noexcept { return map_.end(); }
  Map& map() noexcept { return map_; }
  const Map& map() const noexcept { return map_; }

 private:
  Map map_;
};

}  // namespace quarnel
