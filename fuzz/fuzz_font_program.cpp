// The built-in encoding of an embedded Type 1 or compact font program, read
// by FreeType from arbitrary bytes: a table or nothing, never a crash, a hang
// or unbounded memory, and every mapped code has text.
#include <cstddef>
#include <cstdint>

#include "quarnel/font/font_program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = quarnel::program_builtin_encoding(quarnel::ByteView(data, size));
  if (!table) return 0;
  if (table->empty()) __builtin_trap();
  table->for_each([](std::uint8_t, const std::string& text) {
    if (text.empty()) __builtin_trap();
  });
  return 0;
}
