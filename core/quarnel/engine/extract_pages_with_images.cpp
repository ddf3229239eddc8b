#include "quarnel/engine/extract_pages_with_images.hpp"

#include <exception>
#include <new>
#include <utility>

#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/page_processor.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/page_memory.hpp"

namespace quarnel::engine {

Result<std::vector<LTPage>> extract_pages_with_images_with_document(std::shared_ptr<const PDFDocument> doc,
                                                                    ExtractOptions options, std::string output_dir) {
  try {
    // The keeper, as for the pages without images (extract_pages.cpp).
    PageJob<LTPage> job = [laparams = options.effective_laparams(), rotation = options.rotation,
                           caching = options.caching, xobj_trace = options.xobj_trace, dir = std::move(output_dir),
                           keeper = PageMemoryKeeper()](const PDFPage& page, const PDFDocument& d, PageArena& arena,
                                                        std::size_t index) -> Result<LTPage> {
      // Made for every page: the first one creates the directory, the
      // others find it in place.
      auto writer = image::ImageWriter::for_page(dir, index);
      if (!writer) return fail(std::move(writer.error()));
      PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
      PDFPageAggregator device(laparams, page_id_for_index(index),
                               std::make_shared<image::ImageWriter>(std::move(*writer)), arena);
      return own_memory(process_page_aggregated(page, device, rsrcmgr, rotation, d, xobj_trace));
    };
    // A batch, as for the pages without images (extract_pages.hpp); pages
    // after a failed one are skipped, so they write no images either.
    return run_batch<LTPage>(*doc, options.page_numbers, options.maxpages, job, AfterFailure::kSkipLaterPages,
                             std::move(options.interrupt));
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while extracting pages"));
  }
}

}  // namespace quarnel::engine
