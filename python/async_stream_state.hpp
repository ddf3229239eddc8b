// The state behind one AsyncPageStream (bind_async.cpp): how the pages of a
// document get from the engine's ordered stream to the asyncio futures that
// await them, and what becomes of the stream when no thread can be started,
// when the interpreter exits and when the process forks. The rules are
// written once, at the top of async_stream_state.cpp.
//
// Ownership: the Python object holds the state through a shared pointer, and
// so does each running worker, so the state lives until both are gone. The
// futures it keeps are Python objects, touched only with the interpreter lock
// held. Nothing here throws across a worker thread; the calls made with the
// interpreter lock held raise what Python code they run raises.
#pragma once

#include <Python.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "asyncio_bridge.hpp"
#include "quarnel/engine/page_stream.hpp"
#include "quarnel/layout/container.hpp"

namespace quarnel::py {

namespace nb = nanobind;

class AsyncStreamState : public std::enable_shared_from_this<AsyncStreamState> {
 public:
  // With the interpreter lock held: the state of a stream over `stream`, as
  // the moment asks (an ordinary stream, tracked for the exit and fork
  // hooks; on the thread running the interpreter's exit, one read by that
  // thread).
  static std::shared_ptr<AsyncStreamState> open(engine::Stream<LTPage> stream);
  // A stream opened on a thread the interpreter's exit has begun for: cut
  // short by the exit from the start, its engine never started.
  static std::shared_ptr<AsyncStreamState> cut_by_exit();

  struct ReadByItsThread {};
  struct CutByExit {};
  AsyncStreamState(engine::Stream<LTPage> stream);
  AsyncStreamState(engine::Stream<LTPage> stream, ReadByItsThread);
  explicit AsyncStreamState(CutByExit);
  AsyncStreamState(const AsyncStreamState&) = delete;
  AsyncStreamState& operator=(const AsyncStreamState&) = delete;
  // The last reference may go on a worker: the Python objects held here go
  // with the interpreter lock, or are left to the end of the process when it
  // can no longer be taken.
  ~AsyncStreamState();

  // --- With the interpreter lock held -----------------------------------------

  // Files `w` to be answered with the next outcome, and answers the waiting
  // futures what can be answered without waiting for the engine. False when
  // no worker could be started: the caller then calls settle() with `w`'s
  // future, which does the worker's part on this thread with the lock given
  // up.
  bool await_next(Waiter w);
  // Hands the outcomes filed to the waiting futures, oldest first, one each,
  // and asks a worker (starting one when none runs) for the rest. Each
  // future is answered on its own loop: `own`, a future of the loop running
  // on this thread, at once; every other one by a delivery posted to its
  // loop. Without a worker to be had, does its part here with `may_block`,
  // and stops with false without it.
  bool settle(bool may_block = true, const nb::object* own = nullptr);
  // Asks for the close and drops the outcomes not yet delivered (a closed
  // stream only ends): kDone when the stream is closed, kPending when the
  // close is left to the running worker (add_closer() then files the future
  // to answer once it is made), kWorkHere (only without `may_block`) when no
  // worker could be started and the caller must ask again with `may_block`,
  // which closes the engine on this thread with the lock given up.
  enum class Close { kDone, kPending, kWorkHere };
  Close request_close(bool may_block);
  void add_closer(Waiter w);
  // In a child forked by os.fork(), right after the fork (see Forks).
  void after_fork_in_child();

  // --- Without it ---------------------------------------------------------------

  // At interpreter exit: no worker starts from now on; the stream is closed
  // here, or by the thread that works for it.
  void close_for_exit() noexcept;

 private:
  enum class Start { kStarted, kExiting, kRefused };
  enum class Next { kStep, kClose, kPost, kEnd, kIdle };

  // An await: its future, and the outcome handed to it until its loop
  // delivers it.
  struct Await {
    Waiter w;
    std::optional<Handout> handout;
    bool posted = false;  // a delivery waits in its loop's queue
  };

  // With mutex_ held. Nothing is started once the interpreter's exit has
  // begun, nor when the system gives no thread.
  Start start_worker() noexcept;
  static void* worker_main(void* self) noexcept;
  // A worker's body; false when the worker forked (in Python code it ran)
  // and is now the child's only thread.
  bool run();
  // With mutex_ held: what the running worker does next. With `linger`,
  // an idle worker with the read-ahead full waits a while to be asked before
  // it ends; without, it answers kIdle instead of waiting. kEnd lowers
  // worker_running_.
  Next next_task(std::unique_lock<std::mutex>& lock, bool linger);
  // No worker could be started: the calling thread, which holds the
  // interpreter lock, does the worker's part with the lock given up, until
  // an outcome is filed or the close asked for is made.
  void work_here();
  // A stream read by its own thread: files the next outcome, taken from the
  // engine with the lock given up, when none is filed and more will come.
  // False when this thread may not give the lock up (it would be parked).
  bool step_on_this_thread();
  // A stream read by its own thread: drops the engine, with the lock given
  // up when this thread may.
  void drop_engine_on_this_thread() noexcept;
  StreamOutcome next_step(bool& last) noexcept;
  // With mutex_ held: files the outcome a step took (leaving `outcome`
  // untouched when it is dropped), or marks the stream closed once the
  // engine was dropped for a close. True when a future waits for what was
  // filed.
  bool file_step(StreamOutcome& outcome, bool last);
  bool file_close();
  void drop_engine() noexcept;
  // Filing failed (out of memory, or `what` else): the stream ends, and one
  // that had not ended by then, nor been closed, raises from then on instead
  // of ending, as a page was lost. The engine is dropped; lowers
  // worker_running_ unless the failing worker stays to tell the awaits.
  void end_unfiled(const char* what, bool worker_stays = false) noexcept;
  // A worker's body once its stream was ended by a failure: it posts what a
  // loop refused until none is owed, and ends.
  bool run_after_failure() noexcept;
  // With the interpreter lock, taken unless the exit has begun: settle()
  // from a thread that runs no loop of a waiting future.
  void post_settle();
  void announce_closed();

  // With the interpreter lock held (the hand-out, see settle()). What one
  // pass leaves: awaits that wait for an outcome yet to be filed, and
  // whether an await gave its outcome back (another pass hands it on).
  struct Pass {
    std::size_t waiting = 0;
    bool again = false;
    bool owed = false;  // a delivery to be posted again (a loop refused it)
  };
  Pass hand_out(const nb::object* own);
  // Answers `own` on this thread with what was handed to it: kGivenBack
  // when it could not take it (it has its answer, and its outcome goes to
  // the next await), kLater when it could be given nothing (out of memory).
  enum class Delivered { kYes, kGivenBack, kLater };
  Delivered deliver_here(const nb::object& own);
  // Asks the worker (starting one when none runs) to post again a while
  // later what a loop refused.
  void owe_post() noexcept;
  // Posts the delivery of `w`'s future to its loop; false when the loop
  // refused. The delivery, on the loop's thread, settles with that future.
  bool post_delivery(const Waiter& w);
  void deliver(const nb::object& future);
  void give_back(Handout h);
  // Drops the outcomes handed out and given back (a close).
  void drop_handouts();
  Await* find_await(const nb::object& future);

  bool in_forked_child() const noexcept { return ::getpid() != process_; }
  void enter_child();
  void settle_in_child();

  // With the interpreter lock held: futures waiting for an outcome, oldest
  // first, and aclose() futures waiting for the close; outcomes given back by
  // futures that could not take them, in page order (they come before every
  // outcome still filed); the place in page order of the next outcome taken
  // from outcomes_.
  std::deque<Await> awaits_;
  std::deque<Waiter> closers_;
  std::vector<Handout> given_back_;
  std::uint64_t next_seq_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;  // a lingering worker: a request came
  // Outcomes not yet handed to a future, in page order: pages taken ahead of
  // their awaits (at most the read-ahead), and pages whose await was
  // cancelled before they came.
  std::deque<StreamOutcome> outcomes_;
  std::size_t waiting_ = 0;  // futures that wait for an outcome yet to be filed
  // A loop refused a delivery (a method that raised) while its future
  // waits: the worker posts again a while later.
  bool post_owed_ = false;
  bool closing_ = false;     // a close was asked for
  // Nothing more will be filed: the last outcome (the end or an error) is,
  // or the stream was closed.
  bool finished_ = false;
  // A worker runs, or a thread does a worker's part (work_here).
  bool worker_running_ = false;
  bool no_workers_ = false;   // the interpreter's exit has begun
  bool cut_by_exit_ = false;  // finished by the exit, not by its end or a close
  // Finished by end_unfiled() (what failed), not by its end or a close.
  const char* unfiled_ = nullptr;
  const bool read_inline_ = false;  // ReadByItsThread

  const pid_t process_ = ::getpid();  // the process that made the stream
  // In a child (with the interpreter lock held): the outcomes it hands out,
  // then `tail` for every later await; and the state itself, kept to the
  // end of the child.
  struct Child {
    std::deque<Handout> outcomes;
    StreamOutcome tail;
  };
  std::optional<Child> child_;
  std::shared_ptr<AsyncStreamState> kept_in_child_;

  // Touched only by the running worker (workers follow one another, handing
  // over under mutex_), by a thread doing the worker's part (which counts as
  // the running worker), or by the exit hook once none runs or will; in a
  // stream read by its own thread, by that thread with the interpreter lock
  // held or given up by it.
  std::optional<engine::Stream<LTPage>> stream_;
};

// The registry of live streams (async_stream_registry.cpp), with the
// interpreter lock held: a stream the exit and fork hooks are to find.
void track_stream(const std::shared_ptr<AsyncStreamState>& s);
// On any thread: a worker, or a thread doing a worker's part, begins or
// ends; the exit hook waits until none is left.
void stream_worker_began() noexcept;
void stream_worker_ended() noexcept;

}  // namespace quarnel::py
