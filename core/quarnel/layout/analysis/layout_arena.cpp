/*
 * Answers queries on stored lines and boxes without building them, then builds owned text lines
 * and boxes from their ids. build_box calls build_line for each of its lines, and kMove decides
 * whether characters held by pointer are copied (the materialize functions) or moved out (the take
 * functions). Annotations are copied either way, and a table with a source makes its characters
 * anew in both cases. Without a source, a take leaves moved-from characters in the table, so text
 * queries such as line_is_empty belong before it.
 */
#include "quarnel/layout/analysis/layout_arena.hpp"

#include <type_traits>
#include <utility>

#include "quarnel/layout/white_space.hpp"

namespace quarnel::analysis {

namespace {

// Has to agree with is_all_white_space on ASCII, because line_is_empty answers from this test
// alone when a line holds no byte of 0x80 or above.
bool is_ascii_white_space(unsigned char c) noexcept { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

}  // namespace

bool LayoutArena::line_is_empty(LineId id) const {
  const ArenaTextLine& line = lines[id];
  if (line.component.width() <= 0 || line.component.height() <= 0) return true;
  // An ASCII byte is a character of its own in any UTF-8 reading, so a
  // visible one settles the question without building the text.
  bool any = false;
  bool all_ascii = true;
  const auto text_of = [this](const ArenaElem& e) -> std::string_view {
    return e.is_anno ? std::string_view(annos[e.id].text) : chars.text(e.id);
  };
  for (const ArenaElem& e : line.elements) {
    for (const char ch : text_of(e)) {
      const auto c = static_cast<unsigned char>(ch);
      any = true;
      if (c >= 0x80) {
        all_ascii = false;
      } else if (!is_ascii_white_space(c)) {
        return false;
      }
    }
  }
  // No byte was seen: the line has no elements or their texts are all empty, which does not count
  // as empty here.
  if (!any) return false;
  if (all_ascii) return true;
  // Only white space and non-ASCII bytes remain, for example a no-break space (0xC2 0xA0) beside
  // plain spaces, so the text must be decoded. The elements are joined first so that it is judged
  // as a whole.
  std::string text;
  for (const ArenaElem& e : line.elements) text += text_of(e);
  return is_all_white_space(text);
}

namespace {

// Arena is LayoutArena when the characters are moved out, const LayoutArena
// when they are copied.
template <bool kMove, class Arena>
TextLineType build_line(Arena& a, LineId id) {
  const ArenaTextLine& src = a.lines[id];
  const auto fill = [&](auto& line) {
    // The box, and the tracker set below, are copied as grouping left them; elements go straight
    // into the list, so no word-gap test runs again.
    line.component = src.component;
    line.elements.reserve(src.elements.size());
    for (const ArenaElem& e : src.elements) {
      if (e.is_anno) {
        // Tested before the source, since e.id indexes annos here and the characters otherwise.
        line.elements.emplace_back(std::in_place_type<LTAnno>, a.annos[e.id]);
      } else if (a.chars.has_source()) {
        // Must precede the branches below: with a source the pointer list they index is not
        // filled.
        line.elements.emplace_back(std::in_place_type<LTChar>, a.chars.make(e.id));
      } else if constexpr (kMove) {
        line.elements.emplace_back(std::in_place_type<LTChar>, std::move(a.chars[e.id]));
      } else {
        line.elements.emplace_back(std::in_place_type<LTChar>, a.chars[e.id]);
      }
    }
  };
  if (src.vertical) {
    LTTextLineVertical line(src.word_margin);
    line.y0_tracker = src.tracker;
    fill(line);
    return TextLineType(std::move(line));
  }
  LTTextLineHorizontal line(src.word_margin);
  line.x1_tracker = src.tracker;
  fill(line);
  return TextLineType(std::move(line));
}

template <bool kMove, class Arena>
TextBoxType build_box(Arena& a, BoxId id) {
  const ArenaTextBox& src = a.boxes[id];
  const auto fill = [&](auto& box, auto tag) {
    using Line = typename decltype(tag)::type;
    box.lines.reserve(src.lines.size());
    for (const LineId l : src.lines) {
      TextLineType line = build_line<kMove>(a, l);
      // The grouping never mixes orientations; a stray line is left out.
      if (auto* p = std::get_if<Line>(&line.value)) box.add(std::move(*p));
    }
  };
  if (src.vertical) {
    LTTextBoxVertical box;
    fill(box, std::type_identity<LTTextLineVertical>{});
    return TextBoxType(std::move(box));
  }
  LTTextBoxHorizontal box;
  fill(box, std::type_identity<LTTextLineHorizontal>{});
  return TextBoxType(std::move(box));
}

}  // namespace

std::vector<Rect> LayoutArena::box_bounds(std::span<const BoxId> ids) const {
  std::vector<Rect> out;
  out.reserve(ids.size());
  for (const BoxId id : ids) {
    const ArenaTextBox& box = boxes[id];
    LTComponent bound;
    for (const LineId l : box.lines) {
      // The same orientation filter as in build_box; if the two differed, these bounds would no
      // longer match the built box.
      if (lines[l].vertical == box.vertical) bound.include(lines[l].component.bbox());
    }
    out.push_back(bound.bbox());
  }
  return out;
}

TextLineType LayoutArena::materialize_line(LineId id) const { return build_line<false>(*this, id); }

std::vector<TextLineType> LayoutArena::materialize_lines(std::span<const LineId> ids) const {
  std::vector<TextLineType> out;
  out.reserve(ids.size());
  for (const LineId id : ids) out.push_back(materialize_line(id));
  return out;
}

TextBoxType LayoutArena::materialize_box(BoxId id) const { return build_box<false>(*this, id); }

std::vector<TextBoxType> LayoutArena::materialize_boxes(std::span<const BoxId> ids) const {
  std::vector<TextBoxType> out;
  out.reserve(ids.size());
  for (const BoxId id : ids) out.push_back(materialize_box(id));
  return out;
}

// An id given twice would build its second line from moved-from characters, unless a source makes
// them again.
std::vector<TextLineType> LayoutArena::take_lines(std::span<const LineId> ids) {
  std::vector<TextLineType> out;
  out.reserve(ids.size());
  for (const LineId id : ids) out.push_back(build_line<true>(*this, id));
  return out;
}

std::vector<TextBoxType> LayoutArena::take_boxes(std::span<const BoxId> ids) {
  std::vector<TextBoxType> out;
  out.reserve(ids.size());
  for (const BoxId id : ids) out.push_back(build_box<true>(*this, id));
  return out;
}

}  // namespace quarnel::analysis
