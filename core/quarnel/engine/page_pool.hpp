// The process-wide pool that runs the page work of every entry point of the
// engine (whole-document text, the ordered page streams and everything built
// on them).
//
// The pool's size is one fewer thread than the processors this process may
// use (usable_cpu_count(), utils/cpu_count.hpp: the union of its threads'
// affinity masks and its control groups' CPU quota), since whoever waits for
// pages works on them too. It is made by the first call that needs it,
// which starts its threads, and its threads serve every later call. Its
// size is that budget whatever the system gave at that moment: a thread the
// system refused then (a container at its thread limit for a moment) is
// started by a later task, so a process whose first call got few threads,
// or none, gets the others once threads can be started again. A thread
// that has found no task for an idle time (30 seconds, kDefaultIdleTime in
// page_pool.cpp) ends, giving back its page arena and the memory its
// allocator heap keeps only while the thread lives; a task that comes when
// fewer threads are alive than the pool's size and none is free starts one
// again. So calls in quick succession start no thread, and a host that is
// idle holds none of the pool's. Each live thread keeps the memory of dead
// pages for the next ones (a PageMemoryKeeper, page_memory.hpp), so the
// last one to end gives that back too; without a pool thread, the calls
// that hand out pages keep it only while they last.
//
// They are the library's own threads, not oneTBB's: oneTBB sizes its
// process-wide worker limit from the main thread's affinity mask when it
// starts, prints a warning on stderr when an arena asks for more, and can
// only be given another limit through a process-wide setting; and it gives
// each worker thread that main-thread mask by setting it on the thread that
// starts the worker.
//
// The pool gives each of its threads its processors and its signal mask
// when it starts it, instead of letting it inherit those of whichever
// thread starts it (the first one to extract pages, or the one whose task
// finds too few threads after an idle time):
//   - its processors are the ones the process may use, the union mask the
//     pool was sized from, so the pool never has more threads than the
//     processors they may run on, whether the thread that made it was
//     pinned to one processor or not;
//   - every signal is blocked on it except those a fault raises on the
//     faulting thread: a host's signals go to its own threads, which handle
//     them, and a host's crash handler still sees a fault in the pool.
// The library sets the processors of no other thread, nor any other
// thread's signal mask.
//
// A thread of the pool first asks for the memory that the C library and the
// C++ runtime take at a thread's first use of thread-local data, whose
// failure ends the process (prepare_library_thread); a thread that finds
// none ends at once, as a thread the system did not give.
//
// Work reaches the pool as tasks that never wait for anything: a page task
// computes one page, files the result and ends. Whoever waits for a page
// (the caller of a batch, the consumer of a stream) never waits for a task
// that has not started: it works on unstarted pages itself instead (see
// page_work.hpp). So the engine makes progress even when the pool runs
// nothing at all, which is the case
//   - when the process may use one processor (the pool then has no thread),
//   - in a child process forked after the pool was made (the pool's threads
//     exist only in the parent),
//   - when no thread of the pool is alive and none can be started (the
//     system refusing threads, perhaps since the pool was made), or a task
//     cannot be queued.
// In those cases submit_page_task refuses the task and the caller does all
// the pages on its own thread. So the pool's size is only the most threads
// it runs at once: it may have fewer alive, or none, and nothing waits for
// a thread that is not there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "quarnel/arena/page_arena.hpp"

namespace quarnel::engine {

// Queues `task` to run once on a pool thread; false, with nothing queued,
// when this process has no usable pool (see above), the task cannot be
// queued, or it wants a thread started and neither that thread nor any
// other of the pool is there to run it. The task must not throw and must
// not wait for other tasks. A task is destroyed without running only when
// no thread of the pool is left or can be started while it waits (some
// other submitter's start failed meanwhile): a task is never the only way
// its work gets done.
bool submit_page_task(std::function<void()> task) noexcept;

// The page arena of the calling thread: one per thread that works on pages
// (a pool thread, or a caller working on pages while it waits for them),
// kept for the thread's life and reset by each page before use, so a
// thread's buffers serve all its pages instead of being mapped afresh for
// each call. A thread works on one page at a time, and a page's result
// never refers to the arena, so callers of different calls may share it.
// Throws std::bad_alloc when the thread has none and none can be made.
PageArena& thread_page_arena();

// For the first thing a thread of the library does, before it touches any
// thread-local data: false when there is no memory for the thread-local data
// the C library and the C++ runtime make at a thread's first use of it (and
// end the process when they cannot), nor for the thread's page arena; the
// thread should then end at once, as if it had not been given. The pool's
// threads do this; a thread the library starts elsewhere (a stream's
// worker) should too. Page work does it too before a thread's first page
// (a host's thread): there a false answer is that page's out-of-memory
// error. True at once on a thread that passed it before.
bool prepare_library_thread() noexcept;

// Ends a page computed on the calling thread's arena (thread_page_arena()):
// resets it, keeping its buffer (grown to what the page needed, up to
// limits::kArenaRetainedBumpBytes) for the thread's next page. On a pool
// thread the buffer stays resident until the thread ends after an idle
// time; a host's thread gives most of it back when its call ends
// (end_call_on_thread_arena), not after each page, so the pages of one call
// reuse the same memory instead of each mapping it afresh.
void end_page_on_thread_arena(PageArena& arena);

// Ends the calling thread's part in one call's pages: a host's thread that
// worked on pages since its last call ended keeps at most
// limits::kCallerArenaResidentBytes of its arena resident from now on (a host
// may have many threads, idle for long). Nothing on a pool thread, or on a
// thread that computed no page. Never throws.
void end_call_on_thread_arena() noexcept;

// The pool's size, 0 when this process has no pool (made on first use,
// like the pool): the most threads it runs at once, not the threads alive
// now (pool_live_thread_count()), which may be none.
std::size_t pool_thread_count() noexcept;

// Whether the calling thread is one of the pool's.
bool on_pool_thread() noexcept;

// The pool's threads alive now (at most pool_thread_count()): fewer after an
// idle time.
std::size_t pool_live_thread_count() noexcept;

// Sets how long a pool thread waits for a task before it ends (30 seconds
// unless set) and returns the time it replaces; a thread already waiting
// keeps the time it started with. For tests, which cannot wait for the real
// time.
std::chrono::milliseconds set_pool_idle_time(std::chrono::milliseconds idle) noexcept;

// Sets a function asked before each start of a pool thread, which fails as
// when the system gives no thread if it answers false, and returns the one
// it replaces (none unless set). For tests, which cannot make the system
// refuse threads to this process alone.
using ThreadStartProbe = bool (*)() noexcept;
ThreadStartProbe set_thread_start_probe(ThreadStartProbe probe) noexcept;

}  // namespace quarnel::engine
