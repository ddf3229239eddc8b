// An immutable text whose storage may be shared by many layout objects.
// Materializing a page gives thousands of characters the same font name,
// colour-space names and tag; they share one buffer instead of each holding
// a copy. Nothing can change the text once built, so sharing is invisible:
// comparison is by content and a copy reads exactly like the original.
// Reference counting is atomic, so copies may live on different threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quarnel/layout/shared_block.hpp"

namespace quarnel {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view s) : block_(std::span<const char>(s.data(), s.size())) {}  // NOLINT: implicit
  SharedText(const char* s) : SharedText(std::string_view(s)) {}                         // NOLINT
  SharedText(const std::string& s) : SharedText(std::string_view(s)) {}                  // NOLINT

  std::string_view view() const noexcept { return {block_.data(), block_.size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const noexcept { return block_.size(); }
  bool empty() const noexcept { return block_.size() == 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_.same_block(b.block_) || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  layout::detail::SharedBlock<char> block_;
};

}  // namespace quarnel
