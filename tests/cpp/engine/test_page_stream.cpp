// The ordered parallel page stream with injected page jobs (slow pages,
// failing pages, a consumer that drops or stops reading), and the pages
// entry points built on it.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "quarnel/engine/page_pool.hpp"
#include "quarnel/engine/page_stream.hpp"
#include "quarnel/layout/page_memory.hpp"
#include "quarnel/limits.hpp"
#include "support/pdf_builder.hpp"
#include "support/no_idle_reserve.hpp"
#include "support/threads.hpp"

namespace quarnel::engine {
namespace {

using testing::PdfBuilder;
using namespace std::chrono_literals;

constexpr std::size_t kWindow = limits::kPageStreamChannelCapacity;

std::shared_ptr<const PDFDocument> pages_document(std::size_t n, const std::string& extra_first = "") {
  PdfBuilder b;
  const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    std::string content = "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET";
    if (i == 0) content += extra_first;
    const auto c = b.add_stream("", content, true);
    b.add_page("[0 0 612 792]", c, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  }
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  EXPECT_TRUE(doc.has_value());
  return doc ? std::shared_ptr<const PDFDocument>(*doc) : nullptr;
}

ExecutionPlan plan_of(std::vector<std::size_t> order, std::size_t workers) {
  return ExecutionPlan{std::move(order), workers};
}

std::vector<std::size_t> iota(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Everything the stream hands out: page indices, or the error text that
// ended it.
struct Drained {
  std::vector<std::size_t> indices;
  std::vector<std::size_t> values;
  std::string error;
};

Drained drain(Stream<std::size_t>& s) {
  Drained d;
  while (auto item = s.next()) {
    if (!*item) {
      d.error = item->error().message();
      break;
    }
    d.indices.push_back((*item)->first);
    d.values.push_back((*item)->second);
  }
  return d;
}

using testing::Gate;

// Waits until `count` stops changing for a while; returns its value.
std::size_t settled(const std::atomic<std::size_t>& count) {
  std::size_t last = count.load();
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = count.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

using testing::thread_count;

// The ids of the process's threads now.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    }
    closedir(d);
  }
  return ids;
}

PageJob<std::size_t> index_job(std::atomic<std::size_t>* started = nullptr) {
  return [started](const PDFPage&, const PDFDocument&, PageArena&, std::size_t index) -> Result<std::size_t> {
    if (started != nullptr) ++*started;
    return index;
  };
}

// Calls that have the pool make its threads: pages that keep every worker
// busy for a while, until each of the pool's threads has taken one. The pool
// may make its threads only as work asks for them, so on a loaded machine one call
// may end before all are made; the rounds go on until they are, and the
// tests after the warm-up see every thread the pool will ever have.
void warm_up_pool(const std::shared_ptr<const PDFDocument>& doc) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::thread::id> pool_threads;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    std::this_thread::sleep_for(2ms);  // room for the other threads to take pages
    if (std::this_thread::get_id() != caller) {
      const std::lock_guard lock(mutex);
      pool_threads.insert(std::this_thread::get_id());
    }
    return index;
  };
  const std::size_t pages = std::min<std::size_t>(64, doc->page_index().len());
  for (int round = 0; round < 1000; ++round) {
    auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(pages), default_worker_count()),
                                          no_precheck<std::size_t>(), job);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(drain(*s).indices, iota(pages));
    const std::lock_guard lock(mutex);
    if (pool_threads.size() >= pool_thread_count()) return;
  }
  FAIL() << "only " << pool_threads.size() << " of the pool's " << pool_thread_count() << " threads took a page";
}

TEST(PageStream, EmptyPlanEndsAtOnce) {
  const auto doc = pages_document(3);
  for (const auto& numbers : {std::vector<std::size_t>{}, std::vector<std::size_t>{9}}) {
    auto s = run_stream<std::size_t>(doc, numbers, 0, no_precheck<std::size_t>(), index_job());
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->next().has_value());
    EXPECT_FALSE(s->next().has_value());
  }
}

// Early pages take longest, so results arrive in reverse; they are still
// handed out in plan order, each with its page index.
TEST(PageStream, ResultsComeInPlanOrderWhateverOrderTheyFinish) {
  const auto doc = pages_document(10);
  const PageJob<std::size_t> job = [](const PDFPage&, const PDFDocument&, PageArena&,
                                      std::size_t index) -> Result<std::size_t> {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (10 - index)));
    return index * 10;
  };
  struct Case {
    std::optional<std::vector<std::size_t>> numbers;
    std::vector<std::size_t> expected;
  };
  for (const Case& c : {Case{std::nullopt, iota(10)}, Case{std::vector<std::size_t>{7, 3}, {3, 7}}}) {
    auto s = run_stream_plan<std::size_t>(doc, plan_of(select_pages(10, c.numbers, 0), 4), no_precheck<std::size_t>(),
                                          job);
    ASSERT_TRUE(s.has_value());
    const Drained d = drain(*s);
    EXPECT_EQ(d.indices, c.expected);
    for (std::size_t k = 0; k < d.indices.size(); ++k) EXPECT_EQ(d.values[k], d.indices[k] * 10);
    EXPECT_EQ(d.error, "");
    EXPECT_FALSE(s->next().has_value());
  }
}

// Page 1 fails while page 2 finishes first: page 0, then the error, then
// nothing; page 2 is never handed out.
TEST(PageStream, AnErrorIsHandedOutInItsTurnAndEndsTheStream) {
  const auto doc = pages_document(3);
  Gate page2_done;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    if (index == 2) {
      page2_done.open();
      return index;
    }
    page2_done.wait();
    if (index == 1) return fail(PdfError::decode("page one is broken"));
    return index;
  };
  auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(3), 3), no_precheck<std::size_t>(), job);
  ASSERT_TRUE(s.has_value());
  const Drained d = drain(*s);
  EXPECT_EQ(d.indices, (std::vector<std::size_t>{0}));
  EXPECT_EQ(d.error, "decode error: page one is broken");
  EXPECT_FALSE(s->next().has_value());
}

// Failures other than the job's own: the page cannot be fetched, the job
// throws, the precheck refuses or skips the page.
TEST(PageStream, EveryKindOfPageFailureIsAnItem) {
  const auto doc = pages_document(4);
  struct Case {
    const char* name;
    PageCheck<std::size_t> precheck;
    PageJob<std::size_t> job;
    std::vector<std::size_t> plan;
    std::vector<std::size_t> indices;
    std::vector<std::size_t> values;
    std::string error;
  };
  const PageJob<std::size_t> throwing = [](const PDFPage&, const PDFDocument&, PageArena&,
                                           std::size_t index) -> Result<std::size_t> {
    if (index == 2) throw std::runtime_error("boom");
    return index;
  };
  const PageCheck<std::size_t> refuse = [](std::size_t index, const PDFPage&,
                                           const PDFDocument&) -> Result<std::optional<std::size_t>> {
    if (index == 1) return fail(PdfError::decode("probe failed"));
    return std::nullopt;
  };
  const PageCheck<std::size_t> skip_odd = [](std::size_t index, const PDFPage&,
                                             const PDFDocument&) -> Result<std::optional<std::size_t>> {
    if (index % 2 == 1) return std::optional<std::size_t>(100);
    return std::nullopt;
  };
  const Case cases[] = {
      {"throwing job", no_precheck<std::size_t>(), throwing, iota(4), {0, 1}, {0, 1}, "decode error: boom"},
      {"refusing precheck", refuse, index_job(), iota(4), {0}, {0}, "decode error: probe failed"},
      {"skipping precheck", skip_odd, index_job(), iota(4), {0, 1, 2, 3}, {0, 100, 2, 100}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = run_stream_plan<std::size_t>(doc, plan_of(c.plan, 2), c.precheck, c.job);
    ASSERT_TRUE(s.has_value());
    const Drained d = drain(*s);
    EXPECT_EQ(d.indices, c.indices);
    EXPECT_EQ(d.values, c.values);
    EXPECT_EQ(d.error, c.error);
  }
}

TEST(PageStream, APageThatCannotBeFetchedFailsInItsTurn) {
  const auto doc = pages_document(1);
  // A hand-made plan naming a page the document does not have.
  auto s = run_stream_plan<std::size_t>(doc, plan_of({0, 5}, 2), no_precheck<std::size_t>(), index_job());
  ASSERT_TRUE(s.has_value());
  const Drained d = drain(*s);
  EXPECT_EQ(d.indices, (std::vector<std::size_t>{0}));
  EXPECT_NE(d.error, "");
}

// A slow first page holds back everything after it: the workers run at most
// a window's length ahead, so the pages waiting in memory stay bounded, and
// nothing is lost once the first page is done. The window is the channel's
// capacity plus one position per worker, counted from the page the consumer
// waits for: every page after it up to the window's end is worked on, and
// none beyond (the others need a second processor for the pool).
TEST(PageStream, ASlowFirstPageBoundsThePagesWorkedAhead) {
  constexpr std::size_t kPages = 200;
  constexpr std::size_t kWorkers = 4;
  const auto doc = pages_document(kPages);
  Gate first;
  std::atomic<std::size_t> finished{0};
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    if (index == 0) first.wait();
    ++finished;
    return index;
  };
  auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(kPages), kWorkers), no_precheck<std::size_t>(), job);
  ASSERT_TRUE(s.has_value());
  std::thread consumer_side([&] {
    const std::size_t ahead = settled(finished);
    EXPECT_EQ(ahead, kWindow + kWorkers - 1);  // page 0 is the window's first
    first.open();
  });
  const Drained d = drain(*s);  // blocks on page 0 until the gate opens
  consumer_side.join();
  EXPECT_EQ(d.indices, iota(kPages));
  EXPECT_EQ(d.error, "");
}

// A consumer that stops reading without dropping: the workers stop once the
// channel and window are full, and every page arrives when reading resumes.
TEST(PageStream, AConsumerThatPausesLosesNothing) {
  constexpr std::size_t kPages = 150;
  constexpr std::size_t kWorkers = 3;
  const auto doc = pages_document(kPages);
  std::atomic<std::size_t> started{0};
  auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(kPages), kWorkers), no_precheck<std::size_t>(),
                                        index_job(&started));
  ASSERT_TRUE(s.has_value());
  auto first = s->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->first, 0u);
  // Page 0 taken, the window reaches from page 1 to page kWindow + kWorkers.
  EXPECT_EQ(settled(started), 1 + kWindow + kWorkers);
  const Drained rest = drain(*s);
  std::vector<std::size_t> expected = iota(kPages);
  expected.erase(expected.begin());
  EXPECT_EQ(rest.indices, expected);
  EXPECT_EQ(started.load(), kPages);
}

// Dropping after the first page: the drop waits only for the pages in
// flight, no page is processed after it returns, few are processed in all,
// and the stream leaves no thread behind (the pool's threads, made by an
// earlier call, are all there is).
TEST(PageStream, DroppingCancelsAndLeavesNoThreadBehind) {
  constexpr std::size_t kPages = 300;
  constexpr std::size_t kWorkers = 4;
  const auto doc = pages_document(kPages);
  warm_up_pool(doc);
  const std::size_t threads_before = thread_count();
  std::atomic<std::size_t> started{0};
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    ++started;
    std::this_thread::sleep_for(1ms);
    return index;
  };
  std::size_t at_drop = 0;
  {
    auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(kPages), kWorkers), no_precheck<std::size_t>(), job);
    ASSERT_TRUE(s.has_value());
    auto first = s->next();
    ASSERT_TRUE(first && *first);
  }
  at_drop = started.load();
  EXPECT_LE(at_drop, 1 + kWindow + 2 * kWorkers);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(started.load(), at_drop);
  EXPECT_EQ(thread_count(), threads_before);
}

// Dropping while a worker is blocked in a full channel, and dropping a
// stream nobody read, both return.
TEST(PageStream, DroppingUnblocksWorkersWaitingToSend) {
  const auto doc = pages_document(120);
  for (const std::size_t reads : {0u, 3u}) {
    SCOPED_TRACE(reads);
    std::atomic<std::size_t> started{0};
    auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(120), 2), no_precheck<std::size_t>(),
                                          index_job(&started));
    ASSERT_TRUE(s.has_value());
    for (std::size_t k = 0; k < reads; ++k) ASSERT_TRUE(s->next().has_value());
    settled(started);
    s = fail(PdfError::decode("dropped"));  // destroys the stream
    EXPECT_LE(started.load(), reads + kWindow + 2 + 2);
  }
}

// The pool's threads outlive the calls: once a call has had the pool make
// them, streams of every size (read to the end, or dropped early) and
// batches run their pages only on threads that were there before the call,
// and leave the process with as many as before.
TEST(PageStream, CallsAfterTheFirstStartNoThread) {
  const auto doc = pages_document(120);
  warm_up_pool(doc);
  const std::size_t threads = thread_count();
  std::mutex mutex;
  std::set<std::string> ran_on;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    const std::lock_guard lock(mutex);
    ran_on.insert(std::to_string(::gettid()));
    return index;
  };
  for (const std::size_t pages : {1u, 3u, 8u, 120u}) {
    SCOPED_TRACE(pages);
    for (int round = 0; round < 3; ++round) {
      const std::set<std::string> present = thread_ids();
      auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(pages), default_worker_count()),
                                            no_precheck<std::size_t>(), job);
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(drain(*s).indices, iota(pages));
      auto dropped = run_stream_plan<std::size_t>(doc, plan_of(iota(pages), default_worker_count()),
                                                  no_precheck<std::size_t>(), job);
      ASSERT_TRUE(dropped.has_value());
      ASSERT_TRUE(dropped->next().has_value());
      dropped = fail(PdfError::decode("dropped"));
      const ExecutionPlan plan{iota(pages), default_worker_count()};
      auto batch = run_batch_plan<std::size_t>(*doc, plan, job);
      ASSERT_TRUE(batch.has_value());
      EXPECT_EQ(*batch, iota(pages));
      EXPECT_EQ(thread_count(), threads);
      const std::lock_guard lock(mutex);
      for (const std::string& tid : ran_on) EXPECT_TRUE(present.contains(tid)) << "a page ran on new thread " << tid;
      ran_on.clear();
    }
  }
}

// A stream whose consumer is told to stop hands out the pages before the
// answer in order, then interrupted_error(), then nothing. The consumer
// computes the pages alone (one worker), 20 ms each, so it is first asked
// between two of them, after 100 ms.
TEST(PageStream, AnInterruptedStreamHandsOutTheErrorAndEnds) {
  constexpr std::size_t kPages = 30;
  const auto doc = pages_document(kPages);
  const PageJob<std::size_t> job = [](const PDFPage&, const PDFDocument&, PageArena&,
                                      std::size_t index) -> Result<std::size_t> {
    std::this_thread::sleep_for(20ms);
    return index;
  };
  auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(kPages), 1), no_precheck<std::size_t>(), job,
                                        [] { return true; });
  ASSERT_TRUE(s.has_value());
  const Drained d = drain(*s);
  EXPECT_EQ(d.error, interrupted_error().message());
  EXPECT_LT(d.indices.size(), kPages);
  EXPECT_EQ(d.indices, iota(d.indices.size()));
  EXPECT_FALSE(s->next().has_value());
}

// A child process forked after the pool was made has none of its threads:
// streams and batches there do every page on the calling thread, and end.
TEST(PageStream, AForkedChildDoesThePagesItself) {
  const auto doc = pages_document(40);
  warm_up_pool(doc);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that waited for the parent's threads would hang: the alarm
    // ends it instead.
    ::alarm(120);
    bool ok = pool_thread_count() == 0;
    for (const std::size_t pages : {1u, 40u}) {
      auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(pages), 4), no_precheck<std::size_t>(), index_job());
      ok = ok && s.has_value() && drain(*s).indices == iota(pages);
      auto batch = run_batch_plan<std::size_t>(*doc, ExecutionPlan{iota(pages), 4}, index_job());
      ok = ok && batch.has_value() && *batch == iota(pages);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each worker keeps one arena and resets it before every page; no arena is
// used by two running pages.
TEST(PageStream, ArenasAreResetBeforeEachPageAndNeverShared) {
  const auto doc = pages_document(64);
  std::mutex m;
  std::vector<const PageArena*> busy;
  std::atomic<bool> shared{false};
  std::atomic<bool> dirty{false};
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena& arena,
                                       std::size_t index) -> Result<std::size_t> {
    {
      const std::lock_guard lock(m);
      if (std::find(busy.begin(), busy.end(), &arena) != busy.end()) shared = true;
      busy.push_back(&arena);
    }
    if (arena.string_count() != 0) dirty = true;
    arena.intern("x");
    std::this_thread::yield();
    {
      const std::lock_guard lock(m);
      busy.erase(std::find(busy.begin(), busy.end(), &arena));
    }
    return index;
  };
  auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(64), 8), no_precheck<std::size_t>(), job);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(drain(*s).indices, iota(64));
  EXPECT_FALSE(shared.load());
  EXPECT_FALSE(dirty.load());
}

// A pool thread keeps its arena between calls, but nothing its last page
// put there: a page that filled it with far more than an arena keeps across
// a reset leaves it empty and within that bound when the call returns.
TEST(PageStream, PoolThreadsKeepNothingOfTheirLastPage) {
  const auto doc = pages_document(32);
  const std::thread::id caller = std::this_thread::get_id();
  const std::string big(limits::kArenaRetainedBumpBytes * 2, 'x');
  std::mutex m;
  std::set<const PageArena*> pool_arenas;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena& arena,
                                       std::size_t index) -> Result<std::size_t> {
    arena.intern(big + std::to_string(index));
    if (std::this_thread::get_id() != caller) {
      const std::lock_guard lock(m);
      pool_arenas.insert(&arena);
    }
    return index;
  };
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "stream");
    pool_arenas.clear();
    if (batch) {
      ASSERT_TRUE(run_batch_plan<std::size_t>(*doc, plan_of(iota(32), 4), job).has_value());
    } else {
      auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(32), 4), no_precheck<std::size_t>(), job);
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(drain(*s).indices, iota(32));
    }
    if (pool_arenas.empty()) GTEST_SKIP() << "no pool thread took a page (one processor)";
    for (const PageArena* arena : pool_arenas) {
      EXPECT_EQ(arena->string_count(), 0u);
      EXPECT_LE(arena->footprint_bytes(), limits::kArenaRetainedBumpBytes + (std::size_t{1} << 20));
    }
  }
}

// A caller that works on pages while it waits keeps its thread's arena from
// one page to the next and from one call to the next: the pages after the
// first of a call find the buffer the first one grew (a long document laid
// out on the calling thread alone maps its memory once, not per page). When
// the call is over, only a small part of the buffer stays resident: a host
// may have many threads, idle for long, and each holding what its largest
// page needed raised the host's peak and idle memory by its number of
// threads times that. Each page starts on an empty arena and leaves it empty.
TEST(PageStream, CallersKeepTheirArenaAcrossPagesAndGiveItBackWhenTheCallEnds) {
  const auto doc = pages_document(3);
  const std::thread::id caller = std::this_thread::get_id();
  const std::string big(std::size_t{2} << 20, 'x');
  std::mutex m;
  std::vector<std::size_t> caller_resident_at_start;
  std::set<const PageArena*> caller_arenas;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena& arena,
                                       std::size_t index) -> Result<std::size_t> {
    if (std::this_thread::get_id() == caller) {
      const std::lock_guard lock(m);
      EXPECT_EQ(arena.string_count(), 0u);
      caller_resident_at_start.push_back(arena.resident_bump_bytes());
      caller_arenas.insert(&arena);
    }
    arena.intern(big + std::to_string(index));
    return index;
  };
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "stream");
    caller_resident_at_start.clear();
    caller_arenas.clear();
    // One worker: the caller computes every page itself.
    for (int call = 0; call < 2; ++call) {
      if (batch) {
        ASSERT_TRUE(run_batch_plan<std::size_t>(*doc, plan_of(iota(3), 1), job).has_value());
      } else {
        auto s = run_stream_plan<std::size_t>(doc, plan_of(iota(3), 1), no_precheck<std::size_t>(), job);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(drain(*s).indices, iota(3));
      }
      // The call's pages grew the buffer far past what stays: exactly that
      // first part of it is left resident.
      EXPECT_EQ(thread_page_arena().resident_bump_bytes(), limits::kCallerArenaResidentBytes) << "call " << call;
    }
    ASSERT_EQ(caller_resident_at_start.size(), 6u);
    EXPECT_EQ(caller_arenas.size(), 1u);
    EXPECT_EQ(*caller_arenas.begin(), &thread_page_arena());
    // Each call's first page starts on the small resident part. The first
    // call's first page grows the buffer (a new mapping, which its second
    // page touches); from then on, pages of the same call find it resident.
    EXPECT_LE(caller_resident_at_start[0], limits::kCallerArenaResidentBytes);
    EXPECT_EQ(caller_resident_at_start[3], limits::kCallerArenaResidentBytes);
    for (const std::size_t i : {std::size_t{2}, std::size_t{4}, std::size_t{5}}) EXPECT_GE(caller_resident_at_start[i], big.size()) << "page " << i;
    EXPECT_EQ(thread_page_arena().string_count(), 0u);
  }
}

// A stream read on, or dropped unread, in a child forked while a pool
// thread computes one of its pages (a host that forks between two items):
// in the child the next item is forked_during_call_error() at once, and
// dropping the stream there waits for nothing and destroys neither its page
// job nor its document, which the parent's threads may have been using at
// the fork: both are left to the child's end. The stream holds the only
// references to them. The parent reads every page, and dropping the stream
// there destroys both. The pool's page ends only once the fork is done.
// The child's alarm turns a wait into a failure.
TEST(PageStream, AChildForkedWhileItIsUnderWayEndsItAtOnce) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: no page is left to another thread";
  const struct {
    const char* what;
    bool read_in_child;
  } cases[] = {
      {"the child reads on, then drops the stream", true},
      {"the child drops the stream unread", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = pages_document(3);
    ASSERT_TRUE(doc);
    const std::weak_ptr<const PDFDocument> document = doc;
    // Lives as long as the job.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> job_alive = token;
    std::mutex m;
    std::condition_variable cv;
    bool pool_page_started = false;
    bool forked = false;
    const std::thread::id reader = std::this_thread::get_id();
    PageJob<std::size_t> job = [&, token = std::move(token)](const PDFPage&, const PDFDocument&, PageArena&,
                                                              std::size_t index) -> Result<std::size_t> {
      if (std::this_thread::get_id() == reader) return index;
      std::unique_lock lock(m);
      pool_page_started = true;
      cv.notify_all();
      cv.wait_for(lock, 60s, [&] { return forked; });
      return index;
    };
    auto stream =
        run_stream_plan<std::size_t>(std::move(doc), plan_of(iota(3), 2), no_precheck<std::size_t>(), std::move(job));
    ASSERT_TRUE(stream.has_value());
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return pool_page_started; }));
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGALRM, SIG_DFL);
      ::alarm(60);
      int code = 0;
      if (c.read_in_child) {
        const auto item = stream->next();
        if (!item || *item || item->error() != forked_during_call_error() || stream->next()) code |= 1;
      }
      {
        const Stream<std::size_t> dropped = std::move(*stream);
      }
      if (job_alive.expired()) code |= 2;
      if (document.expired()) code |= 4;
      std::_Exit(code);
    }
    ASSERT_GT(child, 0);
    {
      const std::lock_guard lock(m);
      forked = true;
    }
    cv.notify_all();
    const Drained d = drain(*stream);
    EXPECT_EQ(d.indices, iota(3));
    EXPECT_EQ(d.error, "");
    stream = fail(PdfError::decode("dropped"));
    EXPECT_TRUE(job_alive.expired());
    EXPECT_TRUE(document.expired());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                   << " (SIGALRM: it waited for a page made in its parent)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a wrong item; 2: the job destroyed; 4: the document destroyed";
  }
}

std::string page_text(const LTPage& page) {
  std::string out;
  for (const LTItem& item : page.items()) {
    if (const auto* box = std::get_if<TextBoxType>(&item.value)) out += box->get_text();
  }
  return out;
}

// Pages handed out live in memory of their own, which they give back when
// they are dropped, whichever thread drops them; the text path keeps none.
TEST(ExtractPages, PagesHandedOutLiveInMemoryOfTheirOwn) {
  const auto doc = pages_document(6);
  const std::size_t before = page_memory_used_bytes();
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "stream");
    std::vector<LTPage> pages;
    if (batch) {
      auto r = extract_pages_from_doc(*doc, ExtractOptions{});
      ASSERT_TRUE(r.has_value());
      pages = std::move(*r);
    } else {
      auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{});
      ASSERT_TRUE(stream.has_value());
      auto r = drain_pages(std::move(*stream));
      ASSERT_TRUE(r.has_value());
      pages = std::move(*r);
    }
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_FALSE(page_text(pages[2]).empty());
    EXPECT_GT(page_memory_used_bytes(), before);
    std::thread([taken = std::move(pages)]() mutable { taken.clear(); }).join();
    EXPECT_EQ(page_memory_used_bytes(), before);
  }
  ASSERT_TRUE(extract_text_with_document(*doc, ExtractOptions{}).has_value());
  EXPECT_EQ(page_memory_used_bytes(), before);
}

// With no pool thread (a process that may use one processor), the memory of
// pages dropped while a call that hands out pages lasts is kept for its next
// pages and goes back when the call ends; pages dropped after their call
// give theirs back at once. Rows: a stream whose first page is dropped while
// it lives, then the stream dropped; a batch whose pages are dropped after
// it returned.
TEST(ExtractPages, WithoutAPoolTheMemoryOfDroppedPagesIsKeptOnlyWhileTheirCallLasts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!testing::pin_to_one() || pool_thread_count() != 0) std::_Exit(64);
        const testing::NoIdleReserve no_reserve;
        const auto doc = pages_document(6);
        const std::size_t before = page_memory_mapped_bytes();
        int code = 0;
        {
          auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{});
          if (!stream) std::_Exit(65);
          std::optional<StreamItem<LTPage>> first = stream->next();
          if (!first || !*first) std::_Exit(66);
          first.reset();
          if (page_memory_mapped_bytes() == before) code |= 1;
        }
        if (page_memory_mapped_bytes() != before) code |= 2;
        auto pages = extract_pages_from_doc(*doc, ExtractOptions{});
        if (!pages || pages->size() != 6) std::_Exit(67);
        if (page_memory_mapped_bytes() == before) std::_Exit(68);
        pages->clear();
        if (page_memory_mapped_bytes() != before) code |= 4;
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExtractPages, PagesInPlanOrderWithDocumentPageIds) {
  const auto doc = pages_document(6);
  ExtractOptions o;
  o.page_numbers = std::vector<std::size_t>{4, 1};
  auto stream = extract_pages_stream_from_doc(doc, o);
  ASSERT_TRUE(stream.has_value());
  auto pages = drain_pages(std::move(*stream));
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].pageid, 2);
  EXPECT_EQ((*pages)[1].pageid, 5);
  EXPECT_EQ(page_text((*pages)[1]), "Page 4\n");
}

TEST(ExtractPages, EqualRotationsGiveEqualPages) {
  const auto doc = pages_document(2);
  auto run = [&](std::int64_t rotation) {
    ExtractOptions o;
    o.rotation = rotation;
    auto stream = extract_pages_stream_from_doc(doc, o);
    EXPECT_TRUE(stream.has_value());
    auto pages = drain_pages(std::move(*stream));
    EXPECT_TRUE(pages.has_value());
    return std::move(*pages);
  };
  const auto base = run(0);
  const auto quarter = run(270);
  EXPECT_EQ(run(-90), quarter);
  EXPECT_EQ(run(360), base);
  EXPECT_NE(quarter[0].bbox(), base[0].bbox());
}

TEST(ExtractPages, ADamagedPageFailsTheDrain) {
  // Page 1's content stream names a filter nobody can decode.
  PdfBuilder b;
  const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string res = "/Resources << /Font << /F1 " + b.ref(font) + " >> >>";
  b.add_page("[0 0 612 792]", b.add_stream("", "BT /F1 12 Tf (a) Tj ET", true), res);
  b.add_page("[0 0 612 792]", b.add_stream("/Filter /NoSuchDecode", "BT ET", true), res);
  b.add_page("[0 0 612 792]", b.add_stream("", "BT /F1 12 Tf (c) Tj ET", true), res);
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  ASSERT_TRUE(doc.has_value());
  auto stream = extract_pages_stream_from_doc(*doc, ExtractOptions{});
  ASSERT_TRUE(stream.has_value());
  auto pages = drain_pages(std::move(*stream));
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error().kind(), PdfErrorKind::NotImplemented);
}

TEST(ProcessSinglePage, LayoutOnlyWithParametersAndRangeChecked) {
  const auto doc = pages_document(3);
  auto raw = process_single_page(doc, 2, std::nullopt, 0);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->pageid, 3);
  ASSERT_FALSE(raw->items().empty());
  for (const LTItem& item : raw->items()) EXPECT_EQ(item.kind(), LTItemKind::kChar);

  auto laid_out = process_single_page(doc, 2, LAParams{}, 0);
  ASSERT_TRUE(laid_out.has_value());
  EXPECT_EQ(page_text(*laid_out), "Page 2\n");

  auto missing = process_single_page(doc, 3, LAParams{}, 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "decode error: page index out of range");
}

}  // namespace
}  // namespace quarnel::engine
