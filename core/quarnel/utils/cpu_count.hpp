// How many processors this process may use: the budget that sizes the page
// pool and the number of pages one call works on at once.
//
// The budget is the smaller of two counts, and at least 1:
//   - The processors some thread of the process may run on: the union of the
//     affinity masks of all its threads. Linux keeps a mask per thread and a
//     new thread inherits its creator's, so one thread's mask (the caller's,
//     or the main thread's, which is what the process id names) only says
//     what that thread was given: a host that pins its main thread to one
//     processor and extracts from an unpinned thread still has the unpinned
//     thread's processors. The kernel keeps every mask inside the control
//     group's cpuset and the online processors, so the union lies within
//     both without reading them. The union is also the mask the page
//     pool's threads are given (page_pool.hpp), so the pool never has more
//     threads than the processors they may run on.
//   - The CPU bandwidth quota of the process's control group and each of its
//     ancestors: cgroup v2 `cpu.max` ("200000 100000", or "max 100000" for
//     none), cgroup v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us` (-1 for
//     none). The smallest quota / period counts, rounded up. More runnable
//     threads than the quota allows use up the quota early in each period
//     and then all wait for the next one.
// System files that cannot be read, or that hold anything other than what
// the kernel writes there, limit nothing; nothing here fails or throws.
#pragma once

#include <sched.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel {

// The whole text of a small system file, nullopt when it cannot be read.
// Tests hand in their own so that every path below runs on chosen text.
using SystemFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads a file of /proc or /sys (bounded, see limits.hpp).
std::optional<std::string> read_system_file(const std::string& path);

// Processors the CPU quota of the process's control groups allows, read
// through `read` from /proc/self/cgroup, /proc/self/mountinfo and the
// quota files of every cgroup hierarchy holding the cpu controller, from
// the process's own group up to the root of that hierarchy's mount (a
// mount that shows another group is not read); nullopt when nothing limits
// it.
std::optional<std::size_t> cgroup_cpu_quota(const SystemFileReader& read);

// A set of processors, in the form the kernel's affinity calls take.
class ProcessorMask {
 public:
  ProcessorMask() noexcept = default;
  ProcessorMask(ProcessorMask&&) noexcept = default;
  ProcessorMask& operator=(ProcessorMask&&) noexcept = default;

  // Processors in the set (0 for an empty one).
  std::size_t count() const noexcept;
  // The set and its size in bytes, as the affinity calls take them
  // (pthread_attr_setaffinity_np); nullptr and 0 for an empty one.
  const cpu_set_t* data() const noexcept { return set_.get(); }
  std::size_t size_bytes() const noexcept { return bytes_; }

 private:
  friend ProcessorMask process_affinity() noexcept;
  struct Free {
    void operator()(cpu_set_t* s) const noexcept { CPU_FREE(s); }
  };
  std::unique_ptr<cpu_set_t, Free> set_;
  std::size_t bytes_ = 0;
};

// The union of the affinity masks of this process's threads; the calling
// thread's mask alone when the other threads cannot be listed; empty when
// no mask can be read (or memory for one is lacking).
ProcessorMask process_affinity() noexcept;

// min(processors, quota), at least 1.
std::size_t processor_budget(std::size_t processors, std::optional<std::size_t> quota) noexcept;

// What this process may use, measured once, when the first caller asks: the
// pool is made once for the process, and every call plans as many workers
// as it has.
struct UsableProcessors {
  // The union of the threads' masks (process_affinity()).
  ProcessorMask mask;
  // The budget: the mask's processors, or fewer by the CPU quota; at least 1.
  std::size_t count = 1;
};
const UsableProcessors& usable_processors() noexcept;

// usable_processors().count.
std::size_t usable_cpu_count() noexcept;

// Sets a function that measuring usable_processors() calls before it looks
// at any mask or file, and returns the one it replaces (none unless set).
// For tests, which need the measuring to take a while (to fork meanwhile).
using BudgetProbe = void (*)() noexcept;
BudgetProbe set_budget_probe(BudgetProbe probe) noexcept;

}  // namespace quarnel
