// Shared pieces of the layout-device tests: a font whose every answer the
// test chooses, an analyzer on a fresh arena, and readers of recorded items.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/device/text_render.hpp"
#include "quarnel/font/pdf_font.hpp"

namespace quarnel::testing {

// A font for driving the glyph walk directly. One byte per CID unless
// two_byte; text is the CID's character for 32..126 unless listed in
// `unicode` (an empty optional there means "no Unicode").
struct FakeFont {
  bool two_byte = false;
  bool vertical = false;
  double default_width = 0.5;
  std::map<std::uint32_t, double> widths;
  std::map<std::uint32_t, std::optional<std::string>> unicode;
  std::optional<std::string> name = std::string("FakeFont");
  double descent = -0.2;
  std::map<std::uint32_t, VerticalDisp> disps;
  VerticalDisp default_disp{std::nullopt, 880.0};

  void decode_into(ByteView bytes, std::vector<std::uint32_t>& out) const {
    if (!two_byte) {
      for (std::uint8_t b : bytes) out.push_back(b);
      return;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      out.push_back(static_cast<std::uint32_t>(bytes[i]) << 8 | bytes[i + 1]);
    }
  }
  std::optional<std::string> to_unichr(std::uint32_t cid) const {
    if (auto it = unicode.find(cid); it != unicode.end()) return it->second;
    if (cid >= 32 && cid <= 126) return std::string(1, static_cast<char>(cid));
    return std::nullopt;
  }
  double char_width(std::uint32_t cid) const {
    auto it = widths.find(cid);
    return it == widths.end() ? default_width : it->second;
  }
  CharDisp char_disp(std::uint32_t cid) const {
    if (!vertical) return HorizontalDisp{char_width(cid)};
    auto it = disps.find(cid);
    return it == disps.end() ? default_disp : it->second;
  }
  double get_descent() const { return descent; }
  std::optional<std::string_view> fontname() const {
    return name ? std::optional<std::string_view>(*name) : std::nullopt;
  }
  bool is_vertical() const { return vertical; }
};

inline ByteView bytes_of(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// An analyzer with an open page (0, 0, 612, 792) on its own arena.
struct AnalyzerRig {
  std::unique_ptr<PageArena> arena = std::make_unique<PageArena>();
  PDFLayoutAnalyzer analyzer;

  explicit AnalyzerRig(bool open_page = true, std::optional<LAParams> laparams = std::nullopt,
                       std::int32_t pageno = 1, std::shared_ptr<ImageExportSink> writer = nullptr)
      : analyzer(std::move(laparams), pageno, std::move(writer), arena->context()) {
    if (open_page) analyzer.begin_page(Rect{0, 0, 612, 792}, kMatrixIdentity);
  }

  ArenaPage finish() {
    auto page = analyzer.end_page_arena();
    EXPECT_TRUE(page.has_value());
    EXPECT_TRUE(page && page->has_value());
    if (!page || !*page) return ArenaPage{};
    return std::move(**page);
  }
  std::string_view text(StringKey k) const { return arena->resolve(k); }
  std::optional<std::string_view> text(OptStringKey k) const {
    if (!k) return std::nullopt;
    return arena->resolve(*k);
  }
};

// The items of one kind, in order.
template <class T>
std::vector<const T*> items_of(const ArenaItemList& items) {
  std::vector<const T*> out;
  for (const ArenaItem& it : items) {
    if (const T* v = std::get_if<T>(&it.value)) out.push_back(v);
  }
  return out;
}

inline PDFTextSeqItem str_item(std::string_view s) { return PDFTextSeqItem::str(bytes_of(s)); }

}  // namespace quarnel::testing
