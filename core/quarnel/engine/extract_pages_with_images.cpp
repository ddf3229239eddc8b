#include "quarnel/engine/extract_pages_with_images.hpp"

#include <exception>
#include <new>
#include <utility>

#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/engine/page_processor.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/interp/resource_manager.hpp"

namespace quarnel::engine {

Result<std::vector<LTPage>> extract_pages_with_images_with_document(std::shared_ptr<const PDFDocument> doc,
                                                                    ExtractOptions options, std::string output_dir) {
  try {
    const LAParams laparams = options.effective_laparams();
    const std::int64_t rotation = options.rotation;
    const bool caching = options.caching;
    PageJob<LTPage> job = [&](const PDFPage& page, const PDFDocument& d, PageArena& arena,
                              std::size_t index) -> Result<LTPage> {
      auto writer = image::ImageWriter::for_page(output_dir, index);
      if (!writer) return fail(std::move(writer.error()));
      PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
      const auto pageid = index < 0x7fffffffU ? static_cast<std::int32_t>(index + 1) : 0x7fffffff;
      PDFPageAggregator device(laparams, pageid, std::make_shared<image::ImageWriter>(std::move(*writer)), arena);
      return process_page_aggregated(page, device, rsrcmgr, rotation, d);
    };
    return run_batch<LTPage>(*doc, options.page_numbers, options.maxpages, job);
  } catch (const std::bad_alloc&) {
    return fail(PdfError::decode("out of memory while extracting pages"));
  } catch (const std::exception& e) {
    return fail(PdfError::decode(e.what()));
  }
}

}  // namespace quarnel::engine
