#include "quarnel/layout/table/words.hpp"

#include <algorithm>
#include <limits>

#include "quarnel/layout/bidi.hpp"
#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/layout/white_space.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

namespace {

struct Line {
  std::vector<const CharObj*> chars;
  TextDir dir;
};

TextDir line_dir_of(bool upright, const TextSettings& s) noexcept {
  return upright ? s.line_dir : s.line_dir_rotated.value_or(s.char_dir);
}

bool vertical_dir(TextDir d) noexcept { return d == TextDir::kTtb || d == TextDir::kBtt; }

// Lexicographic pair order on the total order.
bool pair_less(double a0, double a1, double b0, double b1) noexcept {
  if (total_less(a0, b0)) return true;
  if (total_less(b0, a0)) return false;
  return total_less(a1, b1);
}

bool char_key_less(const CharObj* a, const CharObj* b, TextDir dir) noexcept {
  switch (dir) {
    case TextDir::kTtb:
      return pair_less(a->top, a->bottom, b->top, b->bottom);
    case TextDir::kBtt:
      return pair_less(-(a->top + a->height), -a->top, -(b->top + b->height), -b->top);
    case TextDir::kLtr:
      return total_less(a->x0, b->x0);
    case TextDir::kRtl:
      return pair_less(-a->x1, -a->x0, -b->x1, -b->x0);
  }
  return false;
}

std::vector<Line> chars_to_lines(const std::vector<const CharObj*>& group, const TextSettings& s) {
  const bool upright = group.empty() || group.front()->upright;
  const TextDir ldir = line_dir_of(upright, s);
  const TextDir cdir = get_char_dir(upright, s);
  const double tol = vertical_dir(ldir) ? s.y_tolerance : s.x_tolerance;
  std::vector<double> keys;
  keys.reserve(group.size());
  for (const CharObj* c : group) keys.push_back(line_key(c->x0, c->x1, c->top, c->bottom, ldir));
  std::vector<Line> lines;
  for (const auto& cluster : cluster_positions(keys, tol)) {
    Line& l = lines.emplace_back();
    l.dir = cdir;
    l.chars.reserve(cluster.size());
    for (std::size_t i : cluster) l.chars.push_back(group[i]);
    std::stable_sort(l.chars.begin(), l.chars.end(),
                     [cdir](const CharObj* a, const CharObj* b) { return char_key_less(a, b, cdir); });
  }
  return lines;
}

bool is_blank(std::string_view text) noexcept { return text.empty() || is_all_white_space(text); }

template <class Emit>
void line_to_words(const Line& line, const TextSettings& s, const ArenaLookup& arena, Emit&& emit) {
  std::vector<const CharObj*> word;
  for (const CharObj* c : line.chars) {
    const std::string_view text = arena.resolve(c->text);
    if (!s.keep_blank_chars && is_blank(text)) {
      if (!word.empty()) emit(std::move(word)), word.clear();
      continue;
    }
    if (s.split_at_punctuation.find(text) != std::string::npos) {
      if (!word.empty()) emit(std::move(word)), word.clear();
      emit(std::vector<const CharObj*>{c});
      continue;
    }
    if (!word.empty() && char_begins_new_word(*word.back(), *c, line.dir, s)) emit(std::move(word)), word.clear();
    word.push_back(c);
  }
  if (!word.empty()) emit(std::move(word));
}

WordObj merge_chars(const std::vector<const CharObj*>& chars, const TextSettings& s, const ArenaLookup& arena) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  WordObj w;
  w.x0 = inf, w.top = inf, w.x1 = -inf, w.bottom = -inf;
  std::string text;
  for (const CharObj* c : chars) {
    w.x0 = fmin_of(w.x0, c->x0);
    w.top = fmin_of(w.top, c->top);
    w.x1 = fmax_of(w.x1, c->x1);
    w.bottom = fmax_of(w.bottom, c->bottom);
    text += expand_ligature(arena.resolve(c->text), s.expand_ligatures);
  }
  const CharObj& first = *chars.front();
  w.doctop = w.top + (first.doctop - first.top);
  w.width = w.x1 - w.x0;
  w.height = w.bottom - w.top;
  w.upright = first.upright;
  w.direction = get_char_dir(first.upright, s);
  w.text = default_directions(s) ? layout::reorder_text_for_output(std::move(text)) : std::move(text);
  return w;
}

template <class Emit>
void words_of(std::span<const CharObj* const> chars, const TextSettings& s, const ArenaLookup& arena, Emit&& emit) {
  std::vector<const CharObj*> groups[2];
  for (const CharObj* c : chars) groups[c->upright ? 0 : 1].push_back(c);
  for (const auto& group : groups) {
    if (group.empty()) continue;
    if (s.use_text_flow) {
      line_to_words(Line{group, s.char_dir}, s, arena, emit);
    } else {
      for (const Line& line : chars_to_lines(group, s)) line_to_words(line, s, arena, emit);
    }
  }
}

}  // namespace

double line_key(double x0, double x1, double top, double bottom, TextDir dir) noexcept {
  switch (dir) {
    case TextDir::kTtb:
      return top;
    case TextDir::kBtt:
      return -bottom;
    case TextDir::kLtr:
      return x0;
    case TextDir::kRtl:
      return -x1;
  }
  return top;
}

bool default_directions(const TextSettings& s) noexcept {
  return s.horizontal_ltr && s.line_dir == TextDir::kTtb && s.char_dir == TextDir::kLtr;
}

TextDir get_char_dir(bool upright, const TextSettings& s) noexcept {
  if (upright) return s.horizontal_ltr ? s.char_dir : TextDir::kRtl;
  return s.vertical_ttb ? s.char_dir_rotated.value_or(s.line_dir) : TextDir::kBtt;
}

bool char_begins_new_word(const CharObj& prev, const CharObj& cur, TextDir dir, const TextSettings& s) noexcept {
  const double xt = s.x_tolerance_ratio ? prev.size * *s.x_tolerance_ratio : s.x_tolerance;
  const double yt = s.y_tolerance_ratio ? prev.size * *s.y_tolerance_ratio : s.y_tolerance;
  switch (dir) {
    case TextDir::kLtr:
      return cur.x0 < prev.x0 || cur.x0 > prev.x1 + xt || std::abs(cur.top - prev.top) > yt;
    case TextDir::kRtl:
      return cur.x1 > prev.x1 || cur.x1 < prev.x0 - xt || std::abs(cur.top - prev.top) > yt;
    case TextDir::kTtb:
      return cur.top < prev.top || cur.top > prev.bottom + yt || std::abs(cur.x0 - prev.x0) > xt;
    case TextDir::kBtt:
      return cur.bottom > prev.bottom || cur.bottom < prev.top - yt || std::abs(cur.x0 - prev.x0) > xt;
  }
  return false;
}

std::string expand_ligature(std::string_view text, bool expand) {
  if (expand) {
    static constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"},  {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"},
        {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x85", "st"}, {"\xEF\xAC\x86", "st"}};
    for (const auto& [from, to] : kLigatures)
      if (text == from) return std::string(to);
  }
  return std::string(text);
}

std::vector<WordObj> extract_words_refs(std::span<const CharObj* const> chars, const TextSettings& settings,
                                        const ArenaLookup& arena) {
  std::vector<WordObj> out;
  words_of(chars, settings, arena,
           [&](std::vector<const CharObj*>&& w) { out.push_back(merge_chars(w, settings, arena)); });
  return out;
}

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const ArenaLookup& arena) {
  std::vector<const CharObj*> refs;
  refs.reserve(chars.size());
  for (const CharObj& c : chars) refs.push_back(&c);
  return extract_words_refs(refs, settings, arena);
}

std::vector<WordEntry> extract_word_map(std::span<const CharObj* const> chars, const TextSettings& settings,
                                        const ArenaLookup& arena) {
  std::vector<WordEntry> out;
  words_of(chars, settings, arena, [&](std::vector<const CharObj*>&& w) {
    WordObj word = merge_chars(w, settings, arena);
    out.push_back(WordEntry{std::move(word), std::move(w)});
  });
  return out;
}

}  // namespace quarnel::table
