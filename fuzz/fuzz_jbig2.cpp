// JBIG2 segment reading and file writing on arbitrary bytes: reading never
// fails, every segment read is written back, and reading the written file
// (past its 13-byte header) gives the same segments followed by at most an
// end-of-page and an end-of-file segment.
#include <cstddef>
#include <cstdint>

#include "quarnel/image/jbig2_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel::image;
  const auto segments = Jbig2StreamReader(quarnel::ByteView(data, size)).get_segments();
  quarnel::Bytes file;
  const std::size_t n = Jbig2StreamWriter(file).write_file(segments);
  if (n != file.size() || n < 13 + 11) __builtin_trap();
  const auto again = Jbig2StreamReader(quarnel::ByteView(file).subspan(13)).get_segments();
  if (again.size() < segments.size() + 1 || again.size() > segments.size() + 2) __builtin_trap();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Jbig2Segment& a = segments[i];
    const Jbig2Segment& b = again[i];
    // Written headers may widen the page field and normalise short-form
    // counts of 5 and 6; the number, type, page and data always survive.
    if (a.number != b.number || a.flags.seg_type != b.flags.seg_type || a.page_assoc != b.page_assoc ||
        a.data_length != b.data_length || a.raw_data != b.raw_data ||
        a.retention_flags.ref_segments.size() != b.retention_flags.ref_segments.size()) {
      __builtin_trap();
    }
  }
  if (again.back().flags.seg_type != kJbig2EndOfFile) __builtin_trap();
  return 0;
}
