// The device answers "which mcid is in force" in constant time per glyph.
// The literal rule searches the marked-content stack from the innermost
// entry outward for one with an mcid; this test keeps that search and
// compares both on random sequences of BMC, BDC, EMC, page starts and glyphs.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"

namespace quarnel {
namespace {

struct LiteralEntry {
  std::string tag;
  std::optional<std::int32_t> mcid;
};

std::optional<std::int32_t> literal_mcid(const std::vector<LiteralEntry>& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->mcid) return it->mcid;
  }
  return std::nullopt;
}

std::optional<std::string> literal_tag(const std::vector<LiteralEntry>& stack) {
  if (stack.empty()) return std::nullopt;
  return stack.back().tag;
}

TEST(MarkedContentDifferential, ConstantTimeLookupMatchesTheOutwardSearch) {
  std::mt19937_64 rng(20240611);
  constexpr int kSequences = 10000;
  constexpr int kMaxSteps = 48;
  const char* tags[] = {"P", "Span", "Artifact", "Figure", "L"};
  testing::FakeFont font;
  std::size_t glyphs_checked = 0;
  for (int seq = 0; seq < kSequences; ++seq) {
    testing::AnalyzerRig rig;
    std::vector<LiteralEntry> literal;
    std::vector<std::optional<std::int32_t>> expected_glyph_mcids;
    std::vector<std::optional<std::string>> expected_glyph_tags;
    const int steps = static_cast<int>(rng() % kMaxSteps) + 1;
    for (int s = 0; s < steps; ++s) {
      const unsigned op = static_cast<unsigned>(rng() % 100);
      if (op < 40) {
        const std::string tag = tags[rng() % 5];
        // No map, an empty map, an integer MCID (some beyond 32 bits), or
        // values that are no mcid.
        const unsigned kind = static_cast<unsigned>(rng() % 6);
        PDFStackDict props;
        std::optional<std::int32_t> mcid;
        if (kind == 2 || kind == 3) {
          const std::int64_t v = kind == 2 ? static_cast<std::int64_t>(rng() % 20)
                                           : static_cast<std::int64_t>(rng());
          props.emplace("MCID", PDFStackValue::integer(v));
          mcid = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        } else if (kind == 4) {
          props.emplace("MCID", PDFStackValue::real(3.0));
        } else if (kind == 5) {
          props.emplace("Lang", PDFStackValue::integer(1));
        }
        rig.analyzer.begin_tag(PSLiteral{tag}, kind == 0 ? nullptr : &props);
        literal.push_back({tag, mcid});
      } else if (op < 75) {
        rig.analyzer.end_tag();
        if (!literal.empty()) literal.pop_back();
      } else if (op < 77) {
        rig.analyzer.begin_page(Rect{0, 0, 612, 792}, kMatrixIdentity);
        literal.clear();
        expected_glyph_mcids.clear();
        expected_glyph_tags.clear();
      } else {
        PDFTextState ts;
        ts.fontsize = 10;
        const PDFTextSeqItem item[] = {testing::str_item("g")};
        device::detail::render_text_sequence_with(rig.analyzer, ts, &font, item, PDFGraphicState{});
        expected_glyph_mcids.push_back(literal_mcid(literal));
        expected_glyph_tags.push_back(literal_tag(literal));
      }
      ASSERT_EQ(rig.analyzer.current_mcid(), literal_mcid(literal)) << "sequence " << seq << " step " << s;
      const auto tag = rig.text(rig.analyzer.current_tag_key());
      ASSERT_EQ(tag ? std::optional<std::string>(std::string(*tag)) : std::nullopt, literal_tag(literal))
          << "sequence " << seq << " step " << s;
    }
    const ArenaPage page = rig.finish();
    const auto chars = testing::items_of<ArenaChar>(page.items);
    ASSERT_EQ(chars.size(), expected_glyph_mcids.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      ASSERT_EQ(chars[i]->mcid, expected_glyph_mcids[i]) << "sequence " << seq;
      const auto tag = rig.text(chars[i]->tag);
      ASSERT_EQ(tag ? std::optional<std::string>(std::string(*tag)) : std::nullopt, expected_glyph_tags[i]);
      ++glyphs_checked;
    }
  }
  EXPECT_GT(glyphs_checked, 10000u);
}

}  // namespace
}  // namespace quarnel
