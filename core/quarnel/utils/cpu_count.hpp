// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace quarnel {

// The processors in this thread's affinity mask (what `taskset` or a
// container allows), at least 1.
std::size_t usable_cpu_count() noexcept;

}  // namespace quarnel
