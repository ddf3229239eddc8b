// One document shared by eight threads that resolve objects and fetch pages at
// the same time. Every thread must see exactly what a single thread sees,
// whatever the interleaving of cache hits, misses and evictions. This is also
// the ThreadSanitizer workload of the document caches (object cache, page
// cache, object-stream cache and index, page index): run it in a
// -DQUARNEL_SANITIZE=thread build with tests/tsan.supp.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "doc_test_util.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_page.hpp"

namespace quarnel::testing {
namespace {

constexpr std::size_t kThreads = 8;
// More pages than the page cache holds, so threads evict each other's pages.
constexpr std::size_t kPages = PDFDocument::kPageCacheCapacity + 16;

// What one thread saw: each object's kind and each page's object number and
// content length.
struct Seen {
  std::vector<std::string> objects;
  std::vector<std::string> pages;
  bool operator==(const Seen&) const = default;
};

std::string describe(const Result<SharedObject>& o) {
  if (!o) return "error: " + o.error().message();
  const PDFObject& v = **o;
  if (const PDFDict* d = v.dict_ptr()) return "dict " + std::to_string(d->size());
  if (v.is_stream()) return "stream";
  if (v.is_array()) return "array";
  return "other";
}

// Objects and pages visited in an order that depends on `rotation`, so that
// the threads do not march in step through the caches.
Seen visit(const PDFDocument& doc, std::size_t rotation) {
  Seen seen;
  const std::vector<std::uint32_t> ids = doc.get_objids();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    seen.objects.push_back(describe(doc.getobj_shared(ids[(k + rotation) % ids.size()])));
  }
  const std::size_t n = doc.page_index().len();
  seen.pages.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (k * 7 + rotation) % n;
    auto page = doc.get_page_cached(i);
    if (!page) {
      seen.pages[i] = "error: " + page.error().message();
      continue;
    }
    auto contents = PDFPage::parse_contents((*page)->attrs, doc);
    seen.pages[i] = std::to_string((*page)->pageid) + ":" + (contents ? std::to_string(contents->size()) : "bad");
  }
  // Put the object list back in id order to compare threads.
  std::vector<std::string> ordered(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) ordered[(k + rotation) % ids.size()] = std::move(seen.objects[k]);
  seen.objects = std::move(ordered);
  return seen;
}

struct Layout {
  const char* name;
  BuildOptions options;
  bool break_xref;   // forces the recovery scan
  std::size_t cache; // a small object cache makes threads evict each other
};

BuildOptions packed() {
  BuildOptions o;
  o.xref = XRefStyle::Stream;
  o.object_streams = true;
  o.objects_per_stream = 10;
  return o;
}

TEST(ConcurrentAccess, EightThreadsSeeWhatOneThreadSees) {
  const Layout layouts[] = {
      {"classic table", BuildOptions{}, false, 1024},
      {"object streams, tiny cache", packed(), false, 4},
      {"broken xref, recovery scan", BuildOptions{}, true, 16},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    PdfBuilder b;
    b.add_text_pages(kPages, true);
    std::string pdf = b.build(layout.options);
    if (layout.break_xref) pdf = with_startxref(pdf, "999999999");

    // The reference comes from a separate document, so the shared one starts
    // with cold caches and an unbuilt page index.
    const auto reference_doc = must_open(pdf, true, layout.cache);
    ASSERT_TRUE(reference_doc);
    const Seen expected = visit(*reference_doc, 0);
    ASSERT_EQ(expected.pages.size(), kPages);

    const auto doc = must_open(pdf, true, layout.cache);
    ASSERT_TRUE(doc);
    std::vector<Seen> seen(kThreads);
    std::latch start(kThreads);
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          seen[t] = visit(*doc, t * 13);
        });
      }
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(seen[t], expected);
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
