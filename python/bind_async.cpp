// extract_pages_async and the AsyncPageStream it returns: the analysed pages
// of one document, awaited one at a time from asyncio code in page order,
// while the engine's pool keeps working on later pages. This file is the
// Python type; how pages reach the awaits, and what the stream does without
// threads, at the interpreter's exit and in a forked child, is its state's
// (async_stream_state.cpp).
//
// The object's borrow flags refuse a call made while another call of it is
// under way on this thread or another (a custom event loop's create_future
// may run Python code that calls back into the object). They cover the
// bookkeeping of a call, not a wait for the engine: where no thread can be
// started and a call lays out a page or closes the engine itself, it does
// so with the borrow given back, so that the object answers other threads
// then as it does while a worker lays the page out. A borrow is a process's
// own: a call interrupted by a fork (a signal handler that forked inside it)
// holds none in the child.
#include <Python.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "async_stream_state.hpp"
#include "bindings.hpp"
#include "doc_texts.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "params.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/options.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

struct PyAsyncPageStream {
  std::shared_ptr<AsyncStreamState> state;
  // Borrow flags (see above), and the process whose calls hold them.
  bool exclusive = false;
  std::size_t shared = 0;
  pid_t borrower = 0;

  PyAsyncPageStream() = default;
  explicit PyAsyncPageStream(std::shared_ptr<AsyncStreamState> s) : state(std::move(s)) {}
  PyAsyncPageStream(PyAsyncPageStream&&) noexcept = default;
  PyAsyncPageStream& operator=(PyAsyncPageStream&&) = delete;
  ~PyAsyncPageStream() {
    // Runs with the interpreter lock held: the close is left to the
    // stream's worker, or made here with the lock given up when no thread
    // can be started.
    if (!state) return;
    // The close may run Python code (posting the end to the awaits left to
    // it), while the object may go during an exception's unwinding.
    const nb::error_scope keep_error;
    try {
      (void)state->request_close(true);
    } catch (...) {
    }
  }
};

class Access {
 public:
  Access(PyAsyncPageStream& s, bool exclusive) : self_(s), exclusive_(exclusive), process_(::getpid()) {
    if (s.borrower != process_) {
      // Borrows taken before a fork belong to calls that go on, if at all,
      // in the parent.
      s.exclusive = false;
      s.shared = 0;
      s.borrower = process_;
    }
    if (exclusive) {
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
    if (::getpid() != process_) return;  // taken in the parent: not this process's
    if (exclusive_) {
      self_.exclusive = false;
    } else {
      --self_.shared;
    }
  }

 private:
  PyAsyncPageStream& self_;
  bool exclusive_;
  pid_t process_;
};

nb::object stream_aiter(nb::pointer_and_handle<PyAsyncPageStream> self) {
  const Access access(*self.p, false);
  return nb::borrow(self.h);
}

nb::object stream_anext(PyAsyncPageStream& self) {
  std::shared_ptr<AsyncStreamState> state;
  nb::object future;
  {
    const Access access(self, true);
    Waiter w = new_waiter();
    future = w.future;
    if (self.state->await_next(std::move(w))) return future;
    state = self.state;
  }
  // No thread to be had: this thread lays the page out, without the borrow.
  state->settle(true, &future);
  return future;
}

nb::object stream_aclose(PyAsyncPageStream& self) {
  std::shared_ptr<AsyncStreamState> state;
  std::optional<Waiter> w;
  auto closed = AsyncStreamState::Close::kDone;
  try {
    {
      const Access access(self, false);
      w = new_waiter();
      state = self.state;
      closed = state->request_close(false);
    }
    // No thread to be had: this thread closes the engine, without the
    // borrow.
    if (closed == AsyncStreamState::Close::kWorkHere) closed = state->request_close(true);
  } catch (nb::python_error&) {
    throw;
  } catch (const std::exception& e) {
    if (!w) throw;
    Handout failed;
    failed.outcome.failure = e.what();
    answer(w->future, failed);
    return w->future;
  }
  nb::object future = w->future;
  if (closed == AsyncStreamState::Close::kDone) {
    answer_closed(future);
  } else {
    state->add_closer(std::move(*w));
  }
  return future;
}

nb::object extract_pages_async(nb::handle data, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                               nb::handle caching, nb::handle laparams) {
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), 0);
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  std::shared_ptr<AsyncStreamState> state;
  if (exit_refuses_this_thread()) {
    // No worker could hand its pages over, nor could this thread take them.
    state = AsyncStreamState::cut_by_exit();
  } else {
    // From here the engine's stream holds the only reference to the document.
    auto stream = engine::extract_pages_stream_from_doc(std::move(doc), std::move(options));
    if (!stream) raise_value_error("Failed to extract pages", stream.error());
    state = AsyncStreamState::open(std::move(*stream));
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
        "    stop early. A stream is read by one reader at a time: __anext__ on two threads\n"
        "    at once may raise RuntimeError (\"Already borrowed\"), and an aclose() made on\n"
        "    another thread during an __anext__ RuntimeError (\"Already mutably borrowed\");\n"
        "    await it and close it from its event loop's thread.\n\n"
        "Raises:\n" QUARNEL_DOC_RAISES_ARGUMENTS
        "    ValueError (at the await that reaches it): a page that cannot be read (\"Failed to\n"
        "        extract pages: <reason>\"), whatever its kind.\n"
        "    ValueError (at every await), in a child process forked while the stream was open\n"
        "        and not ended: \"Failed to extract pages: forked child: <reason>\", once the\n"
        "        pages made before the fork are handed out (only when no thread, a host thread\n"
        "        laying out its own page included, was working for the stream at the fork).\n"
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
