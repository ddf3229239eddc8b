// Runs a hostile-size or hostile-work case in a forked child whose address
// space and processor time are limited, so that a regression which would
// grow without bound ends as a plain test failure instead of exhausting the
// machine or hanging the suite. The limits are far above what the case
// needs when the library bounds it: they are no speed or memory goal.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace quarnel::testing {

struct ChildLimits {
  std::size_t extra_address_space = std::size_t{1} << 30;  // bytes the child may add to its address space
  rlim_t cpu_seconds = 300;                                // processor time, not wall time
};

// The address space the process has now, in bytes.
inline std::size_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

// Calls `check` in a forked child under `limits`; `check` returns whether
// the case held. The outcome, for the caller to compare with "held": "held",
// "did not hold", "threw" (an allocation at the memory limit, say) or "ended
// by signal N" (the processor-time limit's SIGXCPU, say). The child reports
// through its exit status only, so `check` states its expectations as its
// result, not with EXPECT_*.
inline std::string run_in_limited_child(const std::function<bool()>& check, ChildLimits limits = {}) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    int code = 1;
    try {
      const rlim_t space = static_cast<rlim_t>(address_space_bytes() + limits.extra_address_space);
      const rlimit as{space, space};
      const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
      if (::setrlimit(RLIMIT_AS, &as) == 0 && ::setrlimit(RLIMIT_CPU, &cpu) == 0) code = check() ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "lost the child";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "held";
    case 1:
      return "did not hold";
    default:
      return "threw";
  }
}

}  // namespace quarnel::testing
