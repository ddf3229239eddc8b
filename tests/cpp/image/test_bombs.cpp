// Decompression bombs against the image writer: each stream expands to at
// least 1 GiB, the image's expected size is 16 MiB. The export must fail
// with the size error as soon as the output passes the bound, and its peak
// memory must stay near the bound. Each case runs in a forked child whose
// address space is limited, so that a decoder which ignored the bound fails
// there instead of exhausting the machine; the child reports its peak
// resident memory back through its exit code.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "image/image_test_util.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::image {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::int32_t kSide = 4096;  // a 4096 x 4096 gray image: 16 MiB expected
constexpr std::size_t kExpected = std::size_t{kSide} * kSide;

// What AddressSanitizer adds to a peak of `bytes`: one shadow byte per
// eight, and blocks freed while growing stay in its quarantine.
std::size_t sanitizer_mib(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  return (bytes / 8 + bytes) / kMiB;
#else
  (void)bytes;
  return 0;
#endif
}

// Value in kB of a field of /proc/self/status.
std::size_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

// Runs `body` in a child limited to its current address space plus
// `budget` bytes. Returns the child's peak resident growth in MiB (rounded
// down to 4 MiB, as an exit code holds it), or -1 when the body failed its
// check, crashed or ran out of memory.
int peak_growth_mib_in_child(std::size_t budget, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::size_t vm = status_kb("VmSize") * 1024;
    const rlimit lim{vm + budget, vm + budget};
    ::setrlimit(RLIMIT_AS, &lim);
    const std::size_t before = status_kb("VmRSS");
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ::_exit(255);
    }
    const std::size_t growth = (status_kb("VmHWM") - std::min(before, status_kb("VmHWM"))) / 1024;
    ::_exit(ok ? static_cast<int>(std::min<std::size_t>(growth / 4, 250)) : 255);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status) * 4;
}

Bytes flate_zeros(std::size_t n) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15, 9, Z_RLE);
  const Bytes zeros(kMiB, 0);
  Bytes out(n / 500 + kMiB);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  for (std::size_t done = 0; done < n; done += kMiB) {
    zs.next_in = const_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(kMiB);
    deflate(&zs, done + kMiB >= n ? Z_FINISH : Z_NO_FLUSH);
  }
  // Erase rather than resize: only shrinking is possible here.
  out.erase(out.end() - static_cast<std::ptrdiff_t>(zs.avail_out), out.end());
  deflateEnd(&zs);
  return out;
}

// LZW codes 0, 258, 259, ... 4095, clear, and again: every code spells the
// previous string plus one more zero byte, about 7 MiB per table.
Bytes lzw_zeros(std::size_t tables) {
  Bytes out;
  std::uint64_t acc = 0;
  int nbits = 0;
  auto put = [&](unsigned code, int width) {
    acc = (acc << width) | code;
    nbits += width;
    while (nbits >= 8) {
      nbits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> nbits));
    }
  };
  for (std::size_t t = 0; t < tables; ++t) {
    unsigned next = 258;
    int width = 9;
    put(0, width);
    while (next < 4096) {
      put(next, width);
      ++next;
      width = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
    }
    put(256, 12);
  }
  put(257, 9);
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
  return out;
}

Bytes rl_zeros(std::size_t n) {
  Bytes out;
  out.reserve(n / 64 + 2);
  for (std::size_t done = 0; done < n; done += 128) out.insert(out.end(), {129, 0});
  return out;
}

std::string size_error(std::size_t got, std::size_t cap) {
  return "decode error: decoded data exceeds expected size (" + std::to_string(got) + " > " + std::to_string(cap) + ")";
}

struct BombCase {
  const char* what;
  const char* filter;
  Bytes data;
  std::size_t reported;  // the size in the error message
};

TEST(ImageBombs, StopAtTheExpectedSizeWithPeakMemoryNearIt) {
  const std::vector<std::string_view> gray = {"DeviceGray"};
  const BombCase cases[] = {
      {"Flate", "FlateDecode", flate_zeros(std::size_t{1} << 30), kExpected + 8192},
      {"LZW", "LZWDecode", lzw_zeros(150), kExpected + 1},
      {"run-length", "RunLengthDecode", rl_zeros(std::size_t{1} << 30), kExpected + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    const PDFStream s(test::dict({{"Filter", test::name_obj(c.filter)}}), c.data);
    const int peak = peak_growth_mib_in_child(256 * kMiB, [&] {
      auto w = ImageWriter::create(dir.path());
      const auto r = w->export_image("Im0", s, {kSide, kSide}, 8, gray);
      return !r && r.error().message() == size_error(c.reported, kExpected);
    });
    ASSERT_GE(peak, 0) << "the export did not fail with the size error within its memory limit";
    // At most the output (16 MiB) and its last growth step; never the
    // expansion. Flate reserves its bound once and stays at 16 MiB.
    EXPECT_LE(static_cast<std::size_t>(peak), 3 * kExpected / 2 / kMiB + sanitizer_mib(3 * kExpected / 2) + 8);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(ImageBombs, Jbig2GlobalsStopAtTheGeneralBound) {
  test::ScratchDir dir;
  PDFStream globals(test::dict({{"Filter", test::name_obj("FlateDecode")}}), flate_zeros(std::size_t{1} << 30));
  const PDFDict parms = test::dict({{"JBIG2Globals", PDFObject(std::move(globals))}});
  const PDFStream s(test::dict({{"Filter", test::name_obj("JBIG2Decode")}, {"DecodeParms", PDFObject(parms)}}),
                    Bytes{});
  const std::size_t cap = limits::kMaxDecodedStreamSize;
  const int peak = peak_growth_mib_in_child(cap + 128 * kMiB, [&] {
    auto w = ImageWriter::create(dir.path());
    const auto r = w->export_image("Im0", s, {kSide, kSide}, 1, {});
    return !r && r.error().message() == size_error(cap + 8192, cap);
  });
  ASSERT_GE(peak, 0);
  EXPECT_LE(static_cast<std::size_t>(peak), cap / kMiB + sanitizer_mib(cap) + 16);
}

}  // namespace
}  // namespace quarnel::image
