#include "quarnel/engine/extract_text.hpp"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/device/text_converter.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/engine/page_processor.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include <fmt/format.h>

namespace quarnel::engine {

namespace {

// The text grows in one string, handed out without a copy at the end.
class StringSink final : public ByteSink {
 public:
  Result<void> write_all(ByteView bytes) override {
    text_.append(as_chars(bytes));
    return {};
  }
  Result<void> flush() override { return {}; }
  std::string take() noexcept { return std::move(text_); }
  void reserve(std::size_t n) { text_.reserve(n); }

 private:
  std::string text_;
};

// Where the first invalid UTF-8 sequence starts, or npos.
std::size_t first_invalid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07u;
    } else {
      return i;
    }
    if (n - i < len) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::string_view::npos;
}

Result<std::string> extract(const PDFDocument& doc, ExtractOptions options) {
  const LAParams laparams = options.effective_laparams();
  const bool caching = options.caching;
  const std::int64_t rotation = options.rotation;
  const bool xobj_trace = options.xobj_trace;
  // Each page is written through the converter on its worker as soon as it
  // is laid out, and only its text is kept: the converter keeps no state
  // between pages, so the joined texts equal the pages written one by one,
  // while memory holds strings instead of every page's layout objects.
  const PageJob<std::string> job = [&](const PDFPage& page, const PDFDocument& d, PageArena& arena,
                                       std::size_t index) -> Result<std::string> {
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
    // Page ids are 1-based document positions; the plan guarantees the index
    // is below the page count, which fits the id's range on every real file.
    const auto pageid = index < 0x7fffffffU ? static_cast<std::int32_t>(index + 1) : 0x7fffffff;
    PDFPageAggregator device(laparams, pageid, arena);
    // The converter writes the items in order and never reads the groups,
    // and painted shapes have no text.
    device.analyzer().set_text_groups(LTLayoutContainer::TextGroups::kDrop);
    device.analyzer().set_keep_paths(false);
    auto laid_out = process_page_aggregated(page, device, rsrcmgr, rotation, d, xobj_trace);
    if (!laid_out) return fail(std::move(laid_out.error()));
    StringSink page_sink;
    TextConverter converter(page_sink, "utf-8", 1, laparams, false);
    converter.receive_layout(*laid_out);
    return page_sink.take();
  };
  auto pages = run_batch<std::string>(doc, options.page_numbers, options.maxpages, job, AfterFailure::kProcessAll,
                                      std::move(options.interrupt));
  if (!pages) return fail(std::move(pages.error()));

  std::size_t total = 0;
  for (const std::string& p : *pages) total += p.size();
  StringSink sink;
  sink.reserve(total);
  for (std::string& p : *pages) {
    (void)sink.write_all(as_bytes(p));
    std::string().swap(p);
  }
  std::string text = sink.take();
  if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    return fail(PdfError::decode(fmt::format("invalid utf-8 sequence of 1 bytes from index {}", bad)));
  }
  return text;
}

}  // namespace

Result<std::string> extract_text_with_document(const PDFDocument& doc, ExtractOptions options) {
  try {
    return extract(doc, std::move(options));
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while extracting text"));
  }
}

}  // namespace quarnel::engine
