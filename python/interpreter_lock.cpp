#include "interpreter_lock.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace quarnel::py {

namespace {

using namespace nb::literals;

struct Gate {
  std::mutex mutex;
  std::condition_variable none_taking;
  // Threads that looked at the mark, found no exit, and have yet to get
  // the lock.
  std::size_t taking = 0;
  bool exit_begun = false;
  std::thread::id exit_thread;
};

// The thread CPython runs signal handlers on: the main thread at import,
// the forking thread in a forked child.
std::atomic<unsigned long> g_main_thread{0};

// Made at import, before any thread of the module can take the lock; made
// afresh in a forked child (the old one, whose mutex a vanished thread may
// hold, is left behind). Never destroyed: parked threads and pool threads
// may look at it while the process ends.
Gate* g_gate = nullptr;

// With the gate's mutex held.
bool refused(const Gate& g) noexcept { return g.exit_begun && std::this_thread::get_id() != g.exit_thread; }

// Registers the calling thread as taking the lock: false when it must not.
bool enter(Gate& g) noexcept {
  const std::lock_guard lock(g.mutex);
  if (refused(g)) return false;
  ++g.taking;
  return true;
}

void leave(Gate& g) noexcept {
  const std::lock_guard lock(g.mutex);
  if (--g.taking == 0) g.none_taking.notify_all();
}

// Blocks the calling thread for the rest of the process: no lock held, no
// wake-up expected, no spinning (a signal handler run on this thread only
// brings it back to the pause).
[[noreturn]] void park() noexcept {
  for (;;) ::pause();
}

void exit_hook() noexcept {
  Gate& g = *g_gate;
  {
    const std::lock_guard lock(g.mutex);
    g.exit_begun = true;
    g.exit_thread = std::this_thread::get_id();
  }
  // The streams are kept until the lock is held again, as they hold Python
  // objects.
  std::function<void()> close_streams;
  try {
    close_streams = async_stream_exit_work();
  } catch (...) {
    // Out of memory: the streams are left to the end of the process; their
    // workers cannot take the lock any more, and end with their pages.
  }
  PyThreadState* self = PyEval_SaveThread();
  if (close_streams) close_streams();
  {
    std::unique_lock lock(g.mutex);
    g.none_taking.wait(lock, [&] { return g.taking == 0; });
  }
  PyEval_RestoreThread(self);
}

bool this_thread_holds_lock() noexcept {
  PyThreadState* mine = PyGILState_GetThisThreadState();
  if (mine == nullptr) return false;
#if PY_VERSION_HEX >= 0x030D0000
  return mine == PyThreadState_GetUnchecked();
#else
  return mine == _PyThreadState_UncheckedGet();
#endif
}

// First in the binding layer's chain of translators (the last registered
// is tried first). A call that reaches the dispatch's catch-all without the
// lock is a thread CPython is ending by forced unwinding (see the header):
// its frames up to here have been unwound, and the dispatch would abort the
// process on it. Anything else goes on to the next translator.
void park_threads_ended_by_the_interpreter(const std::exception_ptr& e, void*) {
  if (!this_thread_holds_lock()) park();
  std::rethrow_exception(e);
}

void after_fork_in_child() {
  g_gate = new Gate;
  g_main_thread = PyThread_get_thread_ident();
  async_streams_after_fork_in_child();
}

}  // namespace

void install_exit_gate() {
  if (g_gate == nullptr) g_gate = new Gate;
  g_main_thread = nb::cast<unsigned long>(nb::module_::import_("threading").attr("main_thread")().attr("ident"));
  nb::module_::import_("atexit").attr("register")(nb::cpp_function(&exit_hook));
  nb::module_::import_("os").attr("register_at_fork")("after_in_child"_a = nb::cpp_function(&after_fork_in_child));
  nb::register_exception_translator(&park_threads_ended_by_the_interpreter, nullptr);
}

bool exit_refuses_this_thread() noexcept {
  Gate& g = *g_gate;
  const std::lock_guard lock(g.mutex);
  return refused(g);
}

bool exit_has_begun() noexcept {
  Gate& g = *g_gate;
  const std::lock_guard lock(g.mutex);
  return g.exit_begun;
}

Unlocked::~Unlocked() {
  Gate& g = *g_gate;
  if (!enter(g)) park();
  PyEval_RestoreThread(saved_);
  leave(g);
}

LockedUnlessExiting::LockedUnlessExiting() noexcept {
  // Nothing to take: the usual case, and the thread running the exit while
  // the interpreter finalises (a file object behind a converter is then
  // still closed and flushed).
  if (this_thread_holds_lock()) {
    held_ = true;
    return;
  }
  // A finalised interpreter: nobody may take the lock any more.
  if (Py_IsInitialized() == 0) return;
  Gate& g = *g_gate;
  if (!enter(g)) return;
  state_ = PyGILState_Ensure();
  held_ = taken_ = true;
  leave(g);
}

LockedUnlessExiting::~LockedUnlessExiting() {
  if (taken_) PyGILState_Release(state_);
}

ThreadStateKept::ThreadStateKept() noexcept {
  const LockedUnlessExiting locked;
  if (!locked) return;
  // A second hold of the thread state: the one above gives the lock back
  // and leaves the state in place.
  state_ = PyGILState_Ensure();
  kept_ = true;
}

ThreadStateKept::~ThreadStateKept() {
  if (!kept_) return;
  const LockedUnlessExiting locked;
  if (locked) PyGILState_Release(state_);
}

SignalInterrupt::SignalInterrupt() noexcept
    : main_thread_(PyThread_get_thread_ident() == g_main_thread.load() &&
                   PyThreadState_GetInterpreter(PyThreadState_Get()) == PyInterpreterState_Main()) {}

SignalInterrupt::~SignalInterrupt() {
  // An exception not raised (the call failed on its way out): dropped.
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

engine::InterruptCheck SignalInterrupt::check() {
  if (!main_thread_) return {};
  return [this] { return handlers_raised(); };
}

bool SignalInterrupt::handlers_raised() noexcept {
  if (type_ != nullptr) return true;
  // Refused once the exit has begun on another thread: this thread will be
  // parked when the call ends, and nobody would see the exception.
  const LockedUnlessExiting locked;
  if (!locked) return false;
  if (PyErr_CheckSignals() == 0) return false;
#if PY_VERSION_HEX >= 0x030C0000
  type_ = PyErr_GetRaisedException();
#else
  PyErr_Fetch(&type_, &value_, &traceback_);
#endif
  return type_ != nullptr;
}

void SignalInterrupt::raise_if_interrupted() {
  if (type_ == nullptr) return;
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(type_);
#else
  PyErr_Restore(type_, value_, traceback_);
#endif
  type_ = value_ = traceback_ = nullptr;
  throw nb::python_error();
}

}  // namespace quarnel::py
