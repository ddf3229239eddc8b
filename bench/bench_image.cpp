// Image export: a 2000 x 1500 RGB image (9 MB of samples) inflated and
// written as a BMP, the same behind a PNG Up predictor, a JPEG-sized stream
// copied as stored, and a JBIG2 page of 2,000 segments rewritten as a file.
// Files go to a scratch directory under the system's temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/zlib.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/image/jbig2_stream.hpp"

using namespace quarnel;

namespace {

// The generator, the Columns parameter and the size given to export_image all use this pair, so
// they agree: 2000 * 1500 * 3 makes 9,000,000 sample bytes.
constexpr std::int32_t kW = 2000;
constexpr std::int32_t kH = 1500;

// A smooth picture with some noise: compresses like a photograph would.
Bytes picture(bool predicted) {
  std::mt19937 rng(7);
  Bytes out;
  // The extra kH bytes hold one filter byte per row; the plain picture leaves them unused.
  out.reserve(std::size_t(kW) * kH * 3 + kH);
  for (std::int32_t y = 0; y < kH; ++y) {
    if (predicted) out.push_back(2);  // PNG Up
    for (std::int32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The cast wraps modulo 256: x = 1999, y = 1499, c = 2 gives 8995 / 16 = 562, and with
        // noise 3 the 565 is stored as 53. The predicted form drops v and stores a difference of 0
        // to 3 from the byte one row up.
        const auto v = static_cast<std::uint8_t>(static_cast<unsigned>((x * (c + 1) + y * 2) / 16) + rng() % 4);
        out.push_back(predicted ? static_cast<std::uint8_t>(rng() % 4) : v);
      }
    }
  }
  return out;
}

struct Scratch {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quarnel-bench-image-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path, ec);
  }
};

PDFDict image_dict(const char* filter, bool predicted) {
  PDFDict d;
  d.set("Filter", PDFObject::name(filter));
  if (predicted) {
    PDFDict parms;
    // With 15 each row names its own filter in its first byte. At the default 8 bits per component
    // a row is 1 + 2000 * 3 = 6001 bytes, the layout picture(true) writes.
    parms.set("Predictor", PDFObject(15));
    parms.set("Colors", PDFObject(3));
    parms.set("Columns", PDFObject(kW));
    d.set("DecodeParms", PDFObject(std::move(parms)));
  }
  return d;
}

// The caller chooses what counts as throughput: decoded samples for the Flate cases, the stored
// size for the JPEG. dir is declared before writer, so the directory is removed after the writer
// is gone.
void export_loop(benchmark::State& state, const PDFStream& stream, std::size_t bytes) {
  Scratch dir;
  auto writer = image::ImageWriter::create(dir.path);
  const std::string_view rgb[] = {"DeviceRGB"};
  for (auto _ : state) {
    auto name = writer->export_image("Im0", stream, {kW, kH}, 8, rgb);
    benchmark::DoNotOptimize(name);
    if (!name) state.SkipWithError(name.error().message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_FlateRgbToBmp(benchmark::State& state) {
  const PDFStream s(image_dict("FlateDecode", false), quarnel::testing::deflate_bytes(picture(false)));
  export_loop(state, s, std::size_t(kW) * kH * 3);
}
BENCHMARK(BM_FlateRgbToBmp)->Unit(benchmark::kMillisecond);

void BM_FlatePngUpRgbToBmp(benchmark::State& state) {
  const PDFStream s(image_dict("FlateDecode", true), quarnel::testing::deflate_bytes(picture(true)));
  export_loop(state, s, std::size_t(kW) * kH * 3);
}
BENCHMARK(BM_FlatePngUpRgbToBmp)->Unit(benchmark::kMillisecond);

void BM_JpegAsStored(benchmark::State& state) {
  // Filler behind a start-of-image marker is no decodable JPEG, so this input suits an export that
  // copies the stream.
  Bytes jpeg(std::size_t{2} << 20, 0x55);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  const PDFStream s(image_dict("DCTDecode", false), jpeg);
  export_loop(state, s, jpeg.size());
}
BENCHMARK(BM_JpegAsStored)->Unit(benchmark::kMillisecond);

void BM_Jbig2Rewrite(benchmark::State& state) {
  Bytes data;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    image::Jbig2Segment s;
    s.number = i;
    s.flags.seg_type = 38;
    s.page_assoc = 1;
    s.raw_data.assign(500, static_cast<std::uint8_t>(i));
    // Must equal the size of raw_data, since a reader steps over this many bytes to reach the next
    // segment header.
    s.data_length = 500;
    const Bytes e = image::Jbig2StreamWriter::encode_segment(s);
    data.insert(data.end(), e.begin(), e.end());
  }
  for (auto _ : state) {
    const auto segs = image::Jbig2StreamReader(data).get_segments();
    Bytes file;
    image::Jbig2StreamWriter(file).write_file(segs);
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Jbig2Rewrite)->Unit(benchmark::kMicrosecond);

}  // namespace
