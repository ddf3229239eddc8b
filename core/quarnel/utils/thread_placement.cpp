/*
 * Narrows the given thread's affinity to the caller's allowed processors minus its current one.
 */
#include "quarnel/utils/thread_placement.hpp"

#include <pthread.h>
#include <sched.h>

namespace quarnel {

void keep_off_this_processor(std::thread& thread) noexcept {
  if (!thread.joinable()) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int here = sched_getcpu();
  // CPU_CLR needs an index inside the fixed-size set; sched_getcpu gives -1 on failure.
  if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  CPU_CLR(here, &allowed);
  if (CPU_COUNT(&allowed) == 0) return;
  pthread_setaffinity_np(thread.native_handle(), sizeof(allowed), &allowed);
}

}  // namespace quarnel
