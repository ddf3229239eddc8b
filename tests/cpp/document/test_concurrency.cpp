// One document shared by eight threads that resolve objects, build pages,
// decode contents and read labels at the same time. Run under
// ThreadSanitizer (QUARNEL_SANITIZE=thread) to check the locking; in a plain
// build it checks that every thread sees the same results as a single one.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <thread>

#include "doc_test_util.hpp"
#include "quarnel/document/page_labels.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

struct Shared {
  std::shared_ptr<PDFDocument> doc;
  std::vector<std::uint32_t> objids;
  std::uint32_t unlisted = 0;  // only reachable through the object-stream index
};

Shared make_document(std::size_t cache_capacity) {
  PdfBuilder b;
  b.add_text_pages(150, true);
  b.set_page_labels("0 << /S /r >> 10 << /S /D /P (p-) >>");
  // An object stream whose member no cross-reference section lists.
  b.add_stream("/Type /ObjStm /N 1 /First 6", "901 0 (hidden)", true);
  std::string pdf = b.build(BuildOptions::stream(true, 40));
  Shared s;
  s.doc = must_open(pdf, true, cache_capacity);
  if (s.doc) s.objids = s.doc->get_objids();
  s.unlisted = 901;
  return s;
}

void hammer(const Shared& s, unsigned seed, std::barrier<>& start, std::atomic<int>& failures) {
  std::mt19937 rng(seed);
  start.arrive_and_wait();
  const PDFDocument& doc = *s.doc;
  const std::size_t pages = doc.page_index().len();
  for (int round = 0; round < 300; ++round) {
    switch (rng() % 6) {
      case 0: {
        std::uint32_t id = s.objids[rng() % s.objids.size()];
        if (!doc.getobj_shared(id)) failures++;
        break;
      }
      case 1: {
        std::size_t i = rng() % pages;
        auto page = doc.get_page_cached(i);
        if (!page || (*page)->pageid != doc.page_index().get(i)->objid) {
          failures++;
          break;
        }
        auto contents = PDFPage::parse_contents((*page)->attrs, doc);
        std::string want = "(Page " + std::to_string(i + 1) + ")";
        if (!contents || bytes_str(contents->at(0)).find(want) == std::string::npos) failures++;
        break;
      }
      case 2: {
        auto r = doc.getobj(s.unlisted);
        if (!r || *r != PDFObject::string("hidden")) failures++;
        break;
      }
      case 3: {
        auto boxes = doc.page_mediaboxes();
        if (!boxes || boxes->size() != pages) failures++;
        break;
      }
      case 4: {
        auto labels = doc.collect_page_labels();
        if (!labels || labels->size() != pages || (*labels)[12] != "p-3") failures++;
        break;
      }
      case 5: {
        auto catalog = doc.resolve(PDFObject(PDFObjRef{*doc.xrefs()[0].trailer.get("Root")->as_ref()}));
        if (!catalog || !catalog->is_dict()) failures++;
        break;
      }
    }
  }
}

TEST(Concurrency, EightThreadsShareOneDocument) {
  for (std::size_t cache : {std::size_t{0}, std::size_t{16}, std::size_t{1024}}) {
    SCOPED_TRACE(cache);
    Shared s = make_document(cache);
    ASSERT_TRUE(s.doc);
    std::atomic<int> failures{0};
    std::barrier start(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] { hammer(s, t * 7919u + 1, start, failures); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(s.doc->page_index().len(), 150u);
  }
}

TEST(Concurrency, DocumentOutlivesItsOpenerThroughSharedPages) {
  std::shared_ptr<const PDFPage> page;
  {
    Shared s = make_document(16);
    ASSERT_TRUE(s.doc);
    page = *s.doc->get_page_cached(3);
  }
  // The page holds copies of its attributes; nothing dangles.
  EXPECT_EQ(page->mediabox, (PageBox{0, 0, 612, 792}));
}

}  // namespace
