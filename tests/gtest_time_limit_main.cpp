// The main of every GoogleTest program of the project: GoogleTest's own,
// with a time limit per test that names the test passing it. A test that
// hangs (a lost wake-up, a deadlock) would otherwise run until ctest ends
// the whole program at its time-out, which names no test.
//
// The limit is generous, since a loaded machine or a sanitizer build runs a
// test many times slower than an idle one; QUARNEL_TEST_TIME_LIMIT sets it in
// whole seconds, 0 for none (a test stopped in a debugger). A test past it
// gets its full name written to stderr, the program's children (a death
// test's, or a test's forked child, which would outlive the program and keep
// ctest reading their output) killed, and the program aborted. ctest's own
// time-out stays the outer bound.
//
// One watchdog thread, armed as each test starts and disarmed as it ends,
// waits for the deadline. It is started before the first test, with the
// main thread's processors and signal mask, so what a test measures of its
// process (its threads, the processors they may use) stays the same while
// it runs. It exists only in the process that runs the tests:
//   - a child a test forks has no thread but the one that forked it, and
//     the listener does nothing there: the watchdog may have held the
//     listener's mutex at the fork;
//   - a death test's child, a fresh run of this program for one test, gets
//     no watchdog of its own: its parent's limit covers the test, and the
//     rows that pin every thread of a process to one processor run in such
//     children, where a thread of ours, pinned nowhere, would widen the
//     processors the process may use.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// About seventy times the slowest test (4 s on a lightly loaded machine),
// room for a sanitizer build on a busy machine; a third of ctest's time-out
// for a whole program.
constexpr long long kDefaultLimitSeconds = 300;
// The most the variable may set: a deadline past the clock's range would
// wrap, and a year is as good as no limit.
constexpr long long kMostSeconds = 366LL * 24 * 3600;

// The limit in seconds: QUARNEL_TEST_TIME_LIMIT when it is a whole number,
// the default otherwise (said on stderr when the variable was set).
long long time_limit_seconds() {
  const char* text = std::getenv("QUARNEL_TEST_TIME_LIMIT");
  if (text == nullptr || *text == '\0') return kDefaultLimitSeconds;
  const std::string_view s(text);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), seconds);
  if (error == std::errc::result_out_of_range && end == s.data() + s.size() && s[0] != '-') return kMostSeconds;
  if (error != std::errc{} || end != s.data() + s.size() || seconds < 0) {
    std::fprintf(stderr, "QUARNEL_TEST_TIME_LIMIT=%s is not a whole number of seconds: the limit is %lld s\n", text,
                 kDefaultLimitSeconds);
    return kDefaultLimitSeconds;
  }
  return std::min(seconds, kMostSeconds);
}

// Whether this run is a death test's child (GoogleTest runs the program
// again with this flag for the one test).
bool death_test_child(int argc, char** argv) {
  constexpr std::string_view kFlag = "--gtest_internal_run_death_test";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kFlag)) return true;
  }
  return false;
}

// "Suite.Test", with the parameter of a parameterised one.
std::string full_name(const testing::TestInfo& info) {
  std::string name = std::string(info.test_suite_name()) + "." + info.name();
  if (const char* type = info.type_param()) name += std::string(", where TypeParam = ") + type;
  if (const char* value = info.value_param()) name += std::string(", where GetParam() = ") + value;
  return name;
}

// Kills this process's children: after the abort nothing would end a child
// that waits for something of its parent.
void kill_children() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) ::kill(child, SIGKILL);
  }
}

// The program's stderr as it was when it started: during a death test
// GoogleTest points descriptor 2 at a file that collects the child's
// output, and a report written there would never be seen.
int g_report_fd = STDERR_FILENO;

// Writes all of `text` to the program's stderr without stdio, whose lock a
// hung test may hold.
void write_to_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(g_report_fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What the watchdog watches. Never destroyed: the watchdog is detached and
// may still wait on it while the process exits.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::string test;           // the test running, while `running`
  Clock::time_point due;      // when it passes the limit
  std::uint64_t started = 0;  // tests started so far: tells one from the next
  bool running = false;
  bool stopping = false;
};
Watch* g_watch = nullptr;

[[noreturn]] void report_and_abort(const std::string& test, long long limit) {
  // What the test wrote to stdout so far comes first, unless the hung test
  // holds stdout's lock.
  if (::ftrylockfile(stdout) == 0) {
    std::fflush(stdout);
    ::funlockfile(stdout);
  }
  write_to_stderr("\n[ TIME OUT ] " + test + " exceeded the time limit of " + std::to_string(limit) +
                  " s (QUARNEL_TEST_TIME_LIMIT); aborting the test program\n");
  kill_children();
  std::abort();
}

void watch_tests(Watch* w, long long limit) {
  std::unique_lock lock(w->mutex);
  for (;;) {
    w->changed.wait(lock, [&] { return w->stopping || w->running; });
    if (w->stopping) return;
    const std::uint64_t test = w->started;
    const Clock::time_point due = w->due;
    const bool moved_on =
        w->changed.wait_until(lock, due, [&] { return w->stopping || !w->running || w->started != test; });
    if (!moved_on) report_and_abort(w->test, limit);
  }
}

class TimeLimit final : public testing::EmptyTestEventListener {
 public:
  TimeLimit(Watch* watch, long long seconds) : limit_(seconds), watch_(watch) {
    std::thread(watch_tests, watch_, limit_).detach();
  }

  void OnTestStart(const testing::TestInfo& info) override {
    if (::getpid() != owner_) return;
    std::string test = full_name(info);
    {
      const std::lock_guard lock(watch_->mutex);
      watch_->test = std::move(test);
      watch_->due = Clock::now() + std::chrono::seconds(limit_);
      ++watch_->started;
      watch_->running = true;
    }
    watch_->changed.notify_all();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    if (::getpid() != owner_) return;
    {
      const std::lock_guard lock(watch_->mutex);
      watch_->running = false;
    }
    watch_->changed.notify_all();
  }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (::getpid() != owner_) return;
    {
      const std::lock_guard lock(watch_->mutex);
      watch_->stopping = true;
    }
    watch_->changed.notify_all();
  }

 private:
  const long long limit_;
  const pid_t owner_ = ::getpid();  // the process that runs the tests
  Watch* const watch_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool in_death_test_child = death_test_child(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (!in_death_test_child) {
    if (const long long limit = time_limit_seconds(); limit > 0) {
      // Not handed down to the programs death tests run.
      if (const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); fd >= 0) g_report_fd = fd;
      g_watch = new Watch;
      // GoogleTest owns the listener from here on.
      testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit(g_watch, limit));
    }
  }
  return RUN_ALL_TESTS();
}
