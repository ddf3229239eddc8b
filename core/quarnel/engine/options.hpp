// The options of one whole-document extraction and its page plan.
//
// ExtractOptions is a plain value built per call (from Python arguments or by
// a C++ caller). ExecutionPlan fixes which pages are processed, in which
// order results come back (always ascending page index) and how many pages
// of the call are worked on at once (on the process-wide pool and the
// calling thread). Page selection never fails: out-of-range or empty
// selections give an empty plan.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel::engine {

// Asked by the thread that called a multi-page extraction whether to stop
// it: true stops the call. The engine asks on the calling thread only,
// never with a lock of its own held: while that thread waits for pages
// computed by the pool, at least every kInterruptCheckInterval, and between
// the pages it computes itself once that interval has passed (a page in
// progress is never cut short, so there the check comes between pages).
// Once it answers true no page is started; the call waits for the pages in
// progress on the pool, drops every result made and fails with
// interrupted_error(). Without a check the call's waits are untimed and
// nothing is asked. A check may fork (a host's signal handler run by it),
// and then returns in both processes: in the parent the call goes on; in the
// child, whose process has none of the threads the call's pages were
// given to, the call fails at once with forked_during_call_error().
using InterruptCheck = std::function<bool()>;

// The longest a waiting caller goes without being asked. A person pressing
// Ctrl-C sees a reaction within it; asking costs the host a moment of its
// own locking (the Python layer takes the interpreter lock), which at this
// rate is nothing next to a page.
inline constexpr std::chrono::milliseconds kInterruptCheckInterval{100};

// The error of a call its interrupt check stopped. It and the one below
// allocate nothing: the waits that hand them out are noexcept.
PdfError interrupted_error() noexcept;

// The error of a call that finds itself in a child process forked by the
// calling thread while the call was under way (a signal handler run by the
// interrupt check may fork and return in both processes): the pages the
// call was waiting for were being made by threads of the parent, which the
// child does not have.
PdfError forked_during_call_error() noexcept;

struct ExtractOptions {
  // Kept for the caller's record: the document is opened before the engine
  // runs, so the engine never reads it.
  std::string password;
  // 0-based page indices to keep; absent = every page.
  std::optional<std::vector<std::size_t>> page_numbers;
  // At most this many pages are kept; 0 = no limit.
  std::size_t maxpages = 0;
  // Font-id caching of each page's resource manager.
  bool caching = true;
  // Absent = the default layout parameters.
  std::optional<LAParams> laparams;
  // Extra clockwise rotation in degrees for every page.
  std::int64_t rotation = 0;
  // Each page's interpreter writes the XObject trace to standard error (one
  // line for every XObject drawn, skipped or failed). Off unless the caller
  // asks: the Python layer sets it from the environment at the start of
  // each call (xobj_trace_from_environment), and pages never read the
  // environment themselves.
  bool xobj_trace = false;
  // Empty: the call runs to its end (see InterruptCheck).
  InterruptCheck interrupt;

  // The layout parameters the page devices receive.
  LAParams effective_laparams() const { return laparams.value_or(LAParams{}); }
};

// Whether QUARNEL_DEBUG_XOBJ is exactly "1", read now. It reads the process
// environment, so it belongs on the thread that starts a call, at a moment
// when the host is not changing the environment (the Python layer holds the
// interpreter lock, which Python's own environment writes take); never on a
// pool thread.
bool xobj_trace_from_environment() noexcept;

// The ordered list of kept page indices: ascending, without duplicates; when
// `page_numbers` is given only indices found in it; at most `maxpages` (0 = no
// limit) of them, the smallest ones.
std::vector<std::size_t> select_pages(std::size_t page_count, const std::optional<std::vector<std::size_t>>& page_numbers,
                                      std::size_t maxpages);

// The number of processors this process may run on (its affinity mask); 1
// when it cannot be read. Not capped by the size of any plan.
std::size_t default_worker_count() noexcept;

struct ExecutionPlan {
  std::vector<std::size_t> order;
  std::size_t worker_count = 1;

  static ExecutionPlan create(std::size_t page_count, const std::optional<std::vector<std::size_t>>& page_numbers,
                              std::size_t maxpages);
};

}  // namespace quarnel::engine
