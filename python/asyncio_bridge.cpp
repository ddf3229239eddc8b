/*
 * Turns stream outcomes into results or exceptions on asyncio futures, and posts callbacks to the
 * loops that own them. A waiter is captured on the loop's own thread, so a later answer or
 * callback can go back to that loop with the caller's context. Python method names are cached on
 * first use and shared by the calls here.
 */
#include "asyncio_bridge.hpp"

#include <utility>

#include "errors.hpp"
#include "layout_objects.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

constexpr const char* kClosedByExit =
    "the page stream was closed when the interpreter began to exit; its remaining pages were not made";

// Functions and names looked up once (they are used for every page), never
// released: static destructors may run after the interpreter is gone.
struct PyNames {
  nb::object get_running_loop, copy_context;
  nb::str done, is_closed, set_result, set_exception, create_future, call_soon_threadsafe;
};

const PyNames& py_names() {
  // If an import raises, the static stays uninitialised and the next call tries again.
  static const PyNames* names = [] {
    return new PyNames{nb::module_::import_("asyncio").attr("get_running_loop"),
                       nb::module_::import_("contextvars").attr("copy_context"),
                       nb::str("done"),
                       nb::str("is_closed"),
                       nb::str("set_result"),
                       nb::str("set_exception"),
                       nb::str("create_future"),
                       nb::str("call_soon_threadsafe")};
  }();
  return *names;
}

}  // namespace

Waiter new_waiter() {
  const PyNames& names = py_names();
  // Comes first so that a call with no running loop raises before a context or future is made.
  nb::object loop = names.get_running_loop();
  nb::object context = names.copy_context();
  nb::object future = loop.attr(names.create_future)();
  return {std::move(future), std::move(loop), std::move(context), PyThread_get_thread_ident()};
}

namespace {

bool ask(const nb::object& obj, const nb::str& method) {
  PyObject* r = PyObject_CallMethodNoArgs(obj.ptr(), method.ptr());
  if (r == nullptr) throw nb::python_error();
  // PyObject_IsTrue gives -1 when the truth test itself raises, so the reference is dropped before
  // either exit.
  const int truth = PyObject_IsTrue(r);
  Py_DECREF(r);
  if (truth < 0) throw nb::python_error();
  return truth != 0;
}

}  // namespace

bool is_done(const nb::object& future) { return ask(future, py_names().done); }

bool is_closed(const nb::object& loop) { return ask(loop, py_names().is_closed); }

void answer(nb::handle future, Handout& h) {
  StreamOutcome& o = h.outcome;
  if (o.page) {
    h.made = ltpage_to_py(std::move(*o.page));
    // A moved-from optional still counts as engaged; without the reset, a second answer would
    // convert the emptied page over the object kept in h.made.
    o.page.reset();
  }
  if (h.made.is_valid()) {
    future.attr(py_names().set_result)(h.made);
  } else if (o.closed_by_exit) {
    future.attr(py_names().set_exception)(nb::handle(PyExc_RuntimeError)(kClosedByExit));
  } else if (o.error) {
    future.attr(py_names().set_exception)(value_error_object(context_error_text("Failed to extract pages", *o.error)));
  } else if (o.failure != nullptr) {
    future.attr(py_names().set_exception)(value_error_object(task_failed_text(o.failure)));
  } else {
    // Reached when no field is set, which means the end. The class is passed uninstantiated, and
    // asyncio's set_exception makes the instance.
    future.attr(py_names().set_exception)(nb::handle(PyExc_StopAsyncIteration));
  }
}

void answer_failure(nb::handle future, nb::python_error& e) noexcept {
  try {
    future.attr(py_names().set_exception)(e.value());
  } catch (...) {
    // A future that refuses its exception too is left as it is.
  }
}

std::string task_failed_text(const char* what) { return std::string("page stream task failed: ") + what; }

void answer_closed(nb::handle future) { future.attr(py_names().set_result)(nb::none()); }

void call_in_loop(const Waiter& w, nb::handle fn) {
  // Plain call_soon would not wake a loop sleeping in its selector when called from another
  // thread.
  w.loop.attr(py_names().call_soon_threadsafe)(fn, "context"_a = w.context);
}

}  // namespace quarnel::py
