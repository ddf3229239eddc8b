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
#include <exception>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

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
// the case held. Fails the calling test when it did not, when it threw, or
// when the child did not end normally (killed at a limit, aborted on an
// allocation failure). The child reports through its exit status only, so
// `check` states its expectations as its result, not with EXPECT_*.
inline void expect_in_limited_child(const std::function<bool()>& check, ChildLimits limits = {}) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    int code = 1;
    try {
      const rlim_t space = static_cast<rlim_t>(address_space_bytes() + limits.extra_address_space);
      const rlimit as{space, space};
      const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
      if (::setrlimit(RLIMIT_AS, &as) == 0 && ::setrlimit(RLIMIT_CPU, &cpu) == 0) code = check() ? 0 : 1;
    } catch (const std::exception&) {
      code = 2;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the limited child was ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the limited child threw (an allocation at its memory limit?)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case did not hold in the limited child";
}

}  // namespace quarnel::testing
