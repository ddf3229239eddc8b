/*
 * Turns characters into a string, either as plain lines or as a grid of spaces and newlines that
 * follows their positions in a box. Both ways first extract words, then group them into lines by
 * clustering a key taken along the line direction. The plain way joins each line's words with
 * single spaces and lets textmap_to_string apply the directions. The layout way turns each word's
 * distance from the box edge into a row and column, and charges padding to the work budget before
 * writing it. The functions that take ids build a pointer list and forward to these two.
 */
#include "quarnel/layout/table/cell_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>

#include "quarnel/layout/bidi.hpp"
#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/layout/table/words.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::table {

namespace {

// Coordinate units per output column: a word 29 units from the origin edge aims at column 29 /
// 7.25 = 4.
constexpr double kColumnWidth = 7.25;
constexpr double kRowHeight = 13.0;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte letter counts
// once. Nothing is validated.
std::size_t count_code_points(std::string_view s) noexcept {
  std::size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool rtl_code_point(char32_t c) noexcept {
  return (c >= 0x0590 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x0870 && c <= 0x08FF) ||
         (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10E60 && c <= 0x10E7F) ||
         (c >= 0x1EE00 && c <= 0x1EEFF);
}

enum class WordClass { kRtl, kLtr, kNeutral };

// One right-to-left code point anywhere decides the class, so a mixed word is kRtl. Digits and
// punctuation alone leave a word neutral.
WordClass word_class(std::string_view text) {
  if (contains_rtl_script(text)) return WordClass::kRtl;
  for (char32_t c : utf8_code_points(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return WordClass::kLtr;
    // U+00AA is the first alphabetic code point beyond ASCII, so the ICU lookup is skipped for
    // everything below it.
    if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) return WordClass::kLtr;
  }
  return WordClass::kNeutral;
}

double char_key(const WordObj& w, TextDir dir) noexcept { return line_key(w.x0, w.x1, w.top, w.bottom, dir); }

bool vertical_dir(TextDir d) noexcept { return d == TextDir::kTtb || d == TextDir::kBtt; }

// Rounded half away from zero, saturated to int64, NaN 0.
std::int64_t round_sat(double v) noexcept {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal rounds to 2^63 as a double, one past INT64_MAX, so >= catches each value whose
  // cast would be undefined.
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

double word_position(const WordObj& w, TextDir d) noexcept {
  switch (d) {
    case TextDir::kTtb:
      return w.top;
    case TextDir::kBtt:
      return w.bottom;
    case TextDir::kLtr:
      return w.x0;
    case TextDir::kRtl:
      return w.x1;
  }
  return w.top;
}

double bbox_origin(const BBox& b, TextDir d) noexcept {
  switch (d) {
    case TextDir::kTtb:
      return b.top;
    case TextDir::kBtt:
      return b.bottom;
    case TextDir::kLtr:
      return b.x0;
    case TextDir::kRtl:
      return b.x1;
  }
  return b.top;
}

// Distance from the box edge where reading starts, growing in reading direction. For kRtl, a word
// ending at 71 in a box ending at 100 gives -(71 - 100) = 29.
double distance(const WordObj& w, const BBox& b, TextDir d) noexcept {
  const double v = word_position(w, d) - bbox_origin(b, d);
  return (d == TextDir::kBtt || d == TextDir::kRtl) ? -v : v;
}

// max(a - b, floor) without overflow, as a count of at least 0.
std::uint64_t gap_count(std::int64_t a, std::int64_t b, std::uint64_t floor) noexcept {
  std::int64_t d = 0;
  // On overflow the sign of the true difference is known from a > b; the negative case then falls
  // back to the floor.
  if (__builtin_sub_overflow(a, b, &d)) d = a > b ? INT64_MAX : INT64_MIN;
  return d > 0 && static_cast<std::uint64_t>(d) > floor ? static_cast<std::uint64_t>(d) : floor;
}

}  // namespace

bool contains_rtl_script(std::string_view text) noexcept {
  for (char32_t c : utf8_code_points(text))
    if (rtl_code_point(c)) return true;
  return false;
}

// Takes words in left-to-right visual order and returns them in reading order for a right-to-left
// line. With R for right-to-left words, R3 R2 abc def R1 splits into the runs [R3 R2] [abc def]
// [R1] and becomes R1 abc def R2 R3. The views returned still point into the caller's text.
std::vector<std::string_view> reorder_visual_words_for_rtl_line(std::span<const std::string_view> words) {
  std::vector<std::vector<std::string_view>> runs;
  WordClass last = WordClass::kNeutral;
  for (std::string_view w : words) {
    const WordClass c = word_class(w);
    // The empty test matters when the first word is neutral: it equals the initial value of last,
    // and back() would be called on an empty vector.
    if (runs.empty() || c != last) runs.emplace_back();
    runs.back().push_back(w);
    last = c;
  }
  // Reverse the right-to-left runs inside, then the order of all runs.
  std::vector<std::string_view> out;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (word_class(it->front()) == WordClass::kRtl) std::reverse(it->begin(), it->end());
    out.insert(out.end(), it->begin(), it->end());
  }
  return out;
}

// Horizontal lines are joined with newlines; for the other line directions each line becomes a
// column of the output. "ab" and "c" then give the rows "ac" and "b ", the short column being
// padded at its end, or at its start for kBtt.
std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir) {
  if (line_dir == TextDir::kBtt || line_dir == TextDir::kRtl) std::reverse(lines.begin(), lines.end());
  if (char_dir == TextDir::kRtl) {
    for (std::string& l : lines) {
      // Reversal works on code points, since reversing bytes would break multi-byte sequences.
      auto cps = utf8_code_points(l);
      std::reverse(cps.begin(), cps.end());
      l.clear();
      for (char32_t c : cps) append_utf8(l, c);
    }
  }
  std::string out;
  if (vertical_dir(line_dir)) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
  std::vector<std::u32string> cols;
  std::size_t width = 0;
  for (const std::string& l : lines) {
    cols.push_back(utf8_code_points(l));
    width = std::max(width, cols.back().size());
  }
  for (auto& c : cols) {
    const std::size_t pad = width - c.size();
    if (char_dir == TextDir::kBtt)
      c.insert(c.begin(), pad, U' ');
    else
      c.insert(c.end(), pad, U' ');
  }
  for (std::size_t i = 0; i < width; ++i) {
    if (i) out += '\n';
    for (const auto& c : cols) append_utf8(out, c[i]);
  }
  return out;
}

std::string extract_text_refs(std::span<const CharObj* const> chars, const TextSettings& s, const ArenaLookup& arena) {
  if (chars.empty()) return {};
  const std::vector<WordObj> words = extract_words_refs(chars, s, arena);
  // Lines under a vertical line direction are told apart by y, so the y tolerance applies;
  // otherwise x.
  const double tol = vertical_dir(s.line_dir) ? s.y_tolerance : s.x_tolerance;
  std::vector<double> keys;
  keys.reserve(words.size());
  for (const WordObj& w : words) keys.push_back(line_key(w.x0, w.x1, w.top, w.bottom, s.line_dir));
  std::vector<std::string> lines;
  for (auto cluster : cluster_positions(keys, tol)) {
    // Clusters hold indices into words. The stable sort keeps extraction order for words with
    // equal keys.
    std::stable_sort(cluster.begin(), cluster.end(), [&](std::size_t a, std::size_t b) {
      return total_less(char_key(words[a], s.char_dir), char_key(words[b], s.char_dir));
    });
    std::vector<std::string_view> texts;
    texts.reserve(cluster.size());
    for (std::size_t i : cluster) texts.push_back(words[i].text);
    // Only kLtr needs this step: for kRtl, textmap_to_string reverses the characters of the whole
    // line.
    if (s.char_dir == TextDir::kLtr &&
        std::any_of(texts.begin(), texts.end(), [](std::string_view t) { return contains_rtl_script(t); }))
      texts = reorder_visual_words_for_rtl_line(texts);
    std::string line;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) line += ' ';
      line += texts[i];
    }
    lines.push_back(std::move(line));
  }
  return textmap_to_string(std::move(lines), s.line_dir, s.char_dir);
}

// Each id must be a valid index into chars; the lookup is not bounds-checked.
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const ArenaLookup& arena) {
  std::vector<const CharObj*> refs;
  refs.reserve(ids.size());
  for (CharId id : ids) refs.push_back(&chars[id]);
  return extract_text_refs(refs, settings, arena);
}

// Fails with the budget's error as soon as a charge is refused, dropping the text built so far.
// Without words the result is empty, whatever the size of the box.
Result<std::string> extract_text_layout_refs(std::span<const CharObj* const> chars, const TextSettings& s,
                                             const BBox& bbox, const ArenaLookup& arena, WorkBudget& budget) {
  std::vector<WordEntry> map = extract_word_map(chars, s, arena);
  if (map.empty()) return std::string{};
  // Grid size in characters: a box 145 wide and 130 high gives W = 20 and H = 10. A NaN extent
  // gives 0, which turns padding off in that direction.
  const std::int64_t W = round_sat((bbox.x1 - bbox.x0) / kColumnWidth);
  const std::int64_t H = round_sat((bbox.bottom - bbox.top) / kRowHeight);
  const std::uint64_t w_blanks = W > 0 ? static_cast<std::uint64_t>(W) : 0;
  const TextDir ldir = s.line_dir;
  const TextDir cdir = s.char_dir;
  const double tol = vertical_dir(ldir) ? s.y_tolerance : s.x_tolerance;
  auto lkey = [&](const WordEntry& e) { return line_key(e.word.x0, e.word.x1, e.word.top, e.word.bottom, ldir); };

  std::vector<std::vector<const WordEntry*>> lines;
  if (!s.use_text_flow) {
    // Sorting must come before the lines are built, because they keep pointers into map.
    std::stable_sort(map.begin(), map.end(),
                     [&](const WordEntry& a, const WordEntry& b) { return total_less(lkey(a), lkey(b)); });
    std::vector<double> keys;
    for (const WordEntry& e : map) keys.push_back(lkey(e));
    for (const auto& cluster : cluster_positions(keys, tol)) {
      auto& l = lines.emplace_back();
      for (std::size_t i : cluster) l.push_back(&map[i]);
    }
  } else {
    std::vector<double> keys;
    for (const WordEntry& e : map) keys.push_back(lkey(e));
    const std::vector<std::size_t> idx = cluster_indices(keys, tol);
    for (std::size_t i = 0; i < map.size(); ++i) {
      // Text flow keeps extraction order, so a line starts at each change of cluster: indices 0,
      // 0, 1, 0 make three lines, not two.
      if (i == 0 || idx[i] != idx[i - 1]) lines.emplace_back();
      lines.back().push_back(&map[i]);
    }
  }

  std::string out;
  auto blanks = [&](std::uint64_t n) { out.append(static_cast<std::size_t>(n), ' '); };
  // R counts the newlines written so far, which is also the current row. Lines aiming at rows 2, 2
  // and 5 write 2, 1 and 2 newlines, since each line after the first must move down by at least
  // one.
  std::int64_t R = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    auto& line = lines[k];
    // The row comes from the line's first word as grouped, so it has to be read before the sort
    // below reorders the line.
    const std::int64_t row = round_sat(distance(line.front()->word, bbox, ldir) / kRowHeight);
    const std::uint64_t n = gap_count(row, R, k > 0 ? 1 : 0);
    // Each newline may be preceded by a row of W blanks.
    const std::uint64_t cost = n > (UINT64_MAX / (w_blanks + 1)) ? UINT64_MAX : n * (w_blanks + 1);
    if (!budget.charge(cost)) return fail(budget.error());
    for (std::uint64_t i = 0; i < n; ++i) {
      // Blanks fill only rows that are still empty. The first newline after a text row just ends
      // it: with W = 3, two newlines there write a newline, three blanks and a newline.
      if (W >= 1 && (out.empty() || out.back() == '\n')) blanks(w_blanks);
      out += '\n';
    }
    R = n > static_cast<std::uint64_t>(INT64_MAX - R) ? INT64_MAX : R + static_cast<std::int64_t>(n);
    if (!s.use_text_flow) {
      std::stable_sort(line.begin(), line.end(), [&](const WordEntry* a, const WordEntry* b) {
        return total_less(char_key(a->word, cdir), char_key(b->word, cdir));
      });
    }
    std::int64_t col = 0;
    for (const WordEntry* e : line) {
      const std::int64_t target = round_sat(distance(e->word, bbox, cdir) / kColumnWidth);
      // Once the row has content, a word gets at least one space before it, even if earlier text
      // ran past its column: target 4 with col 6 still writes one space.
      const std::uint64_t sp = gap_count(target, col, col > 0 ? 1 : 0);
      if (!budget.charge(sp)) return fail(budget.error());
      blanks(sp);
      col = sp > static_cast<std::uint64_t>(INT64_MAX - col) ? INT64_MAX : col + static_cast<std::int64_t>(sp);
      for (const CharObj* c : e->chars) {
        const std::string t = expand_ligature(arena.resolve(c->text), s.expand_ligatures);
        out += t;
        // Counted on the string actually written, as expansion can change its length and col must
        // match the output.
        const auto m = static_cast<std::int64_t>(count_code_points(t));
        col = col > INT64_MAX - m ? INT64_MAX : col + m;
      }
    }
    // Short rows are filled up to W columns; longer ones are left as they are, never cut.
    if (W >= 1 && col < W) {
      const auto fill = static_cast<std::uint64_t>(W - col);
      if (!budget.charge(fill)) return fail(budget.error());
      blanks(fill);
    }
  }
  if (H >= 1) {
    std::int64_t r = 0;
    // R newlines mean R + 1 rows already exist, so H = 10 and R = 7 leave r = 2.
    if (__builtin_sub_overflow(H, R, &r) || __builtin_sub_overflow(r, 1, &r)) r = INT64_MIN;
    if (r <= 0) {
      if (!out.empty() && out.back() == '\n') out.pop_back();
    } else {
      const auto rows = static_cast<std::uint64_t>(r);
      const std::uint64_t cost = rows > (UINT64_MAX / (w_blanks + 1)) ? UINT64_MAX : rows * (w_blanks + 1);
      if (!budget.charge(cost)) return fail(budget.error());
      if (W <= 0) {
        out.append(static_cast<std::size_t>(rows), '\n');
      } else {
        out += '\n';
        for (std::uint64_t i = 1; i < rows; ++i) {
          blanks(w_blanks);
          out += '\n';
        }
      }
      // At least one newline was just appended, as rows is 1 or more here, so this removes that
      // last newline and no text.
      out.pop_back();
    }
  }
  // Bidirectional reordering of the output is applied only under the default directions; other
  // settings return the grid as built.
  if (default_directions(s)) return layout::reorder_text_for_output(std::move(out));
  return out;
}

Result<std::string> extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                                      const TextSettings& settings, const BBox& bbox,
                                                      const ArenaLookup& arena, WorkBudget& budget) {
  // Returns before any budget is charged. As in the plain variant, ids must be valid indices into
  // chars.
  if (ids.empty()) return std::string{};
  std::vector<const CharObj*> refs;
  refs.reserve(ids.size());
  for (CharId id : ids) refs.push_back(&chars[id]);
  return extract_text_layout_refs(refs, settings, bbox, arena, budget);
}

}  // namespace quarnel::table
