// Probes of the per-test time limit (gtest_time_limit_main.cpp), linked with
// that main. Many hang by design, so this program is not a test of its own:
// test_time_limit_main.py runs it one suite at a time (--gtest_filter) with
// a short limit and reads its exit status and stderr.
//
// A probe writes "probe: hanging" to stdout as it starts to hang, after the
// processes it starts all run, so the driver can tell a limit that passed
// before the probe got there (a very slow machine) from one that missed the
// hang. The processes a probe starts keep the program's stdout and stderr
// open: the driver sees the end of that output only once all have ended.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace {

[[noreturn]] void hang() {
  for (;;) ::pause();
}

void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void hang_here() {
  say("probe: hanging\n");
  hang();
}

// What QUARNEL_PROBE_HANG names: the phase outside the tests that hangs.
bool hangs_in(std::string_view phase) {
  const char* named = std::getenv("QUARNEL_PROBE_HANG");
  return named != nullptr && phase == named;
}

void wait_for_byte(int fd) {
  char byte = 0;
  while (::read(fd, &byte, 1) < 0) {
  }
}

class HangingEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    if (hangs_in("environment-set-up")) hang_here();
    if (hangs_in("exit")) std::atexit([] { hang_here(); });
  }
  void TearDown() override {
    if (hangs_in("environment-tear-down")) hang_here();
  }
};
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new HangingEnvironment);

TEST(HangBody, Hangs) { hang_here(); }

// A child that forked a grandchild; both hang, as does the test.
TEST(HangWithDescendants, ChildAndGrandchild) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::fork() == 0) {
      (void)::write(ready[1], "g", 1);
      hang();
    }
    hang();
  }
  wait_for_byte(ready[0]);
  hang_here();
}

// A grandchild whose parent, the test's child, has ended: it belongs to the
// test program's tree no more.
TEST(HangWithDescendants, OrphanedGrandchild) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::fork() == 0) {
      (void)::write(ready[1], "g", 1);
      hang();
    }
    ::_exit(0);
  }
  wait_for_byte(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  hang_here();
}

// A death test whose child hangs: the parent waits for it.
TEST(HangWithDescendants, DeathTestChild) {
  EXPECT_DEATH(hang_here(), "");
}

class HangSetUpSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { hang_here(); }
};
TEST_F(HangSetUpSuite, NeverRuns) {}

class HangTearDownSuite : public testing::Test {
 protected:
  static void TearDownTestSuite() { hang_here(); }
};
TEST_F(HangTearDownSuite, Passes) {}

// A signal sent to the process, blocked on the test's thread, waits for
// that thread: no other thread of the process takes it.
TEST(Process, BlockedProcessSignalStaysPending) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
  const timespec now{0, 0};
  EXPECT_EQ(::sigtimedwait(&usr1, nullptr, &now), SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}
// Counted before main() runs.
const std::size_t g_threads_before_main = thread_count();

TEST(Process, HasTheThreadsItHadBeforeMain) { EXPECT_EQ(thread_count(), g_threads_before_main); }

// GoogleTest's default style forks the test's process as it is.
TEST(Process, FastDeathTest) { EXPECT_DEATH(std::abort(), ""); }

TEST(Outcome, Passes) {}

TEST(Outcome, Fails) { FAIL() << "probe: failed as asked"; }

// SIGKILL: a runner may have left other signals ignored.
TEST(Outcome, EndsBySignal) { ::kill(::getpid(), SIGKILL); }

}  // namespace
