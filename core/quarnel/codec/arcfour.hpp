// RC4 stream cipher, as the standard security handlers use it. The state
// carries over from one `process` call to the next, so a message may be fed
// in pieces. One holder advances one state; the object is not shared.
#pragma once

#include <array>
#include <cstdint>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

class Arcfour {
 public:
  // Runs the key schedule. Keys must hold 1 to 256 bytes; any other length is
  // an invalid-argument error "RC4 key must be 1-256 bytes".
  static Result<Arcfour> create(ByteView key);

  // data XOR the next bytes of the keystream; encryption and decryption are
  // the same operation.
  Bytes process(ByteView data);
  // The same, writing into `out` (which may be `data` itself); sizes must match.
  void process_into(ByteView data, std::uint8_t* out) noexcept;

 private:
  Arcfour() = default;

  std::array<std::uint8_t, 256> state_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace quarnel::codec
