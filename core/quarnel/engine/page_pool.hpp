// The process-wide pool that runs the page work of every entry point of the
// engine (whole-document text, the ordered page streams and everything built
// on them).
//
// The pool is a oneTBB task arena sized to the processors this process may
// use. It is made by the first call that needs it, and its threads stay for
// the life of the process, so no later call starts a thread. Work reaches it
// as tasks that never wait for anything: a page task computes one page,
// files the result and ends. Whoever waits for a page (the caller of a batch,
// the consumer of a stream) never waits for a task that has not started: it
// works on unstarted pages itself instead (see page_work.hpp). So the engine
// makes progress even when the pool runs nothing at all, which is the case
//   - on one processor (the arena then has no thread of its own),
//   - in a child process forked after the pool was made (the pool's threads
//     exist only in the parent, and oneTBB's state cannot be used there),
//   - when the pool cannot be made or a task cannot be queued.
// In those cases submit_page_task refuses the task and the caller does all
// the pages on its own thread.
#pragma once

#include <cstddef>
#include <functional>

#include "quarnel/arena/page_arena.hpp"

namespace quarnel::engine {

// Queues `task` to run once on a pool thread; false, with nothing queued,
// when this process has no usable pool (see above) or the task cannot be
// queued. The task must not throw and must not wait for other tasks.
bool submit_page_task(std::function<void()> task) noexcept;

// The page arena of the calling thread: one per thread that works on pages
// (a pool thread, or a caller working on pages while it waits for them),
// kept for the thread's life and reset by each page before use, so a
// thread's buffers serve all its pages instead of being mapped afresh for
// each call. A thread works on one page at a time, and a page's result
// never refers to the arena, so callers of different calls may share it.
PageArena& thread_page_arena();

// The threads of the pool, 0 when this process has none (made on first
// use, like the pool).
std::size_t pool_thread_count() noexcept;

}  // namespace quarnel::engine
