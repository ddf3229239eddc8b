// The calling process's threads and processor masks, for the tests of the
// page pool and of the processor budget.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace quarnel::testing {

// The threads this process has now.
inline std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// The scheduler's state of one thread of this process, as /proc shows it:
// 'R' running or ready to run, 'S' asleep until woken (a wait on a mutex,
// a condition variable or a timer)...; '?' when it cannot be read (the
// thread has ended).
inline char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // "tid (name) S ...": the name may hold blanks and parentheses.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The processors in the calling thread's own affinity mask.
inline std::size_t own_mask_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// The calling thread's own affinity mask (empty if it cannot be read).
inline cpu_set_t own_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
  return set;
}

// Pins the calling thread to the first `n` processors of its mask.
inline bool pin_to_first(std::size_t n) {
  const cpu_set_t set = own_mask();
  cpu_set_t first;
  CPU_ZERO(&first);
  std::size_t kept = 0;
  for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE} && kept < n; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_SET(cpu, &first);
      ++kept;
    }
  }
  return kept == n && sched_setaffinity(0, sizeof first, &first) == 0;
}

// Pins the calling thread to the first processor of its mask.
inline bool pin_to_one() { return pin_to_first(1); }

// A gate threads wait at until the test opens it.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace quarnel::testing
