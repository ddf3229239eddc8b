// The path as it was painted: each path operator's letter ('m', 'l', 'c',
// 'h') with its points in device space. Painted paths are among the most
// numerous objects of a page, so the operators and their points are kept in
// two flat buffers (two allocations per path, not one per operator). Reading
// it gives (letter, points) segments in painting order, as a list of pairs
// would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "quarnel/utils/matrix.hpp"

namespace quarnel {

class OriginalPath {
 public:
  // One operator: its letter and its points. Named as a pair's members, so
  // `auto [letter, points] = segment` reads it.
  struct Segment {
    char first;
    std::span<const Point> second;
  };

  class const_iterator {
   public:
    using value_type = Segment;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const OriginalPath* path, std::size_t i) noexcept : path_(path), i_(i) {}
    Segment operator*() const noexcept { return (*path_)[i_]; }
    const_iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const OriginalPath* path_ = nullptr;
    std::size_t i_ = 0;
  };

  OriginalPath() = default;
  OriginalPath(std::initializer_list<std::pair<char, std::vector<Point>>> segments) {
    for (const auto& [letter, points] : segments) add(letter, points);
  }

  void reserve(std::size_t segments, std::size_t points) {
    ops_.reserve(segments);
    points_.reserve(points);
  }
  // Appends an operator with no points; push_point adds to the last one.
  void add_op(char letter) { ops_.push_back({letter, static_cast<std::uint32_t>(points_.size())}); }
  void push_point(const Point& p) { points_.push_back(p); }
  void add(char letter, std::span<const Point> points) {
    add_op(letter);
    points_.insert(points_.end(), points.begin(), points.end());
  }

  std::size_t size() const noexcept { return ops_.size(); }
  bool empty() const noexcept { return ops_.empty(); }
  Segment operator[](std::size_t i) const noexcept {
    const std::size_t begin = ops_[i].begin;
    const std::size_t end = i + 1 < ops_.size() ? ops_[i + 1].begin : points_.size();
    return {ops_[i].letter, std::span<const Point>(points_).subspan(begin, end - begin)};
  }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, ops_.size()}; }

  friend bool operator==(const OriginalPath&, const OriginalPath&) = default;

 private:
  struct Op {
    char letter;
    std::uint32_t begin;  // first point in points_
    friend bool operator==(const Op&, const Op&) = default;
  };
  std::vector<Op> ops_;
  std::vector<Point> points_;
};

}  // namespace quarnel
