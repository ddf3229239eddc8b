// Running out of memory is an error of the page, never the end of the
// process: what page work and the engine's entry points hand out when no
// allocation succeeds, their handlers' own included.
//
// This program replaces the global operator new: when a row arms it, every
// allocation made inside the work of a page (between the page hooks of
// page_work.hpp, which this file defines), or every allocation at all,
// fails with std::bad_alloc. A handler that allocates then throws out of a
// noexcept function and ends the program in std::terminate, or lets the
// exception out of an entry point that promises an error instead.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/extract_pages_with_images.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "quarnel/engine/page_work.hpp"
#include "image/image_test_util.hpp"
#include "support/pdf_builder.hpp"

namespace {

enum class Refuse { kNothing, kInPages, kEverything };
std::atomic<Refuse> refuse{Refuse::kNothing};
// Pages the calling thread is working on (the page hooks).
thread_local int pages_inside = 0;

bool refused() noexcept {
  switch (refuse.load(std::memory_order_relaxed)) {
    case Refuse::kNothing: return false;
    case Refuse::kInPages: return pages_inside > 0;
    case Refuse::kEverything: return true;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (refused()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (refused()) throw std::bad_alloc();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

// Arms the refusal for its scope.
class Refusing {
 public:
  explicit Refusing(Refuse what) noexcept { refuse.store(what); }
  ~Refusing() { refuse.store(Refuse::kNothing); }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
};

}  // namespace

extern "C" void quarnel_test_page_begins() noexcept { ++pages_inside; }
extern "C" void quarnel_test_page_ends() noexcept { --pages_inside; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace quarnel::engine {
namespace {

using detail::PageCompute;
using detail::PageWork;

// A text too long to be kept inside a std::string without the heap.
const std::runtime_error kLongFailure("a failure whose text needs the heap to be copied into an error");

// Page jobs that fail while no allocation inside a page succeeds, and the
// error each page must end with.
struct ThrowingJob {
  const char* name;
  std::function<void()> fail;
  PdfError error;
};

const ThrowingJob kThrowingJobs[] = {
    {"std::bad_alloc thrown", [] { throw std::bad_alloc(); }, PdfError::out_of_memory()},
    {"an allocation that fails", [] { static_cast<void>(std::make_unique<char[]>(64)); }, PdfError::out_of_memory()},
    // The exception was made before the page (a copy shares its text); the
    // handler cannot copy the text into the page's error.
    {"an exception whose text cannot be copied", [] { throw kLongFailure; }, PdfError::out_of_memory()},
    {"something that is not an exception", [] { throw 7; },
     PdfError::decode("unknown failure while processing the page")},
};

TEST(OutOfMemory, EveryPageOfTheWorkFailsWithItsErrorWhateverThreadComputesIt) {
  constexpr std::size_t kPages = 8;
  for (const ThrowingJob& c : kThrowingJobs) {
    SCOPED_TRACE(c.name);
    const PageCompute<int> compute = [&](std::size_t, PageArena&) -> Result<int> {
      c.fail();
      return 0;
    };
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < kPages; ++i) order.push_back(i);
    // Pool tasks and the consumer alike compute pages.
    const auto work = std::make_shared<PageWork<int>>(order, kPages, 3, &compute);
    std::vector<std::optional<Result<int>>> taken;
    taken.reserve(kPages);
    {
      const Refusing refusing(Refuse::kInPages);
      work->start();
      for (std::size_t k = 0; k < kPages; ++k) taken.push_back(work->take(k));
    }
    work->cancel_and_wait();
    for (std::size_t k = 0; k < kPages; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(taken[k].has_value());
      ASSERT_FALSE(taken[k]->has_value());
      EXPECT_EQ(taken[k]->error(), c.error) << taken[k]->error().message();
    }
  }
}

// The errors handed out where nothing may allocate, made while nothing can.
TEST(OutOfMemory, ErrorsMadeWhereNothingMayAllocateNeedNoMemory) {
  struct Case {
    const char* name;
    PdfError (*make)();
    const char* message;
  };
  const Case cases[] = {
      {"out of memory", [] { return PdfError::out_of_memory(); },
       "decode error: out of memory while processing the page"},
      {"interrupted", [] { return interrupted_error(); }, "decode error: extraction interrupted"},
      {"forked during the call", [] { return forked_during_call_error(); },
       "forked child: the process forked during the call: its pages were being made by threads of the parent "
       "process, which this process does not have"},
      {"a copy of a static text", [] {
         const PdfError e = PdfError::decode_static("a text that lives for the whole process");
         PdfError copy = e;
         return copy;
       },
       "decode error: a text that lives for the whole process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PdfError> made;
    {
      const Refusing refusing(Refuse::kEverything);
      made.emplace(c.make());
    }
    EXPECT_EQ(made->message(), c.message);
  }
}

std::shared_ptr<PDFDocument> text_document(std::size_t pages) {
  testing::PdfBuilder b;
  const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages; ++i) {
    const auto c = b.add_stream("", "BT /F1 12 Tf 72 700 Td (page " + std::to_string(i) + ") Tj ET", true);
    b.add_page("[0 0 612 792]", c, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  }
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

// Each entry point, with no allocation succeeding from its first one on:
// the error it hands out (the text each one always gave), not an exception.
TEST(OutOfMemory, EntryPointsHandOutTheirErrorWhenNothingCanBeAllocated) {
  const std::shared_ptr<PDFDocument> doc = text_document(4);
  ASSERT_NE(doc, nullptr);
  const test::ScratchDir images;
  // Each call's arguments are made first; `what` is refused from the call
  // on.
  using Call = std::function<std::optional<PdfError>(Refuse what)>;
  const auto error_of = [](const auto& r) -> std::optional<PdfError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* name;
    Call run;
    const char* text;
  };
  const Case cases[] = {
      {"extract_text_with_document",
       [&](Refuse what) {
         ExtractOptions options;
         const Refusing refusing(what);
         return error_of(extract_text_with_document(*doc, std::move(options)));
       },
       "out of memory while extracting text"},
      {"extract_pages_from_doc",
       [&](Refuse what) {
         ExtractOptions options;
         const Refusing refusing(what);
         return error_of(extract_pages_from_doc(*doc, std::move(options)));
       },
       "out of memory while collecting pages"},
      {"extract_pages_stream_from_doc",
       [&](Refuse what) {
         ExtractOptions options;
         std::shared_ptr<const PDFDocument> d = doc;
         const Refusing refusing(what);
         return error_of(extract_pages_stream_from_doc(std::move(d), std::move(options)));
       },
       "out of memory while starting the page stream"},
      {"extract_pages_with_images_with_document",
       [&](Refuse what) {
         ExtractOptions options;
         std::string dir = images.path().string();
         std::shared_ptr<const PDFDocument> d = doc;
         const Refusing refusing(what);
         return error_of(extract_pages_with_images_with_document(std::move(d), std::move(options), std::move(dir)));
       },
       "out of memory while extracting pages"},
      {"process_single_page",
       [&](Refuse what) {
         std::shared_ptr<const PDFDocument> d = doc;
         const Refusing refusing(what);
         return error_of(process_single_page(std::move(d), 0, std::nullopt, 0));
       },
       "out of memory while processing the page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PdfError> error;
    bool threw = false;
    try {
      error = c.run(Refuse::kEverything);
    } catch (...) {
      threw = true;
    }
    ASSERT_FALSE(threw);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, PdfError::decode(c.text)) << error->message();
    // Memory is back: the same call works.
    EXPECT_EQ(c.run(Refuse::kNothing), std::nullopt);
  }
}

}  // namespace
}  // namespace quarnel::engine
