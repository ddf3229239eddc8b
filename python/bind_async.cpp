// extract_pages_async and the AsyncPageStream it returns: the analysed pages
// of one document, awaited one at a time from asyncio code in page order,
// while the engine's pool keeps working on later pages.
//
// Threads. The pages are worked on by the engine's process-wide pool from
// the call on (engine/page_stream.hpp). Handing them to asyncio takes a
// thread that may block (on the engine, for the next page in order, working
// on a later page meanwhile; and on the interpreter lock): a worker of the
// stream's own, started when there is something to do (an await that finds
// no page filed, a close, room in the read-ahead) and ending when there is
// nothing left: at once when the stream is finished or closed, and when the
// read-ahead is full and nobody asked for anything for a short while
// (limits::kAsyncWorkerLingerMs, so that a consumer reading steadily keeps
// one worker). So a stream holds a thread only while it is being read, and
// a kept stream, read to its end or not, holds none. (A pool task could not
// do this hand-off: it would wait for pages and for the interpreter lock,
// and pool tasks never wait.) At most one worker runs per stream; the next
// one starts under the stream's mutex once the last one has said it ends,
// and carries on where it stopped. A worker runs with the signal mask of
// all the library's threads (utils/thread_signals.hpp). When the system
// gives no thread (a limit on threads or memory), the thread that needs the
// worker does its part itself, with the interpreter lock given up: an await
// then takes its page from the engine (computing it there when the pool has
// no thread either), and a close drops the engine there, as a synchronous
// call would; the next request that needs a worker tries to start one
// again. The pages are the same, in the same order.
//
// The worker takes pages from the engine without the interpreter lock and
// files them, in page order, a few ahead of the awaits
// (limits::kAsyncPageReadAhead), so an await usually finds its page filed
// and is answered at once. Only when a future is left waiting does the
// worker take the interpreter lock: it asks the loop of the oldest waiting
// future (call_soon_threadsafe, in that request's context) to hand filed
// outcomes to the waiting futures, oldest first. A future cancelled before
// its page came (an asyncio.wait_for time-out) therefore loses no page: the
// page goes to the next __anext__.
//
// Locks. The stream's mutex guards the filed outcomes and the worker's
// flags and is held for a few instructions; the worker never holds it while
// it waits for the engine or takes the interpreter lock. The waiting futures
// (Python objects) are guarded by the interpreter lock. No thread waits for
// the engine with the interpreter lock held: aclose() and the drop of the
// Python object hand the close to a worker and return at once (dropping
// the engine's stream releases the document, which may need the lock to
// release its Python buffer).
//
// Interpreter exit (interpreter_lock.hpp). The module's exit hook closes
// every open stream and waits, without the interpreter lock, for the
// workers that run; once the exit has begun no worker starts, so the hook
// waits for a known set of workers, each of which ends with the page it is
// taking. A worker never takes the interpreter lock once the exit has begun:
// what it would have handed to Python stays filed. A stream the exit closed
// keeps the outcomes filed by then, and a later exit handler (on the thread
// running the exit) gets them: every remaining page when the stream's end
// was filed; otherwise the pages filed, then RuntimeError for the pages never
// made, never the end, which would pass for a complete stream. A stream
// opened on that thread after the hook (an exit handler registered before
// the module was imported, so run after its hook) has no worker: each await
// that finds no page filed takes the next one from the engine itself, with
// the lock given up, and so gives every page. On any other thread the exit
// has begun for, futures stay pending, as a synchronous call would never
// return there.
//
// Forks (os.fork()). A child has none of its parent's workers, and one of
// them may have held the stream's mutex at the fork; nor may it read the
// engine's stream, which a worker may have been changing. So a stream in a
// child never takes its mutex and waits for no worker: it hands out the
// outcomes filed before the fork when no worker was running then (nobody
// was changing them), then the forked-during-call error where more pages
// would have come, then the end; aclose() returns at once. The module's
// fork hook answers the futures the forking thread had waiting (a signal
// handler may have forked from inside its loop) and lets go of those of
// threads the child does not have. The state stays to the end of the child.
// The parent is not affected and gets every page.
#include <Python.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings.hpp"
#include "doc_texts.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "layout_objects.hpp"
#include "params.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/thread_signals.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// One step's outcome: a page, the end of the stream (none of them), an
// error message that becomes a ValueError, or the mark of a stream the
// interpreter's exit closed before its end (a RuntimeError).
struct Outcome {
  std::optional<LTPage> page;
  std::optional<std::string> error;
  bool closed_by_exit = false;
};

constexpr const char* kClosedByExit =
    "the page stream was closed when the interpreter began to exit; its remaining pages were not made";

// A future waiting for an outcome, with the loop and the context variables
// of the call that made it, and the thread that made it (its loop's).
struct Waiter {
  nb::object future;
  nb::object loop;
  nb::object context;
  unsigned long thread = 0;
};

// Functions and names looked up once (they are used for every page), never
// released: static destructors may run after the interpreter is gone.
struct PyNames {
  nb::object get_running_loop, copy_context;
  nb::str done, set_result, set_exception, create_future, call_soon_threadsafe;
};

const PyNames& py_names() {
  static const PyNames* names = [] {
    auto* n = new PyNames{nb::module_::import_("asyncio").attr("get_running_loop"),
                          nb::module_::import_("contextvars").attr("copy_context"),
                          nb::str("done"),
                          nb::str("set_result"),
                          nb::str("set_exception"),
                          nb::str("create_future"),
                          nb::str("call_soon_threadsafe")};
    return n;
  }();
  return *names;
}

bool is_done(const nb::object& future) {
  PyObject* r = PyObject_CallMethodNoArgs(future.ptr(), py_names().done.ptr());
  if (r == nullptr) throw nb::python_error();
  const int truth = PyObject_IsTrue(r);
  Py_DECREF(r);
  if (truth < 0) throw nb::python_error();
  return truth != 0;
}

class StreamState : public std::enable_shared_from_this<StreamState> {
 public:
  explicit StreamState(engine::Stream<LTPage> stream) : stream_(std::move(stream)) {}
  // A stream opened on the thread running the interpreter's exit, after the
  // exit hook: no worker; its reader takes the pages from the engine.
  struct ReadByItsThread {};
  StreamState(engine::Stream<LTPage> stream, ReadByItsThread)
      : no_workers_(true), read_inline_(true), stream_(std::move(stream)) {}
  // A stream opened on another thread once the exit had begun: it starts
  // cut short by the exit, its engine never started.
  struct CutByExit {};
  explicit StreamState(CutByExit) : finished_(true), cut_by_exit_(true) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  // The last reference may go on a worker: the Python objects held here go
  // with the interpreter lock, or are left to the end of the process when
  // it can no longer be taken.
  ~StreamState();

  // --- With the interpreter lock held ------------------------------------------

  std::deque<Waiter> waiters;  // oldest first; cancelled ones are skipped
  std::deque<Waiter> closers;  // aclose() futures waiting for the close

  // Hands filed outcomes to the waiting futures, oldest first; for those
  // left waiting, asks a worker (starting one when none runs) for outcomes,
  // or hands out the end when nothing more will be filed.
  void settle();
  // Asks for the close and drops the filed pages (a closed stream only
  // ends); starts a worker to do it when none runs. True when there is
  // nothing left to close.
  bool request_close();
  // In a child forked by os.fork(), right after the fork: the futures of
  // threads the child does not have are let go, and those of the forking
  // thread answered (see Forks).
  void after_fork_in_child();

  // --- Without it ------------------------------------------------------------

  // At interpreter exit: no worker starts from now on; the stream is
  // closed here, or by the worker that runs.
  void close_for_exit() noexcept;

 private:
  // With mutex_ held. Nothing is started once the interpreter's exit has
  // begun (the worker could never hand anything to Python), nor when the
  // system gives no thread.
  enum class Start { kStarted, kExiting, kRefused };
  Start start_worker() noexcept;
  // No worker could be started: the calling thread, which holds the
  // interpreter lock, does the worker's part itself with the lock given up,
  // until an outcome is filed or the close asked for is made.
  void work_here();
  // A stream read by its own thread: with the interpreter lock held, files
  // the next outcome, taken from the engine with the lock given up, when
  // none is filed and more will come. False when this thread may not give
  // the lock up (it would be parked).
  bool step_on_this_thread();
  // A stream read by its own thread: drops the engine, with the lock given
  // up when this thread may.
  void drop_engine_on_this_thread() noexcept;
  static void* worker_main(void* self) noexcept;  // a worker thread, given its reference to the state
  void run();  // a worker's body
  Outcome next_step(bool& last);
  // With mutex_ held: files the outcome a step took (leaving `outcome`
  // untouched when it is dropped), or marks the stream closed once the
  // engine was dropped for a close. True when a future waits for what was
  // filed.
  bool file_step(Outcome& outcome, bool last);
  bool file_close();
  void drop_engine() noexcept;
  void post_settle();
  void announce_closed();

  // Forks. A child has none of its parent's workers, and one of them may
  // have held mutex_, or been changing the filed outcomes, at the fork.
  // So in a child the state is never locked, and the engine's stream never
  // touched: the child hands out the outcomes filed in the parent only when
  // no worker was running at the fork (so none was changing them: the other
  // threads that change them hold the interpreter lock, which the forking
  // thread held), then the forked-during-call error where more would have
  // come, then the end. The state is never destroyed in a child.
  bool in_forked_child() const noexcept { return ::getpid() != process_; }
  void enter_child();
  void settle_in_child();

  std::mutex mutex_;
  std::condition_variable wake_;  // a lingering worker: a request came
  // Outcomes not yet handed to a future, in page order: pages taken ahead of
  // their awaits (at most the read-ahead), and pages whose await was
  // cancelled before they came.
  std::deque<Outcome> outcomes_;
  std::size_t waiting_ = 0;  // futures that wait for an outcome a worker has yet to file
  bool closing_ = false;     // a close was asked for
  // Nothing more will be filed: the last outcome (the end or an error) is,
  // or the stream was closed.
  bool finished_ = false;
  bool worker_running_ = false;
  bool no_workers_ = false;  // the interpreter's exit has begun
  bool cut_by_exit_ = false;  // finished by the exit, not by its end or a close
  const bool read_inline_ = false;  // ReadByItsThread

  const pid_t process_ = ::getpid();  // the process that made the stream
  // In a child (with the interpreter lock held): what it hands out, and the
  // state itself, kept to the end of the child.
  std::optional<std::deque<Outcome>> child_outcomes_;
  std::shared_ptr<StreamState> kept_in_child_;

  // Touched only by the running worker (workers follow one another, handing
  // over under mutex_), by a thread doing the worker's part itself
  // (work_here, which counts as the running worker), or by the exit hook once
  // no worker runs or will; in
  // a stream read by its own thread, by that thread with the interpreter
  // lock held by it or given up by it (the Python object's borrow guard
  // keeps other threads out meanwhile).
  std::optional<engine::Stream<LTPage>> stream_;
};

// --- Registry of live streams and their workers ----------------------------

struct Registry {
  std::mutex mutex;
  std::condition_variable workers_gone;
  std::size_t live_workers = 0;
  // Changed only with the interpreter lock held as well, so a child forked
  // by os.fork() finds it whole whoever held the mutex.
  std::vector<std::weak_ptr<StreamState>> streams;
};

// Never destroyed: workers may still reach it while the process ends. A
// forked child gets a new one (the parent's workers do not exist in it, and
// one of them may have held the mutex at the fork).
Registry*& registry_slot() {
  static Registry* r = new Registry;
  return r;
}

Registry& registry() { return *registry_slot(); }

void track(const std::shared_ptr<StreamState>& s) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase_if(r.streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  r.streams.push_back(s);
}

void worker_ended() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (--r.live_workers == 0) r.workers_gone.notify_all();
}

// --- StreamState -------------------------------------------------------------

void resolve(nb::handle future, Outcome outcome) {
  if (outcome.page) {
    future.attr(py_names().set_result)(ltpage_to_py(std::move(*outcome.page)));
  } else if (outcome.closed_by_exit) {
    future.attr(py_names().set_exception)(nb::handle(PyExc_RuntimeError)(kClosedByExit));
  } else if (outcome.error) {
    future.attr(py_names().set_exception)(value_error_object(*outcome.error));
  } else {
    future.attr(py_names().set_exception)(nb::handle(PyExc_StopAsyncIteration));
  }
}

StreamState::~StreamState() {
  const LockedUnlessExiting locked;
  if (locked) {
    waiters.clear();
    closers.clear();
    return;
  }
  for (auto* list : {&waiters, &closers}) {
    for (Waiter& w : *list) {
      w.future.release();
      w.loop.release();
      w.context.release();
    }
  }
}

void StreamState::settle() {
  if (in_forked_child()) {
    settle_in_child();
    return;
  }
  for (;;) {
    while (!waiters.empty() && is_done(waiters.front().future)) waiters.pop_front();
    if (waiters.empty()) return;
    if (read_inline_ && !step_on_this_thread()) return;
    std::size_t live = 0;
    for (const Waiter& w : waiters) live += is_done(w.future) ? 0U : 1U;
    std::optional<Outcome> next;
    {
      const std::lock_guard lock(mutex_);
      if (outcomes_.empty() && !finished_) {
        waiting_ = std::max(waiting_, live);
        if (worker_running_) {
          wake_.notify_one();
          return;
        }
        switch (start_worker()) {
          case Start::kStarted:
            return;
          case Start::kExiting:
            // Nothing more will come.
            finished_ = true;
            cut_by_exit_ = true;
            break;
          case Start::kRefused:
            // No thread to be had: this one takes the next outcome itself
            // (below), as a synchronous call takes its pages.
            break;
        }
      }
      if (!outcomes_.empty() || finished_) {
        // A stream the exit cut short does not end on a thread that is
        // about to be parked: its futures stay pending, as a synchronous
        // call would never return. The thread running the exit learns that
        // it was cut.
        if (outcomes_.empty() && cut_by_exit_ && exit_refuses_this_thread()) return;
        if (outcomes_.empty() && cut_by_exit_) outcomes_.push_back({std::nullopt, std::nullopt, true});
        if (outcomes_.empty()) outcomes_.emplace_back();  // finished: the end
        next = std::move(outcomes_.front());
        outcomes_.pop_front();
        // Once half of the pages read ahead were handed out, a worker takes
        // the next ones in one go (read-ahead only: without a thread, the
        // next await that finds nothing filed takes its page itself).
        if (!finished_ && !closing_ && outcomes_.size() <= limits::kAsyncPageReadAhead / 2) {
          if (worker_running_) {
            wake_.notify_one();
          } else {
            (void)start_worker();
          }
        }
      }
    }
    if (!next) {
      work_here();
      continue;
    }
    Waiter w = std::move(waiters.front());
    waiters.pop_front();
    resolve(w.future, std::move(*next));
  }
}

bool StreamState::request_close() {
  std::deque<Outcome> dropped;
  if (in_forked_child()) {
    enter_child();
    dropped.swap(*child_outcomes_);
    return true;
  }
  if (read_inline_) {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      finished_ = true;
      dropped.swap(outcomes_);
    }
    drop_engine_on_this_thread();
    return true;
  }
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    dropped.swap(outcomes_);
    if (finished_) return true;
    if (worker_running_) {
      wake_.notify_one();
      return false;
    }
    switch (start_worker()) {
      case Start::kStarted:
        return false;
      case Start::kExiting:
        // The exit hook closes the stream.
        return true;
      case Start::kRefused:
        break;
    }
  }
  work_here();
  const std::lock_guard lock(mutex_);
  return finished_;
}

void StreamState::close_for_exit() noexcept {
  std::optional<engine::Stream<LTPage>> dropped;  // goes after the lock (declared first, destroyed last)
  const std::lock_guard lock(mutex_);
  no_workers_ = true;
  // The outcomes filed stay: a later exit handler may still read them. A
  // stream whose end is filed is complete; one whose end is not raises
  // once its filed pages are handed out, since the pages after them are
  // never made.
  if (!finished_) cut_by_exit_ = true;
  closing_ = true;
  if (worker_running_) {
    wake_.notify_one();  // it closes the stream and ends
    return;
  }
  finished_ = true;
  dropped = std::move(stream_);
  stream_.reset();
}

StreamState::Start StreamState::start_worker() noexcept {
  if (no_workers_ || exit_has_begun()) {
    no_workers_ = true;
    return Start::kExiting;
  }
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    ++r.live_workers;
  }
  // The worker's own reference to the state, handed to the thread.
  auto* self = new (std::nothrow) std::shared_ptr<StreamState>(shared_from_this());
  bool started = false;
  pthread_attr_t attr;
  if (self != nullptr && ::pthread_attr_init(&attr) == 0) {
    // A host's signals go to its own threads (utils/thread_signals.hpp).
    const sigset_t blocked = utils::library_thread_signal_mask();
    pthread_t thread;
    started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              ::pthread_attr_setsigmask_np(&attr, &blocked) == 0 &&
              ::pthread_create(&thread, &attr, &StreamState::worker_main, self) == 0;
    ::pthread_attr_destroy(&attr);
  }
  if (!started) {
    // The system gives no thread (a limit on threads or memory).
    delete self;
    worker_ended();
    return Start::kRefused;
  }
  worker_running_ = true;
  return Start::kStarted;
}

void* StreamState::worker_main(void* arg) noexcept {
  std::shared_ptr<StreamState> self = std::move(*static_cast<std::shared_ptr<StreamState>*>(arg));
  delete static_cast<std::shared_ptr<StreamState>*>(arg);
  self->run();
  // The last reference to the state may go here (its destructor takes the
  // interpreter lock for the Python objects it holds).
  self.reset();
  worker_ended();
  return nullptr;
}

void StreamState::work_here() {
  for (;;) {
    bool close = false;
    {
      const std::lock_guard lock(mutex_);
      // Another thread is on it (a worker that could start after all, or
      // another thread doing this), or there is nothing left to do.
      if (worker_running_ || finished_ || (!closing_ && !outcomes_.empty())) return;
      worker_running_ = true;
      close = closing_;
    }
    Outcome outcome;
    bool last = false;
    {
      // The engine is waited for without the interpreter lock, as a
      // synchronous call waits for its pages.
      const Unlocked unlocked;
      if (close) {
        drop_engine();
      } else {
        outcome = next_step(last);
      }
    }
    bool announce = false;
    {
      const std::lock_guard lock(mutex_);
      worker_running_ = false;
      // What waits is answered by the caller's settle(), not posted.
      if (close) {
        (void)file_close();
        announce = true;
      } else {
        (void)file_step(outcome, last);
      }
    }
    if (announce) announce_closed();
  }
}

bool StreamState::step_on_this_thread() {
  {
    const std::lock_guard lock(mutex_);
    if (!outcomes_.empty() || finished_) return true;
  }
  // Only the thread running the exit can open such a stream, but another
  // thread may come to hold it.
  if (exit_refuses_this_thread()) return false;
  bool last = false;
  Outcome outcome;
  {
    const Unlocked unlocked;
    outcome = next_step(last);
  }
  const std::lock_guard lock(mutex_);
  if (last) finished_ = true;
  outcomes_.push_back(std::move(outcome));
  return true;
}

void StreamState::drop_engine_on_this_thread() noexcept {
  if (exit_refuses_this_thread()) {
    // The engine's pages in progress need no lock to end: a short wait.
    drop_engine();
    return;
  }
  const Unlocked unlocked;
  drop_engine();
}

// A worker ends when the stream is finished, and when it has had nothing to
// do (no close to make, no future waiting, the read-ahead full) for
// limits::kAsyncWorkerLingerMs. The next request starts another.
void StreamState::run() {
  for (;;) {
    enum class Next { kEnd, kClose, kStep } next = Next::kStep;
    bool announce = false;
    {
      std::unique_lock lock(mutex_);
      const auto idle = [&] { return !finished_ && !closing_ && waiting_ == 0; };
      if (idle() && outcomes_.size() >= limits::kAsyncPageReadAhead) {
        // Woken when half of the read-ahead was handed out, or by any other
        // request; a timed wait, so that an idle stream gives its thread up.
        const bool asked = wake_.wait_for(lock, std::chrono::milliseconds(limits::kAsyncWorkerLingerMs), [&] {
          return !idle() || outcomes_.size() <= limits::kAsyncPageReadAhead / 2;
        });
        if (asked) continue;
      }
      if (finished_ || (idle() && outcomes_.size() >= limits::kAsyncPageReadAhead)) {
        worker_running_ = false;
        announce = closing_;  // finished, so no later worker announces it
        next = Next::kEnd;
      } else if (closing_) {
        next = Next::kClose;
      }
    }
    if (next == Next::kEnd) {
      if (announce) announce_closed();
      return;
    }
    if (next == Next::kClose) {
      drop_engine();
      bool post = false;
      {
        const std::lock_guard lock(mutex_);
        post = file_close();
      }
      if (post) post_settle();  // the futures still waiting get the end
      continue;
    }
    bool last = false;
    Outcome outcome = next_step(last);
    bool post = false;
    {
      const std::lock_guard lock(mutex_);
      post = file_step(outcome, last);
    }
    // A page read ahead of a close is dropped here, after the lock.
    if (post) post_settle();
  }
}

bool StreamState::file_close() {
  finished_ = true;
  // A close by the exit keeps what was filed (close_for_exit).
  if (!no_workers_) outcomes_.clear();
  const bool post = waiting_ > 0;
  waiting_ = 0;
  return post;
}

bool StreamState::file_step(Outcome& outcome, bool last) {
  bool post = false;
  if (last) {
    finished_ = true;
    // The end (or the error that ends it) came before the exit's close
    // took effect: the stream is complete after all.
    cut_by_exit_ = false;
  }
  // A page read ahead of a close is dropped, unless the exit closed the
  // stream: a later exit handler may read it.
  if (!closing_ || waiting_ > 0 || no_workers_) {
    outcomes_.push_back(std::move(outcome));
    if (waiting_ > 0) {
      --waiting_;
      post = true;
    }
  }
  // The settle posted hands the end to any other waiting future.
  if (last) waiting_ = 0;
  return post;
}

Outcome StreamState::next_step(bool& last) {
  last = true;
  if (!stream_) return {};
  try {
    auto item = stream_->next();
    if (!item) {
      drop_engine();
      return {};
    }
    if (!*item) {
      std::string message = context_error_text("Failed to extract pages", item->error());
      drop_engine();
      return {std::nullopt, std::move(message)};
    }
    last = false;
    return {std::move((*item)->second), std::nullopt};
  } catch (const std::exception& e) {
    drop_engine();
    return {std::nullopt, fmt::format("page stream task failed: {}", e.what())};
  }
}

void StreamState::drop_engine() noexcept {
  // Dropping the stream cancels the engine and waits for its pages in
  // flight; this runs on a worker (or the exit hook), never with the
  // interpreter lock held.
  std::optional<engine::Stream<LTPage>> dropped = std::move(stream_);
  stream_.reset();
}

// Asks the loop of the oldest future still waiting to run settle() in that
// request's context. Once the exit has begun nothing is posted: the outcome
// stays filed.
void StreamState::post_settle() {
  const LockedUnlessExiting locked;
  if (!locked) return;
  try {
    for (const Waiter& w : waiters) {
      if (is_done(w.future)) continue;
      w.loop.attr(py_names().call_soon_threadsafe)(
          nb::cpp_function([self = shared_from_this()] { self->settle(); }), "context"_a = w.context);
      break;
    }
  } catch (nb::python_error&) {
    // A closed loop: nobody is left to resolve; the outcome stays filed for
    // a later __anext__.
  } catch (const std::exception&) {
    // Out of memory: likewise.
  }
}

void StreamState::announce_closed() {
  const LockedUnlessExiting locked;
  if (!locked) return;
  std::deque<Waiter> done = std::move(closers);
  closers.clear();
  for (Waiter& w : done) {
    try {
      w.loop.attr(py_names().call_soon_threadsafe)(nb::cpp_function([future = w.future] {
                                                     if (!is_done(future))
                                                       future.attr(py_names().set_result)(nb::none());
                                                   }),
                                                   "context"_a = w.context);
    } catch (nb::python_error&) {
      // A closed loop: the future can no longer be awaited.
    } catch (const std::exception&) {
      // Out of memory: the close happened all the same.
    }
  }
}

// --- Forks ----------------------------------------------------------------------

void StreamState::enter_child() {
  if (child_outcomes_) return;
  // Set first: should anything below fail, the child still never locks.
  child_outcomes_.emplace();
  kept_in_child_ = shared_from_this();
  // Read without the lock: whatever a vanished thread left them, these
  // are whole values, and a worker running at the fork leaves the filed
  // outcomes alone.
  if (closing_) return;  // closed, or being closed: only the end
  if (!worker_running_) {
    child_outcomes_->swap(outcomes_);
    if (finished_) {
      if (cut_by_exit_) child_outcomes_->push_back({std::nullopt, std::nullopt, true});
      return;
    }
  }
  child_outcomes_->push_back(
      {std::nullopt, context_error_text("Failed to extract pages", engine::forked_during_call_error())});
}

void StreamState::settle_in_child() {
  enter_child();
  for (;;) {
    while (!waiters.empty() && is_done(waiters.front().future)) waiters.pop_front();
    if (waiters.empty()) return;
    Outcome next;  // the end once nothing is left
    if (!child_outcomes_->empty()) {
      next = std::move(child_outcomes_->front());
      child_outcomes_->pop_front();
    }
    Waiter w = std::move(waiters.front());
    waiters.pop_front();
    resolve(w.future, std::move(next));
  }
}

void StreamState::after_fork_in_child() {
  enter_child();
  // The loops of other threads never run again here: their futures are
  // let go. The forking thread's loop may run on (a signal handler forked
  // from inside it): its waiting futures are answered there, and an
  // aclose() waiting for a worker's close is done.
  const unsigned long self = PyThread_get_thread_ident();
  std::erase_if(waiters, [&](const Waiter& w) { return w.thread != self; });
  std::erase_if(closers, [&](const Waiter& w) { return w.thread != self; });
  if (!waiters.empty()) post_settle();
  if (!closers.empty()) announce_closed();
}

// --- Interpreter exit --------------------------------------------------------

}  // namespace

std::function<void()> async_stream_exit_work() {
  Registry& r = registry();
  std::vector<std::shared_ptr<StreamState>> live;
  {
    const std::lock_guard lock(r.mutex);
    for (auto& w : r.streams) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
    r.streams.clear();
  }
  return [live = std::move(live), &r] {
    for (const auto& s : live) s->close_for_exit();
    std::unique_lock lock(r.mutex);
    r.workers_gone.wait(lock, [&] { return r.live_workers == 0; });
  };
}

void async_streams_after_fork_in_child() {
  // The parent's registry is left as it is: a vanished worker may hold its
  // mutex. Its list of streams is whole (it changes only with the
  // interpreter lock held, which the forking thread held).
  std::vector<std::shared_ptr<StreamState>> live;
  try {
    for (auto& w : registry().streams) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  } catch (const std::exception&) {
    // Out of memory: the streams left out notice the fork at their next use.
  }
  registry_slot() = new Registry;
  for (const auto& s : live) {
    try {
      s->after_fork_in_child();
    } catch (nb::python_error&) {
      // A loop that cannot take the call: its futures stay pending, as the
      // loop is not running in this process.
    } catch (const std::exception&) {
      // Out of memory: likewise.
    }
  }
}

namespace {

// --- The Python object -------------------------------------------------------

struct PyAsyncPageStream {
  std::shared_ptr<StreamState> state;
  // Re-entrancy guard: a custom event loop's create_future may run Python
  // code that calls back into this object.
  bool exclusive = false;
  std::size_t shared = 0;

  PyAsyncPageStream() = default;
  explicit PyAsyncPageStream(std::shared_ptr<StreamState> s) : state(std::move(s)) {}
  PyAsyncPageStream(PyAsyncPageStream&&) noexcept = default;
  PyAsyncPageStream& operator=(PyAsyncPageStream&&) = delete;
  ~PyAsyncPageStream() {
    // Runs with the interpreter lock held: the close goes to a worker.
    // Should none start, the exit hook drops the stream.
    if (!state) return;
    try {
      state->request_close();
    } catch (...) {
    }
  }
};

struct Access {
  PyAsyncPageStream& self;
  bool exclusive;
  Access(PyAsyncPageStream& s, bool excl) : self(s), exclusive(excl) {
    if (excl) {
      if (s.exclusive || s.shared > 0) raise_runtime_error("Already borrowed");
      s.exclusive = true;
    } else {
      if (s.exclusive) raise_runtime_error("Already mutably borrowed");
      ++s.shared;
    }
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  ~Access() {
    if (exclusive) {
      self.exclusive = false;
    } else {
      --self.shared;
    }
  }
};

// The running loop (RuntimeError without one), a copy of the current
// context variables, and a new future of that loop.
Waiter new_waiter() {
  const PyNames& names = py_names();
  nb::object loop = names.get_running_loop();
  nb::object context = names.copy_context();
  nb::object future = loop.attr(names.create_future)();
  return {std::move(future), std::move(loop), std::move(context), PyThread_get_thread_ident()};
}

nb::object stream_aiter(nb::pointer_and_handle<PyAsyncPageStream> self) {
  const Access access(*self.p, false);
  return nb::borrow(self.h);
}

nb::object stream_anext(PyAsyncPageStream& self) {
  const Access access(self, true);
  StreamState& s = *self.state;
  Waiter w = new_waiter();
  nb::object future = w.future;
  s.waiters.push_back(std::move(w));
  s.settle();
  return future;
}

nb::object stream_aclose(PyAsyncPageStream& self) {
  const Access access(self, false);
  StreamState& s = *self.state;
  Waiter w = new_waiter();
  nb::object future = w.future;
  bool closed = false;
  try {
    closed = s.request_close();
  } catch (const std::exception& e) {
    future.attr(py_names().set_exception)(value_error_object(fmt::format("page stream task failed: {}", e.what())));
    return future;
  }
  if (closed) {
    future.attr(py_names().set_result)(nb::none());
  } else {
    s.closers.push_back(std::move(w));
  }
  return future;
}

nb::object extract_pages_async(nb::handle data, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                               nb::handle caching, nb::handle laparams) {
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), 0);
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  std::shared_ptr<StreamState> state;
  if (exit_refuses_this_thread()) {
    // No worker could hand its pages over, nor could this thread take them.
    state = std::make_shared<StreamState>(StreamState::CutByExit{});
  } else {
    // From here the engine's stream holds the only reference to the document.
    auto stream = engine::extract_pages_stream_from_doc(std::move(doc), std::move(options));
    if (!stream) raise_value_error("Failed to extract pages", stream.error());
    if (exit_has_begun()) {
      // The thread running the exit, after the exit hook: no worker may
      // start, and the hook will not come again to close the stream.
      state = std::make_shared<StreamState>(std::move(*stream), StreamState::ReadByItsThread{});
    } else {
      state = std::make_shared<StreamState>(std::move(*stream));
      track(state);
    }
  }
  nb::object obj = nb::inst_alloc(nb::type<PyAsyncPageStream>());
  new (nb::inst_ptr<PyAsyncPageStream>(obj)) PyAsyncPageStream(std::move(state));
  nb::inst_mark_ready(obj);
  return obj;
}

}  // namespace

void register_async_stream(nb::module_& m) {
  m.def("extract_pages_async", &extract_pages_async, "data"_a.none(), "password"_a.none() = "",
        "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0, "caching"_a.none() = true,
        "laparams"_a.none() = nb::none(),
        nb::sig("def extract_pages_async(data, password=\"\", page_numbers=None, maxpages=0, caching=True, "
                "laparams=None)"),
        "Extract pages asynchronously from PDF bytes.\n\n"
        "Args:\n" QUARNEL_DOC_DATA QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS "\n"
        "Returns:\n"
        "    An asynchronous iterator of LTPage, one per page read, in page order (pageid the\n"
        "    page's 1-based number): async for page in extract_pages_async(data). The pages are\n"
        "    laid out on the library's threads, a few ahead of the awaits (where the system\n"
        "    gives no thread, each await lays out its page itself); await its aclose() to\n"
        "    stop early.\n\n"
        "Raises:\n" QUARNEL_DOC_RAISES_ARGUMENTS
        "    ValueError (at the await that reaches it): a page that cannot be read (\"Failed to\n"
        "        extract pages: <reason>\"), whatever its kind.\n"
        "    ValueError (at an await), in a child process forked while the stream was open:\n"
        "        \"Failed to extract pages: <reason>\" naming the fork, once the pages made before\n"
        "        the fork (when they could be handed over safely) are handed out.\n"
        "    RuntimeError (at an await): a stream that was open when the interpreter's exit\n"
        "        began, read on by a later exit handler, once the pages made before the exit\n"
        "        are handed out: the pages after them were never made.");
  nb::class_<PyAsyncPageStream>(m, "AsyncPageStream")
      .def("__aiter__", &stream_aiter)
      .def("__anext__", &stream_anext)
      .def("aclose", &stream_aclose);
  // Made only by extract_pages_async; without the module attribute nothing
  // else would keep its type alive.
  nb::type<PyAsyncPageStream>().inc_ref();
  nb::delattr(m, "AsyncPageStream");
}

}  // namespace quarnel::py
