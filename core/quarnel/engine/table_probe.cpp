/*
 * Splits the skip decision in two: one function runs the page through the interpreter into a probe
 * device, the other is a pure test of that answer against the settings.
 */
#include "quarnel/engine/table_probe.hpp"

#include "quarnel/device/edge_probe.hpp"
#include "quarnel/interp/interpreter.hpp"
#include "quarnel/interp/resource_manager.hpp"

namespace quarnel::engine {

Result<bool> page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching, bool xobj_trace) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFEdgeProbe probe;
  PDFDevice& device = probe;
  PDFPageInterpreter<PDFDevice> interp(rsrcmgr, device);
  interp.set_xobj_trace(xobj_trace);
  // A failed run returns before the probe is read, so a partly interpreted page is not taken for
  // one without edges.
  if (auto ran = interp.process_page(page, &doc); !ran) return fail(std::move(ran.error()));
  return probe.has_edges();
}

bool uses_text_strategy(const table::TableSettings& s) noexcept {
  return s.vertical_strategy == table::TableStrategy::kText || s.horizontal_strategy == table::TableStrategy::kText;
}

// Edges found settle it before the policy is looked at.
bool should_skip_tables(const table::TableSettings& s, bool has_edges) noexcept {
  if (has_edges) return false;
  switch (s.probe_policy) {
    case table::TableProbePolicy::kAuto:
      return !uses_text_strategy(s);
    case table::TableProbePolicy::kAlways:
      return true;
    case table::TableProbePolicy::kNever:
      return false;
  }
  // Reached only with a policy value that no case names; the search then runs.
  return false;
}

}  // namespace quarnel::engine
