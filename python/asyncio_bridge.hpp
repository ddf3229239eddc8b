// The asynchronous page stream's side of asyncio: the futures it hands out,
// how they are answered, and how work is handed to the loop that owns one.
// Everything here runs with the interpreter lock held and raises what the
// Python code it runs raises (a closed loop, a future subclass's methods).
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "quarnel/layout/container.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// One outcome handed to an await: a page, the end of the stream (none of
// them), an error message that becomes a ValueError, or the mark of a stream
// the interpreter's exit closed before its end (a RuntimeError).
struct StreamOutcome {
  std::optional<LTPage> page;
  std::optional<std::string> error;
  bool closed_by_exit = false;
};

// A future waiting for an outcome or a close, with the loop and the context
// variables of the call that made it, and the thread that made it (its
// loop's).
struct Waiter {
  nb::object future;
  nb::object loop;
  nb::object context;
  unsigned long thread = 0;
};

// The running loop (RuntimeError without one), a copy of the current
// context variables, and a new future of that loop.
Waiter new_waiter();

// future.done(), whatever class the loop made the future of.
bool is_done(const nb::object& future);
// loop.is_running(), which may be asked from any thread.
bool is_running(const nb::object& loop);

// Sets the future's result (a new LTPage) or its exception
// (StopAsyncIteration at the end, ValueError, RuntimeError).
void answer(nb::handle future, StreamOutcome outcome);
// Sets an aclose() future's result: None.
void answer_closed(nb::handle future);

// Asks the waiter's loop to call `fn` from its own thread, in the waiter's
// context (call_soon_threadsafe).
void call_in_loop(const Waiter& w, nb::handle fn);

}  // namespace quarnel::py
