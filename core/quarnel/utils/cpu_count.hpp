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
//     both without reading them. When every thread is pinned to the same
//     few processors, the union is those few, which is also all that any
//     thread the library starts could use (it inherits a mask, see
//     page_pool.hpp).
//   - The CPU bandwidth quota of the process's control group and each of its
//     ancestors: cgroup v2 `cpu.max` ("200000 100000", or "max 100000" for
//     none), cgroup v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us` (-1 for
//     none). The smallest quota / period counts, rounded up. More runnable
//     threads than the quota allows use up the quota early in each period
//     and then all wait for the next one.
// System files that cannot be read, or that hold anything other than what
// the kernel writes there, limit nothing; nothing here fails or throws.
#pragma once

#include <cstddef>
#include <functional>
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
// the process's own group up to the root of that hierarchy's mount;
// nullopt when nothing limits it.
std::optional<std::size_t> cgroup_cpu_quota(const SystemFileReader& read);

// The union of the affinity masks of this process's threads, counted; the
// calling thread's mask alone when the other threads cannot be listed; at
// least 1.
std::size_t process_affinity_count() noexcept;

// min(processors, quota), at least 1.
std::size_t processor_budget(std::size_t processors, std::optional<std::size_t> quota) noexcept;

// The budget as of now: process_affinity_count() and the quota of the
// system's files.
std::size_t current_processor_budget() noexcept;

// The budget, measured once, when the first caller asks: the pool is made
// once for the process, and every call plans as many workers as it has.
std::size_t usable_cpu_count() noexcept;

}  // namespace quarnel
