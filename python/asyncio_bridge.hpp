// The asynchronous page stream's side of asyncio: the futures it hands out,
// how they are answered, and how work is handed to the loop that owns one.
// Everything here runs with the interpreter lock held and raises what the
// Python code it runs raises (a closed loop, a future subclass's methods).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "quarnel/error.hpp"
#include "quarnel/layout/container.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// One outcome handed to an await: a page, the end of the stream (none of
// them), a page's error (a ValueError "Failed to extract pages: ..."), a
// failure of the stream's own work (a ValueError "page stream task failed:
// ..."), or the mark of a stream the interpreter's exit closed before its
// end (a RuntimeError). Errors are kept as they came and put into words
// only when answered, on the loop's thread: a worker that ran out of memory
// files its error without allocating a message.
struct StreamOutcome {
  std::optional<LTPage> page;
  std::optional<PdfError> error;
  const char* failure = nullptr;  // a static description of what failed
  bool closed_by_exit = false;
};

// An outcome on its way to an await. The page becomes a Python object when
// it is first answered with, and stays one: a future that cannot take it
// gives it back, and the next await gets the same object.
struct Handout {
  StreamOutcome outcome;
  nb::object made;
  // Place in page order of an outcome taken from the stream; an ending
  // given to every later await (the end, the exit's or a lost page's
  // error) has none and is never given back.
  std::uint64_t seq = 0;
  bool ending = false;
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
// loop.is_closed(), which may be asked from any thread.
bool is_closed(const nb::object& loop);

// Sets the future's result (the page, made a Python object in h.made first)
// or its exception (StopAsyncIteration at the end, ValueError,
// RuntimeError). Raises what the future raises; the page stays in h.made.
void answer(nb::handle future, Handout& h);
// Sets the future's exception to the one being handled (a future that
// could not take its outcome gets the reason); nothing when it refuses.
void answer_failure(nb::handle future, nb::python_error& e) noexcept;
// "page stream task failed: {what}", the text of a failure of the stream's
// own work.
std::string task_failed_text(const char* what);
// Sets an aclose() future's result: None.
void answer_closed(nb::handle future);

// Asks the waiter's loop to call `fn` from its own thread, in the waiter's
// context (call_soon_threadsafe).
void call_in_loop(const Waiter& w, nb::handle fn);

}  // namespace quarnel::py
