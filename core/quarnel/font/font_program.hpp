// The encoding built into an embedded Type 1 program (FontFile) or compact
// program (FontFile3 of subtype Type1C). A simple Type 1 font whose
// dictionary names no base encoding takes its glyph names from the program
// itself: TeX and many scientific producers rely on it for ligatures, quotes,
// dashes and math symbols.
//
// The program is read with FreeType from the bytes given; nothing is
// rendered. Each code 0 to 255 goes through the program's Adobe custom
// charmap (or, when it has none, its standard one) to a glyph, and the
// glyph's name through name2unicode to text. A program that cannot be opened,
// has no such charmap or no glyph names, or maps no code to a named glyph
// gives nothing; the caller then keeps the font's usual encoding.
//
// Each thread keeps one FreeType instance for all the programs it reads, so
// that setting up FreeType's drivers is paid once per thread rather than once
// per program; it goes when the thread ends. What FreeType allocates while it
// reads one program counts against that program's heap budget
// (limits::kMaxFontProgramHeap), so a hostile program fails instead of
// exhausting memory; the instance's own memory is not charged to any program.
#pragma once

#include <cstddef>
#include <optional>

#include "quarnel/font/encoding.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// Code to text of the program's built-in encoding; codes without a glyph, or
// whose glyph name has no text, are unmapped. Safe to call from any number of
// threads.
std::optional<CodeTable> program_builtin_encoding(ByteView program,
                                                  std::size_t heap_budget = limits::kMaxFontProgramHeap);

}  // namespace quarnel
