// Text in visual order. Every text handed out from layout objects is cut
// after each "\n" and each line is reordered by the Unicode bidirectional
// algorithm (UAX #9, via ICU) with its paragraph level taken from its own
// first strong character; line feeds, and the carriage return of a CR LF
// line end, stay exactly where they were. When the result holds an Arabic
// presentation form (U+FB50..U+FDFF, U+FE70..U+FEFF) the whole text is
// folded with normalization form KC.
//
// Reordering only moves characters: mirrored glyphs keep their code points
// (no rule L4), combining marks of a reversed run end up before their base
// (no rule L3), and explicit formatting characters stay in the text. A line
// holding paragraph separators (class B: U+2029, CR, U+001C..U+001E, U+0085;
// a CR LF pair is one) is cut after each, and each paragraph, its separator
// included, is analysed and reordered on its own with its own base
// direction, so nothing of one paragraph bears on the next and the work is
// linear in the line's length. A CR LF pair moves as one and keeps its
// order ("\u05D0\r\n" comes out as "\r\n\u05D0", as "\u05D0\n" comes out
// as "\n\u05D0").
//
// Pure functions: any text is accepted, nothing fails, no state is kept. A
// text without any character at or above U+0590 cannot hold a right-to-left
// character, so it is returned unchanged without calling ICU. Input is UTF-8;
// a malformed sequence in a line that does need ICU comes back as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::layout {

// Each line reordered into visual order, line feeds (CR LF pairs whole)
// kept in place.
std::string reorder_text_per_line(std::string_view text);

// NFKC of the whole text when it contains an Arabic presentation form,
// otherwise an unchanged copy.
std::string normalize_presentation_forms_for_output(std::string_view text);

// reorder_text_per_line, then normalize_presentation_forms_for_output.
std::string reorder_text_for_output(std::string_view text);

// The same, on a text the caller gives up: a text that needs no change comes
// back without being copied.
std::string reorder_text_for_output(std::string&& text);

// One line (without its line feed) in visual order.
std::string reorder_single_line(std::string_view line);

// True at the first character in U+FB50..U+FDFF or U+FE70..U+FEFF.
bool contains_arabic_presentation_forms(std::string_view text) noexcept;

// False when no character of the text is at or above U+0590, in which case
// reordering leaves it unchanged.
bool may_need_reordering(std::string_view text) noexcept;

namespace detail {
// True for the characters of bidirectional class B (U+000A, U+000D,
// U+001C..U+001E, U+0085, U+2029).
bool ends_paragraph(char32_t c) noexcept;

// The ICU path of reorder_single_line, without the fast path; kept callable
// so tests can compare the two.
std::string reorder_single_line_icu(std::string_view line);
}  // namespace detail

}  // namespace quarnel::layout
