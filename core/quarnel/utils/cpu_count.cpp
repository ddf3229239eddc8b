#include "quarnel/utils/cpu_count.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/limits.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace {

// ---- Text as the kernel writes it ----

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The words of a one-line file: separated by blanks, the final newline
// dropped.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A decimal number of digits only: no sign, no blank, nothing after it.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// quota / period rounded up; nullopt unless both are positive.
std::optional<std::size_t> processors_of(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  const std::uint64_t n = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX));
}

// cgroup v2 `cpu.max`: "QUOTA PERIOD", QUOTA being "max" when unlimited.
std::optional<std::size_t> v2_quota(std::string_view text) {
  const auto w = words(text);
  if (w.size() != 2 || w[0] == "max") return std::nullopt;
  return processors_of(decimal(w[0]), decimal(w[1]));
}

// cgroup v1: `cpu.cfs_quota_us` ("-1" when unlimited) and
// `cpu.cfs_period_us`, one number each.
std::optional<std::size_t> v1_quota(std::string_view quota, std::string_view period) {
  const auto q = words(quota);
  const auto p = words(period);
  if (q.size() != 1 || p.size() != 1) return std::nullopt;
  return processors_of(decimal(q[0]), decimal(p[0]));
}

// A field of /proc/self/mountinfo, whose blanks, tabs, newlines and
// backslashes the kernel writes as three octal digits after a backslash.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size()) {
      if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
        const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        if (v < 256) {
          out.push_back(static_cast<char>(v));
          i += 3;
          continue;
        }
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

enum class Version { v1, v2 };

// A mount of a cgroup hierarchy that holds the cpu controller.
struct CpuMount {
  Version version;
  std::string root;   // the group of the hierarchy shown at the mount point
  std::string point;  // where it is mounted
};

std::vector<CpuMount> cpu_mounts(std::string_view mountinfo) {
  std::vector<CpuMount> out;
  for (const std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root point options [optional fields] - type source super-options
    const auto f = split(line, ' ');
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 3 >= f.size()) continue;
    const std::string_view type = f[dash + 1];
    if (type == "cgroup2") {
      out.push_back({Version::v2, unescape(f[3]), unescape(f[4])});
    } else if (type == "cgroup") {
      const auto opts = split(f[dash + 3], ',');
      if (std::find(opts.begin(), opts.end(), "cpu") != opts.end()) {
        out.push_back({Version::v1, unescape(f[3]), unescape(f[4])});
      }
    }
  }
  return out;
}

// The process's group in each hierarchy, from /proc/self/cgroup
// ("ID:CONTROLLERS:PATH"; the v2 line is "0::PATH").
struct Groups {
  std::optional<std::string> v2;
  std::optional<std::string> v1_cpu;
};

Groups groups_of(std::string_view cgroup) {
  Groups g;
  for (const std::string_view line : split(cgroup, '\n')) {
    const std::size_t a = line.find(':');
    if (a == std::string_view::npos) continue;
    const std::size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a);
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    const std::string path(line.substr(b + 1));
    if (id == "0" && controllers.empty()) {
      g.v2 = path;
    } else {
      const auto names = split(controllers, ',');
      if (std::find(names.begin(), names.end(), "cpu") != names.end()) g.v1_cpu = path;
    }
  }
  return g;
}

// Whether `path` is `prefix` or lies below it, on a '/' boundary.
bool at_or_below(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return true;
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The process's group below the mount point: the group's path less the
// mount's root. A group the mount does not show as a folder (a path that
// climbs with "..", as a namespace shows a group outside its part of the
// hierarchy, or a group above the mount's root) is stood for by the mount's
// own folder, the nearest group that can be seen. nullopt for a mount of
// another branch of the hierarchy (a bind mount of a sibling's group, whose
// name may begin with the group's: /docker/0123abcd for /docker/0123abcdef):
// its quota bounds other processes, not this one, and nothing is read
// through it.
std::optional<std::string> below_mount(const std::string& group, const std::string& root) {
  if (group.empty() || group.front() != '/') return std::string{};
  for (const std::string_view part : split(group, '/')) {
    if (part == "." || part == "..") return std::string{};
  }
  if (at_or_below(group, root)) return root == "/" ? group.substr(group == "/" ? 1 : 0) : group.substr(root.size());
  if (at_or_below(root, group)) return std::string{};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_system_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > limits::kMaxSystemFileBytes) {
      ::close(fd);
      if (n == 0) return text;
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::size_t> cgroup_cpu_quota(const SystemFileReader& read) {
  const auto cgroup = read("/proc/self/cgroup");
  const auto mountinfo = read("/proc/self/mountinfo");
  if (!cgroup || !mountinfo) return std::nullopt;
  const Groups groups = groups_of(*cgroup);
  std::optional<std::size_t> least;
  const auto limit = [&least](std::optional<std::size_t> n) {
    if (n && (!least || *n < *least)) least = n;
  };
  std::size_t files = 0;
  for (const CpuMount& mount : cpu_mounts(*mountinfo)) {
    const auto& group = mount.version == Version::v2 ? groups.v2 : groups.v1_cpu;
    if (!group) continue;
    // The group's own folder, then each ancestor up to the mount point:
    // a parent's quota bounds all its children together.
    std::optional<std::string> below = below_mount(*group, mount.root);
    if (!below) continue;
    std::string rel = std::move(*below);
    for (;;) {
      if (files >= limits::kMaxCgroupFilesRead) return least;
      const std::string dir = mount.point + rel;
      if (mount.version == Version::v2) {
        ++files;
        if (const auto text = read(dir + "/cpu.max")) limit(v2_quota(*text));
      } else {
        files += 2;
        const auto quota = read(dir + "/cpu.cfs_quota_us");
        const auto period = quota ? read(dir + "/cpu.cfs_period_us") : std::nullopt;
        if (quota && period) limit(v1_quota(*quota, *period));
      }
      if (rel.empty()) break;
      rel.erase(rel.rfind('/'));
    }
  }
  return least;
}

std::size_t ProcessorMask::count() const noexcept {
  return set_ ? static_cast<std::size_t>(CPU_COUNT_S(bytes_, set_.get())) : 0;
}

ProcessorMask process_affinity() noexcept {
  // glibc's cpu_set_t holds 1024 processors; the kernel refuses a buffer
  // smaller than its own mask with EINVAL, so the buffer grows until the
  // calling thread's mask fits. 2^15 is four times the most processors a
  // Linux kernel can be built for.
  constexpr std::size_t kMostProcessors = std::size_t{1} << 15;
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  std::size_t bits = std::max<std::size_t>(CPU_SETSIZE, configured > 0 ? static_cast<std::size_t>(configured) : 0);
  ProcessorMask all;
  std::unique_ptr<cpu_set_t, ProcessorMask::Free> one;
  for (;;) {
    all.set_.reset(CPU_ALLOC(bits));
    one.reset(CPU_ALLOC(bits));
    if (!all.set_ || !one) return {};
    all.bytes_ = CPU_ALLOC_SIZE(bits);
    CPU_ZERO_S(all.bytes_, all.set_.get());
    if (::sched_getaffinity(0, all.bytes_, all.set_.get()) == 0) break;
    if (errno != EINVAL || bits >= kMostProcessors) return {};
    bits *= 2;
  }
  const std::size_t size = all.bytes_;
  cpu_set_t* const set = all.set_.get();
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const auto complete = [&] { return online > 0 && CPU_COUNT_S(size, set) >= online; };
  // Every thread of the process, as listed when we look; a thread that ends
  // meanwhile is skipped, one that starts meanwhile has a mask inherited
  // from a thread already listed or still to come.
  if (!complete()) {
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        pid_t tid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
        if (ec != std::errc{} || end != name.data() + name.size() || tid <= 0) continue;
        CPU_ZERO_S(size, one.get());
        if (::sched_getaffinity(tid, size, one.get()) != 0) continue;
        CPU_OR_S(size, set, set, one.get());
        if (complete()) break;
      }
      ::closedir(dir);
    }
  }
  return all;
}

std::size_t processor_budget(std::size_t processors, std::optional<std::size_t> quota) noexcept {
  const std::size_t n = quota ? std::min(processors, *quota) : processors;
  return n > 0 ? n : 1;
}

namespace {
std::atomic<BudgetProbe> budget_probe{nullptr};
}  // namespace

BudgetProbe set_budget_probe(BudgetProbe probe) noexcept { return budget_probe.exchange(probe); }

const UsableProcessors& usable_processors() noexcept {
  static constinit LazyStatic<UsableProcessors> usable;
  return usable.get([] {
    if (const BudgetProbe probe = budget_probe.load()) probe();
    UsableProcessors u;
    u.mask = process_affinity();
    const std::size_t processors = std::max<std::size_t>(u.mask.count(), 1);
    try {
      u.count = processor_budget(processors, cgroup_cpu_quota(read_system_file));
    } catch (...) {
      u.count = processor_budget(processors, std::nullopt);
    }
    return u;
  });
}

std::size_t usable_cpu_count() noexcept { return usable_processors().count; }

}  // namespace quarnel
