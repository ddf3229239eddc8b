// The signal mask of the library's own threads (the page pool's, the
// workers of asynchronous page streams): every signal a host may send or
// expect on a thread of its own is blocked there (an interrupt, a timer, a
// child's end, a real-time signal), so that it goes to the host's threads,
// which handle it. An interpreter that runs its handlers on its main thread
// only learns of a signal that landed on another thread when that thread
// next makes it look; a Ctrl-C or a timer would then wait for it. The
// signals a fault raises on the faulting thread itself stay open, so that
// a host's crash handler still runs.
#pragma once

#include <signal.h>

namespace quarnel::utils {

sigset_t library_thread_signal_mask() noexcept;

}  // namespace quarnel::utils
