// The main of every GoogleTest program of the project: GoogleTest's own,
// with a time limit that names the test (or the phase around the tests)
// passing it. A test that hangs (a lost wake-up, a deadlock) would otherwise
// run until ctest ends the whole program at its time-out, which names
// nothing.
//
// The limit is generous, since a loaded machine or a sanitizer build runs a
// test many times slower than an idle one; QUARNEL_TEST_TIME_LIMIT sets it in
// whole seconds, 0 for none. A value that is not a whole number of seconds
// ("1x", "1.5", "-1") is refused: the program says so on stderr and keeps the
// default. Every phase of the run gets the whole limit afresh: each test, each
// suite's SetUpTestSuite and TearDownTestSuite, the global environments'
// set-up and tear-down, and the program's exit after its last test. One past
// it gets a line on stderr,
//   [ TIME OUT ] Suite.Test exceeded the time limit of N s (QUARNEL_TEST_TIME_LIMIT); aborting the test program
// naming the test, or "Suite.SetUpTestSuite", "global environment set-up" and
// so on for the other phases; then every process the program started, at any
// depth, is killed (a test's forked child, its own children, a death test's
// child: they would outlive the program and keep ctest reading their
// output), and the program is aborted, so that ctest reports the failure.
// ctest's own time-out stays the outer bound.
//
// The watching is done by a separate process, not by a thread of the
// process that runs the tests. A thread would change what a test sees of its
// own process: the process would have two threads (GoogleTest warns at each
// fast-style death test that it forks with two, and the rows that count a
// process's threads would count ours), a signal sent to the process that the
// test blocks on its thread could be taken by ours, and ours would widen the
// processors a process pinned to one may use. So main() forks once, before
// GoogleTest starts: the child runs the tests, as the only thread of its
// process, with the signal mask, signal dispositions and processors main()
// had; the parent, the process ctest started, becomes the watcher. It
//   - learns each phase from the child over a socket (one message per phase,
//     sent by a test event listener on the child's main thread);
//   - marks itself a child subreaper, so that a process whose parent ended
//     (a grandchild whose parent, the test's child, exited) is re-parented to
//     it rather than to init: every process the tests started stays below the
//     watcher and can be found. On a time-out it walks that tree through
//     /proc/<pid>/task/*/children, stopping each process before reading its
//     children so that nothing forks behind the walk, kills them all, and
//     aborts the child that runs the tests (whose core, where enabled, shows
//     the hang);
//   - ends as the child ended (its exit status, or the signal that ended it),
//     so ctest sees what it would have seen without the watcher; the child
//     gets SIGKILL if the watcher itself is killed (ctest's own time-out).
// The watcher is single-threaded and runs only this file's code, so it may
// allocate and read /proc freely after deciding on a time-out. The child's
// parent is the watcher rather than ctest, its stdout is not flushed by a
// time-out, and a debugger started on the program follows the watcher: set
// QUARNEL_TEST_TIME_LIMIT=0 there, which starts no watcher at all.
//
// A death test's child, a fresh run of this program for one test, starts no
// watcher: its parent's limit covers the test, and it is killed with the rest
// when that limit passes.
//
// Under ThreadSanitizer, whose runtime starts a thread of its own in every
// forked process, the test process has that one thread more than main() had;
// other builds add none.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// About seventy times the slowest test (4 s on a lightly loaded machine),
// room for a sanitizer build on a busy machine; a third of ctest's time-out
// for a whole program.
constexpr long long kDefaultLimitSeconds = 300;
// The most the variable may set: a deadline past the clock's range would
// wrap, and a year is as good as no limit.
constexpr long long kMostSeconds = 366LL * 24 * 3600;
// How long an aborted test process may take to end (writing its core) before
// it is killed.
constexpr long long kAbortGraceSeconds = 60;
// The longest phase name sent to the watcher: one socket message.
constexpr std::size_t kMostNameBytes = 4000;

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

// ---------------------------------------------------------------------------
// The process that runs the tests: tells the watcher each phase.

int g_watcher_socket = -1;
pid_t g_test_process = 0;  // a test's forked child sends nothing

void announce(std::string_view phase) {
  if (g_watcher_socket < 0 || ::getpid() != g_test_process) return;
  const int saved_errno = errno;
  const std::size_t size = std::min(phase.size(), kMostNameBytes);
  // No SIGPIPE if the watcher is gone: this process is then being killed.
  while (::send(g_watcher_socket, phase.data(), size, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

// "Suite.Test", with the parameter of a parameterised one.
std::string full_name(const testing::TestInfo& info) {
  std::string name = std::string(info.test_suite_name()) + "." + info.name();
  if (const char* type = info.type_param()) name += std::string(", where TypeParam = ") + type;
  if (const char* value = info.value_param()) name += std::string(", where GetParam() = ") + value;
  return name;
}

constexpr std::string_view kBetweenSuites = "the test program between test suites";

// GoogleTest calls these on the main thread, in the order of the run: a
// suite's start comes before its SetUpTestSuite, its last test's end before
// its TearDownTestSuite, the environments' events around their SetUp and
// TearDown.
class PhaseAnnouncer final : public testing::EmptyTestEventListener {
 public:
  void OnEnvironmentsSetUpStart(const testing::UnitTest&) override { announce("global environment set-up"); }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override { announce(kBetweenSuites); }
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    announce(std::string(suite.name()) + ".SetUpTestSuite");
  }
  void OnTestStart(const testing::TestInfo& info) override { announce(full_name(info)); }
  // What runs of the suite after its test is the next test, announced as it
  // starts, or the suite's tear-down.
  void OnTestEnd(const testing::TestInfo& info) override {
    announce(std::string(info.test_suite_name()) + ".TearDownTestSuite");
  }
  void OnTestSuiteEnd(const testing::TestSuite&) override { announce(kBetweenSuites); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest&) override { announce("global environment tear-down"); }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest&) override { announce("the test program after its tests"); }
  void OnTestProgramEnd(const testing::UnitTest&) override {
    announce("the test program's exit (static destructors, exit handlers)");
  }
};

// ---------------------------------------------------------------------------
// The watcher.

// Writes all of `text` to stderr without stdio (the watcher never uses it,
// so nothing it buffered is written twice or lost).
void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

timespec now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec plus_seconds(timespec t, long long seconds) {
  t.tv_sec += static_cast<time_t>(seconds);
  return t;
}

// What is left until `due`, or nothing when it has come.
bool time_left(const timespec& due, timespec& left) {
  const timespec t = now();
  if (t.tv_sec > due.tv_sec || (t.tv_sec == due.tv_sec && t.tv_nsec >= due.tv_nsec)) return false;
  left.tv_sec = due.tv_sec - t.tv_sec;
  left.tv_nsec = due.tv_nsec - t.tv_nsec;
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1'000'000'000;
    --left.tv_sec;
  }
  return true;
}

// Processes found below the watcher. Fixed room: a walk that fills it kills
// what it found and walks again.
struct Descendants {
  static constexpr std::size_t kRoom = 16384;
  pid_t pids[kRoom];
  std::size_t size = 0;
  bool full = false;

  bool contains(pid_t pid) const { return std::find(pids, pids + size, pid) != pids + size; }
  void add(pid_t pid) {
    if (pid <= 0 || contains(pid)) return;
    if (size == kRoom) {
      full = true;
      return;
    }
    pids[size++] = pid;
  }
};
Descendants g_found;

// "/proc/<pid>/task" into `out`.
void task_folder(pid_t pid, char (&out)[48]) {
  constexpr std::string_view kProc = "/proc/";
  constexpr std::string_view kTask = "/task";
  char* p = std::copy(kProc.begin(), kProc.end(), out);
  p = std::to_chars(p, out + sizeof out - kTask.size() - 1, pid).ptr;
  p = std::copy(kTask.begin(), kTask.end(), p);
  *p = '\0';
}

// Adds the children of every thread of `pid` (one line of decimal ids per
// thread, in /proc/<pid>/task/<tid>/children).
void add_children(pid_t pid, Descendants& found) {
  char folder[48];
  task_folder(pid, folder);
  const int tasks = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return;  // the process has ended
  alignas(dirent64) char entries[4096];
  for (;;) {
    const ssize_t n = ::getdents64(tasks, entries, sizeof entries);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      char path[300];
      const int length = std::snprintf(path, sizeof path, "%s/children", entry->d_name);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
      const int children = ::openat(tasks, path, O_RDONLY | O_CLOEXEC);
      if (children < 0) continue;
      // Ids split across reads carry over in `partial`.
      char text[4096];
      long long partial = -1;
      for (;;) {
        const ssize_t got = ::read(children, text, sizeof text);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
          if (text[i] >= '0' && text[i] <= '9') {
            partial = (partial < 0 ? 0 : partial * 10) + (text[i] - '0');
            if (partial > 0x7fffffff) partial = 0x7fffffff;
          } else if (partial >= 0) {
            found.add(static_cast<pid_t>(partial));
            partial = -1;
          }
        }
      }
      if (partial >= 0) found.add(static_cast<pid_t>(partial));
      ::close(children);
    }
  }
  ::close(tasks);
}

// Lists every process below the watcher in `found`, each stopped before its
// children are read: a stopped process forks no more (a fork under way when
// the stop is sent either completes before it, leaving the child listed, or
// starts again after it), and a stopped parent cannot reap a child, so the
// ids stay its. The watcher's own children are read again until they give
// nothing new, since a process that ended in the meantime handed its children
// to the watcher.
void stop_descendants(Descendants& found) {
  found.size = 0;
  found.full = false;
  std::size_t walked = 0;
  for (;;) {
    add_children(::getpid(), found);
    if (walked == found.size) return;
    for (; walked < found.size; ++walked) {
      ::kill(found.pids[walked], SIGSTOP);
      add_children(found.pids[walked], found);
    }
  }
}

// Kills every process below the watcher but `spared` (stopped, for its
// caller to end). A walk that filled its room goes again over what is left,
// a bounded number of times: ended processes the watcher has not reaped stay
// listed.
void kill_descendants(pid_t spared) {
  constexpr int kMostWalks = 16;
  for (int walk = 0; walk < kMostWalks; ++walk) {
    stop_descendants(g_found);
    for (std::size_t i = 0; i < g_found.size; ++i) {
      if (g_found.pids[i] != spared) ::kill(g_found.pids[i], SIGKILL);
    }
    if (!g_found.full) return;
  }
}

// Ends the watcher by `signal`, as the test process ended, without a core of
// its own (the test process's is the one worth reading).
[[noreturn]] void end_by_signal(int signal) {
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);  // a signal that does not end a process
}

// Ends the watcher as the test process ended, or aborts it when the status
// was lost (`ended` is not the test process). _exit: the watcher runs none of
// the program's exit handlers or static destructors.
[[noreturn]] void end_as(pid_t ended, int status) {
  if (ended <= 0) end_by_signal(SIGABRT);
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  end_by_signal(WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT);
}

bool wait_for_end(int pidfd, timespec* timeout) {
  pollfd ended{pidfd, POLLIN, 0};
  for (;;) {
    const int r = ::ppoll(&ended, 1, timeout, nullptr);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

[[noreturn]] void time_out(const std::string& phase, long long limit, pid_t test, int pidfd) {
  write_to_stderr("\n[ TIME OUT ] " + phase + " exceeded the time limit of " + std::to_string(limit) +
                  " s (QUARNEL_TEST_TIME_LIMIT); aborting the test program\n");
  kill_descendants(test);
  // The abort is queued while the test process is stopped, so it is the
  // first thing the process meets when it resumes: it forks nothing more.
  ::kill(test, SIGABRT);
  ::kill(test, SIGCONT);
  timespec grace{static_cast<time_t>(kAbortGraceSeconds), 0};
  if (!wait_for_end(pidfd, &grace)) ::kill(test, SIGKILL);
  int status = 0;
  while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever it started after it resumed (with SIGABRT blocked or ignored)
  // is now below the watcher too.
  kill_descendants(0);
  end_by_signal(SIGABRT);
}

[[noreturn]] void watch(int socket, pid_t test, int pidfd, long long limit) {
  std::string phase = "the test program's start-up";
  timespec due = plus_seconds(now(), limit);
  pollfd watched[2] = {{pidfd, POLLIN, 0}, {socket, POLLIN, 0}};
  nfds_t count = 2;
  char message[kMostNameBytes + 1];
  for (;;) {
    timespec left{};
    if (!time_left(due, left)) time_out(phase, limit, test, pidfd);
    const int ready = ::ppoll(watched, count, &left, nullptr);
    if (ready <= 0) continue;  // the deadline is checked again
    if (count == 2 && watched[1].revents != 0) {
      const ssize_t got = ::recv(socket, message, sizeof message, MSG_DONTWAIT);
      if (got > 0) {
        phase.assign(message, static_cast<std::size_t>(got));
        due = plus_seconds(now(), limit);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        count = 1;  // nothing more will be announced
      }
    }
    if (watched[0].revents != 0) {
      int status = 0;
      pid_t ended = 0;
      while ((ended = ::waitpid(test, &status, 0)) < 0 && errno == EINTR) {
      }
      end_as(ended, status);
    }
  }
}

// Forks the process that runs the tests and returns in it; the calling
// process becomes the watcher and never returns. Without a watcher (a
// resource refused) the tests run unwatched, as said on stderr.
void start_watcher(long long limit) {
  const auto unwatched = [](const char* what) {
    std::fprintf(stderr, "QUARNEL_TEST_TIME_LIMIT: %s failed (%s): the tests run without a time limit\n", what,
                 std::strerror(errno));
  };
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return unwatched("socketpair");
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    ::close(sockets[0]);
    ::close(sockets[1]);
    return unwatched("prctl(PR_SET_CHILD_SUBREAPER)");
  }
  // With SIGCHLD ignored, an ended child would be reaped by the kernel and
  // its status lost to the watcher; the test process gets the setting back.
  struct sigaction child_action {};
  ::sigaction(SIGCHLD, nullptr, &child_action);
  const bool reset_child_action = child_action.sa_handler == SIG_IGN || (child_action.sa_flags & SA_NOCLDWAIT) != 0;
  if (reset_child_action) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(SIGCHLD, &plain, nullptr);
  }
  std::fflush(nullptr);  // nothing buffered is written by both processes
  const pid_t watcher = ::getpid();
  const pid_t test = ::fork();
  if (test < 0) {
    if (reset_child_action) ::sigaction(SIGCHLD, &child_action, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return unwatched("fork");
  }
  if (test == 0) {
    if (reset_child_action) ::sigaction(SIGCHLD, &child_action, nullptr);
    ::close(sockets[0]);
    // Ends with the watcher (ctest's time-out kills the process it started);
    // a watcher gone before this took effect has left this process to init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != watcher) ::kill(::getpid(), SIGKILL);
    g_watcher_socket = sockets[1];
    g_test_process = ::getpid();
    return;
  }
  ::close(sockets[1]);
  // A report to a reader that has gone must not end the watcher before it
  // has killed what it must.
  sigset_t pipe_signal{};
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::sigprocmask(SIG_BLOCK, &pipe_signal, nullptr);
  // The system call: the C library's wrapper lacks C linkage in its header.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, test, 0));
  if (pidfd < 0) {
    unwatched("pidfd_open");
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(test, &status, 0)) < 0 && errno == EINTR) {
    }
    end_as(ended, status);
  }
  watch(sockets[0], test, pidfd, limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (!death_test_child(argc, argv)) {
    if (const long long limit = time_limit_seconds(); limit > 0) start_watcher(limit);
  }
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest owns the listener from here on.
  if (g_watcher_socket >= 0) testing::UnitTest::GetInstance()->listeners().Append(new PhaseAnnouncer);
  return RUN_ALL_TESTS();
}
