// Fuzz target for word and table extraction: the input bytes are decoded into
// table settings (strategies, tolerances, layout text) and a page of
// characters and edges (coordinates on a coarse grid near a moving pen, or
// raw doubles, NaN and infinities included). The table search must end with
// tables or the work-budget error, and every row of a table must have as many
// cells as the table has columns.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "quarnel/layout/table/words.hpp"

using namespace quarnel;
using namespace quarnel::table;

namespace {

class Reader : public fuzz::FuzzInput {
 public:
  using FuzzInput::FuzzInput;
  // Half-point steps from the pen; now and then any double.
  double coord(double& pen) noexcept {
    const std::uint8_t b = byte();
    if (b == 0xFF) return raw();
    if (b == 0xFE) return std::numeric_limits<double>::quiet_NaN();
    pen += (static_cast<int>(b) - 100) * 0.5;
    return pen;
  }
  double tolerance() noexcept {
    const std::uint8_t b = byte();
    if (b == 0xFF) return raw();
    return b * 0.25;
  }

};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  TableSettings s;
  const std::uint8_t mode = in.byte();
  s.vertical_strategy = static_cast<TableStrategy>(mode & 3);
  s.horizontal_strategy = static_cast<TableStrategy>((mode >> 2) & 3);
  s.text_settings.layout = (mode & 0x10) != 0;
  s.text_settings.use_text_flow = (mode & 0x20) != 0;
  s.snap_x_tolerance = in.tolerance();
  s.join_y_tolerance = in.tolerance();
  s.intersection_x_tolerance = in.tolerance();
  s.intersection_y_tolerance = in.tolerance();
  s.text_settings.x_tolerance = in.tolerance();
  s.explicit_vertical_lines = {in.tolerance() * 10, in.tolerance() * 10};
  PageArena arena;
  const StringKey letters[] = {arena.intern("a"), arena.intern(" "), arena.intern("\xD7\x90"), arena.intern(",")};
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  double px = 100, py = 100;
  while (!in.done()) {
    const std::uint8_t kind = in.byte();
    const double x0 = in.coord(px), top = in.coord(py), x1 = in.coord(px), bottom = in.coord(py);
    if (kind % 3 == 0) {
      CharObj c{letters[kind % 4]};
      c.x0 = x0, c.x1 = x1, c.top = top, c.bottom = bottom, c.doctop = top;
      c.width = x1 - x0, c.height = bottom - top, c.size = 10, c.upright = (kind & 8) == 0;
      chars.push_back(c);
    } else {
      const auto o = kind % 3 == 1 ? Orientation::kVertical : Orientation::kHorizontal;
      edges.push_back(EdgeObj{x0, o == Orientation::kVertical ? x0 : x1, top,
                              o == Orientation::kHorizontal ? top : bottom, x1 - x0, bottom - top, o, kEdgeLine});
    }
  }
  PageGeometry g;
  g.page_bbox = g.mediabox = {0, 0, 612, 792};
  g.force_crop = (mode & 0x40) != 0;
  (void)extract_words(chars, s.text_settings, arena);
  auto tables = extract_tables_from_objects(chars, edges, g, s, arena);
  if (!tables) return 0;
  for (const TableRows& t : *tables)
    for (const auto& row : t)
      if (row.size() != t.front().size()) std::abort();
  return 0;
}
