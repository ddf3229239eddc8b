#include "quarnel/font/font_program.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

// FreeType's allocations for one program, counted against a budget. Each
// block carries its size in front so that frees and reallocations can give
// it back; FreeType does not pass the size to free.
struct HeapBudget {
  std::size_t used = 0;
  std::size_t limit = limits::kMaxFontProgramHeap;
};

constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& block_size(void* raw) noexcept { return *static_cast<std::size_t*>(raw); }

void* budget_alloc(FT_Memory memory, long size) {
  auto* budget = static_cast<HeapBudget*>(memory->user);
  if (size <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(size);
  if (n > budget->limit - budget->used) return nullptr;
  void* raw = std::malloc(n + kHeader);
  if (!raw) return nullptr;
  block_size(raw) = n;
  budget->used += n;
  return static_cast<std::byte*>(raw) + kHeader;
}

void budget_free(FT_Memory memory, void* block) {
  if (!block) return;
  auto* budget = static_cast<HeapBudget*>(memory->user);
  void* raw = static_cast<std::byte*>(block) - kHeader;
  budget->used -= block_size(raw);
  std::free(raw);
}

void* budget_realloc(FT_Memory memory, long /*cur_size*/, long new_size, void* block) {
  if (!block) return budget_alloc(memory, new_size);
  auto* budget = static_cast<HeapBudget*>(memory->user);
  if (new_size <= 0) return nullptr;
  void* raw = static_cast<std::byte*>(block) - kHeader;
  const std::size_t old_n = block_size(raw);
  const auto new_n = static_cast<std::size_t>(new_size);
  if (new_n > old_n && new_n - old_n > budget->limit - budget->used) return nullptr;
  void* moved = std::realloc(raw, new_n + kHeader);
  if (!moved) return nullptr;  // the old block stays valid, as FreeType expects
  block_size(moved) = new_n;
  budget->used = budget->used - old_n + new_n;
  return static_cast<std::byte*>(moved) + kHeader;
}

struct LibraryDone {
  void operator()(FT_Library lib) const noexcept { FT_Done_Library(lib); }
};
struct FaceDone {
  void operator()(FT_Face face) const noexcept { FT_Done_Face(face); }
};

// The charmap that holds the program's own encoding: its custom one, or the
// standard one when the program declares StandardEncoding.
FT_CharMap builtin_charmap(FT_Face face) noexcept {
  FT_CharMap standard = nullptr;
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    if (cm->encoding == FT_ENCODING_ADOBE_CUSTOM) return cm;
    if (cm->encoding == FT_ENCODING_ADOBE_STANDARD && !standard) standard = cm;
  }
  return standard;
}

}  // namespace

std::optional<CodeTable> program_builtin_encoding(ByteView program) {
  if (program.empty() || program.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) {
    return std::nullopt;
  }
  HeapBudget budget;
  FT_MemoryRec_ memory{&budget, budget_alloc, budget_free, budget_realloc};

  FT_Library raw_lib = nullptr;
  if (FT_New_Library(&memory, &raw_lib) != 0) return std::nullopt;
  // The face must go before the library, and both before the budget.
  std::unique_ptr<FT_LibraryRec_, LibraryDone> lib(raw_lib);
  FT_Add_Default_Modules(lib.get());

  FT_Face raw_face = nullptr;
  if (FT_New_Memory_Face(lib.get(), program.data(), static_cast<FT_Long>(program.size()), 0, &raw_face) != 0) {
    return std::nullopt;
  }
  std::unique_ptr<FT_FaceRec_, FaceDone> face(raw_face);
  if (!FT_HAS_GLYPH_NAMES(face.get())) return std::nullopt;
  FT_CharMap charmap = builtin_charmap(face.get());
  if (!charmap || FT_Set_Charmap(face.get(), charmap) != 0) return std::nullopt;

  CodeTable table;
  char name[128];
  for (FT_ULong code = 0; code < 256; ++code) {
    const FT_UInt glyph = FT_Get_Char_Index(face.get(), code);
    if (glyph == 0) continue;  // .notdef: the code has no glyph
    if (FT_Get_Glyph_Name(face.get(), glyph, name, sizeof name) != 0) continue;
    name[sizeof name - 1] = '\0';
    if (auto text = name2unicode(std::string_view(name, std::strlen(name)))) {
      table.set(static_cast<std::uint8_t>(code), std::move(*text));
    }
  }
  if (table.empty()) return std::nullopt;
  return table;
}

}  // namespace quarnel
