// The table side's own word segmentation. Characters are split by
// orientation, clustered into lines along the line direction, ordered along
// the character direction, cut into words at blanks, at split characters and
// at gaps beyond the tolerance, and merged into one word each. Independent of
// the layout analysis; steered by one TextSettings. Nothing fails: empty or
// NaN-laden input gives fewer words. Upright words come before the others.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::table {

struct WordEntry {
  WordObj word;
  std::vector<const CharObj*> chars;  // in word order
};

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const ArenaLookup& arena);
std::vector<WordObj> extract_words_refs(std::span<const CharObj* const> chars, const TextSettings& settings,
                                        const ArenaLookup& arena);
std::vector<WordEntry> extract_word_map(std::span<const CharObj* const> chars, const TextSettings& settings,
                                        const ArenaLookup& arena);

// The direction a character of that orientation is read in.
TextDir get_char_dir(bool upright, const TextSettings& settings) noexcept;
// The gap, drift and backward-step test between neighbours of one line.
bool char_begins_new_word(const CharObj& prev, const CharObj& cur, TextDir dir, const TextSettings& settings) noexcept;
// The seven Latin ligatures become their letters when `expand` is set.
std::string expand_ligature(std::string_view text, bool expand);
// Line key of a direction: top, -bottom, x0 or -x1.
double line_key(double x0, double x1, double top, double bottom, TextDir dir) noexcept;
// The default reading directions, under which word texts are put into
// visual order.
bool default_directions(const TextSettings& s) noexcept;

}  // namespace quarnel::table
