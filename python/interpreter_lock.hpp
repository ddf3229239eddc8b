// Every place where the module gives up the interpreter lock and takes it
// back, and what becomes of its threads when the interpreter ends.
//
// The fault this guards against: CPython (3.11 and 3.12) ends a thread that
// tries to take the lock once the interpreter is finalising, by calling
// pthread_exit from inside the attempt. The forced unwinding that follows
// runs through the library's frames, and aborts the process ("terminate
// called without an active exception") as soon as it meets a frame that
// may not throw (the destructor that takes the lock back) or a catch-all
// that does not rethrow (the binding layer's call dispatch). Checking that
// the interpreter is not finalising before taking the lock does not help:
// a thread already waiting for the lock when finalisation starts is ended
// all the same.
//
// So the lock is never taken back behind the module's back:
//   - At import the module registers an exit hook with the interpreter.
//     Exit hooks run before the interpreter starts finalising, with the lock
//     held. The hook marks the exit as begun, closes the asynchronous page
//     streams (async_stream_registry.cpp), then lets go of the lock until no
//     thread of the module is still between its look at the mark and its
//     taking of the lock, and takes it back. From then on no thread of the
//     module can be waiting for the lock when finalisation starts.
//   - A thread that gave up the lock for core work (Unlocked) and finds the
//     exit begun when the work is done parks: it blocks for the rest of the
//     process, holding no lock and touching nothing, as newer CPython does
//     itself with such threads. It cannot return to its Python caller
//     without the lock. The one thread that runs the exit (and the exit
//     hooks after ours) is never parked.
//   - A thread that only wants the lock for a moment (to release a Python
//     buffer behind a document, to post a page to an event loop) asks with
//     LockedUnlessExiting, which refuses once the exit has begun: the
//     caller then leaves the Python objects to the end of the process and
//     goes on. Pool threads are never parked.
//   - Python code that a binding call runs with the lock held (an import,
//     a file object's read or write, a finaliser run by a collection) may
//     give the lock up and try to take it back while the interpreter
//     finalises. CPython then ends the thread from inside that Python code,
//     and the unwinding reaches the binding layer's call dispatch, whose
//     catch-all would abort the process. The module's first exception
//     translator recognises such an unwinding (a binding call never ends
//     without the lock otherwise) and parks the thread there. The module's
//     frames between that Python code and the dispatch have been unwound by
//     then, their destructors run without the lock: this thread must have
//     been inside Python code the module called at the moment finalisation
//     began, which the exit table's failing call (an import made for each
//     error) reaches when the exit falls on that import, and its
//     ended-in-import row every run. AddressSanitizer does not see this
//     unwinding: the frames' red zones stay marked, and it then stops on a
//     false report unless its use-after-return detection keeps those frames
//     off the thread's stack (tests/python/test_host_exit.py).
// Nothing waits for a parked thread: the exit hook waits only for threads
// that looked at the mark before it was set.
//
// Signals. CPython runs its signal handlers on the main thread of the main
// interpreter, between bytecodes: a handler (the default SIGINT one raising
// KeyboardInterrupt) would wait for a long call on that thread to return.
// So such a call gives the engine an interrupt check (SignalInterrupt) that
// takes the lock for a moment through the gate (as LockedUnlessExiting: the
// thread running the exit may, another one the exit has begun for may not)
// and runs the pending handlers; the exception one raises stops the call
// and is raised by it. Calls on other threads never take the lock to ask.
//
// A child forked by os.fork() starts with a fresh state: the threads that
// were taking the lock in the parent do not exist in it.
#pragma once

#include <Python.h>

#include <functional>

#include <nanobind/nanobind.h>

#include "quarnel/engine/options.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// Registers the exit hook, the fork hook and the exception translator that
// parks threads ended by the interpreter; called once, by the module body.
void install_exit_gate();

// True once the exit hook has begun, whichever thread asks: no stream
// worker starts from then on, and an asynchronous stream opened then (on
// the thread running the exit) is read by that thread itself. With
// the interpreter lock held the answer cannot change while the caller acts
// on it: the hook sets the mark with the lock held.
bool exit_has_begun() noexcept;
// True once the exit hook has begun and the calling thread is not the one
// running the exit: a thread that will be parked when it next takes the
// lock back, and must not be handed anything it would act upon.
bool exit_refuses_this_thread() noexcept;

// Gives up the interpreter lock for a scope (the calling thread holds it);
// the end of the scope takes it back, or parks the thread for good when the
// exit has begun (see above).
class Unlocked {
 public:
  Unlocked() noexcept : saved_(PyEval_SaveThread()) {}
  ~Unlocked();
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* saved_;
};

// Takes the interpreter lock on any thread for a scope (nothing to take
// when this thread holds it already). Converts to false, having taken
// nothing, when this thread does not hold the lock and either the
// interpreter is finalised or its exit has begun on another thread.
class LockedUnlessExiting {
 public:
  LockedUnlessExiting() noexcept;
  ~LockedUnlessExiting();
  LockedUnlessExiting(const LockedUnlessExiting&) = delete;
  LockedUnlessExiting& operator=(const LockedUnlessExiting&) = delete;

  explicit operator bool() const noexcept { return held_; }

 private:
  bool held_ = false;
  bool taken_ = false;  // by this object, to be given back
  PyGILState_STATE state_{};
};

// Keeps the calling thread's Python thread state, and with it the memory
// its Python calls run in, from one taking of the lock to the next, for a
// library thread that takes it again and again (a stream's worker): each
// taking then needs no memory, where a thread state made anew each time
// needs some, which a process out of memory may not have. Made and ended
// without the lock held; given back at the end of the scope, unless the
// exit has begun, when the interpreter's end clears it.
class ThreadStateKept {
 public:
  ThreadStateKept() noexcept;
  ~ThreadStateKept();
  ThreadStateKept(const ThreadStateKept&) = delete;
  ThreadStateKept& operator=(const ThreadStateKept&) = delete;

 private:
  bool kept_ = false;
  PyGILState_STATE state_{};
};

// Ctrl-C during a long call (see Signals above). Made and ended with the
// lock held, on the thread making the call; the engine asks check() on that
// thread while it waits for pages and between the pages it computes there,
// without the lock. When a pending signal's handler raises, the exception
// is kept and the engine told to stop; raise_if_interrupted(), with the
// lock back, raises it.
class SignalInterrupt {
 public:
  SignalInterrupt() noexcept;
  ~SignalInterrupt();
  SignalInterrupt(const SignalInterrupt&) = delete;
  SignalInterrupt& operator=(const SignalInterrupt&) = delete;

  // The engine's interrupt check; empty (nothing asked) unless the calling
  // thread is the main thread of the main interpreter. Valid while this
  // object lives.
  engine::InterruptCheck check();
  // With the lock held: raises the exception a signal handler raised, if
  // one did.
  void raise_if_interrupted();

 private:
  bool handlers_raised() noexcept;  // without the lock

  bool main_thread_ = false;
  // The exception a handler raised, taken out of the thread state while
  // the lock is given up again (from CPython 3.12 the exception alone, in
  // type_).
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Called by the exit hook with the lock held (defined in
// async_stream_registry.cpp; what a stream does at the exit is the rules at
// the top of async_stream_state.cpp): keeps every open asynchronous page
// stream and returns the work to run with the lock given up: close them and
// return once no thread works for one. The hook drops the returned function,
// and with it the streams, with the lock held again.
std::function<void()> async_stream_exit_work();
// Called in a child forked by os.fork(), with the lock held: the parent's
// stream workers do not exist in it, and the streams it copied answer
// without them (defined in async_stream_registry.cpp; the rules at the top
// of async_stream_state.cpp).
void async_streams_after_fork_in_child();

}  // namespace quarnel::py
