// Where a helper thread may run.
#pragma once

#include <thread>

namespace quarnel {

// Keeps `thread` off the processor the calling thread runs on now (within
// the processors this process may use), so that the two run side by side.
// Some schedulers put a thread that is started or woken on the processor of
// the thread that started or woke it, busy as that one stays, and the two
// then take turns on it for milliseconds while other processors are idle.
// Nothing when no other processor is allowed or the placement cannot be
// read.
void keep_off_this_processor(std::thread& thread) noexcept;

}  // namespace quarnel
