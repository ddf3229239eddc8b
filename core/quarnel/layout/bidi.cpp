#include "quarnel/layout/bidi.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace quarnel::bidi {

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

std::string reorder_single_line_icu(std::string_view line) {
  if (line.empty() || !fits_icu(line)) return std::string(line);
  const icu::UnicodeString src = to_icu(line);
  const std::int32_t len = src.length();
  UErrorCode err = U_ZERO_ERROR;
  BidiPtr para(ubidi_openSized(len, 0, &err));
  BidiPtr run(ubidi_openSized(len, 0, &err));
  if (U_FAILURE(err) || !para || !run) return std::string(line);
  ubidi_setPara(para.get(), src.getBuffer(), len, UBIDI_DEFAULT_LTR, nullptr, &err);
  if (U_FAILURE(err)) return std::string(line);

  icu::UnicodeString visual;
  const std::int32_t count = ubidi_countParagraphs(para.get());
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t start = 0, limit = 0;
    ubidi_getParagraphByIndex(para.get(), i, &start, &limit, nullptr, &err);
    if (U_FAILURE(err)) return std::string(line);
    // Each paragraph is reordered as one line of its own.
    ubidi_setLine(para.get(), start, limit, run.get(), &err);
    if (U_FAILURE(err)) return std::string(line);
    if (ubidi_getDirection(run.get()) == UBIDI_LTR) {
      visual.append(src, start, limit - start);
      continue;
    }
    const std::int32_t n = limit - start;
    // Taken before getBuffer, which sets the length to 0 while the buffer is
    // open: the paragraph goes after the ones already written.
    const std::int32_t before = visual.length();
    UChar* dest = visual.getBuffer(before + n);
    if (dest == nullptr) return std::string(line);
    // Options 0: no mirroring, controls kept, marks not moved behind their base.
    const std::int32_t written = ubidi_writeReordered(run.get(), dest + before, n, 0, &err);
    visual.releaseBuffer(U_SUCCESS(err) ? before + written : before);
    if (U_FAILURE(err)) return std::string(line);
  }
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
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > pos) append_reordered_line(out, text.substr(pos, end - pos));
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

std::string normalize_presentation_forms_for_output(std::string_view text) {
  if (!contains_arabic_presentation_forms(text) || !fits_icu(text)) return std::string(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
  if (U_FAILURE(err) || nfkc == nullptr) return std::string(text);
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

}  // namespace quarnel::bidi
