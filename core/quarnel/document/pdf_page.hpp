// One page, ready for the content-stream interpreter: its attribute
// dictionary with the inherited Resources, MediaBox, CropBox and Rotate
// merged in, its label, its boxes, rotation (0..359), annotations (as
// stored), resolved resource dictionary and user unit. Content streams are
// not decoded when a page is built: the interpreter fetches them with
// parse_contents when it runs the page. A page is immutable once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarnel/document/page_box.hpp"
#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

class PDFDocument;
class PageIterator;

class PDFPage {
 public:
  std::uint32_t pageid = 0;
  PDFDict attrs;
  std::optional<std::string> label;
  std::optional<PageBox> mediabox;  // always set in a page built by from_attrs
  std::optional<PageBox> cropbox;   // CropBox when it parses, else the media box
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  std::optional<PDFObject> annots;
  PDFDict resources;
  std::vector<Bytes> contents;  // empty in pages built here; see parse_contents
  double user_unit = 1.0;

  // Builds a page from its attributes (inherited values already applied).
  // Fails with SyntaxError "MediaBox missing" when there is no usable box.
  static Result<PDFPage> from_attrs(std::uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                    const PDFDocument& doc);
  // Four numbers (integers or reals, not references) of a box array, the
  // array itself possibly given by reference; none otherwise.
  static std::optional<PageBox> parse_box_obj(const PDFObject& value, const PDFDocument& doc);
  // parse_box_obj of the value under `key`, none when absent.
  static std::optional<PageBox> parse_box(const PDFDict& attrs, std::string_view key, const PDFDocument& doc);
  // The decoded content streams named by attrs' Contents, in order.
  static Result<std::vector<Bytes>> parse_contents(const PDFDict& attrs, const PDFDocument& doc);
  // The page at a 0-based index through the page index (uncached; the
  // document's get_page_cached is the cached way).
  static Result<PDFPage> get_page_by_index(const PDFDocument& doc, std::size_t index);
  // A lazy walk over all pages, in the page index's order.
  static PageIterator create_pages(std::shared_ptr<const PDFDocument> doc);
  // A copy rotated by `extra` more degrees.
  static PDFPage with_extra_rotation(const PDFPage& page, std::int64_t extra);
};

// Rotation degrees reduced to 0..359.
std::int64_t normalize_rotation(std::int64_t degrees) noexcept;

}  // namespace quarnel
