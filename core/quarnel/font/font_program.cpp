#include "quarnel/font/font_program.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include "quarnel/limits.hpp"
#include "quarnel/utils/thread_slot.hpp"

namespace quarnel {

namespace {

// FreeType's allocations, counted against the budget of the program being
// read. Each block carries in front its size, since FreeType does not pass it
// to free, and the number of the program it was allocated for: a block the
// instance allocated for itself (number 0), or one that outlives the program
// it came with, is never charged to another program nor given back to it.
struct HeapBudget {
  std::uint64_t program = 0;  // the program being read; 0 between programs
  std::uint64_t programs_read = 0;
  std::size_t used = 0;
  std::size_t limit = 0;
};

struct BlockHeader {
  std::size_t size;
  std::uint64_t program;
};

constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(BlockHeader) <= kHeader);

BlockHeader& header_of(void* raw) noexcept { return *static_cast<BlockHeader*>(raw); }

bool charged(const HeapBudget& budget, const BlockHeader& block) noexcept {
  return budget.program != 0 && block.program == budget.program;
}

void* budget_alloc(FT_Memory memory, long size) {
  auto* budget = static_cast<HeapBudget*>(memory->user);
  if (size <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(size);
  if (budget->program != 0 && n > budget->limit - budget->used) return nullptr;
  void* raw = std::malloc(n + kHeader);
  if (!raw) return nullptr;
  header_of(raw) = {n, budget->program};
  if (budget->program != 0) budget->used += n;
  return static_cast<std::byte*>(raw) + kHeader;
}

void budget_free(FT_Memory memory, void* block) {
  if (!block) return;
  auto* budget = static_cast<HeapBudget*>(memory->user);
  void* raw = static_cast<std::byte*>(block) - kHeader;
  if (charged(*budget, header_of(raw))) budget->used -= header_of(raw).size;
  std::free(raw);
}

void* budget_realloc(FT_Memory memory, long /*cur_size*/, long new_size, void* block) {
  if (!block) return budget_alloc(memory, new_size);
  auto* budget = static_cast<HeapBudget*>(memory->user);
  if (new_size <= 0) return nullptr;
  void* raw = static_cast<std::byte*>(block) - kHeader;
  const BlockHeader old = header_of(raw);
  const bool charge = charged(*budget, old);
  const auto new_n = static_cast<std::size_t>(new_size);
  if (charge && new_n > old.size && new_n - old.size > budget->limit - budget->used) return nullptr;
  void* moved = std::realloc(raw, new_n + kHeader);
  if (!moved) return nullptr;  // the old block stays valid, as FreeType expects
  header_of(moved) = {new_n, old.program};
  if (charge) budget->used = budget->used - old.size + new_n;
  return static_cast<std::byte*>(moved) + kHeader;
}

// The thread's FreeType instance with the budget its allocator reports to.
// Made on the thread's first program; a failed set-up is tried again on the
// next one. Kept in a ThreadSlot, so the instance goes when the thread ends
// (a pool thread ending after its idle time gives back FreeType's memory).
class ThreadFreeType {
 public:
  ThreadFreeType() = default;
  ThreadFreeType(const ThreadFreeType&) = delete;
  ThreadFreeType& operator=(const ThreadFreeType&) = delete;
  ~ThreadFreeType() {
    if (library_) FT_Done_Library(library_);
  }

  FT_Library library() noexcept {
    if (library_) return library_;
    if (FT_New_Library(&memory_, &library_) != 0) return library_ = nullptr;
    FT_Add_Default_Modules(library_);
    // Adding drivers fails silently when memory runs out; an instance
    // without them would turn away every program the thread reads after.
    if (!FT_Get_Module(library_, "type1") || !FT_Get_Module(library_, "cff")) {
      FT_Done_Library(library_);
      library_ = nullptr;
    }
    return library_;
  }
  HeapBudget& budget() noexcept { return budget_; }

 private:
  HeapBudget budget_;
  FT_MemoryRec_ memory_{&budget_, budget_alloc, budget_free, budget_realloc};
  FT_Library library_ = nullptr;
};

// Opens the budget of one program for as long as it lives.
class ProgramBudget {
 public:
  ProgramBudget(HeapBudget& budget, std::size_t limit) noexcept : budget_(budget) {
    budget_.program = ++budget_.programs_read;
    budget_.used = 0;
    budget_.limit = limit;
  }
  ProgramBudget(const ProgramBudget&) = delete;
  ProgramBudget& operator=(const ProgramBudget&) = delete;
  ~ProgramBudget() { budget_.program = 0; }

 private:
  HeapBudget& budget_;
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

std::optional<CodeTable> program_builtin_encoding(ByteView program, std::size_t heap_budget) {
  if (program.empty() || program.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) {
    return std::nullopt;
  }
  ThreadFreeType& freetype = ThreadSlot<ThreadFreeType>::get();
  FT_Library library = freetype.library();
  if (!library) return std::nullopt;
  // The face must go before the budget closes.
  const ProgramBudget budget(freetype.budget(), heap_budget);

  FT_Face raw_face = nullptr;
  if (FT_New_Memory_Face(library, program.data(), static_cast<FT_Long>(program.size()), 0, &raw_face) != 0) {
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
