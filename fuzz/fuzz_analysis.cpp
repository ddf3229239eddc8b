// Fuzz target for the layout analysis: the input bytes are decoded into
// layout parameters and a page of characters, rectangles, lines, curves and
// figures (coordinates as small numbers near a moving pen, or as raw
// doubles, NaN and infinities included), which is then analysed with and
// without boxes_flow. Checks that no character is lost or duplicated and
// that the page's item order holds.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/lt_curve.hpp"
#include "quarnel/layout/lt_line.hpp"
#include "quarnel/layout/lt_rect.hpp"

using namespace quarnel;

namespace {

class Reader : public fuzz::FuzzInput {
 public:
  using FuzzInput::FuzzInput;
  // Mostly small steps in quarter points; now and then any double.
  double coord(double base) noexcept {
    const std::uint8_t b = byte();
    if (b == 0xFF) return raw();
    if (b == 0xFE) {
      static constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(), 1.7976931348623157e308,
                                        -1.7976931348623157e308, 0.0, -0.0, 5e-324};
      return kOdd[byte() % 8];
    }
    return base + (static_cast<int>(b) - 64) * 0.25;
  }
  double param() noexcept {
    static constexpr double kValues[] = {0.5, 2.0, 0.1, 0.0, 1.0, -0.5, 0.3, 3.0};
    const std::uint8_t b = byte();
    if (b < 0xF0) return kValues[b % 8];
    if (b == 0xF0) return std::numeric_limits<double>::quiet_NaN();
    if (b == 0xF1) return std::numeric_limits<double>::infinity();
    return raw();
  }

};

constexpr std::size_t kMaxItems = 3000;

const char* const kTexts[] = {"a", "b", "W", " ", "\xC2\xA0", "\xE3\x80\x80", "\xE6\x97\xA5", "",
                              "\xC2", "\xA0", ".", "\xEF\xAC\x81", "\xD8\xB9", "\t", "ab", "\n"};

[[noreturn]] void fail() { __builtin_trap(); }

void check(const LTPage& page, std::size_t chars, std::size_t others, bool grouped) {
  std::size_t seen = 0, k = 0;
  const auto& items = page.items();
  const auto count = [&](const auto& line) {
    for (const auto& e : line.elements) if (std::holds_alternative<LTChar>(e)) ++seen;
  };
  std::int32_t index = 0;
  for (; k < items.size() && items[k].kind() == LTItemKind::kTextBox; ++k) {
    const auto& box = std::get<TextBoxType>(items[k].value);
    if (grouped && box.index() != index) fail();
    ++index;
    std::visit([&](const auto& b) { for (const auto& l : b.lines) count(l); }, box.value);
  }
  for (std::size_t o = 0; o < others; ++o, ++k) {
    if (k >= items.size() || items[k].kind() == LTItemKind::kChar || items[k].kind() == LTItemKind::kTextLine) fail();
  }
  for (; k < items.size(); ++k) {
    if (items[k].kind() != LTItemKind::kTextLine) fail();
    std::visit([&](const auto& l) { count(l); }, std::get<TextLineType>(items[k].value).value);
  }
  if (chars > 0 && seen != chars) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  LAParams params;
  params.line_overlap = in.param();
  params.char_margin = in.param();
  params.line_margin = in.param();
  params.word_margin = in.param();
  const std::uint8_t flags = in.byte();
  params.detect_vertical = (flags & 1) != 0;
  params.boxes_flow = (flags & 2) != 0 ? std::optional<double>(static_cast<double>(flags >> 2) / 32.0 - 1.0) : std::nullopt;

  LTPage page(1, {0, 0, 612, 792}, 0);
  std::size_t chars = 0, others = 0;
  double x = 100, y = 700;
  while (!in.done() && page.items().size() < kMaxItems) {
    const std::uint8_t tag = in.byte();
    if (tag < 0xC0) {
      // A glyph: advance the pen, sometimes jump to the next line.
      const double w = (tag & 7) + 1, h = ((tag >> 3) & 7) + 4;
      if ((tag & 0x80) != 0) {
        x = in.coord(100);
        y = in.coord(y - 12);
      }
      Rect b = {x, y, x + w, y + h};
      if ((tag & 0x40) != 0) b[in.byte() % 4] = in.coord(b[0]);
      x += w + ((tag & 0x20) != 0 ? 2 : 0);
      page.add(LTChar::builder({.bbox = b, .text = kTexts[in.byte() % 16], .fontname = "F", .size = h}).build());
      ++chars;
      continue;
    }
    const Rect r = {in.coord(x), in.coord(y), in.coord(x + 20), in.coord(y + 5)};
    switch (tag % 4) {
      case 0:
        page.add(LTRect(LTRectArgs{.bbox = r, .paint = {.linewidth = 1, .stroke = true}}));
        break;
      case 1:
        page.add(LTLine(LTLineArgs{.p0 = {r[0], r[1]}, .p1 = {r[2], r[3]}, .paint = {.linewidth = 1, .stroke = true}}));
        break;
      case 2:
        page.add(LTCurve(LTCurveArgs{.pts = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}}, .paint = {.linewidth = 1, .fill = true}}));
        break;
      default:
        page.add(LTFigure("Fm", r, kMatrixIdentity));
        break;
    }
    ++others;
  }

  const LTPage original = page;
  page.analyze(params);
  check(page, chars, others, params.boxes_flow.has_value() && chars > 0);
  // Analysing an analysed page changes nothing (compared by kind and text,
  // since NaN coordinates never compare equal).
  const auto fingerprint = [](const LTPage& pg) {
    std::string out;
    for (const LTItem& it : pg.items()) {
      out += static_cast<char>('0' + static_cast<int>(it.kind()));
      if (const auto* b = std::get_if<TextBoxType>(&it.value)) out += b->get_text();
      if (const auto* l = std::get_if<TextLineType>(&it.value)) out += l->get_text();
    }
    return out;
  };
  const std::string once = fingerprint(page);
  // Dropping the text groups (as plain-text extraction does) leaves the
  // same items and no groups.
  LTPage dropped = original;
  dropped.analyze(params, LTLayoutContainer::TextGroups::kDrop);
  if (fingerprint(dropped) != once || dropped.groups().has_value()) fail();
  page.analyze(params);
  if (fingerprint(page) != once) fail();
  // The other ordering path on the same page.
  LTPage other = original;
  LAParams flipped = params;
  flipped.boxes_flow = params.boxes_flow ? std::nullopt : std::optional<double>(0.5);
  other.analyze(flipped);
  check(other, chars, others, flipped.boxes_flow.has_value() && chars > 0);
  return 0;
}
