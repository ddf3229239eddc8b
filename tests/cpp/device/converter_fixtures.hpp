// Small hand-built layout objects and sinks for the converter tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/layout_chars.hpp"
#include "quarnel/device/byte_sink.hpp"
#include "quarnel/layout/lt_item.hpp"

namespace quarnel::testing {

// Keeps every write as one piece, so tests can see how output was cut.
class RecordingSink final : public ByteSink {
 public:
  std::vector<std::string> pieces;
  Result<void> write_all(ByteView bytes) override {
    pieces.emplace_back(as_chars(bytes));
    return {};
  }
  Result<void> flush() override { return {}; }
  std::string text() const {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
  }
  // Everything written after the first `skip` pieces (the header).
  std::string text_after(std::size_t skip) const {
    std::string out;
    for (std::size_t i = skip; i < pieces.size(); ++i) out += pieces[i];
    return out;
  }
};

// A sink that refuses every write.
class FailingSink final : public ByteSink {
 public:
  int writes = 0;
  Result<void> write_all(ByteView) override {
    ++writes;
    return fail(PdfError::decode("sink closed"));
  }
  Result<void> flush() override { return fail(PdfError::decode("sink closed")); }
};

// A horizontal line of one-letter characters 10 units wide from x = 0 on the
// baseline y0, with the analysis' closing newline when `newline` is set.
inline LTTextLineHorizontal make_line(std::string_view letters, double y0 = 0.0, bool newline = true,
                                      std::string_view font = "F1") {
  LTTextLineHorizontal line(0.1);
  double x = 0.0;
  for (char c : letters) {
    line.add_element(make_char(std::string(1, c), Rect{x, y0, x + 10.0, y0 + 10.0}, font));
    x += 10.0;
  }
  if (newline) line.add_element(LTAnno("\n"));
  line.set_bbox(Rect{0.0, y0, x, y0 + 10.0});
  return line;
}

inline LTTextBoxHorizontal make_box(std::string_view letters, std::int32_t index, double y0 = 0.0) {
  LTTextBoxHorizontal box;
  box.add(make_line(letters, y0));
  box.index = index;
  return box;
}

}  // namespace quarnel::testing
