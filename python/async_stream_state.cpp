// The state machine of the asynchronous page stream.
//
// Threads. The pages are made by the engine's process-wide pool from the
// call on (engine/page_stream.hpp). Handing them to asyncio takes a thread
// that may block (on the engine for the next page in order, and on the
// interpreter lock), which a pool task may not do: a worker of the stream's
// own, started when there is something to do (an await that finds no page
// filed, a close, room in the read-ahead) and ending at once when the stream
// is finished or closed, or when the read-ahead is full and nobody asked for
// anything for limits::kAsyncWorkerLingerMs (a consumer reading steadily
// keeps one worker). So a stream holds a thread only while it is read. At
// most one worker runs per stream; the next starts under the stream's mutex
// once the last has said it ends, and carries on where it stopped. Workers
// run with the signal mask of all the library's threads
// (utils/thread_signals.hpp). A worker decides what it does next in the same
// hold of the mutex in which it files an outcome: from the moment a page is
// filed, the worker is on the next one (while the read-ahead has room), which
// a close made later lets it finish.
//
// The worker takes pages from the engine without the interpreter lock and
// files them in page order, a few ahead of the awaits
// (limits::kAsyncPageReadAhead), so an await usually finds its page filed.
//
// Hand-out. With the interpreter lock held, whoever settles (an __anext__,
// the worker once it filed what a future waits for, a delivery) hands the
// filed outcomes to the waiting futures in the order of their awaits, one
// each; then each future is answered on its own loop: the future of the
// __anext__ under way at once, on its loop's thread, every other one by a
// delivery posted to its own loop (call_soon_threadsafe, in its await's
// context). So no await's answer waits on another loop running. An outcome
// stays the future's until it is delivered, and each pass hands out again:
// a future that was cancelled before its page came (an asyncio.wait_for
// time-out), whose loop was closed, or that refused its outcome (its
// set_result raised: it gets that error) gives its outcome back, and the
// next await gets it; a reader's pages come in page order whatever other
// readers' loops do. A loop that refuses a delivery without being closed
// (a method that raised, out of memory) is asked again, with each page
// filed and a while later, until its future is answered or let go.
//
// No thread. When the system gives no thread (a limit on threads or
// memory), the thread that needs the worker does its part itself, with the
// interpreter lock given up: an await takes its page from the engine
// (computed there when the pool has no thread either), a close drops the
// engine there, as a synchronous call would. That thread counts as the
// stream's running worker meanwhile: a close asked from another thread is
// left to it (the page it is taking is dropped when it comes), and the exit
// hook waits for it. The next request that needs a worker tries to start
// one again. The pages are the same, in the same order.
//
// Locks. The stream's mutex guards the filed outcomes and the worker's
// flags, held for a few instructions, never while waiting for the engine or
// taking the interpreter lock; the waiting futures are guarded by the
// interpreter lock. No thread waits for the engine with the interpreter
// lock held: aclose() and the drop of the Python object leave the close to
// a worker and return at once, or, where no thread can be started, drop the
// engine with the lock given up (its document may need the lock to release
// a Python buffer). The one exception is a thread the exit has begun for,
// which giving the lock up would park for good: it drops the engine with
// the lock held, a short wait, as the pages in progress need no lock to end.
//
// Interpreter exit (interpreter_lock.hpp). The module's exit hook closes
// every open stream and waits, without the interpreter lock, for the threads
// working for them (workers, and threads doing a worker's part); once the
// exit has begun no worker starts, so the hook waits for a known set, each
// ending with the page it is taking, and never taking the interpreter lock
// from then on: what it would have handed to Python stays filed. A later
// exit handler (on the thread running the exit) gets what was filed: every
// remaining page when the stream's end was filed; otherwise the pages
// filed, then RuntimeError for the pages never made, never the end, which
// would pass for a complete stream. A stream opened on that thread after
// the hook (an exit handler registered before the module was imported) has
// no worker: each await that finds no page filed takes the next one from
// the engine itself, with the lock given up. On any other thread the exit
// has begun for, futures stay pending, as a synchronous call would never
// return there.
//
// Out of memory. A page that ran out of memory is that page's error, made
// without allocating and put into words on the loop's thread. A worker, or a
// thread doing its part, that cannot file what it took (or a worker that
// finds no memory for its thread's own data as it starts) ends the stream
// (end_unfiled()): what was filed is handed out, then a ValueError ("page
// stream task failed: <what failed>") at every later await, never the end,
// as a page was lost. Nothing throws out of a worker.
//
// Forks (os.fork()). A child has none of its parent's workers, nor the
// threads that did a worker's part, one of which may have held the stream's
// mutex or been changing the filed outcomes at the fork; nor may it read the
// engine's stream. So in a child a stream never takes its mutex, starts no
// worker and waits for nothing. Every path of a Python thread looks for the
// fork right before it would take the mutex, after the last Python code it
// ran (a future's done() or set_result, a loop's method, a signal handler
// may fork). What the child hands out is read once, without the lock: the
// flags are whole values, and the filed outcomes are read only when no
// worker ran at the fork (the other threads that change them hold the
// interpreter lock, which the forking thread held):
//   - a stream closed, or being closed, before the fork: the end;
//   - when no worker ran at the fork: the outcomes filed before it, in
//     order; then the end for a stream whose end was filed (or the exit's
//     RuntimeError for one the exit cut short), and for any other the error
//     of a call the process forked during;
//   - when a worker ran (even one that had just filed the last outcome):
//     that error.
// The last of these answers every later await: a child never gets the end
// of a stream that had not ended. aclose() closes at once: the end from then
// on. The module's fork hook lets go of the futures of threads the child
// does not have, and answers at once those of the forking thread (it may
// have forked from a signal handler run inside its loop or inside an
// __anext__) and its pending aclose() futures. A worker that forked (from
// Python code it ran to post) leaves the stream alone in the child. The
// state is never destroyed in a child: it is kept to the end of the child.
// The parent is not affected and gets every page.
#include "async_stream_state.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_pool.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/thread_signals.hpp"

// A hook around a stream worker's filing of what it took, for tests: a
// test allocator preloaded into the process (tests/python/fail_alloc.c)
// defines it to make the filing's allocations fail. Weak: in any other
// process its address is null and nothing is called.
extern "C" {
[[gnu::weak, gnu::visibility("default")]] void quarnel_test_stream_files(int begins) noexcept;
}

namespace quarnel::py {

namespace {

// Tells the test allocator, where there is one, that the worker files.
struct FilingHook {
  FilingHook() noexcept {
    if (quarnel_test_stream_files != nullptr) quarnel_test_stream_files(1);
  }
  ~FilingHook() {
    if (quarnel_test_stream_files != nullptr) quarnel_test_stream_files(0);
  }
  FilingHook(const FilingHook&) = delete;
  FilingHook& operator=(const FilingHook&) = delete;
};

// What the awaits get once a page could not be filed for a reason that is
// not a lack of memory (end_unfiled()).
constexpr const char* kUnknownFailure = "unknown failure";

bool contains(const std::vector<nb::object>& list, const nb::object& o) {
  return std::any_of(list.begin(), list.end(), [&](const nb::object& x) { return x.is(o); });
}

}  // namespace

// --- Making and ending --------------------------------------------------------

AsyncStreamState::AsyncStreamState(engine::Stream<LTPage> stream) : stream_(std::move(stream)) {}

AsyncStreamState::AsyncStreamState(engine::Stream<LTPage> stream, ReadByItsThread)
    : no_workers_(true), read_inline_(true), stream_(std::move(stream)) {}

AsyncStreamState::AsyncStreamState(CutByExit) : finished_(true), cut_by_exit_(true) {}

std::shared_ptr<AsyncStreamState> AsyncStreamState::open(engine::Stream<LTPage> stream) {
  if (exit_has_begun()) {
    // The thread running the exit, after the exit hook: no worker may start,
    // and the hook will not come again to close the stream.
    return std::make_shared<AsyncStreamState>(std::move(stream), ReadByItsThread{});
  }
  auto state = std::make_shared<AsyncStreamState>(std::move(stream));
  track_stream(state);
  return state;
}

std::shared_ptr<AsyncStreamState> AsyncStreamState::cut_by_exit() {
  return std::make_shared<AsyncStreamState>(CutByExit{});
}

AsyncStreamState::~AsyncStreamState() {
  const LockedUnlessExiting locked;
  if (locked) {
    awaits_.clear();
    closers_.clear();
    given_back_.clear();
    if (child_) child_->outcomes.clear();
    return;
  }
  const auto leave = [](Waiter& w) {
    w.future.release();
    w.loop.release();
    w.context.release();
  };
  for (Await& a : awaits_) {
    leave(a.w);
    if (a.handout) a.handout->made.release();
  }
  for (Waiter& w : closers_) leave(w);
  for (Handout& h : given_back_) h.made.release();
  if (child_) {
    for (Handout& h : child_->outcomes) h.made.release();
  }
}

// --- With the interpreter lock held ---------------------------------------------

bool AsyncStreamState::await_next(Waiter w) {
  const nb::object own = w.future;
  awaits_.push_back(Await{std::move(w), std::nullopt, false});
  return settle(false, &own);
}

AsyncStreamState::Await* AsyncStreamState::find_await(const nb::object& future) {
  for (Await& a : awaits_) {
    if (a.w.future.is(future)) return &a;
  }
  return nullptr;
}

void AsyncStreamState::give_back(Handout h) {
  if (h.ending) return;  // given to every later await anyway
  const auto at = std::upper_bound(given_back_.begin(), given_back_.end(), h.seq,
                                   [](std::uint64_t seq, const Handout& x) { return seq < x.seq; });
  given_back_.insert(at, std::move(h));
}

void AsyncStreamState::drop_handouts() {
  std::vector<Handout> dropped = std::move(given_back_);  // Python objects: destroyed last
  given_back_.clear();
  for (Await& a : awaits_) {
    if (a.handout && !a.handout->ending) dropped.push_back(std::move(*a.handout));
    if (a.handout && !a.handout->ending) a.handout.reset();
  }
}

AsyncStreamState::Pass AsyncStreamState::hand_out(const nb::object* own) {
  Pass pass;
  const unsigned long self = PyThread_get_thread_ident();
  // On the thread running the exit, the other threads are parked once they
  // take the lock: their futures stay pending and take nothing.
  const bool exiting = exit_has_begun();
  const auto ours = [&](const Await& a) { return !exiting || a.w.thread == self; };

  // Which awaits are over: cancelled (an asyncio.wait_for time-out),
  // answered by other means, or of a loop that was closed. Asked of Python
  // code, which may change the queue meanwhile: the answers are kept by
  // future, and the queue is changed after the last of them.
  std::vector<nb::object> over;
  {
    std::vector<Waiter> asked;
    for (const Await& a : awaits_) {
      if (ours(a)) asked.push_back(a.w);
    }
    for (const Waiter& w : asked) {
      bool gone = false;
      try {
        gone = is_done(w.future) || is_closed(w.loop);
      } catch (nb::python_error&) {
        // Out of memory, or a loop subclass: asked again later.
        pass.owed = true;
      }
      if (in_forked_child()) return pass;
      if (gone) over.push_back(w.future);
    }
  }

  // Hand out again, oldest await first: what the awaits over held, what was
  // given back and what the live awaits hold, in page order, then what is
  // filed. No Python code runs here (the awaits let go are destroyed last).
  std::vector<Await> let_go;
  std::vector<Handout> held = std::move(given_back_);
  given_back_.clear();
  for (auto it = awaits_.begin(); it != awaits_.end();) {
    if (!ours(*it)) {
      ++it;
      continue;
    }
    if (it->handout && !it->handout->ending) held.push_back(std::move(*it->handout));
    it->handout.reset();
    if (contains(over, it->w.future)) {
      let_go.push_back(std::move(*it));
      it = awaits_.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(held.begin(), held.end(), [](const Handout& a, const Handout& b) { return a.seq < b.seq; });
  std::size_t next_held = 0;
  {
    const std::lock_guard lock(mutex_);
    bool taken = false;
    for (Await& a : awaits_) {
      if (!ours(a)) continue;
      if (next_held < held.size()) {
        a.handout = std::move(held[next_held++]);
        continue;
      }
      if (!outcomes_.empty()) {
        a.handout = Handout{std::move(outcomes_.front()), nb::object(), next_seq_++, false};
        outcomes_.pop_front();
        taken = true;
        continue;
      }
      if (!finished_) {
        ++pass.waiting;
        continue;
      }
      // The ending, for every later await. A stream the exit cut short does
      // not end on a thread that is about to be parked: its futures stay
      // pending, as a synchronous call would never return. The thread
      // running the exit learns that it was cut.
      if (cut_by_exit_ && exit_refuses_this_thread()) continue;
      Handout ending;
      ending.ending = true;
      ending.outcome.closed_by_exit = cut_by_exit_;
      if (!cut_by_exit_) ending.outcome.failure = unfiled_;
      a.handout = std::move(ending);
    }
    waiting_ = pass.waiting;
    // Once half of the pages read ahead were handed out, a worker takes the
    // next ones in one go (read-ahead only: without a thread, the next await
    // that finds nothing filed takes its page itself).
    if (taken && !finished_ && !closing_ && !read_inline_ && outcomes_.size() <= limits::kAsyncPageReadAhead / 2) {
      if (worker_running_) {
        wake_.notify_one();
      } else {
        (void)start_worker();
      }
    }
  }
  for (; next_held < held.size(); ++next_held) given_back_.push_back(std::move(held[next_held]));

  // Each future is answered on its own loop: `own` here, the others by a
  // delivery posted to theirs.
  std::vector<Waiter> to_post;
  bool own_handed = false;
  for (const Await& a : awaits_) {
    if (!ours(a) || !a.handout || a.posted) continue;
    if (own != nullptr && a.w.future.is(*own)) {
      own_handed = true;
    } else {
      to_post.push_back(a.w);
    }
  }
  bool owed = false;
  for (const Waiter& w : to_post) {
    if (!post_delivery(w)) {
      if (in_forked_child()) return pass;
      // A closed loop's future can no longer be awaited: the next pass lets
      // it go and hands its outcome on. Any other refusal (a loop method
      // that raised) is tried again.
      bool closed = false;
      try {
        closed = is_closed(w.loop);
      } catch (nb::python_error&) {
      }
      if (closed) {
        pass.again = true;
      } else {
        owed = true;
      }
    }
    if (in_forked_child()) return pass;
  }
  pass.owed = pass.owed || owed;
  if (own_handed) {
    switch (deliver_here(*own)) {
      case Delivered::kYes:
        break;
      case Delivered::kGivenBack:
        pass.again = true;
        break;
      case Delivered::kLater:
        pass.owed = true;
        break;
    }
  }
  return pass;
}

void AsyncStreamState::owe_post() noexcept {
  if (exit_has_begun()) return;
  const std::lock_guard lock(mutex_);
  post_owed_ = true;
  if (worker_running_) {
    wake_.notify_one();
  } else {
    (void)start_worker();
  }
}

bool AsyncStreamState::post_delivery(const Waiter& w) {
  Await* a = find_await(w.future);
  if (a == nullptr) return true;
  a->posted = true;
  try {
    // The delivery keeps the state: the awaits it answers may be all that
    // is left of the stream (the object dropped, its close made).
    call_in_loop(w, nb::cpp_function([self = shared_from_this(), future = w.future] { self->deliver(future); }));
    return true;
  } catch (nb::python_error&) {
  } catch (const std::exception&) {
    // Out of memory: likewise a refusal, tried again.
  }
  a = find_await(w.future);
  if (a != nullptr) a->posted = false;
  return false;
}

void AsyncStreamState::deliver(const nb::object& future) {
  if (in_forked_child()) {
    settle_in_child();
    return;
  }
  Await* mine = find_await(future);
  if (mine == nullptr) return;
  mine->posted = false;
  (void)settle(false, &future);
}

AsyncStreamState::Delivered AsyncStreamState::deliver_here(const nb::object& own) {
  const auto it = std::find_if(awaits_.begin(), awaits_.end(), [&](const Await& a) { return a.w.future.is(own); });
  if (it == awaits_.end() || !it->handout) return Delivered::kYes;
  const auto at = it - awaits_.begin();
  Await taken = std::move(*it);
  awaits_.erase(it);
  const auto done = [&] {
    try {
      return is_done(own);
    } catch (nb::python_error&) {
      return false;
    }
  };
  try {
    answer(own, *taken.handout);
    return Delivered::kYes;
  } catch (nb::python_error& e) {
    // The future refused its outcome (a closed loop, a future class whose
    // set_result raised): the await gets the reason, when it can take it,
    // and the page goes to the next await.
    if (!done()) answer_failure(own, e);
  }
  give_back(std::move(*taken.handout));
  taken.handout.reset();
  if (done()) return Delivered::kGivenBack;
  // Not even the reason could be given (out of memory): the await keeps its
  // place, and its outcome is delivered again a while later.
  awaits_.insert(awaits_.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(awaits_.size())),
                 std::move(taken));
  return Delivered::kLater;
}

bool AsyncStreamState::settle(bool may_block, const nb::object* own) {
  for (;;) {
    if (in_forked_child()) {
      settle_in_child();
      return true;
    }
    Pass pass;
    try {
      pass = hand_out(own);
    } catch (...) {
      // Out of memory in the middle of a pass: what it handed out is posted
      // again a while later.
      if (!in_forked_child()) owe_post();
      throw;
    }
    if (in_forked_child()) continue;
    if (pass.owed) owe_post();
    if (pass.again) continue;
    if (pass.waiting == 0) return true;
    if (read_inline_) {
      if (!step_on_this_thread()) return true;
      continue;
    }
    {
      const std::lock_guard lock(mutex_);
      // Filed, or ended, since the pass: another pass.
      if (!outcomes_.empty() || finished_) continue;
      if (worker_running_) {
        wake_.notify_one();
        return true;
      }
      switch (start_worker()) {
        case Start::kStarted:
          return true;
        case Start::kExiting:
          // Nothing more will come.
          finished_ = true;
          cut_by_exit_ = true;
          continue;
        case Start::kRefused:
          // No thread to be had: this one takes the next outcome itself,
          // as a synchronous call takes its pages.
          if (!may_block) return false;
          break;
      }
    }
    work_here();
  }
}

AsyncStreamState::Close AsyncStreamState::request_close(bool may_block) {
  std::deque<StreamOutcome> dropped;  // destroyed after the lock
  if (in_forked_child()) {
    enter_child();
    std::deque<Handout> handed = std::move(child_->outcomes);
    child_->outcomes.clear();
    child_->tail = {};
    drop_handouts();
    return Close::kDone;
  }
  // What was handed out and not yet delivered goes with the filed pages: an
  // await gets the end instead (a page after those dropped would come out
  // of order).
  drop_handouts();
  if (read_inline_) {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      finished_ = true;
      dropped.swap(outcomes_);
    }
    drop_engine_on_this_thread();
    post_settle();
    return Close::kDone;
  }
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    dropped.swap(outcomes_);
    bool done = finished_;
    if (!done && worker_running_) {
      wake_.notify_one();
      return Close::kPending;
    }
    if (!done) {
      switch (start_worker()) {
        case Start::kStarted:
          return Close::kPending;
        case Start::kExiting:
          // The exit hook closes the stream.
          done = true;
          break;
        case Start::kRefused:
          if (!may_block) return Close::kWorkHere;
          break;
      }
    }
    if (done) {
      lock.unlock();
      // The awaits whose outcomes were dropped get the end.
      post_settle();
      return Close::kDone;
    }
  }
  work_here();
  // Python code run by the close's announcement may have forked.
  if (in_forked_child()) return request_close(may_block);
  bool closed = false;
  {
    const std::lock_guard lock(mutex_);
    closed = finished_;
  }
  // Awaits that were left to this thread's close (of other threads, or of
  // other tasks of its loop) get the end, as a worker's close posts it.
  if (closed) post_settle();
  return closed ? Close::kDone : Close::kPending;
}

void AsyncStreamState::add_closer(Waiter w) { closers_.push_back(std::move(w)); }

// --- Workers --------------------------------------------------------------------

AsyncStreamState::Start AsyncStreamState::start_worker() noexcept {
  if (no_workers_ || exit_has_begun()) {
    no_workers_ = true;
    return Start::kExiting;
  }
  stream_worker_began();
  // The worker's own reference to the state, handed to the thread.
  auto* self = new (std::nothrow) std::shared_ptr<AsyncStreamState>(shared_from_this());
  bool started = false;
  pthread_attr_t attr;
  if (self != nullptr && ::pthread_attr_init(&attr) == 0) {
    // A host's signals go to its own threads (utils/thread_signals.hpp).
    const sigset_t blocked = utils::library_thread_signal_mask();
    pthread_t thread;
    started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              ::pthread_attr_setsigmask_np(&attr, &blocked) == 0 &&
              ::pthread_create(&thread, &attr, &AsyncStreamState::worker_main, self) == 0;
    ::pthread_attr_destroy(&attr);
  }
  if (!started) {
    // The system gives no thread (a limit on threads or memory).
    delete self;
    stream_worker_ended();
    return Start::kRefused;
  }
  worker_running_ = true;
  return Start::kStarted;
}

void* AsyncStreamState::worker_main(void* arg) noexcept {
  std::shared_ptr<AsyncStreamState> self = std::move(*static_cast<std::shared_ptr<AsyncStreamState>*>(arg));
  delete static_cast<std::shared_ptr<AsyncStreamState>*>(arg);
  bool in_parent = true;
  const char* failed = nullptr;
  if (!engine::prepare_library_thread()) {
    // No memory for what the C library and the C++ runtime make at a
    // thread's first use of them (they would end the process): the stream
    // ends as one whose page could not be filed.
    failed = "std::bad_alloc";
  } else {
    const ThreadStateKept python_thread;
    try {
      in_parent = self->run();
    } catch (const std::bad_alloc&) {
      failed = "std::bad_alloc";
    } catch (...) {
      failed = kUnknownFailure;
    }
  }
  if (failed != nullptr) {
    // Out of memory while filing a page.
    in_parent = !self->in_forked_child();
    if (in_parent) {
      // This thread stays the stream's worker until the awaits have been
      // told: a loop that refuses the delivery for lack of memory is asked
      // again once the engine, dropped here, has given its memory back.
      self->end_unfiled(failed, true);
      self->post_settle();
      in_parent = self->run_after_failure();
    }
  }
  if (!in_parent) {
    // This thread forked and is the child's: the child keeps the state, and
    // has a registry of its own, which never counted this thread.
    return nullptr;
  }
  // The last reference to the state may go here (its destructor takes the
  // interpreter lock for the Python objects it holds).
  self.reset();
  stream_worker_ended();
  return nullptr;
}

AsyncStreamState::Next AsyncStreamState::next_task(std::unique_lock<std::mutex>& lock, bool linger) {
  for (;;) {
    const bool idle = !finished_ && !closing_ && waiting_ == 0;
    const bool full = outcomes_.size() >= limits::kAsyncPageReadAhead;
    if (post_owed_ && (finished_ || (idle && full))) {
      // A loop refused a delivery while its future waits (a method that
      // raised, out of memory): asked again a while later, until its future
      // is answered, let go or its loop closed.
      const auto owed_or_closing = [&] { return !post_owed_ || (closing_ && !finished_); };
      (void)wake_.wait_for(lock, std::chrono::milliseconds(limits::kAsyncWorkerLingerMs), owed_or_closing);
      if (!post_owed_ || (closing_ && !finished_)) continue;
      post_owed_ = false;
      return Next::kPost;
    }
    if (idle && full && linger) {
      // Woken when half of the read-ahead was handed out, or by any other
      // request; a timed wait, so that an idle stream gives its thread up.
      const bool asked = wake_.wait_for(lock, std::chrono::milliseconds(limits::kAsyncWorkerLingerMs), [&] {
        return finished_ || closing_ || waiting_ > 0 || outcomes_.size() <= limits::kAsyncPageReadAhead / 2;
      });
      if (asked) continue;
    } else if (idle && full) {
      return Next::kIdle;
    }
    if (finished_ || (idle && full)) {
      worker_running_ = false;
      return Next::kEnd;
    }
    return closing_ ? Next::kClose : Next::kStep;
  }
}

bool AsyncStreamState::run() {
  std::unique_lock lock(mutex_);
  Next next = next_task(lock, true);
  StreamOutcome outcome;  // a page taken for nobody (a close came) goes without the lock
  for (;;) {
    if (next == Next::kIdle) next = next_task(lock, true);
    if (next == Next::kEnd) {
      const bool announce = closing_;  // finished, so no later worker announces it
      lock.unlock();
      if (announce) announce_closed();
      return !in_forked_child();
    }
    lock.unlock();
    outcome = {};
    bool post = false;
    if (next == Next::kPost) {
      post_settle();
      if (in_forked_child()) return false;
      lock.lock();
      next = next_task(lock, false);
      continue;
    }
    if (next == Next::kClose) {
      drop_engine();
      lock.lock();
      post = file_close();
    } else {
      bool last = false;
      outcome = next_step(last);
      lock.lock();
      const FilingHook filing;
      post = file_step(outcome, last);
    }
    // A delivery a loop refused is asked again with each page filed.
    post = post || std::exchange(post_owed_, false);
    next = next_task(lock, false);
    if (post) {
      lock.unlock();
      post_settle();  // the futures still waiting get what was filed
      // The loop's call_soon_threadsafe is Python code, which may fork.
      if (in_forked_child()) return false;
      lock.lock();
    }
  }
}

void AsyncStreamState::work_here() {
  for (;;) {
    // Python code run by the last pass (the close's announcement) may have
    // forked: the caller sees it.
    if (in_forked_child()) return;
    bool close = false;
    {
      const std::lock_guard lock(mutex_);
      // Another thread is on it (a worker that could start after all, or
      // another thread doing this), or there is nothing left to do.
      if (worker_running_ || finished_ || (!closing_ && !outcomes_.empty())) return;
      worker_running_ = true;
      close = closing_;
      stream_worker_began();
    }
    bool announce = false;
    {
      // The engine is waited for without the interpreter lock, as a
      // synchronous call waits for its pages. Should the exit begin
      // meanwhile, this thread ends the stream as a worker would (the exit
      // hook waits for it), then parks when it takes the lock back.
      const Unlocked unlocked;
      try {
        StreamOutcome outcome;  // dropped, if nobody takes it, before the thread counts as ended
        bool last = false;
        if (!close) outcome = next_step(last);
        std::unique_lock lock(mutex_);
        if (!close) {
          // What waits is answered by the caller's settle(), not posted.
          (void)file_step(outcome, last);
          // The exit closed the stream while its page was taken.
          close = no_workers_ && !finished_;
        }
        if (close) {
          lock.unlock();
          drop_engine();
          lock.lock();
          (void)file_close();
          announce = true;
        }
        worker_running_ = false;
      } catch (const std::bad_alloc&) {
        // Out of memory: the awaits (the caller's settle()) and the closes
        // find the stream ended.
        end_unfiled("std::bad_alloc");
        announce = true;
      } catch (...) {
        end_unfiled(kUnknownFailure);
        announce = true;
      }
      stream_worker_ended();
    }
    if (announce) announce_closed();
  }
}

bool AsyncStreamState::step_on_this_thread() {
  {
    const std::lock_guard lock(mutex_);
    if (!outcomes_.empty() || finished_) return true;
  }
  // Only the thread running the exit can open such a stream, but another
  // thread may come to hold it.
  if (exit_refuses_this_thread()) return false;
  bool last = false;
  StreamOutcome outcome;
  {
    const Unlocked unlocked;
    outcome = next_step(last);
  }
  try {
    const std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    if (last) finished_ = true;
  } catch (const std::bad_alloc&) {
    end_unfiled("std::bad_alloc");
  }
  return true;
}

void AsyncStreamState::drop_engine_on_this_thread() noexcept {
  if (exit_refuses_this_thread()) {
    // The engine's pages in progress need no lock to end: a short wait.
    drop_engine();
    return;
  }
  const Unlocked unlocked;
  drop_engine();
}

bool AsyncStreamState::file_close() {
  finished_ = true;
  // A close by the exit keeps what was filed (close_for_exit).
  if (!no_workers_) outcomes_.clear();
  const bool post = waiting_ > 0;
  waiting_ = 0;
  return post;
}

bool AsyncStreamState::file_step(StreamOutcome& outcome, bool last) {
  bool post = false;
  // Once a close was asked for, what the worker takes is dropped, as the
  // pages read ahead were: a page after them would reach an await out of
  // order. A close by the exit keeps everything: a later exit handler may
  // read it. (Filed first: should that fail, the stream is not yet marked
  // as ended.)
  if (!closing_ || no_workers_) {
    outcomes_.push_back(std::move(outcome));
    if (waiting_ > 0) {
      --waiting_;
      post = true;
    }
  }
  if (last) {
    finished_ = true;
    // The end (or the error that ends it) came before the exit's close
    // took effect: the stream is complete after all.
    cut_by_exit_ = false;
    // The settle posted hands the end to any other waiting future.
    post = post || waiting_ > 0;
    waiting_ = 0;
  }
  return post;
}

StreamOutcome AsyncStreamState::next_step(bool& last) noexcept {
  last = true;
  StreamOutcome outcome;
  if (!stream_) return outcome;
  try {
    auto item = stream_->next();
    if (item && *item) {
      last = false;
      outcome.page.emplace(std::move((*item)->second));
      return outcome;
    }
    // The page's error, kept as it is (copying it allocates nothing when
    // it is the engine's out-of-memory error), or the end.
    if (item) outcome.error.emplace(std::move(item->error()));
  } catch (const std::bad_alloc&) {
    outcome.failure = "std::bad_alloc";
  } catch (...) {
    outcome.failure = kUnknownFailure;
  }
  drop_engine();
  return outcome;
}

bool AsyncStreamState::run_after_failure() noexcept {
  try {
    return run();
  } catch (...) {
    // Nothing is filed once the stream is finished: only the wait for a
    // request could have failed. Left as they are: a later __anext__ or
    // aclose() finds the stream ended.
    const std::lock_guard lock(mutex_);
    worker_running_ = false;
    return !in_forked_child();
  }
}

void AsyncStreamState::end_unfiled(const char* what, bool worker_stays) noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (!finished_ && !closing_) unfiled_ = what;
    finished_ = true;
    worker_running_ = worker_stays;
    waiting_ = 0;
  }
  drop_engine();
}

void AsyncStreamState::drop_engine() noexcept {
  // Dropping the stream cancels the engine and waits for its pages in
  // flight; never with the interpreter lock held.
  std::optional<engine::Stream<LTPage>> dropped = std::move(stream_);
  stream_.reset();
}

// Once the exit has begun nothing is posted: the outcome stays filed.
void AsyncStreamState::post_settle() {
  const LockedUnlessExiting locked;
  if (!locked) return;
  try {
    (void)settle(false);
  } catch (nb::python_error&) {
    // A future or a loop whose methods raise: what is filed stays for a
    // later pass.
  } catch (const std::exception&) {
    // Out of memory: likewise.
  }
}

void AsyncStreamState::announce_closed() {
  const LockedUnlessExiting locked;
  if (!locked) return;
  std::deque<Waiter> done = std::move(closers_);
  closers_.clear();
  for (Waiter& w : done) {
    try {
      call_in_loop(w, nb::cpp_function([future = w.future] {
                     if (!is_done(future)) answer_closed(future);
                   }));
    } catch (nb::python_error&) {
      // A closed loop: the future can no longer be awaited.
    } catch (const std::exception&) {
      // Out of memory: the close happened all the same.
    }
  }
}

// --- Interpreter exit -----------------------------------------------------------

void AsyncStreamState::close_for_exit() noexcept {
  std::optional<engine::Stream<LTPage>> dropped;  // goes after the lock (declared first, destroyed last)
  const std::lock_guard lock(mutex_);
  no_workers_ = true;
  // The outcomes filed stay: a later exit handler may still read them. A
  // stream whose end is filed is complete; one whose end is not raises once
  // its filed pages are handed out, since the pages after them are never
  // made.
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

// --- Forks ------------------------------------------------------------------------

void AsyncStreamState::enter_child() {
  if (child_) return;
  // Set first: should anything below fail, the child still never locks.
  Child& c = child_.emplace();
  kept_in_child_ = shared_from_this();
  StreamOutcome forked;
  forked.error.emplace(engine::forked_during_call_error());
  // Closed, or being closed, by aclose() or the drop: the end. (A stream the
  // exit closed keeps what was filed, as in the parent.)
  if (closing_ && !no_workers_) return;
  if (worker_running_) {
    c.tail = std::move(forked);
    return;
  }
  // What was filed: the outcomes handed to awaits and not yet delivered,
  // those given back, in page order, then those still filed.
  std::vector<Handout> held = std::move(given_back_);
  given_back_.clear();
  for (Await& a : awaits_) {
    if (a.handout && !a.handout->ending) held.push_back(std::move(*a.handout));
    a.handout.reset();
    a.posted = false;
  }
  std::stable_sort(held.begin(), held.end(), [](const Handout& a, const Handout& b) { return a.seq < b.seq; });
  for (Handout& h : held) c.outcomes.push_back(std::move(h));
  for (StreamOutcome& o : outcomes_) c.outcomes.push_back(Handout{std::move(o), nb::object(), 0, false});
  outcomes_.clear();
  if (!finished_) {
    c.tail = std::move(forked);
  } else if (cut_by_exit_) {
    c.tail.closed_by_exit = true;
  } else {
    c.tail.failure = unfiled_;
  }
}

void AsyncStreamState::settle_in_child() {
  enter_child();
  for (;;) {
    if (awaits_.empty()) return;
    const nb::object future = awaits_.front().w.future;
    bool done = true;
    try {
      done = is_done(future);
    } catch (nb::python_error&) {
    }
    // done() is Python code, which may have changed the queue.
    if (awaits_.empty() || !awaits_.front().w.future.is(future)) continue;
    const Await a = std::move(awaits_.front());
    awaits_.pop_front();
    if (done) continue;
    Handout next;
    if (child_->outcomes.empty()) {
      next.outcome.error = child_->tail.error;
      next.outcome.failure = child_->tail.failure;
      next.outcome.closed_by_exit = child_->tail.closed_by_exit;
      next.ending = true;
    } else {
      next = std::move(child_->outcomes.front());
      child_->outcomes.pop_front();
    }
    try {
      answer(future, next);
    } catch (nb::python_error&) {
      // The outcome goes to the next await.
      if (!next.ending) child_->outcomes.push_front(std::move(next));
      throw;
    }
  }
}

void AsyncStreamState::after_fork_in_child() {
  enter_child();
  // The loops of other threads never run again here: their futures are let
  // go. The forking thread's are answered at once, without a call through
  // its loop's wake-up pipe, which the child shares with its parent.
  const unsigned long self = PyThread_get_thread_ident();
  std::erase_if(awaits_, [&](const Await& a) { return a.w.thread != self; });
  std::erase_if(closers_, [&](const Waiter& w) { return w.thread != self; });
  try {
    settle_in_child();
  } catch (nb::python_error&) {
    // A future whose loop refuses the answer (closed): the futures after it
    // are answered at the stream's next use.
  }
  std::deque<Waiter> closed = std::move(closers_);
  closers_.clear();
  for (const Waiter& w : closed) {
    try {
      if (!is_done(w.future)) answer_closed(w.future);
    } catch (nb::python_error&) {
      // Likewise: that future can no longer be awaited.
    }
  }
}

}  // namespace quarnel::py
