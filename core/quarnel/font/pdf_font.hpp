// Fonts: what text extraction asks of a glyph. Every font resource becomes
// one PDFCIDFont, whatever its kind (simple Type 1, TrueType and Type 3
// fonts as well as composite Type0 fonts); what differs between kinds is
// decided once, in the constructor, from the font dictionary:
//   - decode(bytes): the CIDs of a shown string (one byte per CID for simple
//     fonts; the font's CMap for Type0 fonts);
//   - to_unichr(cid): the text of a CID (ToUnicode, identity, the embedded
//     TrueType cmap or the built-in JIS table; else the simple-font code
//     table);
//   - char_width / char_disp / get_descent / fontname / is_vertical.
// PDFFont is the interface the layout device uses; PDFCIDFont is final, so
// calls through it are direct.
//
// Construction never fails and reports nothing: every malformed, missing or
// wrongly typed entry falls back to a default. The constructor reads only
// the dictionary and the bytes it is given; references inside `spec` count
// as absent (font_loader.hpp resolves the entries that matter first), apart
// from the deferred program table described at the constructor. A built
// font is immutable, shared by reference counting, and may be queried from
// any number of threads at once. Per-glyph queries are one lookup each and
// allocate nothing beyond the returned text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/font/cmap.hpp"
#include "quarnel/font/encoding.hpp"
#include "quarnel/font/metrics.hpp"
#include "quarnel/font/unicode_map.hpp"
#include "quarnel/font/widths.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

// Displacement of one glyph. Horizontal: the width as char_width gives it
// (text space per unit of font size). Vertical: vx (absent: half the font
// size) and vy, in thousandths of text space as written in the font.
struct HorizontalDisp {
  double width;
  friend bool operator==(const HorizontalDisp&, const HorizontalDisp&) = default;
};
struct VerticalDisp {
  std::optional<double> vx;
  double vy;
  friend bool operator==(const VerticalDisp&, const VerticalDisp&) = default;
};
using CharDisp = std::variant<HorizontalDisp, VerticalDisp>;

class PDFFont {
 public:
  virtual ~PDFFont() = default;

  // Text of a CID, or nothing when the font has no mapping for it.
  virtual std::optional<std::string> to_unichr(std::uint32_t cid) const = 0;
  // Width in text space per unit of font size (a table width of 500 gives 0.5).
  virtual double char_width(std::uint32_t cid) const = 0;
  // Default width in thousandths, unscaled.
  virtual double default_width() const = 0;
  virtual const WidthMap& widths() const = 0;
  virtual std::optional<std::string_view> fontname() const = 0;
  virtual double hscale() const { return 0.001; }
  virtual bool is_vertical() const = 0;
  virtual CharDisp char_disp(std::uint32_t cid) const = 0;
  // Descent as a fraction of the font size (not positive for real fonts).
  virtual double get_descent() const = 0;

 protected:
  PDFFont() = default;
  PDFFont(const PDFFont&) = default;
  PDFFont(PDFFont&&) = default;
  PDFFont& operator=(const PDFFont&) = default;
  PDFFont& operator=(PDFFont&&) = default;
};

class PDFCIDFont final : public PDFFont {
 public:
  // The full constructor.
  //   spec               the font dictionary; for a Type0 font its first
  //                      descendant with the Type0 font's Encoding and
  //                      ToUnicode entries copied in;
  //   tounicode_data     the decoded ToUnicode stream;
  //   ttf_data           the decoded embedded TrueType program (FontFile2);
  //   is_type0           the font is composite: no simple-font code table;
  //   fallback_fontname  the name when neither FontName nor BaseFont gives one;
  //   cid2unicode_override  a shared simple-font code table to use instead of
  //                      building one from Encoding (the document's cache).
  static PDFCIDFont new_with_ttf_and_cid2unicode(const PDFDict& spec, std::optional<ByteView> tounicode_data,
                                                 std::optional<ByteView> ttf_data, bool is_type0,
                                                 std::optional<std::string> fallback_fontname,
                                                 SharedCodeTable cid2unicode_override);
  // The same font, with the TrueType program fetched through `ttf_source`
  // only if the Unicode map needs it (no usable ToUnicode, and an Identity
  // or UCS character collection). Decoding an embedded font program costs
  // more than all the rest of loading a font, and most fonts never need it.
  //
  // A simple font may also be given `program_table`: the code table that
  // takes precedence over `cid2unicode_override` (or Encoding) when it gives
  // one, namely the built-in encoding of the font's embedded program. Reading
  // a program is slow, and its table matters only for codes the ToUnicode map
  // does not cover, so with a usable ToUnicode map it is called on the first
  // such code (once, whichever thread asks first) and otherwise right away.
  // Whatever it refers to must outlive the font.
  using TtfSource = std::function<std::optional<Bytes>()>;
  using CodeTableSource = std::function<SharedCodeTable()>;
  static PDFCIDFont new_with_ttf_source_and_cid2unicode(const PDFDict& spec, std::optional<ByteView> tounicode_data,
                                                        const TtfSource& ttf_source, bool is_type0,
                                                        std::optional<std::string> fallback_fontname,
                                                        SharedCodeTable cid2unicode_override,
                                                        CodeTableSource program_table = {});
  // The short constructor: no TrueType data, not Type0, no fallback name, no
  // shared code table (so the font always gets a code table).
  static PDFCIDFont create(const PDFDict& spec, std::optional<ByteView> tounicode_data = std::nullopt) {
    return new_with_ttf_and_cid2unicode(spec, tounicode_data, std::nullopt, false, std::nullopt, nullptr);
  }

  // The CIDs of a shown string, appended to `out`.
  void decode_into(ByteView bytes, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(ByteView bytes) const {
    std::vector<std::uint32_t> out;
    decode_into(bytes, out);
    return out;
  }

  std::optional<std::string> to_unichr(std::uint32_t cid) const override;
  double char_width(std::uint32_t cid) const override;
  double default_width() const override { return default_width_; }
  const WidthMap& widths() const override { return widths_; }
  std::optional<std::string_view> fontname() const override;
  bool is_vertical() const override { return vertical_; }
  CharDisp char_disp(std::uint32_t cid) const override;
  double get_descent() const override { return descent_; }

  const DynCMap& cmap() const noexcept { return cmap_; }
  const std::optional<DynUnicodeMap>& unicode_map() const noexcept { return unicode_map_; }
  // The simple-font code table (null for Type0 fonts); reads a deferred
  // program table first.
  SharedCodeTable cid2unicode() const;
  const std::optional<std::string>& basefont() const noexcept { return basefont_; }
  const VerticalDisp& default_disp() const noexcept { return default_disp_; }

 private:
  PDFCIDFont() = default;

  DynCMap cmap_;
  std::optional<DynUnicodeMap> unicode_map_;
  SharedCodeTable cid2unicode_;
  // A program table not read yet; shared by the copies of this font.
  struct DeferredTable {
    std::once_flag once;
    CodeTableSource source;
    SharedCodeTable table;
  };
  std::shared_ptr<DeferredTable> deferred_;
  const CodeTable* code_table() const;
  bool vertical_ = false;
  double default_width_ = 1000.0;
  WidthMap widths_;
  // Per-CID vertical displacements; no W2 array is read, so it stays empty
  // and every CID of a vertical font takes default_disp_.
  boost::unordered_flat_map<std::uint32_t, VerticalDisp> disps_;
  VerticalDisp default_disp_{std::nullopt, 0.0};
  double descent_ = -0.25;
  std::optional<std::string> basefont_;
  std::optional<std::string> fontname_;
  // The standard-font metrics of basefont_, looked up once.
  const FontMetrics* std_metrics_ = nullptr;
};

// The minimal font behind a host-language font class: a widths table (a CID
// may be listed without a width) and a default width; its text of a CID is
// the CID in decimal.
class MockPdfFont final : public PDFFont {
 public:
  using Widths = boost::unordered_flat_map<std::uint32_t, std::optional<double>>;

  MockPdfFont(PDFDict descriptor, Widths widths, double default_width);

  std::optional<std::string> to_unichr(std::uint32_t cid) const override;
  double char_width(std::uint32_t cid) const override;
  double default_width() const override { return default_width_; }
  // The CIDs that have a width.
  const WidthMap& widths() const override { return present_widths_; }
  std::optional<std::string_view> fontname() const override { return std::nullopt; }
  bool is_vertical() const override { return false; }
  CharDisp char_disp(std::uint32_t cid) const override { return HorizontalDisp{char_width(cid)}; }
  double get_descent() const override { return 0.0; }

  const PDFDict& descriptor() const noexcept { return descriptor_; }
  const Widths& width_entries() const noexcept { return widths_; }

 private:
  PDFDict descriptor_;
  Widths widths_;
  double default_width_;
  WidthMap present_widths_;
};

}  // namespace quarnel
