// A bounded least-recently-used map, the storage behind the object cache and
// the page cache. Not synchronised: the document wraps each one in a mutex
// that is held for one get or one insert only. A hit moves the entry to the
// most-recent end; an insert replaces an entry of the same key and then
// evicts at most the one least recently used entry. Capacity 0 stores
// nothing. Both operations leave the cache unchanged when an allocation
// fails, so an exception never leaves a half-updated cache behind.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace quarnel {

template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return order_.size(); }
  bool contains(const Key& key) const { return index_.find(key) != index_.end(); }

  std::optional<Value> get(const Key& key) {
    if (capacity_ == 0) return std::nullopt;
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // splice neither allocates nor invalidates iterators.
    order_.splice(order_.end(), order_, it->second);
    return it->second->second;
  }

  // Returns the value that was replaced or evicted, so that the caller can
  // release it after unlocking.
  [[nodiscard]] std::optional<Value> insert(const Key& key, Value value) {
    if (capacity_ == 0) return value;
    // Allocate the new node first: if that fails, nothing has changed.
    std::list<std::pair<Key, Value>> node;
    node.emplace_back(key, std::move(value));
    auto it = index_.find(key);
    if (it != index_.end()) {
      // Same key: swap the value in and make it the most recent.
      std::swap(it->second->second, node.front().second);
      order_.splice(order_.end(), order_, it->second);
      return std::move(node.front().second);
    }
    auto pos = node.begin();
    index_.emplace(key, pos);  // may throw; `node` still owns the entry then
    order_.splice(order_.end(), node);
    if (order_.size() > capacity_) {
      index_.erase(order_.front().first);
      std::optional<Value> evicted(std::move(order_.front().second));
      order_.pop_front();
      return evicted;
    }
    return std::nullopt;
  }

  // Keys from least to most recently used (for tests and diagnostics).
  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(order_.size());
    for (const auto& e : order_) out.push_back(e.first);
    return out;
  }

 private:
  using Order = std::list<std::pair<Key, Value>>;
  std::size_t capacity_;
  Order order_;
  boost::unordered_flat_map<Key, typename Order::iterator> index_;
};

}  // namespace quarnel
