// extract_pages_async and the AsyncPageStream it returns: the analysed pages
// of one document, awaited one at a time from asyncio code in page order,
// while the engine's pool keeps working on later pages.
//
// Threads. The pages are worked on by the engine's process-wide pool from
// the call on (engine/page_stream.hpp). Each stream owns one hand-off thread
// (the worker below), started by the first __anext__ (or by the close, when
// nothing was read). The worker takes pages from the engine without the
// interpreter lock (while it waits for one, the engine may have it work on a
// later page) and files them, in page order, a few ahead of the awaits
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
// Python object hand the close to the worker and return at once (dropping
// the engine's stream releases the document, which may need the lock to
// release its Python buffer).
//
// Interpreter exit. At the first stream an exit hook is registered; it
// closes every live stream and waits for their workers with the interpreter
// lock released. Workers check that the interpreter is not finalizing before
// taking its lock.
#include <Python.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "layout_objects.hpp"
#include "params.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// One step's outcome: a page, the end of the stream (neither), or an error
// message that becomes a ValueError.
struct Outcome {
  std::optional<LTPage> page;
  std::optional<std::string> error;
};

// A future waiting for an outcome, with the loop and the context variables
// of the call that made it.
struct Waiter {
  nb::object future;
  nb::object loop;
  nb::object context;
};

bool interpreter_usable() { return Py_IsInitialized() != 0 && !interpreter_finalizing(); }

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
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  // --- With the interpreter lock held ------------------------------------------

  std::deque<Waiter> waiters;  // oldest first; cancelled ones are skipped
  std::deque<Waiter> closers;  // aclose() futures waiting for the close

  // Hands filed outcomes to the waiting futures, oldest first; for those
  // left waiting, asks the worker (starting it) for outcomes, or files the
  // end when the worker serves no more.
  void settle();
  // Asks for the close and drops the filed pages (a closed stream only
  // ends); starts the worker to do it when none runs. True when the close
  // has already happened.
  bool request_close();

  // --- Without it ------------------------------------------------------------

  // At interpreter exit: close; a worker, if any, ends.
  void close_for_exit();

 private:
  void start_worker();  // with mutex_ held
  void run();           // the worker thread's body
  Outcome next_step();
  void close() noexcept;
  void post_settle();
  void announce_closed();

  std::mutex mutex_;
  std::condition_variable wake_;
  // Outcomes not yet handed to a future, in page order: pages taken ahead of
  // their awaits (at most the read-ahead), and pages whose await was
  // cancelled before they came.
  std::deque<Outcome> outcomes_;
  std::size_t waiting_ = 0;  // futures that wait for an outcome the worker has yet to file
  bool close_requested_ = false;
  bool close_done_ = false;
  bool worker_started_ = false;
  bool serving_ended_ = false;
  bool done_ = false;  // the stream ended or was closed

  // Touched only by the worker once it started (before that, by the exit
  // hook after it made sure no worker will start).
  std::optional<engine::Stream<LTPage>> stream_;
};

// --- Registry of live streams and the exit hook ------------------------------

struct Registry {
  std::mutex mutex;
  std::condition_variable workers_gone;
  std::size_t live_workers = 0;
  std::vector<std::weak_ptr<StreamState>> streams;
  bool hook_registered = false;  // interpreter lock
};

Registry& registry() {
  // Never destroyed: detached workers may still reach it while the process
  // ends.
  static Registry* r = new Registry;
  return *r;
}

void exit_hook() {
  Registry& r = registry();
  std::vector<std::shared_ptr<StreamState>> live;
  {
    const std::lock_guard lock(r.mutex);
    for (auto& w : r.streams) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
    r.streams.clear();
  }
  {
    nb::gil_scoped_release unlocked;
    for (auto& s : live) s->close_for_exit();
    std::unique_lock lock(r.mutex);
    r.workers_gone.wait(lock, [&] { return r.live_workers == 0; });
  }
  // The last references may go here, with the lock held again.
  live.clear();
}

void track(const std::shared_ptr<StreamState>& s) {
  Registry& r = registry();
  if (!r.hook_registered) {
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&exit_hook));
    r.hook_registered = true;
  }
  const std::lock_guard lock(r.mutex);
  std::erase_if(r.streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  r.streams.push_back(s);
}

// --- StreamState -------------------------------------------------------------

void resolve(nb::handle future, Outcome outcome) {
  if (outcome.page) {
    future.attr(py_names().set_result)(ltpage_to_py(std::move(*outcome.page)));
  } else if (outcome.error) {
    future.attr(py_names().set_exception)(value_error_object(*outcome.error));
  } else {
    future.attr(py_names().set_exception)(nb::handle(PyExc_StopAsyncIteration));
  }
}

void StreamState::settle() {
  for (;;) {
    while (!waiters.empty() && is_done(waiters.front().future)) waiters.pop_front();
    if (waiters.empty()) return;
    std::size_t live = 0;
    for (const Waiter& w : waiters) live += is_done(w.future) ? 0U : 1U;
    std::optional<Outcome> next;
    {
      const std::lock_guard lock(mutex_);
      if (outcomes_.empty() && serving_ended_) outcomes_.emplace_back();  // closed: the end
      if (outcomes_.empty()) {
        waiting_ = std::max(waiting_, live);
        try {
          if (!worker_started_) start_worker();
          wake_.notify_one();
          return;
        } catch (const std::exception& e) {
          outcomes_.push_back({std::nullopt, fmt::format("page stream task failed: {}", e.what())});
        }
      }
      next = std::move(outcomes_.front());
      outcomes_.pop_front();
      // The worker, asleep with the read-ahead full, takes the next pages in
      // one go once half of them were handed out.
      if (outcomes_.size() == limits::kAsyncPageReadAhead / 2) wake_.notify_one();
    }
    Waiter w = std::move(waiters.front());
    waiters.pop_front();
    resolve(w.future, std::move(*next));
  }
}

bool StreamState::request_close() {
  std::deque<Outcome> dropped;
  const std::lock_guard lock(mutex_);
  close_requested_ = true;
  dropped.swap(outcomes_);
  if (close_done_ || serving_ended_) return true;
  if (!worker_started_) start_worker();
  wake_.notify_one();
  return false;
}

void StreamState::close_for_exit() {
  std::optional<engine::Stream<LTPage>> dropped;
  const std::lock_guard lock(mutex_);
  close_requested_ = true;
  if (worker_started_) {
    wake_.notify_one();
    return;
  }
  // No worker will start from now on; the stream is ours to drop, after
  // the lock (declared first, it goes last).
  worker_started_ = true;
  serving_ended_ = true;
  close_done_ = true;
  done_ = true;
  dropped = std::move(stream_);
  stream_.reset();
}

void StreamState::start_worker() {
  Registry& r = registry();
  {
    const std::lock_guard lock(r.mutex);
    ++r.live_workers;
  }
  try {
    std::thread([self = shared_from_this()]() mutable {
      self->run();
      // The last reference to the state may go here; it holds Python
      // objects, so it goes with the interpreter lock held.
      if (interpreter_usable()) {
        const nb::gil_scoped_acquire locked;
        self.reset();
      } else {
        // Too late for Python: its objects are left to the process's end.
        for (auto* list : {&self->waiters, &self->closers}) {
          for (Waiter& w : *list) {
            w.future.release();
            w.loop.release();
            w.context.release();
          }
        }
        self.reset();
      }
      Registry& reg = registry();
      const std::lock_guard lock(reg.mutex);
      if (--reg.live_workers == 0) reg.workers_gone.notify_all();
    }).detach();
  } catch (...) {
    const std::lock_guard lock(r.mutex);
    if (--r.live_workers == 0) r.workers_gone.notify_all();
    throw;
  }
  worker_started_ = true;
}

void StreamState::run() {
  for (;;) {
    bool do_close = false;
    {
      std::unique_lock lock(mutex_);
      // Work: a close to make, a future waiting, or room to read ahead.
      wake_.wait(lock, [&] {
        return close_requested_ || waiting_ > 0 || (!done_ && outcomes_.size() < limits::kAsyncPageReadAhead);
      });
      if (close_requested_ && !close_done_) {
        do_close = true;
      } else if (waiting_ == 0 && close_requested_) {
        serving_ended_ = true;
        return;
      }
    }
    if (do_close) {
      close();
      {
        const std::lock_guard lock(mutex_);
        close_done_ = true;
      }
      announce_closed();
      continue;
    }
    Outcome outcome = next_step();
    bool post = false;
    {
      const std::lock_guard lock(mutex_);
      if (close_requested_ && outcome.page && waiting_ == 0) continue;  // read ahead of a close: dropped
      outcomes_.push_back(std::move(outcome));
      if (waiting_ > 0) {
        --waiting_;
        post = true;
      }
    }
    if (post) post_settle();
  }
}

Outcome StreamState::next_step() {
  if (done_) return {};
  if (!stream_) {
    close();
    return {};
  }
  try {
    auto item = stream_->next();
    if (!item) {
      close();
      return {};
    }
    if (!*item) {
      std::string message = context_error_text("Failed to extract pages", item->error());
      close();
      return {std::nullopt, std::move(message)};
    }
    return {std::move((*item)->second), std::nullopt};
  } catch (const std::exception& e) {
    close();
    return {std::nullopt, fmt::format("page stream task failed: {}", e.what())};
  }
}

void StreamState::close() noexcept {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  // Dropping the stream cancels the engine and waits for its pages in
  // flight; this runs on the worker, never with the interpreter lock held.
  std::optional<engine::Stream<LTPage>> dropped = std::move(stream_);
  stream_.reset();
}

// Asks the loop of the oldest future still waiting to run settle() in that
// request's context.
void StreamState::post_settle() {
  if (!interpreter_usable()) return;
  const nb::gil_scoped_acquire locked;
  try {
    for (const Waiter& w : waiters) {
      if (is_done(w.future)) continue;
      const nb::object loop = w.loop;
      const nb::object context = w.context;
      loop.attr(py_names().call_soon_threadsafe)(nb::cpp_function([self = shared_from_this()] { self->settle(); }),
                                        "context"_a = context);
      break;
    }
  } catch (nb::python_error&) {
    // A closed loop: nobody is left to resolve; the outcome stays filed for
    // a later __anext__.
  }
}

void StreamState::announce_closed() {
  if (!interpreter_usable()) return;
  const nb::gil_scoped_acquire locked;
  std::deque<Waiter> done = std::move(closers);
  closers.clear();
  for (Waiter& w : done) {
    try {
      w.loop.attr(py_names().call_soon_threadsafe)(nb::cpp_function([future = w.future] {
                                            if (!is_done(future)) future.attr(py_names().set_result)(nb::none());
                                          }),
                                          "context"_a = w.context);
    } catch (nb::python_error&) {
      // A closed loop: the future can no longer be awaited.
    }
  }
}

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
    // Runs with the interpreter lock held: the close goes to the worker.
    // Should the worker fail to start, the exit hook drops the stream.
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
  return {std::move(future), std::move(loop), std::move(context)};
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
  // From here the engine's stream holds the only reference to the document.
  auto stream = engine::extract_pages_stream_from_doc(std::move(doc), std::move(options));
  if (!stream) raise_value_error("Failed to extract pages", stream.error());
  auto state = std::make_shared<StreamState>(std::move(*stream));
  track(state);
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
        "Extract pages asynchronously from PDF bytes.");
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
