/*
 * Builds the word stream and the table stream from one shared pattern. Each entry point resolves
 * the page plan, pairs it with the caller's geometries and wraps the per-page work in a job for
 * the stream. A job interprets its page into the arena it is given, looks up the geometry by page
 * index and hands the collected characters, with the edges for tables, to the table code. The
 * paired geometries are filled before the stream starts and only read afterwards, so jobs share
 * them without a lock.
 */
#include "quarnel/engine/extract_tables.hpp"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "quarnel/interp/layout_device_interpreters.hpp"
#include "quarnel/device/table_collector.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/table/collector.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "quarnel/engine/table_probe.hpp"

namespace quarnel::engine {

namespace {

// Resource manager, device and interpreter are made anew for each call, so pages worked on at once
// share no interpreter state. Both jobs use the returned page up within the same call, while the
// arena is still theirs.
Result<ArenaPage> collect_page(const PDFPage& page, const PDFDocument& doc, PageArena& arena, std::size_t index,
                               const LAParams& laparams, bool caching, bool xobj_trace) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFTableCollector device(laparams, page_id_for_index(index), arena);
  PDFPageInterpreter<PDFTableCollector> interp(rsrcmgr, device);
  interp.set_xobj_trace(xobj_trace);
  if (auto ran = interp.process_page(page, &doc); !ran) return fail(std::move(ran.error()));
  // An empty result becomes a decode error here, so the dereference below always has a page.
  std::optional<ArenaPage> result = device.take_result();
  if (!result) return fail(PdfError::decode("table collector produced no result"));
  return std::move(*result);
}

// The plan, each planned page's geometry by page index, shared by the
// stream's workers.
struct PlannedGeometry {
  ExecutionPlan plan;
  // Keyed by document page index, not by position in the plan, because a job is told only its
  // page's index.
  boost::unordered_flat_map<std::size_t, table::PageGeometry> by_index;

  // The pointer leads into the map, so it holds only while the map is alive and unchanged; null
  // means the page is not planned.
  const table::PageGeometry* find(std::size_t index) const {
    const auto it = by_index.find(index);
    return it == by_index.end() ? nullptr : &it->second;
  }
};

// The count must match the pages kept, not those requested: page numbers {4, 4, 99} on a 10-page
// document keep only page 4, so exactly one geometry is expected.
Result<std::shared_ptr<PlannedGeometry>> plan_with_geometries(const PDFDocument& doc, const ExtractOptions& options,
                                                              std::vector<table::PageGeometry> geoms) {
  auto p = std::make_shared<PlannedGeometry>();
  p->plan = ExecutionPlan::create(doc.page_index().len(), options.page_numbers, options.maxpages);
  if (p->plan.order.size() != geoms.size())
    return fail(PdfError::decode(
        fmt::format("geometry count mismatch: expected {}, got {}", p->plan.order.size(), geoms.size())));
  // Geometries follow the plan's ascending order: for page numbers {7, 2}, geoms[0] belongs to
  // page 2 and geoms[1] to page 7. The order has no duplicates, so emplace drops none.
  for (std::size_t i = 0; i < geoms.size(); ++i) p->by_index.emplace(p->plan.order[i], geoms[i]);
  return p;
}

// Turns exceptions from the setup, such as a failed allocation, into an error result. It covers
// only what runs before `f` returns, not jobs run later by the stream.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while starting the page stream"));
  }
}

}  // namespace

Result<Stream<PageWords>> extract_words_stream_from_doc_with_geometries(std::shared_ptr<const PDFDocument> doc,
                                                                        ExtractOptions options,
                                                                        table::TextSettings settings,
                                                                        std::vector<table::PageGeometry> geoms) {
  return guarded([&]() -> Result<Stream<PageWords>> {
    auto planned = plan_with_geometries(*doc, options, std::move(geoms));
    if (!planned) return fail(std::move(planned.error()));
    ExecutionPlan plan = (*planned)->plan;
    // The job holds the shared pointer, which keeps the geometries alive after this function has
    // returned.
    PageJob<PageWords> job = [planned = *planned, settings = std::move(settings),
                              laparams = options.effective_laparams(), caching = options.caching,
                              xobj_trace = options.xobj_trace](const PDFPage& page, const PDFDocument& d,
                                                               PageArena& arena,
                                                               std::size_t index) -> Result<PageWords> {
      auto collected = collect_page(page, d, arena, index, laparams, caching, xobj_trace);
      if (!collected) return fail(std::move(collected.error()));
      const table::PageGeometry* geom = planned->find(index);
      if (geom == nullptr) return fail(PdfError::decode("page not in plan"));
      const std::vector<table::CharObj> chars = table::collect_chars_from_arena(*collected, *geom);
      return table::extract_words_from_objects(chars, settings, arena);
    };
    return run_stream_plan<PageWords>(std::move(doc), std::move(plan), no_precheck<PageWords>(), std::move(job),
                                      std::move(options.interrupt));
  });
}

Result<Stream<PageTables>> extract_tables_stream_from_doc_with_geometries(std::shared_ptr<const PDFDocument> doc,
                                                                          ExtractOptions options,
                                                                          table::TableSettings settings,
                                                                          std::vector<table::PageGeometry> geoms) {
  return guarded([&]() -> Result<Stream<PageTables>> {
    auto planned = plan_with_geometries(*doc, options, std::move(geoms));
    if (!planned) return fail(std::move(planned.error()));
    ExecutionPlan plan = (*planned)->plan;
    const bool caching = options.caching;
    const bool xobj_trace = options.xobj_trace;
    // The settings are copied here because the job below moves them into itself.
    PageCheck<PageTables> precheck = [settings, caching, xobj_trace](
                                         std::size_t, const PDFPage& page,
                                         const PDFDocument& d) -> Result<std::optional<PageTables>> {
      auto has_edges = page_has_edges(page, d, caching, xobj_trace);
      if (!has_edges) return fail(std::move(has_edges.error()));
      // An engaged optional holding an empty list is the page's final answer, no tables; the
      // disengaged one below sends the page on to the job.
      if (should_skip_tables(settings, *has_edges)) return std::optional<PageTables>(PageTables{});
      return std::optional<PageTables>();
    };
    PageJob<PageTables> job = [planned = *planned, settings = std::move(settings),
                               laparams = options.effective_laparams(), caching, xobj_trace](
                                  const PDFPage& page, const PDFDocument& d, PageArena& arena,
                                  std::size_t index) -> Result<PageTables> {
      auto collected = collect_page(page, d, arena, index, laparams, caching, xobj_trace);
      if (!collected) return fail(std::move(collected.error()));
      const table::PageGeometry* geom = planned->find(index);
      if (geom == nullptr) return fail(PdfError::decode("page not in plan"));
      auto objects = table::collect_table_objects_from_arena(*collected, *geom);
      return table::extract_tables_from_objects(std::move(objects.chars), std::move(objects.edges), *geom, settings,
                                                arena);
    };
    return run_stream_plan<PageTables>(std::move(doc), std::move(plan), std::move(precheck), std::move(job),
                                       std::move(options.interrupt));
  });
}

}  // namespace quarnel::engine
