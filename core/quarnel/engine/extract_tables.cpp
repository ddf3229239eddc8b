#include "quarnel/engine/extract_tables.hpp"

#include <exception>
#include <new>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "quarnel/device/layout_device_interpreters.hpp"
#include "quarnel/device/table_collector.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/table/collector.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "quarnel/layout/table/probe.hpp"

namespace quarnel::engine {

namespace {

Result<ArenaPage> collect_page(const PDFPage& page, const PDFDocument& doc, PageArena& arena, std::size_t index,
                               const LAParams& laparams, bool caching) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  const auto pageid = index < 0x7fffffffU ? static_cast<std::int32_t>(index + 1) : 0x7fffffff;
  PDFTableCollector device(laparams, pageid, arena);
  PDFPageInterpreter<PDFTableCollector> interp(rsrcmgr, device);
  if (auto ran = interp.process_page(page, &doc); !ran) return fail(std::move(ran.error()));
  std::optional<ArenaPage> result = device.take_result();
  if (!result) return fail(PdfError::decode("table collector produced no result"));
  return std::move(*result);
}

struct Plan {
  ExecutionPlan plan;
  boost::unordered_flat_map<std::size_t, std::size_t> order_index;
};

Result<Plan> plan_with_geometries(const PDFDocument& doc, const ExtractOptions& options, std::size_t geoms) {
  Plan p{ExecutionPlan::create(doc.page_index().len(), options.page_numbers, options.maxpages), {}};
  if (p.plan.order.size() != geoms)
    return fail(PdfError::decode(fmt::format("geometry count mismatch: expected {}, got {}", p.plan.order.size(), geoms)));
  for (std::size_t i = 0; i < p.plan.order.size(); ++i) p.order_index.emplace(p.plan.order[i], i);
  return p;
}

template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail(PdfError::decode("out of memory while extracting tables"));
  } catch (const std::exception& e) {
    return fail(PdfError::decode(e.what()));
  }
}

}  // namespace

Result<std::vector<PageWords>> extract_words_with_geometries(const PDFDocument& doc, ExtractOptions options,
                                                             const table::TextSettings& settings,
                                                             const std::vector<table::PageGeometry>& geoms) {
  return guarded([&]() -> Result<std::vector<PageWords>> {
    auto planned = plan_with_geometries(doc, options, geoms.size());
    if (!planned) return fail(std::move(planned.error()));
    const LAParams laparams = options.effective_laparams();
    const bool caching = options.caching;
    const PageJob<PageWords> job = [&](const PDFPage& page, const PDFDocument& d, PageArena& arena,
                                       std::size_t index) -> Result<PageWords> {
      auto collected = collect_page(page, d, arena, index, laparams, caching);
      if (!collected) return fail(std::move(collected.error()));
      const auto pos = planned->order_index.find(index);
      if (pos == planned->order_index.end()) return fail(PdfError::decode("page not in plan"));
      const std::vector<table::CharObj> chars = table::collect_chars_from_arena(*collected, geoms[pos->second]);
      return PageWords{index, table::extract_words_from_objects(chars, settings, arena)};
    };
    return run_batch_plan(doc, planned->plan, job);
  });
}

Result<std::vector<PageTables>> extract_tables_with_geometries(const PDFDocument& doc, ExtractOptions options,
                                                               const table::TableSettings& settings,
                                                               const std::vector<table::PageGeometry>& geoms) {
  return guarded([&]() -> Result<std::vector<PageTables>> {
    auto planned = plan_with_geometries(doc, options, geoms.size());
    if (!planned) return fail(std::move(planned.error()));
    const LAParams laparams = options.effective_laparams();
    const bool caching = options.caching;
    const PageJob<PageTables> job = [&](const PDFPage& page, const PDFDocument& d, PageArena& arena,
                                        std::size_t index) -> Result<PageTables> {
      auto has_edges = table::page_has_edges(page, d, caching);
      if (!has_edges) return fail(std::move(has_edges.error()));
      if (table::should_skip_tables(settings, *has_edges)) return PageTables{index, {}};
      auto collected = collect_page(page, d, arena, index, laparams, caching);
      if (!collected) return fail(std::move(collected.error()));
      const auto pos = planned->order_index.find(index);
      if (pos == planned->order_index.end()) return fail(PdfError::decode("page not in plan"));
      const table::PageGeometry& geom = geoms[pos->second];
      auto objects = table::collect_table_objects_from_arena(*collected, geom);
      auto tables = table::extract_tables_from_objects(std::move(objects.chars), std::move(objects.edges), geom,
                                                       settings, arena);
      if (!tables) return fail(std::move(tables.error()));
      return PageTables{index, std::move(*tables)};
    };
    return run_batch_plan(doc, planned->plan, job);
  });
}

}  // namespace quarnel::engine
