#include "quarnel/engine/page_pool.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "quarnel/engine/page_work.hpp"
#include "quarnel/layout/page_memory.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/cpu_count.hpp"
#include "quarnel/utils/lazy_static.hpp"
#include "quarnel/utils/thread_signals.hpp"
#include "quarnel/utils/thread_slot.hpp"

// Hooks around the work of each page, for tests: a test allocator preloaded
// into the process (tests/python/fail_alloc.c) or a test program defines
// them to make every allocation of a page fail. They are weak: in any other
// process they are not defined, their addresses are null and nothing is
// called.
extern "C" {
[[gnu::weak, gnu::visibility("default")]] void quarnel_test_page_begins() noexcept;
[[gnu::weak, gnu::visibility("default")]] void quarnel_test_page_ends() noexcept;
}

namespace quarnel::engine {

namespace detail {

void page_begins() noexcept {
  if (quarnel_test_page_begins != nullptr) quarnel_test_page_begins();
}

void page_ends() noexcept {
  if (quarnel_test_page_ends != nullptr) quarnel_test_page_ends();
}

}  // namespace detail

namespace {

// How long a pool thread waits for a task before it ends. Long enough that
// a host calling every few seconds (a service answering requests, the pages
// of a stream read at a human pace) finds the threads there: a restarted
// thread sets up its heap and per-thread state again, which made a call
// after 2.5 s idle take about twice as long as a warm one (a 117-page
// document 105 -> 220 ms, a 4-page one 9 -> 22 ms) when threads ended after
// 2 s. Short enough that a host that has finished a burst of work gets the
// threads' memory back within half a minute.
constexpr std::chrono::milliseconds kDefaultIdleTime{30000};
std::atomic<std::chrono::milliseconds::rep> idle_time_ms{kDefaultIdleTime.count()};

// Asked before each start of a pool thread (set_thread_start_probe).
std::atomic<ThreadStartProbe> thread_start_probe{nullptr};

// The module's thread-local data is made with each thread, not at its first
// use. The C library makes a loaded library's thread-local data lazily,
// when a thread first touches it, and ends the process ("cannot allocate
// memory for thread-local data") when that finds no memory: a thread started
// under an address-space limit just above the process's use did so now and
// then. One variable of the initial-exec model puts the whole block of this
// library's thread-local data into the static block the C library makes with
// each thread's stack, whose failure fails the thread's start instead (the
// pool gets by without the thread). That block keeps little room for
// libraries loaded later (a library of 1.6 KiB loads into a bare CPython
// 3.11 on glibc 2.36, one of 2 KiB does not: "cannot allocate memory in
// static TLS block"); this library's thread_locals take 56 bytes
// (`readelf -lW` on the module: the TLS line), so none of them may hold a
// large object.
[[gnu::tls_model("initial-exec")]] thread_local bool serving_pool = false;
// A host's thread ended a page on its arena since its last call ended.
thread_local bool caller_arena_in_use = false;
// The thread passed prepare_library_thread().
thread_local bool thread_prepared = false;

// The calling thread's page arena, made by the thread's first page and
// destroyed when the thread ends. A ThreadSlot, not a thread_local arena: a
// thread_local object with a destructor is registered with the C library at
// its first use, and the C library ends the process when that registration
// finds no memory.
using ThreadArenaSlot = ThreadSlot<PageArena>;

// What a thread of the library touches first of the C library's and the
// C++ runtime's thread-local data, which are made at their first use and end
// the process when there is no memory for them: room for them is asked for
// first (kThreadStartRoom), so that a thread which finds none ends before
// touching them, as a thread the system did not give. Room that was there a
// moment earlier and was given back to this thread's heap can still go to
// another thread meanwhile: this makes the end of the process unlikely, not
// impossible.
constexpr std::size_t kThreadStartRoom = std::size_t{64} << 10;

struct Pool {
  Pool(const ProcessorMask& mask, std::size_t size) noexcept : processors(mask), threads(size) {}

  // Where every thread of the pool may run (usable_processors(), never
  // destroyed).
  const ProcessorMask& processors;
  // The most threads the pool runs at once: the processor budget, not the
  // threads the system gave when the pool was made. Those it refused then
  // are started by later tasks that find too few (submit_page_task).
  const std::size_t threads;

  std::mutex mutex;
  std::condition_variable ready;
  // The tasks handed to the pool and not yet started, oldest first, and how
  // many were ever queued: the task queued as number n (from 0) has left the
  // queue once more than n have (queued_ever - queued.size()).
  std::deque<std::function<void()>> queued;
  std::uint64_t queued_ever = 0;
  // Threads started and not ended (or wanted and about to start), and of
  // those the ones waiting for a task.
  std::size_t alive = 0;
  std::size_t waiting = 0;
  // Threads counted in `alive` that tasks want and that are not started
  // yet, and whether a thread that will start the next of them is on its
  // way. Each thread starts the next one before it serves, so whoever
  // queues the tasks that want them starts one thread, not one per task.
  std::size_t to_start = 0;
  bool starting = false;

  // A pool thread: runs tasks until none comes for the idle time, then ends.
  // Ending returns what the thread holds: its page arena (destroyed with it,
  // thread_page_arena) and the free blocks the allocator caches per thread,
  // which otherwise pin the memory around them in the thread's heap.
  void serve() noexcept {
    if (!prepare_library_thread()) {
      end_unprepared();
      return;
    }
    serving_pool = true;
    // The memory of dead pages is kept for the next ones while a thread of
    // the pool lives: the last one to end gives it back.
    const PageMemoryKeeper keeper;
    start_next();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ++waiting;
        const bool got =
            ready.wait_for(lock, std::chrono::milliseconds(idle_time_ms.load(std::memory_order_relaxed)),
                           [this] { return !queued.empty(); });
        --waiting;
        if (!got) {
          --alive;
          // The last thread to end: the process has done no page work for
          // the idle time, so the memory kept for the next pages goes back,
          // even while a call that would keep it lives on (a stream that
          // nobody reads).
          const bool last = alive == 0 && queued.empty();
          lock.unlock();
          if (last) release_spare_page_memory();
          return;
        }
        task = std::move(queued.front());
        queued.pop_front();
      }
      task();
    }
  }

  // A thread without memory for its thread-local data ends as a thread the
  // system did not give (start_next): those still wanted will not come
  // either, and with no thread of the pool left, the queued tasks are
  // destroyed unrun (each without the lock), as after a failed start
  // (serves_after_failed_start): whoever waits for their pages computes them.
  void end_unprepared() noexcept {
    {
      const std::lock_guard lock(mutex);
      alive -= to_start + 1;
      to_start = 0;
      starting = false;
    }
    for (;;) {
      std::function<void()> unserved;
      const std::lock_guard lock(mutex);
      if (alive != 0 || queued.empty()) return;
      unserved = std::move(queued.front());
      queued.pop_front();
    }
  }

  static void* thread_main(void* pool) noexcept {
    static_cast<Pool*>(pool)->serve();
    return nullptr;
  }

  // Starts one of the threads wanted (to_start), if any is left; false when
  // the system gave none. A thread the system does not give leaves the tasks
  // queued for the pool's other threads, and for whoever waits for their
  // pages, who compute them (as when the pool is busy); the threads still
  // wanted will not come either.
  bool start_next() noexcept {
    {
      const std::lock_guard lock(mutex);
      if (to_start == 0) {
        starting = false;
        return true;
      }
      --to_start;
    }
    if (start_thread()) return true;
    const std::lock_guard lock(mutex);
    alive -= to_start;
    to_start = 0;
    starting = false;
    return false;
  }

  // After a start failed on the thread that queued task number `mine`:
  // whether that task has run or will. With a thread of the pool alive or
  // coming, it will (a thread ends only once the queue is empty). With none,
  // nothing would run the queued tasks until some later task starts a
  // thread, and each would keep what it holds (its call's work) alive until
  // then: they are taken out and destroyed unrun, each without the lock (a
  // task may hold the last reference to its call's work). Among them this
  // thread's own task, which is then refused so that its caller computes
  // its pages itself, and tasks other threads queued counting on the thread
  // being started: whoever waits for their pages computes them too, as no
  // page is ever left to a task that has not started (page_work.hpp).
  bool serves_after_failed_start(std::uint64_t mine) noexcept {
    bool refused = false;
    for (;;) {
      std::function<void()> unserved;
      const std::lock_guard lock(mutex);
      if (alive != 0 || queued.empty()) return !refused;
      refused |= queued_ever - queued.size() == mine;
      unserved = std::move(queued.front());
      queued.pop_front();
      // `unserved` goes after the lock: declared first, destroyed last.
    }
  }

  // Starts one thread counted in `alive` already; false when the system
  // gives none, with `alive` corrected.
  //
  // A new thread would inherit the processor mask and the signal mask of
  // the thread that starts it: the first thread to extract, or after an
  // idle time or starts the system refused whichever thread queued the
  // task that wants one (a host's thread pinned to one processor, say) or
  // a pool thread. So both are set here, whoever starts the thread. Its
  // processors are the ones the process may use, as many as the pool was
  // sized for, set in the thread's attributes so that it runs nowhere else
  // from its first instruction (the C library applies them before it lets
  // the thread run). Its signal mask is the one of all the library's
  // threads (utils/thread_signals.hpp).
  bool start_thread() noexcept {
    bool started = false;
    pthread_attr_t attr;
    const ThreadStartProbe probe = thread_start_probe.load();
    if ((probe == nullptr || probe()) && ::pthread_attr_init(&attr) == 0) {
      const sigset_t blocked = utils::library_thread_signal_mask();
      pthread_t thread;
      // A mask none of whose processors the process may still use (taken
      // offline, or out of its cpuset, since it was measured) fails the
      // creation rather than start a thread somewhere else: the task waits
      // for another thread of the pool, or, with none, is refused and its
      // page computed by whoever waits for it.
      started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                processors.data() != nullptr &&
                ::pthread_attr_setaffinity_np(&attr, processors.size_bytes(), processors.data()) == 0 &&
                ::pthread_attr_setsigmask_np(&attr, &blocked) == 0 &&
                ::pthread_create(&thread, &attr, &Pool::thread_main, this) == 0;
      ::pthread_attr_destroy(&attr);
    }
    if (!started) {
      // The system gives no more threads (a limit on threads or memory), or
      // none of the pool's processors is left.
      const std::lock_guard lock(mutex);
      --alive;
    }
    return started;
  }
};

Pool* make_pool() noexcept {
  const UsableProcessors& usable = usable_processors();
  // Never more threads than the processors they run on: the budget is at
  // most the mask's processors, and the caller is one of them.
  const std::size_t processors = std::min(usable.count, limits::kMaxPoolThreads + 1);
  // One processor: the caller does the work, and a thread beside it would
  // only take turns with it.
  if (processors < 2) return nullptr;
  Pool* p = nullptr;
  try {
    p = new Pool(usable.mask, processors - 1);
  } catch (...) {
    return nullptr;
  }
  // The threads are started now so that the first call finds them all. A
  // start the system refuses (a container at its thread limit for a
  // moment) leaves the pool its size: the pool is made once for the
  // process's life, and sizing it by what this moment gave would keep it
  // short of threads, or without any, for good. Until a later task starts
  // the missing threads, the pages they would have taken are computed by
  // whoever waits for them, as when the pool is busy.
  for (std::size_t i = 0; i < p->threads; ++i) {
    {
      const std::lock_guard lock(p->mutex);
      ++p->alive;
    }
    if (!p->start_thread()) break;
  }
  // Never destroyed from here on: pool threads may be serving a task when
  // the process ends; the process's end stops them wherever they are.
  return p;
}

// The process that first asked for the pool. A child forked from it has
// none of the pool's threads, so it has no pool: it finds the pool of its
// parent made (or not begun: a fork waits for the making, see
// lazy_static.hpp), and must not use it.
std::atomic<pid_t> pool_process{0};

Pool* usable_pool() noexcept {
  const pid_t self = ::getpid();
  pid_t first = 0;
  if (!pool_process.compare_exchange_strong(first, self) && first != self) return nullptr;
  static constinit LazyStatic<Pool*> pool;
  return pool.get(make_pool);
}

}  // namespace

bool submit_page_task(std::function<void()> task) noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return false;
  bool start = false;
  std::uint64_t mine = 0;
  try {
    const std::lock_guard lock(pool->mutex);
    pool->queued.push_back(std::move(task));
    mine = pool->queued_ever++;
    // A thread is started when the waiting ones cannot take every queued
    // task and the pool is below its size: after an idle time, or after
    // starts the system refused, the pool grows back as work comes, one
    // thread per task that finds none free.
    start = pool->queued.size() > pool->waiting && pool->alive < pool->threads;
    if (start) {
      ++pool->alive;
      ++pool->to_start;
      start = !std::exchange(pool->starting, true);
    }
  } catch (...) {
    return false;
  }
  pool->ready.notify_one();
  if (start && !pool->start_next()) return pool->serves_after_failed_start(mine);
  return true;
}

bool prepare_library_thread() noexcept {
  if (thread_prepared) return true;
  void* room = std::malloc(kThreadStartRoom);
  if (room == nullptr) return false;
  std::free(room);
  // The C++ runtime's thread-local data (the exceptions being handled, and
  // std::call_once's), made at the first use of any of it. Read into a
  // volatile: the runtime declares the function pure, and a call whose
  // result goes unused would be left out.
  [[maybe_unused]] const volatile int handled = std::uncaught_exceptions();
  try {
    static_cast<void>(thread_page_arena());
  } catch (...) {
    return false;
  }
  thread_prepared = true;
  return true;
}

PageArena& thread_page_arena() { return ThreadArenaSlot::get(); }

bool on_pool_thread() noexcept { return serving_pool; }

void end_page_on_thread_arena(PageArena& arena) {
  arena.reset();
  if (!serving_pool) caller_arena_in_use = true;
}

void end_call_on_thread_arena() noexcept {
  if (serving_pool || !caller_arena_in_use) return;
  caller_arena_in_use = false;
  // The arena exists: a page ended on it.
  try {
    ThreadArenaSlot::find()->reset_and_give_back(limits::kCallerArenaResidentBytes);
  } catch (...) {
    // Giving memory back allocates nothing that can fail here in practice;
    // should it, the arena keeps its buffer until the next call ends.
  }
}

std::size_t pool_thread_count() noexcept {
  const Pool* pool = usable_pool();
  return pool == nullptr ? 0 : pool->threads;
}

std::size_t pool_live_thread_count() noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return 0;
  const std::lock_guard lock(pool->mutex);
  return pool->alive;
}

std::chrono::milliseconds set_pool_idle_time(std::chrono::milliseconds idle) noexcept {
  return std::chrono::milliseconds(
      idle_time_ms.exchange(std::max<std::chrono::milliseconds::rep>(idle.count(), 0), std::memory_order_relaxed));
}

ThreadStartProbe set_thread_start_probe(ThreadStartProbe probe) noexcept { return thread_start_probe.exchange(probe); }

}  // namespace quarnel::engine
