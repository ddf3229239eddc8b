/* A stand-in for a process at its limit of threads, preloaded into a test's
 * child interpreter (LD_PRELOAD): pthread_create fails with EAGAIN, as it
 * does when the system gives no more threads, once the process has started
 * as many as it is allowed. The allowance is read from
 * QUARNEL_TEST_THREADS_ALLOWED when the library is loaded (unset: no limit)
 * and changed by quarnel_test_allow_threads(n) (n < 0: no limit), which a
 * test calls through ctypes.
 *
 * It also counts the threads it started that have not ended, so that a test
 * can wait for a thread of the library to end (a stream's worker once it has
 * nothing left to do) instead of polling: quarnel_test_live_threads() and
 * quarnel_test_wait_threads(n, seconds), which returns once at most n of them
 * live (1), or after `seconds` with more (0). A thread counts as ended once
 * its start routine has returned (or it called pthread_exit).
 * quarnel_test_started_threads() counts every thread it started, so that a
 * test can tell that none started (a forked child's copy goes on from the
 * parent's count). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

static atomic_long allowed = -1;

static pthread_mutex_t live_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t live_changed = PTHREAD_COND_INITIALIZER;
static long live = 0;
static atomic_long started = 0;
static pthread_key_t ending_key;
static pthread_once_t ending_key_once = PTHREAD_ONCE_INIT;

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct start {
  void* (*routine)(void*);
  void* arg;
};

__attribute__((constructor)) static void read_allowance(void) {
  const char* text = getenv("QUARNEL_TEST_THREADS_ALLOWED");
  if (text != NULL && *text != '\0') atomic_store(&allowed, strtol(text, NULL, 10));
}

static void add_live(long n) {
  pthread_mutex_lock(&live_mutex);
  live += n;
  pthread_cond_broadcast(&live_changed);
  pthread_mutex_unlock(&live_mutex);
}

/* Runs when a started thread ends, however it ends. */
static void thread_ended(void* unused) {
  (void)unused;
  add_live(-1);
}

static void make_ending_key(void) { pthread_key_create(&ending_key, thread_ended); }

static void* run(void* boxed) {
  struct start s = *(struct start*)boxed;
  free(boxed);
  pthread_setspecific(ending_key, &ending_key);
  return s.routine(s.arg);
}

void quarnel_test_allow_threads(long n) { atomic_store(&allowed, n < 0 ? -1 : n); }

long quarnel_test_started_threads(void) { return atomic_load(&started); }

long quarnel_test_live_threads(void) {
  pthread_mutex_lock(&live_mutex);
  long n = live;
  pthread_mutex_unlock(&live_mutex);
  return n;
}

int quarnel_test_wait_threads(long at_most, double seconds) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += (time_t)seconds;
  pthread_mutex_lock(&live_mutex);
  int timed_out = 0;
  while (live > at_most && !timed_out) timed_out = pthread_cond_timedwait(&live_changed, &live_mutex, &until) != 0;
  int reached = live <= at_most;
  pthread_mutex_unlock(&live_mutex);
  return reached;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  static create_fn real = NULL;
  if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  long n = atomic_load(&allowed);
  while (n >= 0) {
    if (n == 0) return EAGAIN;
    if (atomic_compare_exchange_weak(&allowed, &n, n - 1)) break;
  }
  pthread_once(&ending_key_once, make_ending_key);
  struct start* boxed = malloc(sizeof *boxed);
  if (boxed == NULL) return EAGAIN;
  boxed->routine = routine;
  boxed->arg = arg;
  add_live(1);
  int error = real(thread, attr, run, boxed);
  if (error != 0) {
    free(boxed);
    add_live(-1);
  } else {
    atomic_fetch_add(&started, 1);
  }
  return error;
}
