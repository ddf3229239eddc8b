#include "quarnel/layout/bidi.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include "quarnel/utils/lazy_static.hpp"

namespace quarnel::layout {

namespace {

struct BidiCloser {
  void operator()(UBiDi* b) const noexcept { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

// ICU measures strings in 32-bit signed lengths.
bool fits_icu(std::string_view s) noexcept {
  return s.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2);
}

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

void append_reordered_line(std::string& out, std::string_view line) {
  if (!may_need_reordering(line)) {
    out.append(line);
    return;
  }
  out += detail::reorder_single_line_icu(line);
}

// The end of the paragraph that starts at `start`: just past its separator,
// or the end of the text.
std::int32_t paragraph_limit(const char16_t* text, std::int32_t start, std::int32_t len) noexcept {
  for (std::int32_t i = start; i < len; ++i) {
    if (!detail::ends_paragraph(text[i])) continue;
    // A carriage return before a line feed: the pair ends one paragraph.
    if (text[i] == 0x000D && i + 1 < len && text[i + 1] == 0x000A) ++i;
    return i + 1;
  }
  return len;
}

// A paragraph ending in CR LF that is reversed comes out with the pair as
// LF CR, which reads as two line ends; the pair is one separator, so it
// keeps its order wherever the paragraph puts it. The pair holds the only
// CR and LF of its paragraph, so the LF found is the pair's.
void keep_crlf_order(const char16_t* src, char16_t* dest, std::int32_t n) noexcept {
  if (n < 2 || src[n - 2] != 0x000D || src[n - 1] != 0x000A) return;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    if (dest[i] != 0x000A) continue;
    if (dest[i + 1] == 0x000D) std::swap(dest[i], dest[i + 1]);
    return;
  }
}

}  // namespace

bool may_need_reordering(std::string_view text) noexcept {
  // U+0590 is 0xD6 0x90 in UTF-8; every lead byte above 0xD6 starts a later
  // character, and continuation bytes (0x80..0xBF) never reach 0xD6.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (b < 0xD6) continue;
    if (b > 0xD6) return true;
    if (i + 1 < n && p[i + 1] >= 0x90) return true;
  }
  return false;
}

bool contains_arabic_presentation_forms(std::string_view text) noexcept {
  // Both ranges are three-byte sequences with lead byte 0xEF.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (p[i] != 0xEF) continue;
    const unsigned b1 = p[i + 1], b2 = p[i + 2];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    const unsigned cp = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if ((cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)) return true;
  }
  return false;
}

namespace detail {

bool ends_paragraph(char32_t c) noexcept {
  switch (c) {
    case 0x000A: case 0x000D: case 0x001C: case 0x001D: case 0x001E: case 0x0085: case 0x2029:
      return true;
    default:
      return false;
  }
}

std::string reorder_single_line_icu(std::string_view line) {
  if (line.empty() || !fits_icu(line)) return std::string(line);
  const icu::UnicodeString src = to_icu(line);
  const std::int32_t len = src.length();
  const char16_t* text = src.getBuffer();
  UErrorCode err = U_ZERO_ERROR;
  // Grows to the longest paragraph; reused by each.
  BidiPtr para(ubidi_open());
  if (!para || text == nullptr) return std::string(line);

  // Reordering neither adds nor removes a code unit (no controls removed, no
  // marks inserted), so the visual text has the source's length.
  icu::UnicodeString visual;
  char16_t* dest = visual.getBuffer(len);
  if (dest == nullptr) return std::string(line);
  // Each paragraph, its separator included, is analysed by a call of its
  // own: the levels, the base direction and the weak-type context of one
  // paragraph never reach the next (in one call the digits after a
  // right-to-left paragraph looked back across the separator), and the work
  // stays in proportion to the line's length however many paragraphs it has.
  std::int32_t start = 0;
  while (start < len && U_SUCCESS(err)) {
    const std::int32_t limit = paragraph_limit(text, start, len);
    const std::int32_t n = limit - start;
    const bool maybe_rtl = std::any_of(text + start, text + limit, [](char16_t c) { return c >= 0x0590; });
    bool copied = !maybe_rtl;
    if (maybe_rtl) {
      ubidi_setPara(para.get(), text + start, n, UBIDI_DEFAULT_LTR, nullptr, &err);
      if (U_SUCCESS(err) && ubidi_getDirection(para.get()) == UBIDI_LTR) {
        copied = true;
      } else if (U_SUCCESS(err)) {
        // Options 0: no mirroring, controls kept, marks not moved behind their base.
        ubidi_writeReordered(para.get(), dest + start, n, 0, &err);
        if (U_SUCCESS(err)) keep_crlf_order(text + start, dest + start, n);
      }
    }
    if (copied) std::copy(text + start, text + limit, dest + start);
    start = limit;
  }
  visual.releaseBuffer(U_SUCCESS(err) ? len : 0);
  if (U_FAILURE(err)) return std::string(line);
  std::string out;
  out.reserve(line.size());
  visual.toUTF8String(out);
  return out;
}

}  // namespace detail

std::string reorder_single_line(std::string_view line) {
  if (!may_need_reordering(line)) return std::string(line);
  return detail::reorder_single_line_icu(line);
}

std::string reorder_text_per_line(std::string_view text) {
  if (!may_need_reordering(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The CR of a CR LF line end is part of the line break and stays with
    // its LF, as a lone LF stays where it is.
    const bool crlf = nl != std::string_view::npos && end > pos && text[end - 1] == '\r';
    if (crlf) --end;
    if (end > pos) append_reordered_line(out, text.substr(pos, end - pos));
    if (nl == std::string_view::npos) break;
    out += crlf ? "\r\n" : "\n";
    pos = nl + 1;
  }
  return out;
}

namespace {

// ICU's NFKC normaliser. ICU loads its data once, under a once-only
// guard of its own; asked for here, inside a LazyStatic, that loading is a
// build a fork waits for, so a forked child never finds it half done.
const icu::Normalizer2* nfkc_instance() {
  static constinit LazyStatic<const icu::Normalizer2*> nfkc;
  return nfkc.get([]() -> const icu::Normalizer2* {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(err);
    return U_FAILURE(err) ? nullptr : n;
  });
}

}  // namespace

std::string normalize_presentation_forms_for_output(std::string_view text) {
  if (!contains_arabic_presentation_forms(text) || !fits_icu(text)) return std::string(text);
  const icu::Normalizer2* nfkc = nfkc_instance();
  if (nfkc == nullptr) return std::string(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::UnicodeString folded = nfkc->normalize(to_icu(text), err);
  if (U_FAILURE(err)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  folded.toUTF8String(out);
  return out;
}

std::string reorder_text_for_output(std::string&& text) {
  if (!may_need_reordering(text) && !contains_arabic_presentation_forms(text)) return std::move(text);
  return reorder_text_for_output(std::string_view(text));
}

std::string reorder_text_for_output(std::string_view text) {
  std::string visual = reorder_text_per_line(text);
  if (!contains_arabic_presentation_forms(visual)) return visual;
  return normalize_presentation_forms_for_output(visual);
}

}  // namespace quarnel::layout
