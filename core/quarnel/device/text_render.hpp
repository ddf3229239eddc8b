// Show-text rendering: one show-text operator (Tj, TJ, ' or ") walks its
// operand sequence, advances the text position and places one glyph per
// character code through the layout device, with the text state's font or,
// without one, a fixed-pitch fallback. The advanced text position is written
// back into the text state, where the interpreter picks it up for the next
// operator.
//
// Rendering modes 3 and 7 (invisible text, clipping only) record nothing,
// but the text position still advances exactly as for visible text, so
// visible text that follows invisible text lands where ISO 32000 puts it.
//
// The walk is a template over the font type so that tests can drive it with
// a font of their own; the devices use PDFCIDFont, whose calls are direct.
// A call allocates nothing per glyph in the common case: the CIDs go into a
// scratch list of the device and the strings and colours the glyphs share
// are interned once per call.
#pragma once

#include <cstdint>
#include <span>

#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/device/types.hpp"
#include "quarnel/model/state.hpp"

namespace quarnel::device::detail {

// The glyph matrix: `m` with its origin moved to the text position (x, y).
inline Matrix glyph_matrix(const Matrix& m, double x, double y) noexcept {
  const auto [a, b, c, d, e, f] = m;
  return {a, b, c, d, std::fma(a, x, c * y) + e, std::fma(b, x, d * y) + f};
}

template <class Font>
void render_text_sequence_with(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate, const Font* font,
                               std::span<const PDFTextSeqItem> seq, const PDFGraphicState& graphicstate,
                               GlyphMemo* memo = nullptr) {
  // Modes 3 and 7 differ from 0 to 2 and 4 to 6 only in painting nothing.
  const bool visible = (textstate.render & ~std::int32_t{4}) != 3;
  const Matrix matrix = mult_matrix(textstate.matrix, analyzer.ctm());
  const double fontsize = textstate.fontsize;
  const double scaling = textstate.scaling * 0.01;
  const double charspace = textstate.charspace * scaling;
  const double wordspace = textstate.wordspace * scaling;
  const double rise = textstate.rise;
  const double dxscale = 0.001 * fontsize * scaling;
  double x = textstate.linematrix[0];
  double y = textstate.linematrix[1];
  bool needcharspace = false;
  const bool vertical = font != nullptr && font->is_vertical();
  std::vector<std::uint32_t>& cids = analyzer.cid_scratch();
  GlyphStyle style;

  for (const PDFTextSeqItem& item : seq) {
    if (item.is_number()) {
      if (vertical) {
        y -= item.number * dxscale;
      } else {
        x -= item.number * dxscale;
      }
      needcharspace = true;
      continue;
    }
    cids.clear();
    if (font != nullptr) {
      font->decode_into(item.bytes, cids);
    } else {
      cids.assign(item.bytes.begin(), item.bytes.end());
    }
    for (const std::uint32_t cid : cids) {
      if (needcharspace) {
        if (vertical) {
          y += charspace;
        } else {
          x += charspace;
        }
      }
      double adv;
      if (!visible) {
        // The advance a visible glyph would have, without recording one.
        adv = font != nullptr ? font->char_width(cid) * fontsize * scaling : fontsize * scaling * 0.6;
      } else if (font != nullptr) {
        adv = analyzer.render_char(glyph_matrix(matrix, x, y), *font, fontsize, scaling, rise, cid, graphicstate,
                                   &style, memo);
      } else {
        const FallbackCharRender params{.char_matrix = glyph_matrix(matrix, x, y),
                                        .fallback_fontname = textstate.fontname
                                                                 ? std::optional<std::string_view>(*textstate.fontname)
                                                                 : std::nullopt,
                                        .fontsize = fontsize,
                                        .scaling = scaling,
                                        .rise = rise,
                                        .cid = cid};
        adv = analyzer.render_char_without_font(graphicstate, params, &style);
      }
      if (vertical) {
        y += adv;
      } else {
        x += adv;
      }
      // A NaN word spacing counts as set, as any value that is not 0.
      if (!(wordspace == 0.0) && cid == 32) {
        if (vertical) {
          y += wordspace;
        } else {
          x += wordspace;
        }
      }
      needcharspace = true;
    }
  }
  textstate.linematrix = {x, y};
}

// The show-text operation of both layout devices.
inline void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate,
                                 std::span<const PDFTextSeqItem> seq, const PDFGraphicState& graphicstate) {
  render_text_sequence_with(analyzer, textstate, textstate.font.get(), seq, graphicstate,
                            analyzer.glyph_memo(textstate.font));
}

}  // namespace quarnel::device::detail
