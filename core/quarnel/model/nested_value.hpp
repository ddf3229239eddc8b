// NestedValueOps: copy, comparison and teardown of values that nest arrays
// and name maps as deep as their input makes them, with explicit stacks so
// that a value's depth never turns into C++ recursion. PDFObject and PSToken
// both use it (in their .cpp files); each describes its representation
// through an access type:
//
//   using Array = std::vector<Value>;  using Map = NameDict<Value>;
//   static const Array* array(const Value&);  static Array* array(Value&);
//       the items when the value is an array, else nullptr;
//   static const Map* map(const Value&);  static Map* map(Value&);
//       the entries when the value holds a map (a dictionary, a stream's
//       attributes), else nullptr, as for a moved-from container;
//   static void copy_shell(const Value& src, Value& dst);
//       gives dst src's kind and everything of src that is not an array item
//       or map value: an array as many default values as src has items, a
//       map no entries;
//   static bool same_shell(const Value& a, const Value& b);
//       the same kind and equal parts apart from array items and map values;
//       where one of the two holds no map, whether the other's is empty.
//
// Teardown is best effort under memory pressure: when its stack cannot grow,
// the ordinary destructors, which recurse but are correct, do the rest.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quarnel {

template <class Value, class Access>
struct NestedValueOps {
  using Array = typename Access::Array;
  using Map = typename Access::Map;
  using Pairs = std::vector<std::pair<const Value*, const Value*>>;

  static bool is_nonempty_container(const Value& v) noexcept {
    if (const Array* a = Access::array(v)) return !a->empty();
    if (const Map* m = Access::map(v)) return !m->empty();
    return false;
  }

  // Whether destroying v would recurse: one of its items is itself a
  // non-empty container.
  static bool has_nested(const Value& v) noexcept {
    if (const Array* a = Access::array(v)) {
      for (const Value& e : *a) {
        if (is_nonempty_container(e)) return true;
      }
    } else if (const Map* m = Access::map(v)) {
      for (const auto& kv : *m) {
        if (is_nonempty_container(kv.second)) return true;
      }
    }
    return false;
  }

  // Moves every child that is itself a non-empty container out of v into
  // out; the leaves stay and die with v without further recursion.
  static void take_nested(Value& v, std::vector<Value>& out) {
    if (Array* a = Access::array(v)) {
      for (Value& e : *a) {
        if (is_nonempty_container(e)) out.push_back(std::move(e));
      }
    } else if (Map* m = Access::map(v)) {
      for (auto& kv : *m) {
        if (is_nonempty_container(kv.second)) out.push_back(std::move(kv.second));
      }
    }
  }

  // Kept out of line: it is the rare path of destructors that run for every
  // value, and inlined it makes their common path slower.
  [[gnu::noinline]] static void dismantle(Value& root) noexcept {
    try {
      std::vector<Value> pending;
      take_nested(root, pending);
      while (!pending.empty()) {
        Value cur = std::move(pending.back());
        pending.pop_back();
        take_nested(cur, pending);
      }
    } catch (...) {
      // Out of memory while taking a value apart: see the header.
    }
  }

  static void clone(const Value& src, Value& dst) {
    std::vector<std::pair<const Value*, Value*>> jobs{{&src, &dst}};
    while (!jobs.empty()) {
      const auto [s, d] = jobs.back();
      jobs.pop_back();
      Access::copy_shell(*s, *d);
      if (const Array* a = Access::array(*s)) {
        Array& out = *Access::array(*d);
        out.resize(a->size());  // already that size, from copy_shell
        for (std::size_t i = 0; i < a->size(); ++i) jobs.emplace_back(&(*a)[i], &out[i]);
      } else if (const Map* m = Access::map(*s)) {
        Map& out = *Access::map(*d);
        // Every key first, in order: the values' addresses then stay put
        // while the jobs fill them in.
        out.assign_keys(*m);
        auto it = out.begin();
        for (const auto& kv : *m) jobs.emplace_back(&kv.second, &(it++)->second);
      }
    }
  }

  // Same size and the same keys; the pairs of values to compare go to jobs.
  static bool maps_match(const Map& a, const Map& b, Pairs& jobs) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      if (it == b.end()) return false;
      jobs.emplace_back(&kv.second, &it->second);
    }
    return true;
  }

  static bool equal_all(Pairs jobs) {
    while (!jobs.empty()) {
      const auto [x, y] = jobs.back();
      jobs.pop_back();
      if (!Access::same_shell(*x, *y)) return false;
      if (const Array* items = Access::array(*x)) {
        const Array& other = *Access::array(*y);
        if (items->size() != other.size()) return false;
        for (std::size_t i = 0; i < items->size(); ++i) jobs.emplace_back(&(*items)[i], &other[i]);
      } else {
        const Map* p = Access::map(*x);
        const Map* q = Access::map(*y);
        if (p && q && !maps_match(*p, *q, jobs)) return false;
      }
    }
    return true;
  }

  static bool equal(const Value& a, const Value& b) { return equal_all({{&a, &b}}); }

  static bool maps_equal(const Map& a, const Map& b) {
    Pairs jobs;
    if (!maps_match(a, b, jobs)) return false;
    return equal_all(std::move(jobs));
  }
};

}  // namespace quarnel
