/*
 * Builds the mask by subtraction from a full set; applying it is left to the caller.
 */
#include "quarnel/utils/thread_signals.hpp"

#include <initializer_list>

namespace quarnel::utils {

sigset_t library_thread_signal_mask() noexcept {
  sigset_t blocked;
  ::sigfillset(&blocked);
  // A fault raised while its signal is blocked kills the process, bypassing any handler.
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) ::sigdelset(&blocked, fault);
  return blocked;
}

}  // namespace quarnel::utils
