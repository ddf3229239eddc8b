// CMap decoding: the input describes explicit codes and ranges, then the
// bytes to decode. Decoding never fails, the lazy decoder agrees with the
// eager one, and every decoded code consumed at least one byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarnel/font/cmap.hpp"

namespace {
struct Reader {
  const uint8_t* p;
  size_t n;
  bool take(size_t k, const uint8_t*& out) {
    if (k > n) return false;
    out = p;
    p += k;
    n -= k;
    return true;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint8_t* head;
  if (!r.take(1, head)) return 0;
  quarnel::CMap map;
  // Each entry: a tag byte (bit 7: range; low 3 bits: code length), then
  // the code (and for a range its end, of length given by bits 3..5), then a
  // 4-byte CID.
  for (int i = 0; i < (head[0] & 31); ++i) {
    const uint8_t* tag;
    if (!r.take(1, tag)) break;
    const size_t len = tag[0] & 7;
    const uint8_t* code;
    if (!r.take(len, code)) break;
    const uint8_t* end = nullptr;
    const size_t end_len = (tag[0] >> 3) & 7;
    if ((tag[0] & 0x80) && !r.take(end_len, end)) break;
    const uint8_t* cid;
    if (!r.take(4, cid)) break;
    const std::uint32_t v = (std::uint32_t{cid[0]} << 24) | (std::uint32_t{cid[1]} << 16) | (std::uint32_t{cid[2]} << 8) | cid[3];
    if (tag[0] & 0x80) {
      map.add_cid_range(quarnel::ByteView(code, len), quarnel::ByteView(end, end_len), v);
    } else {
      map.add_code2cid(quarnel::ByteView(code, len), v);
    }
  }
  const quarnel::ByteView rest(r.p, r.n);
  const std::vector<std::uint32_t> eager = map.decode(rest);
  if (eager.size() > rest.size()) __builtin_trap();
  quarnel::CMapDecoder lazy(map, rest);
  for (std::uint32_t cid : eager) {
    auto next = lazy.next();
    if (!next || *next != cid) __builtin_trap();
  }
  if (lazy.next()) __builtin_trap();
  (void)map.explicit_mappings();
  return 0;
}
