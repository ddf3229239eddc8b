/* A stand-in for a process at its limit of threads, preloaded into a test's
 * child interpreter (LD_PRELOAD): pthread_create fails with EAGAIN, as it
 * does when the system gives no more threads, once the process has started
 * as many as it is allowed. The allowance is read from
 * QUARNEL_TEST_THREADS_ALLOWED when the library is loaded (unset: no limit)
 * and changed by quarnel_test_allow_threads(n) (n < 0: no limit), which a
 * test calls through ctypes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

static atomic_long allowed = -1;

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

__attribute__((constructor)) static void read_allowance(void) {
  const char* text = getenv("QUARNEL_TEST_THREADS_ALLOWED");
  if (text != NULL && *text != '\0') atomic_store(&allowed, strtol(text, NULL, 10));
}

void quarnel_test_allow_threads(long n) { atomic_store(&allowed, n < 0 ? -1 : n); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn real = NULL;
  if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  long n = atomic_load(&allowed);
  while (n >= 0) {
    if (n == 0) return EAGAIN;
    if (atomic_compare_exchange_weak(&allowed, &n, n - 1)) break;
  }
  return real(thread, attr, start, arg);
}
