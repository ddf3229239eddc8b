// The processor budget: the CPU quota read from control-group files given
// as text, the budget's rule, and the union of the threads' affinity masks
// in child processes whose threads are pinned.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "quarnel/limits.hpp"
#include "quarnel/utils/cpu_count.hpp"
#include "support/threads.hpp"

using namespace quarnel;

namespace {

using Files = std::map<std::string, std::string>;

// Makes a file reader over a map; a path not in it reads as a file that cannot be opened. The map
// is captured by reference, so it must outlive the reader.
SystemFileReader reader_of(const Files& files) {
  return [&files](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// The mounts of a cgroup v2 system, of a hybrid one (v1 controllers, v2 at
// unified/ without them) and of a container that sees its own group as the
// root of a v1 mount.
constexpr const char* kV2Mounts =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// The cpu controller is mounted with cpuacct, and the pair is both the folder name and the mount
// option. Finding it therefore means splitting the option list at the commas.
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The v1 cpu line and the v2 line name the same group, so only the mounts tell which of the two
// hierarchies holds the quota.
constexpr const char* kHybridGroups =
    "4:memory:/user.slice\n"
    "3:cpu,cpuacct:/user.slice/job\n"
    "2:cpuset:/\n"
    "0::/user.slice/job\n";

// One set of system files and the quota it must give. An expected nullopt means that nothing
// limits the process, which is different from a quota of zero.
struct QuotaCase {
  const char* name;
  Files files;
  std::optional<std::size_t> expected;
};

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

// A quota is its time divided by its period, rounded up: 150000 / 100000 gives 2, and 5000 /
// 100000 gives 1, never 0. The least value on the way up to the mount wins, so a group with 8
// under a parent with 3 has 3. A level without a file, or with "max" or -1, is passed over and the
// walk goes on.
TEST_P(CgroupQuota, IsTheSmallestQuotaOfTheGroupAndItsAncestorsRoundedUp) {
  const QuotaCase& c = GetParam();
  EXPECT_EQ(cgroup_cpu_quota(reader_of(c.files)), c.expected);
}

const std::string kCg = "/proc/self/cgroup";
const std::string kMi = "/proc/self/mountinfo";
// Mount point from kV2Mounts, then the group's path, then the file name. The rows that use it must
// name the group /app.slice/job.
const std::string kV2 = "/sys/fs/cgroup/app.slice/job/cpu.max";
const std::string kV2Parent = "/sys/fs/cgroup/app.slice/cpu.max";

// Several rows plant a smaller quota where a wrong path would lead. In the container row the
// mount's root /docker/0123abcd is the group itself, so its files lie directly in the mount folder
// and give 2; appending the whole group path would find 1. In the row with 0123abcdef, the mount's
// root is a prefix of the text but not of the path, and cutting it off would lead to
// "cpu,cpuacctef". The escape \040 is octal for a blank.
INSTANTIATE_TEST_SUITE_P(
    Files, CgroupQuota,
    ::testing::Values(
        QuotaCase{"no control group files", {}, std::nullopt},
        QuotaCase{"group known, no quota file", {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}}, std::nullopt},
        QuotaCase{"v2 max", {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2, "max 100000\n"}}, std::nullopt},
        QuotaCase{"v2 two processors", {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2, "200000 100000\n"}}, 2},
        QuotaCase{"v2 one and a half, rounded up",
                  {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2, "150000 100000\n"}},
                  2},
        QuotaCase{"v2 a fraction of one", {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2, "5000 100000\n"}}, 1},
        QuotaCase{"v2 parent smaller than the group",
                  {{kCg, "0::/app.slice/job\n"},
                   {kMi, kV2Mounts},
                   {kV2, "800000 100000\n"},
                   {kV2Parent, "300000 100000\n"},
                   {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
                  3},
        QuotaCase{"v2 group smaller than its parent",
                  {{kCg, "0::/app.slice/job\n"},
                   {kMi, kV2Mounts},
                   {kV2, "100000 50000\n"},
                   {kV2Parent, "300000 100000\n"}},
                  2},
        QuotaCase{"v2 only the parent limits", {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2Parent, "400000 100000"}}, 4},
        QuotaCase{"v2 the process at the root", {{kCg, "0::/\n"}, {kMi, kV2Mounts}, {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3},
        QuotaCase{"v1 cpu,cpuacct with a quota",
                  {{kCg, kHybridGroups},
                   {kMi, kHybridMounts},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_quota_us", "250000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_period_us", "100000\n"}},
                  3},
        QuotaCase{"v1 -1 is no quota",
                  {{kCg, kHybridGroups},
                   {kMi, kHybridMounts},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_quota_us", "-1\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_period_us", "100000\n"}},
                  std::nullopt},
        QuotaCase{"hybrid: v2 without the cpu controller, v1 quota on an ancestor",
                  {{kCg, kHybridGroups},
                   {kMi, kHybridMounts},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "100000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"}},
                  1},
        QuotaCase{"v1 container: the mount's root is the process's group",
                  {{kCg, "5:cpu,cpuacct:/docker/0123abcd\n"},
                   {kMi, "700 690 0:30 /docker/0123abcd /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcd/cpu.cfs_quota_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcd/cpu.cfs_period_us", "100000"}},
                  2},
        QuotaCase{"v1: a mount of another group whose name begins with the group's is not read",
                  {{kCg, "5:cpu,cpuacct:/docker/0123abcdef\n"},
                   {kMi, "700 690 0:30 /docker/0123abcd /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacctef/cpu.cfs_quota_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacctef/cpu.cfs_period_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcdef/cpu.cfs_quota_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcdef/cpu.cfs_period_us", "100000"}},
                  std::nullopt},
        QuotaCase{"v1: a group above the mount's root is stood for by the mount's folder",
                  {{kCg, "5:cpu,cpuacct:/docker\n"},
                   {kMi, "700 690 0:30 /docker/0123abcd /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"}},
                  3},
        QuotaCase{"v1: beside the whole hierarchy's mount, that other group's quota does not count",
                  {{kCg, "5:cpu,cpuacct:/docker/0123abcdef\n"},
                   {kMi,
                    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                    "700 690 0:30 /docker/0123abcd /run/other rw - cgroup cgroup rw,cpu,cpuacct\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcdef/cpu.cfs_quota_us", "400000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcdef/cpu.cfs_period_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcd/cpu.cfs_quota_us", "100000"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/0123abcd/cpu.cfs_period_us", "100000"},
                   {"/run/other/cpu.cfs_quota_us", "100000"},
                   {"/run/other/cpu.cfs_period_us", "100000"},
                   {"/run/otheref/cpu.cfs_quota_us", "100000"},
                   {"/run/otheref/cpu.cfs_period_us", "100000"}},
                  4},
        QuotaCase{"a mount point with a blank, written as \\040",
                  {{kCg, "0::/job\n"},
                   {kMi, "30 22 0:26 / /run/my\\040cgroup rw - cgroup2 none rw\n"},
                   {"/run/my cgroup/job/cpu.max", "200000 100000\n"}},
                  2},
        QuotaCase{"a backslash without three octal digits is itself",
                  {{kCg, "0::/job\n"},
                   {kMi, "30 22 0:26 / /cg\\9\\ rw - cgroup2 none rw\n"},
                   {"/cg\\9\\/job/cpu.max", "100000 100000\n"}},
                  1},
        QuotaCase{"a group outside the namespace's root is read at the mount point only",
                  {{kCg, "0::/../../elsewhere\n"},
                   {kMi, kV2Mounts},
                   {"/sys/fs/cgroup/cpu.max", "600000 100000\n"},
                   {"/sys/fs/elsewhere/cpu.max", "100000 100000\n"}},
                  6}),
    [](const ::testing::TestParamInfo<QuotaCase>& row) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // an underscore. Two rows that differ only in punctuation would end up with one name, which
      // the test library refuses.
      std::string name;
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can have.
      for (const char* p = row.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The parameter is the raw text of the group's own cpu.max file.
class MalformedQuota : public ::testing::TestWithParam<std::string> {};

// Text the kernel never writes limits nothing, and a well-formed quota
// elsewhere in the hierarchy still counts.
TEST_P(MalformedQuota, LimitsNothing) {
  // The groups and mounts are well formed, so the quota text alone decides the result.
  const Files files = {{kCg, "0::/app.slice/job\n"}, {kMi, kV2Mounts}, {kV2, GetParam()}};
  EXPECT_EQ(cgroup_cpu_quota(reader_of(files)), std::nullopt);
  Files with_parent = files;
  // The parent's 500000 / 100000 gives 5. The unreadable text one level below must neither end the
  // walk nor count as a limit.
  with_parent[kV2Parent] = "500000 100000\n";
  EXPECT_EQ(cgroup_cpu_quota(reader_of(with_parent)), 5u);
}

// The element type is spelled out because one value holds a NUL byte; its length of 12 is given so
// that the text does not end there. 18446744073709551616 is 2 to the power 64, one more than 64
// unsigned bits can hold, and must not wrap to a small number. Signs, fractions, exponents, hex
// digits and a third field are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedQuota,
    ::testing::Values<std::string>("", "\n", "200000", "max", "abc 100000", "200000 abc", "-200000 100000", "+200000 100000",
                    "200000 0", "0 100000", "200000 100000 7", "2e5 100000", "0x30000 100000",
                    "18446744073709551616 100000", "200000.5 100000", std::string("2000\0 100000", 12),
                    "\xff\xfe"));

// The rows place a quota of 1 where a lenient reading would look, so accepting bad text shows up
// as 1 instead of nothing. "/sys/fs/cgroupapp.slice/job" is what gluing a relative group to the
// mount point gives. The cpuacct row checks that a controller is matched by its whole name, not by
// its first letters. In v1 a quota needs a period that is present and above zero.
TEST(CgroupQuotaFiles, MalformedSystemFilesLimitNothing) {
  const struct {
    const char* what;
    Files files;
  } cases[] = {
      {"cgroup without colons", {{kCg, "garbage\n"}, {kMi, kV2Mounts}, {kV2, "100000 100000"}}},
      {"empty cgroup file", {{kCg, ""}, {kMi, kV2Mounts}, {kV2, "100000 100000"}}},
      {"relative group path", {{kCg, "0::app.slice/job\n"}, {kMi, kV2Mounts}, {"/sys/fs/cgroupapp.slice/job/cpu.max", "100000 100000"}}},
      {"mountinfo line cut short", {{kCg, "0::/app.slice/job\n"}, {kMi, "30 22 0:26 / /sys/fs/cgroup rw - cgroup2"}, {kV2, "100000 100000"}}},
      {"mountinfo without the separator", {{kCg, "0::/app.slice/job\n"}, {kMi, "30 22 0:26 / /sys/fs/cgroup rw cgroup2 cgroup2 rw\n"}, {kV2, "100000 100000"}}},
      {"mountinfo missing", {{kCg, "0::/app.slice/job\n"}, {kV2, "100000 100000"}}},
      {"v1 line for another controller", {{kCg, "3:cpuacct:/job\n"}, {kMi, "33 32 0:30 / /cg rw - cgroup cgroup rw,cpuacct\n"}, {"/cg/job/cpu.cfs_quota_us", "100000"}, {"/cg/job/cpu.cfs_period_us", "100000"}}},
      {"v1 quota without its period", {{kCg, "3:cpu:/job\n"}, {kMi, "33 32 0:30 / /cg rw - cgroup cgroup rw,cpu\n"}, {"/cg/job/cpu.cfs_quota_us", "100000"}}},
      {"v1 period of zero", {{kCg, "3:cpu:/job\n"}, {kMi, "33 32 0:30 / /cg rw - cgroup cgroup rw,cpu\n"}, {"/cg/job/cpu.cfs_quota_us", "100000"}, {"/cg/job/cpu.cfs_period_us", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cgroup_cpu_quota(reader_of(c.files)), std::nullopt);
  }
}

// A group thousands of levels deep (no kernel shows one) is walked up a
// bounded number of levels, in cgroup v2 (one file a level) and v1 (two):
// the call returns, with the quota of the levels it read.
TEST(CgroupQuotaFiles, AGroupPathOfThousandsOfLevelsReadsABoundedNumberOfFiles) {
  // 5000 levels of "/a", far more than the cap on files read, so the walk cannot reach the root.
  std::string group;
  for (int i = 0; i < 5000; ++i) group += "/a";
  const struct {
    const char* what;
    std::string cgroup;
    std::string mountinfo;
  } cases[] = {
      {"v2", "0::" + group + "\n", kV2Mounts},
      {"v1", "3:cpu,cpuacct:" + group + "\n", kHybridMounts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t reads = 0;
    // Answers for every level, so no missing file can end the walk early and only the cap stops
    // it. All levels give 300000 / 100000, so the result is 3 wherever it stops.
    const SystemFileReader read = [&](const std::string& path) -> std::optional<std::string> {
      // Counts every request, those for the two /proc files included.
      ++reads;
      if (path == kCg) return c.cgroup;
      if (path == kMi) return c.mountinfo;
      if (path.ends_with("/cpu.max")) return "300000 100000";
      if (path.ends_with("/cpu.cfs_quota_us")) return "300000";
      if (path.ends_with("/cpu.cfs_period_us")) return "100000";
      return std::nullopt;
    };
    EXPECT_EQ(cgroup_cpu_quota(read), 3u);
    // The two /proc files, then the quota files.
    EXPECT_LE(reads, 2 + limits::kMaxCgroupFilesRead);
    // The lower bound shows that the walk really used its allowance and did not give up after a
    // few levels.
    EXPECT_GE(reads, 2 + limits::kMaxCgroupFilesRead / 2);
  }
}

// The smaller of the two numbers, then raised to one if it is zero. A count of 0 processors and a
// quota of 0 both give 1, so a caller can always start one worker.
TEST(ProcessorBudget, IsTheSmallerOfProcessorsAndQuotaAndAtLeastOne) {
  const struct {
    std::size_t processors;
    std::optional<std::size_t> quota;
    std::size_t expected;
  } cases[] = {
      {8, std::nullopt, 8},  // no quota
      {8, 2, 2},             // quota smaller than the processors
      {2, 8, 2},             // quota larger than the processors
      {4, 4, 4},
      {1, std::nullopt, 1},
      {0, std::nullopt, 1},  // nothing could be counted
      {8, 0, 1},
  };
  for (const auto& c : cases) {
    // An absent quota is printed as 0, so in the trace it looks the same as the row whose quota is
    // 0.
    SCOPED_TRACE(::testing::Message() << c.processors << " processors, quota " << (c.quota ? *c.quota : 0));
    EXPECT_EQ(processor_budget(c.processors, c.quota), c.expected);
  }
}

// ---- The threads' masks, in children whose threads are pinned ----

using quarnel::testing::own_mask_count;
using quarnel::testing::pin_to_one;

// The count is the union of the masks of all threads. A pinned thread that measures must still see
// every processor the unpinned main thread may use; only when all threads are pinned to the same
// processor does the count fall to one.
TEST(ProcessAffinity, CountsEveryThreadsMaskNotTheCallersAlone) {
  const std::size_t all = own_mask_count();
  // With one processor a pinned and an unpinned thread have the same mask, and the test could not
  // tell right from wrong.
  if (all < 2) GTEST_SKIP() << "this process may run on one processor only";
  // In this style the child runs the test binary afresh instead of going on from a fork, so no
  // earlier measuring in this process can leak into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool main_pinned;         // the child's main thread pins itself first
    // Takes the full count, known only at run time, and states the row's rule: all of them or one.
    std::size_t (*expected)(std::size_t all);
  } cases[] = {
      {"a pinned thread beside an unpinned main thread", false, [](std::size_t n) { return n; }},
      {"every thread pinned to one processor", true, [](std::size_t) -> std::size_t { return 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t expected = c.expected(all);
    // The block runs in the child, which reports by exit code: 0 when both counts are right, 1
    // when one is wrong, 2 when pinning failed. A main thread that pins itself does so before the
    // second thread starts; on Linux the new thread inherits that mask, so both stay on one
    // processor.
    EXPECT_EXIT(
        {
          if (c.main_pinned && !pin_to_one()) std::_Exit(2);
          std::size_t seen = 0;
          std::size_t own = 0;
          std::thread t([&] {
            // Pinning comes before measuring. Meanwhile the main thread waits in join, still
            // alive, so its mask is there to be counted.
            if (!pin_to_one()) std::_Exit(2);
            // Kept to prove that the pinning took effect; without it, a full count would say
            // nothing about the other threads' masks.
            own = own_mask_count();
            // The first measuring of the process, as the pool's.
            seen = usable_processors().mask.count();
          });
          t.join();
          std::_Exit(own == 1 && seen == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(ProcessAffinity, APinnedFirstCallerGetsTheProcessBudget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Serves only to decide whether to skip. The child works out its expected budget itself, because
  // a quota can lie below the mask: 8 processors with a quota of 2 give 2.
  const std::size_t all = own_mask_count();
  if (all < 2) GTEST_SKIP() << "this process may run on one processor only";
  // The first caller is a pinned thread; the budget is still the process's:
  // the unpinned main thread's processors, bounded by the quota.
  EXPECT_EXIT(
      {
        const std::size_t budget = processor_budget(own_mask_count(), cgroup_cpu_quota(read_system_file));
        std::size_t first = 0;
        std::thread t([&] {
          // Must come before the first call of usable_cpu_count in this process, or that call
          // would be made by an unpinned thread and the case would not arise.
          if (!pin_to_one()) std::_Exit(2);
          // Compared with the budget that the main thread worked out before it started this
          // thread. The main thread then asks again after the join and must get the same number,
          // so the answer does not depend on who asks.
          first = usable_cpu_count();
        });
        t.join();
        std::_Exit(first == budget && usable_cpu_count() == budget ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
