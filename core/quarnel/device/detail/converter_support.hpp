// What the text, HTML, XML and hOCR converters share: the discarding write,
// the control-character filter, names as attribute values and the walks over
// a box's lines and over nested figures.
//
// Every converter writes each element with one write and drops sink errors:
// output is best effort by design, and a failed piece must not stop the rest
// of the page. Figures nest as deep as the file's forms do, so the walk keeps
// an explicit stack instead of recursing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/layout/lt_item.hpp"

namespace quarnel::device::detail {

// One piece of output; an error of the sink is dropped.
inline void write_piece(ByteSink& sink, std::string_view text) { (void)sink.write_all(as_bytes(text)); }

// The text without U+0000..U+0008, U+000B, U+000C and U+000E..U+001F (tab,
// line feed and carriage return stay). These are all single UTF-8 bytes that
// never occur inside a multi-byte sequence, so filtering bytes is exact.
std::string strip_control(std::string_view text);

// A name from the file (a font, an XObject) as an attribute value: without
// the control characters that no XML document may hold, even escaped (a PDF
// name can carry U+0000 through the #00 escape), and markup-escaped.
std::string attribute_name(std::string_view name);

// Calls f(bbox, elements) for each line of a text box, in order.
template <class F>
void for_each_line(const TextBoxType& box, F&& f) {
  std::visit(
      [&](const auto& b) {
        for (const auto& line : b.lines) f(line.bbox(), std::span<const TextLineElement>(line.elements));
      },
      box.value);
}

// Walks items in order. For an item that holds others (a figure, a nested
// page), visitor.enter(item) decides whether to walk its children; when it
// does, visitor.leave(item) follows them. Every other item goes to
// visitor.leaf(item).
template <class Visitor>
void walk_items(const LayoutVector<LTItem>& items, Visitor& visitor) {
  struct Frame {
    const LayoutVector<LTItem>* items;
    std::size_t next;
    const LTItem* owner;
  };
  std::vector<Frame> stack;
  stack.push_back({&items, 0, nullptr});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items->size()) {
      const LTItem* owner = top.owner;
      stack.pop_back();
      if (owner) visitor.leave(*owner);
      continue;
    }
    const LTItem& item = (*top.items)[top.next++];
    if (const LTLayoutContainer* nested = item.nested_container()) {
      if (visitor.enter(item)) stack.push_back({&nested->items, 0, &item});
    } else {
      visitor.leaf(item);
    }
  }
}

}  // namespace quarnel::device::detail
