/*
 * Runs page content that draws forms, images and inline images through PDFPageInterpreter and
 * compares the device's log, written as one line of text, with the calls expected. The earlier
 * tests build resource dictionaries directly in memory, while the later ones have PdfBuilder write
 * a whole document, so that references, filters and page resources go through the real loading
 * code. The rules checked are which XObjects are drawn, that a form gives back the state it found,
 * how nesting is bounded and when a trace is written to stderr. Each test makes its own
 * interpreter and device, because the interpreter keeps its state from one execute call to the
 * next.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "interp_fixture.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/interp/resources.hpp"
#include "quarnel/limits.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel {
namespace {

using testing::array;
using testing::ContentRun;
using testing::make_stream;
using testing::name;

// The data is what the recording device prints after the image's name, so a test that draws
// several images can pass different data to tell them apart in the log.
PDFStream image_stream(std::string data = "img") {
  return make_stream(PDFDict{{"Subtype", name("Image")}, {"Width", PDFObject(1)}, {"Height", PDFObject(1)}},
                     std::move(data));
}
// Entries of extra are set after the defaults, so a BBox given there replaces the usual [0 0 100
// 100]. The malformed box cases depend on that order.
PDFStream form_stream(std::string content, PDFDict extra = {}) {
  PDFDict attrs{{"Subtype", name("Form")}, {"BBox", array({PDFObject(0), PDFObject(0), PDFObject(100), PDFObject(100)})}};
  for (auto& [k, v] : extra) attrs.set(k, v);
  return make_stream(std::move(attrs), std::move(content));
}
// Wraps the streams in a resource dictionary under XObject. The other categories in extra, such as
// Font or Properties, are set beside it, and an XObject entry there would replace the one built
// from items.
PDFDict xobjects(std::initializer_list<std::pair<const char*, PDFStream>> items, PDFDict extra = {}) {
  PDFDict x;
  // The elements of an initializer list are const, so each stream is copied here and cannot be
  // moved out.
  for (const auto& [k, v] : items) x.set(k, PDFObject(v));
  PDFDict res;
  res.set("XObject", PDFObject(std::move(x)));
  for (auto& [k, v] : extra) res.set(k, v);
  return res;
}

TEST(XObjects, ImagesAndForms) {
  // Fm1 has no Resources of its own, so its /Im1 Do can only be answered from this enclosing
  // dictionary. The entries after it each break or stretch one requirement: a missing BBox, a
  // missing Height, a subtype that is neither image nor form, and boxes or matrices with the wrong
  // count of numbers.
  const PDFDict res = xobjects({
      {"Im1", image_stream()},
      {"Fm1", form_stream("0 0 m 5 5 l S /Im1 Do")},
      {"NoBox", make_stream(PDFDict{{"Subtype", name("Form")}}, "S")},
      {"NoHeight", make_stream(PDFDict{{"Subtype", name("Image")}, {"Width", PDFObject(1)}}, "x")},
      {"PS", make_stream(PDFDict{{"Subtype", name("PS")}}, "x")},
      {"Short", form_stream("S", PDFDict{{"BBox", array({PDFObject(0), PDFObject(0), PDFObject(100)})}})},
      {"Long", form_stream("S", PDFDict{{"BBox", array({PDFObject(0), PDFObject(0), PDFObject(9), PDFObject(9),
                                                           PDFObject(5)})}})},
      {"Mat", form_stream("", PDFDict{{"Matrix", array({PDFObject(1), PDFObject(0), PDFObject(0), PDFObject(1),
                                                         PDFObject(10), PDFObject(20)})}})},
      {"Bad", form_stream("", PDFDict{{"Matrix", array({PDFObject(2), PDFObject(0), PDFObject(0), PDFObject(2),
                                                         PDFObject(10)})}})},
  });
  struct Case {
    const char* name;
    const char* content;
    const char* expected;
  };
  // An empty expected string means that the Do made no device call at all, not even begin_figure.
  // For a form, begin_figure carries the form's own Matrix, while the ctm call after it carries
  // that matrix combined with the current one: under a scale of 2, the offset 10,20 is reported as
  // 10,20 in the figure and as 20,40 in the ctm. The last ctm of a form row puts the caller's
  // matrix back, and it comes after end_figure.
  const Case cases[] = {
      {"image", "/Im1 Do", "begin_figure Im1 [0,0,1,1] [1,0,0,1,0,0]; image Im1 img; end_figure Im1"},
      {"form", "/Fm1 Do",
       "begin_figure Fm1 [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; paint S-- [M0,0 L5,5]; "
       "begin_figure Im1 [0,0,1,1] [1,0,0,1,0,0]; image Im1 img; end_figure Im1; end_figure Fm1; ctm 1,0,0,1,0,0"},
      {"unusable xobjects", "/NoBox Do /NoHeight Do /PS Do /Missing Do Do 5 Do", ""},
      {"short bbox", "/Short Do", ""},
      {"long bbox uses four numbers", "/Long Do",
       "begin_figure Long [0,0,9,9] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; paint S-- []; end_figure Long; "
       "ctm 1,0,0,1,0,0"},
      {"form matrix", "/Mat Do",
       "begin_figure Mat [0,0,100,100] [1,0,0,1,10,20]; ctm 1,0,0,1,10,20; end_figure Mat; ctm 1,0,0,1,0,0"},
      {"form matrix under a ctm", "2 0 0 2 0 0 cm /Mat Do",
       "ctm 2,0,0,2,0,0; begin_figure Mat [0,0,100,100] [1,0,0,1,10,20]; ctm 2,0,0,2,20,40; end_figure Mat; "
       "ctm 2,0,0,2,0,0"},
      {"bad matrix is the identity", "/Bad Do",
       "begin_figure Bad [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; end_figure Bad; ctm 1,0,0,1,0,0"},
  };
  // A new run for each row, so a cm in one row cannot change the matrix that the next one starts
  // from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentRun run({c.content}, res);
    EXPECT_EQ(run.calls(), c.expected);
  }
}

// The form changes colour, line width, font and matrix and leaves a q open. The page has a path
// half built and one q of its own when it draws the form, and both must still be there afterwards.
TEST(XObjects, FormStateIsKeptApart) {
  PDFDict fonts{{"F1", PDFObject(PDFDict{{"Type", name("Font")}, {"Subtype", name("Type1")}})}};
  // The q has no matching Q, so the form ends with a saved state of its own and a matrix scaled by
  // 3. The interpreter has to drop both when the form returns.
  const PDFDict res = xobjects({{"Fm1", form_stream("1 0 0 rg 9 w /F1 20 Tf q 3 0 0 3 0 0 cm (in) Tj")}},
                               PDFDict{{"Font", PDFObject(fonts)}});
  ContentRun run({"0 0 1 rg 2 w /F1 10 Tf q 10 10 m /Fm1 Do 20 20 l S"}, res);
  // The last paint starts at M10,10, the point set before the Do, which shows that the page's path
  // went on across the form. There is one ctm call after end_figure, straight back to the
  // identity, with no separate step for the form's open q.
  EXPECT_EQ(run.calls(),
            "begin_figure Fm1 [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; ctm 3,0,0,3,0,0; "
            "text F1 20 [\"in\"] tm[1,0,0,1,0,0] DeviceRGB; end_figure Fm1; ctm 1,0,0,1,0,0; "
            "paint S-- [M10,10 L20,20]");
  // The page's own values, not the form's 9, red and 20.
  EXPECT_EQ(run.interp.graphicstate().linewidth, 2.0);
  EXPECT_EQ(run.interp.graphicstate().ncolor, Color::rgb(0, 0, 1));
  EXPECT_EQ(run.interp.textstate().fontsize, 10.0);
  // One entry is the page's q. A count of 2 would mean that the form's open q had leaked out.
  EXPECT_EQ(run.interp.gstack_depth(), 1u);
  // The stack holds the forms being run, so it must be empty once the outermost one has returned.
  // A name left on it would make later draws of that form look recursive.
  EXPECT_TRUE(run.interp.xobj_stack().empty());
  // The form used the enclosing resources' font (it has none of its own).
  ASSERT_EQ(run.device.text_states.size(), 1u);
  EXPECT_EQ(run.device.text_states[0].fontname, "F1");
}

// Everything of the interpreter's state that content can change, as text,
// so that two runs can be compared whole.
std::string state_text(const PDFPageInterpreter<testing::RecordingDevice>& interp) {
  using testing::nums;
  // A dash means that no font is set, and a question mark means a font that has no name, so the
  // two cases compare as different.
  const auto font_text = [](const std::shared_ptr<const PDFCIDFont>& f) -> std::string {
    return f ? std::string(f->fontname().value_or("?")) : "-";
  };
  const auto color_text = [](const Color& c) { return "[" + nums(c.to_vec()) + "]"; };
  const PDFTextState& ts = interp.textstate();
  const PDFGraphicState& gs = interp.graphicstate();
  std::string out = fmt::format("ctm {}; gstack {}; ", nums(interp.ctm()), interp.gstack_depth());
  out += fmt::format("text font {} name {} size {} Tc {} Tw {} Tz {} TL {} Tr {} Ts {} tm [{}] lm [{}]; ",
                     font_text(ts.font), ts.fontname.value_or("-"), ts.fontsize, ts.charspace, ts.wordspace,
                     ts.scaling, ts.leading, ts.render, ts.rise, nums(ts.matrix), nums(ts.linematrix));
  // Values not set yet print as -1 or a dash, which keeps "never set" apart from "set to 0": a
  // form that leaked 0 J into a state without a line cap would still show up.
  out += fmt::format("gs w {} J {} j {} M {} d {} ri {} i {} S {} {} f {} {}; ", gs.linewidth, gs.linecap.value_or(-1),
                     gs.linejoin.value_or(-1), gs.miterlimit.value_or(-1),
                     gs.dash ? "[" + nums(gs.dash->first) + "] " + testing::num(gs.dash->second) : "-",
                     gs.intent.value_or("-"), gs.flatness.value_or(-1), gs.scs.name, color_text(gs.scolor), gs.ncs.name,
                     color_text(gs.ncolor));
  out += "path [" + testing::path_text(interp.curpath()) + "] at ";
  // No current point and a point at the origin are different states, so they need different text.
  out += interp.current_point() ? nums(*interp.current_point()) : "-";
  std::vector<std::string> fonts;
  // Each entry pairs the resource key with the font's own name. With the key alone, a form that
  // left its own F1 in the map would go unnoticed.
  for (const auto& [k, f] : interp.fontmap()) fonts.push_back(k + "=" + font_text(f));
  // Sorted so that two maps with equal contents give equal text whatever order they are walked in.
  std::sort(fonts.begin(), fonts.end());
  std::vector<std::string> xobjs;
  // Only the keys are listed, so this text shows XObjects appearing or vanishing but not one
  // stream replaced by another under the same key. The comparison of resources() in the test
  // covers that.
  for (const auto& [k, v] : interp.xobjmap()) xobjs.push_back(k);
  std::sort(xobjs.begin(), xobjs.end());
  out += fmt::format("; fonts {}; xobjects {}; forms running {}", fmt::join(fonts, ","), fmt::join(xobjs, ","),
                     interp.xobj_stack().size());
  return out;
}

// Each row is run twice, with and without the form, and the two interpreters must then agree in
// their whole state and in how they draw the same later content. Comparing two runs avoids
// spelling out the expected state, and a new kind of state needs just a new row and, if it is not
// printed yet, a field in state_text.
TEST(XObjects, NothingOfTheStateLeaksOutOfAForm) {
  // The content before the form, what the form does, and content after it
  // that shows the state it finds; one row per kind of state.
  struct Case {
    const char* name;
    std::string before;
    std::string form;
    std::string after;
    // When set, the form brings its own dictionary with the same keys bound to other things.
    // Otherwise it uses the page's resources.
    bool own_resources = false;
  };
  std::string deep_q;
  // The bound is inclusive, so this makes one q more than the cap: for a cap of 3 it would give 4.
  // The stack is then already full when the form starts.
  for (std::size_t i = 0; i <= limits::kMaxGraphicsStateDepth; ++i) deep_q += "q ";
  // Each form tries to damage the state that its row names. In the state stack row the page saves
  // two states and the form runs three Q, more than it pushed, so reaching into the caller's stack
  // would show. In the current point row the later v curve takes the current point as its first
  // control point: it must start from 10 10 and not from the form's 70 70.
  const Case cases[] = {
      {"transformation matrix", "2 0 0 2 10 10 cm", "3 0 0 3 5 5 cm", "q 1 0 0 1 1 1 cm Q 0 0 m 1 1 l S"},
      {"text state", "BT /F1 10 Tf 2 Tc 3 Tw 90 Tz 4 TL 1 Tr 5 Ts 1 0 0 1 7 8 Tm (a) Tj",
       "BT /F1 30 Tf 9 Tc 9 Tw 50 Tz 9 TL 3 Tr 9 Ts 2 0 0 2 1 1 Tm (in) Tj T*", "(out) Tj T* (next) Tj ET"},
      {"graphics state and colours", "2 w 1 J 1 j 5 M [3 1] 0 d /Perceptual ri 0.5 i 0 0 1 rg 1 0 0 RG",
       "9 w 2 J 2 j 9 M [9] 1 d /Saturation ri 1 i 0.5 g 0 1 0 0 K 0 0 m 1 1 l S", "0 0 m 5 5 l B"},
      {"state stack", "q 2 0 0 2 0 0 cm q", "Q Q q q 5 w", "Q Q Q"},
      {"state stack past its cap", deep_q, deep_q + "q", "Q Q"},
      {"path under construction", "10 10 m 20 20 l", "30 30 m 40 40 l 0 0 m 1 1 l S 50 50 m", "30 30 l S"},
      {"current point", "10 10 m", "60 60 m 70 70 l", "30 30 40 40 v S"},
      {"fonts of the form's own resources", "BT /F1 10 Tf", "BT /F1 12 Tf (in) Tj ET", "/F1 11 Tf (out) Tj ET", true},
      {"properties of the form's own resources", "", "/Span /P1 BDC EMC", "/Span /P1 BDC EMC", true},
      {"XObjects of the form's own resources", "", "/Im Do", "/Im Do", true},
  };
  // The page binds F1 to Helvetica and the form's own resources bind it to Courier, so the same
  // key shows whose font is in force.
  const PDFDict helvetica{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}};
  const PDFDict courier{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Courier")}};
  // The XObject dictionary is empty on purpose: /Im cannot be found inside the form, yet the page
  // must find it again afterwards. MCID 9 here against 1 on the page does the same job for
  // properties.
  const PDFDict own{{"Font", PDFObject(PDFDict{{"F1", PDFObject(courier)}})},
                    {"Properties", PDFObject(PDFDict{{"P1", PDFObject(PDFDict{{"MCID", PDFObject(9)}})}})},
                    {"XObject", PDFObject(PDFDict{})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PDFDict extra{{"Font", PDFObject(PDFDict{{"F1", PDFObject(helvetica)}})},
                  {"Properties", PDFObject(PDFDict{{"P1", PDFObject(PDFDict{{"MCID", PDFObject(1)}})}})}};
    // With an empty extra the form has no Resources entry at all, which is the case where it falls
    // back on the page's.
    const PDFDict form_extra = c.own_resources ? PDFDict{{"Resources", PDFObject(own)}} : PDFDict{};
    const PDFDict res = xobjects({{"Fm", form_stream(c.form, form_extra)}, {"Im", image_stream()}}, extra);
    // Once with the form drawn after `before`, once without it; then
    // `after` runs in both.
    ContentRun with({c.before + " /Fm Do"}, res);
    ContentRun without({c.before}, res);
    // Shows that the form was really entered and left. If it had been skipped, the two runs would
    // be equal for the wrong reason and every check below would pass.
    ASSERT_NE(with.calls().find("end_figure Fm"), std::string::npos);
    EXPECT_EQ(state_text(with.interp), state_text(without.interp));
    // The form's own dictionary must have been swapped out again, or later lookups by name would
    // go to the wrong place.
    EXPECT_TRUE(with.interp.resources() == without.interp.resources());
    // The first log holds the form's own calls and the second does not, so both are emptied before
    // the later content runs. What is recorded from here on comes from that content alone.
    for (ContentRun* run : {&with, &without}) {
      run->device.log.clear();
      run->device.text_states.clear();
      run->device.painted_states.clear();
      // Runs on the same interpreter without resetting it, so the content meets whatever state the
      // first part left behind.
      run->interp.execute(std::vector<Bytes>{Bytes(c.after.begin(), c.after.end())});
    }
    EXPECT_EQ(with.calls(), without.calls());
    EXPECT_EQ(state_text(with.interp), state_text(without.interp));
    // The log names a font by its resource key, F1 for both fonts, so the font object itself has
    // to be asked whether it is Helvetica or Courier. A run that showed no text gives an empty
    // string.
    const auto last_text = [](const ContentRun& run) -> std::string {
      if (run.device.text_states.empty()) return "";
      const auto& f = run.device.text_states.back().font;
      return f ? std::string(f->fontname().value_or("?")) : "-";
    };
    EXPECT_EQ(last_text(with), last_text(without));
    // A paint entry in the log has the path but neither the line width nor the colour spaces, so
    // those are taken from the graphics state recorded with it.
    const auto last_paint = [](const ContentRun& run) -> std::string {
      if (run.device.painted_states.empty()) return "";
      const PDFGraphicState& gs = run.device.painted_states.back();
      return fmt::format("{} {} {}", gs.linewidth, gs.scs.name, gs.ncs.name);
    };
    EXPECT_EQ(last_paint(with), last_paint(without));
  }
}

// The guard compares names, not streams, and applies to forms only. The page draws Fm2, which
// draws Fm1, whose own resources give both names new meanings: Fm1 is now a different form but its
// name is running, so it is skipped, while Fm2 is now an image and is drawn although a form Fm2 is
// still open.
TEST(XObjects, RecursionGuardByName) {
  // Fm1's own resources map Fm1 to another form, which is skipped; an image
  // named like a running form is still drawn.
  const PDFDict inner = xobjects({{"Fm1", form_stream("0 0 m S")}, {"Fm2", image_stream("x")}});
  const PDFDict res = xobjects({{"Fm1", form_stream("/Fm1 Do (a) Tj /Fm2 Do", PDFDict{{"Resources", PDFObject(inner)}})},
                                {"Fm2", form_stream("/Fm1 Do")}});
  ContentRun run({"/Fm2 Do"}, res);
  // No paint appears, since the inner Fm1 would have been the one to stroke. The text shows a dash
  // and size 0 because nothing selected a font.
  EXPECT_EQ(run.calls(),
            "begin_figure Fm2 [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; "
            "begin_figure Fm1 [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; "
            "text - 0 [\"a\"] tm[1,0,0,1,0,0] DeviceGray; begin_figure Fm2 [0,0,1,1] [1,0,0,1,0,0]; image Fm2 x; "
            "end_figure Fm2; end_figure Fm1; ctm 1,0,0,1,0,0; end_figure Fm2; ctm 1,0,0,1,0,0");
}

// Inline images have no resource name, so the interpreter numbers them. The count runs on through
// forms: the page's first is inline0, the form's is inline1 and the page's next is inline2.
TEST(XObjects, InlineImages) {
  const PDFDict res = xobjects({{"Fm1", form_stream("BI /W 1 ID c EI")}});
  // Mixes abbreviated keys with values of every shape, to show what survives the change from
  // content tokens to objects. The last image has neither entries nor data and must still be
  // drawn.
  ContentRun run({"BI /W 4 /H 4 /BPC 8 /CS /G /D [0 1] /DP <</K -1 /X [1]>> /Z [1 [2] q] /N null ID ab EI "
                  "/Fm1 Do BI ID EI"},
                 res);
  // The data keeps the blank that stands before EI, hence "ab " and "c " with a trailing space.
  EXPECT_EQ(run.calls(),
            "begin_figure inline0 [0,0,1,1] [1,0,0,1,0,0]; image inline0 ab ; end_figure inline0; "
            "begin_figure Fm1 [0,0,100,100] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; "
            "begin_figure inline1 [0,0,1,1] [1,0,0,1,0,0]; image inline1 c ; end_figure inline1; end_figure Fm1; "
            "ctm 1,0,0,1,0,0; begin_figure inline2 [0,0,1,1] [1,0,0,1,0,0]; image inline2 ; end_figure inline2");
  ASSERT_EQ(run.device.images.size(), 3u);
  const PDFStream& s = run.device.images[0];
  // Abbreviated keys are stored under their full names: W becomes Width, and BPC becomes
  // BitsPerComponent.
  EXPECT_EQ(*s.get("Width"), PDFObject(4));
  EXPECT_EQ(*s.get("Height"), PDFObject(4));
  EXPECT_EQ(*s.get("BitsPerComponent"), PDFObject(8));
  // Only keys are expanded. The value G stays as written, so whoever reads the colour space has to
  // know the short names too.
  EXPECT_EQ(*s.get("ColorSpace"), name("G"));
  EXPECT_EQ(*s.get("D"), array({PDFObject(0), PDFObject(1)}));
  // Inside a nested dictionary the null and the array [1] both end up as null, and their keys are
  // kept.
  EXPECT_EQ(*s.get("DecodeParms"), PDFObject(PDFDict{{"K", PDFObject(-1)}, {"X", PDFObject()}}));
  // From [1 [2] q] only the number is left: the nested array and the bare keyword are dropped, not
  // replaced by null.
  EXPECT_EQ(*s.get("Z"), array({PDFObject(1)}));
  // A null value keeps its key, so get finds an entry here and the dereference is valid.
  EXPECT_EQ(*s.get("N"), PDFObject());
  EXPECT_FALSE(s.objid.has_value());
  EXPECT_FALSE(s.data.has_value());
  // The counter holds the number the next inline image would take, so after inline2 it is 3.
  EXPECT_EQ(run.interp.inline_image_id(), 3u);
}

// The trace writes a line for the Do before it is decided what happens to it, so the recursive
// call shows up twice: once as a Do and once as skipped. The length 7 is that of the form's
// content, "/Fm1 Do". An image gets the first line only.
TEST(XObjects, Trace) {
  const PDFDict res = xobjects({{"Fm1", form_stream("/Fm1 Do")}, {"Im", image_stream()}});
  ContentRun quiet({""}, res);
  ::testing::internal::CaptureStderr();
  quiet.interp.set_xobj_trace(true);
  quiet.interp.execute(std::vector<Bytes>{Bytes{'/', 'F', 'm', '1', ' ', 'D', 'o', ' ', '/', 'I', 'm', ' ', 'D', 'o'}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Do XObject: Fm1\nDo Form XObject: Fm1\nDo Form XObject: Fm1 data len 7\n"
            "Do XObject: Fm1\nSkip recursive Form XObject: Fm1\nDo XObject: Im\n");
}

// A document with forms, images, properties and fonts given by reference.
struct DocFixture {
  // Either pointer can be null after a failed load, so a test has to check page before it runs
  // anything.
  std::shared_ptr<PDFDocument> doc;
  std::shared_ptr<const PDFPage> page;
};

// The callback adds the objects it needs to the builder and returns the text of the page's
// resource dictionary. It runs first, since that text contains the numbers of those objects. A
// document or page that fails to load is reported here and leaves the fixture partly empty, so the
// caller can stop with an ASSERT.
DocFixture make_doc(const std::function<std::string(testing::PdfBuilder&)>& resources, const std::string& content) {
  testing::PdfBuilder b;
  const std::string res = resources(b);
  auto c = b.add_stream("", content, true);
  b.add_page("[0 0 100 100]", c, "/Resources " + res);
  const std::string pdf = b.build();
  DocFixture f;
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  EXPECT_TRUE(doc.has_value());
  if (!doc) return f;
  f.doc = *doc;
  auto page = f.doc->get_page_cached(0);
  EXPECT_TRUE(page.has_value());
  if (page) f.page = *page;
  return f;
}

// Needs a fixture with a page, which it dereferences unchecked. Manager, device and interpreter
// are new on each call, so running the same fixture twice gives two independent logs.
std::string run_doc_page(const DocFixture& f, bool xobj_trace = false) {
  PDFResourceManager rsrcmgr;
  testing::RecordingDevice dev;
  PDFPageInterpreter<testing::RecordingDevice> interp(rsrcmgr, dev);
  interp.set_xobj_trace(xobj_trace);
  auto r = interp.process_page(*f.page, f.doc.get());
  EXPECT_TRUE(r.has_value());
  // Drop begin_page, the page's set_ctm and end_page.
  std::vector<std::string> body(dev.log.begin() + 2, dev.log.end() - 1);
  return testing::joined(body);
}

TEST(XObjects, WithADocument) {
  auto f = make_doc(
      [](testing::PdfBuilder& b) {
        auto im = b.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1", "IMG");
        // The form's Resources and the property list within them are both indirect, so two
        // references have to be followed before BDC can report MCID 12.
        auto inner_res = b.add("<< /Properties << /P1 " + b.ref(b.add("<< /MCID 12 /Self [1] >>")) + " >> >>");
        auto fm = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + b.ref(inner_res),
                               "/Span /P1 BDC EMC", true);
        // The filter is unknown, so the content cannot be decoded. The expected log has nothing
        // for this form, not even an opened figure.
        auto bad = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /NoSuchDecode",
                                "not flate");
        // Dict has the entries of an image but is a plain dictionary, not a stream, so its Do
        // draws nothing.
        auto xobjs = b.add("<< /Im " + b.ref(im) + " /Fm " + b.ref(fm) + " /Bad " + b.ref(bad) + " /Dict " +
                           b.ref(b.add("<< /Subtype /Image /Width 1 /Height 1 >>")) + " >>");
        // Object 999 does not exist. The expected tag has Alt and MCID but no Lost: an entry whose
        // reference leads nowhere is left out.
        auto mc = b.add("<< /MCID 3 /Alt (a) /Lost 999 0 R >>");
        return "<< /XObject " + b.ref(xobjs) + " /Properties << /MC0 " + b.ref(mc) + " >> >>";
      },
      "/Im Do /Fm Do /Bad Do /Dict Do /Span /MC0 BDC EMC");
  ASSERT_TRUE(f.page);
  ::testing::internal::CaptureStderr();
  // The ctm after the form is the page's own matrix put back, with its offset of -0. Inside the
  // form the product with the identity adds 0 to -0, which gives plain 0.
  EXPECT_EQ(run_doc_page(f),
            "begin_figure Im [0,0,1,1] [1,0,0,1,0,0]; image Im IMG; "
            "end_figure Im; begin_figure Fm [0,0,10,10] [1,0,0,1,0,0]; ctm 1,0,0,1,0,0; "
            "begin_tag Span {MCID:Int(12),Self:Array(Int(1))}; end_tag; end_figure Fm; ctm 1,0,0,1,-0,-0; "
            "begin_tag Span {Alt:String(a),MCID:Int(3)}; end_tag");
  // The trace is off unless the caller asks.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The interpreter traces only when its caller asks and never reads the
// environment: the engine takes the choice from the extraction options,
// which the Python layer fills from QUARNEL_DEBUG_XOBJ at the start of each
// call. The variable is changed only in processes of their own.
TEST(XObjects, TraceFromTheEnvironment) {
  // In this style each death test starts the test program again and runs this test up to the
  // EXPECT_EXIT in question. The child therefore builds its own document, and the variable it sets
  // never reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto f = make_doc(
      [](testing::PdfBuilder& b) {
        auto bad = b.add_stream("/Subtype /Form /BBox [0 0 10 10] /Filter /NoSuchDecode", "x");
        auto fm = b.add_stream("/Subtype /Form /BBox [0 0 10 10]", "q Q", true);
        return "<< /XObject << /Bad " + b.ref(bad) + " /Fm " + b.ref(fm) + " >> >>";
      },
      "/Bad Do /Fm Do");
  ASSERT_TRUE(f.page);
  // A form that cannot be decoded ends with a failure line where a good one gives its length: 3
  // for "q Q".
  const std::string page_trace =
      "Do XObject: Bad\nDo Form XObject: Bad\nDo Form XObject: Bad decode failed\n"
      "Do XObject: Fm\nDo Form XObject: Fm\nDo Form XObject: Fm data len 3\n";
  // Both outcomes exit with 0, so the exit code says nothing about success. The parent tells them
  // apart by matching the text on stderr, and the failure text carries the trace that was found.
  const auto report = [](bool as_expected, const std::string& got) {
    std::fputs(as_expected ? "trace as expected\n" : ("unexpected trace: [" + got + "]\n").c_str(), stderr);
    std::exit(0);
  };
  const auto set_variable = [](const char* value) {
    if (value != nullptr) {
      ::setenv("QUARNEL_DEBUG_XOBJ", value, 1);
    } else {
      ::unsetenv("QUARNEL_DEBUG_XOBJ");
    }
  };
  struct EnvCase {
    const char* value;  // null: unset
    bool traced;
  };
  // Only the exact string 1 turns the trace on. The near misses, with a leading zero, a trailing
  // blank or a word, count as off, just like empty and unset.
  for (const auto& c : {EnvCase{"1", true}, EnvCase{"true", false}, EnvCase{"01", false}, EnvCase{"1 ", false},
                        EnvCase{"", false}, EnvCase{nullptr, false}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    // Both captures have to be finished before report writes, because a captured message would
    // never reach the parent that matches it.
    EXPECT_EXIT(
        {
          set_variable(c.value);
          // A page whose caller does not ask writes nothing, whatever the
          // variable says.
          ::testing::internal::CaptureStderr();
          run_doc_page(f);
          const std::string unasked = ::testing::internal::GetCapturedStderr();
          ::testing::internal::CaptureStderr();
          run_doc_page(f, engine::xobj_trace_from_environment());
          const std::string err = ::testing::internal::GetCapturedStderr();
          report(unasked.empty() && err == (c.traced ? page_trace : ""), unasked + "|" + err);
        },
        ::testing::ExitedWithCode(0), "trace as expected");
  }
  // The variable is read at each call: set after a first call it counts
  // from the next one, and unset again it stops. An engine call from C++
  // that leaves the option alone traces nothing, whatever the variable says.
  const auto text_call = [&f](std::optional<bool> trace) {
    engine::ExtractOptions options;
    // Without a value this takes the choice from the environment at the moment of the call, as the
    // Python layer does. The argument of value_or is evaluated even when a value is given, but
    // then its result is dropped.
    options.xobj_trace = trace.value_or(engine::xobj_trace_from_environment());
    ::testing::internal::CaptureStderr();
    (void)engine::extract_text_with_document(*f.doc, options);
    return ::testing::internal::GetCapturedStderr();
  };
  // All four calls run in one child process, since the point is that a change between two calls is
  // noticed. A value remembered from the first call would leave the second one silent.
  EXPECT_EXIT(
      {
        set_variable(nullptr);
        const std::string first = text_call(std::nullopt);
        set_variable("1");
        const std::string second = text_call(std::nullopt);
        const std::string left_alone = text_call(false);
        set_variable(nullptr);
        const std::string third = text_call(std::nullopt);
        report(first.empty() && second == page_trace && left_alone.empty() && third.empty(),
               first + "|" + second + "|" + left_alone + "|" + third);
      },
      ::testing::ExitedWithCode(0), "trace as expected");
}

// Two ways for nested forms to run out of hand: very deep, and widely repeated. The forms have
// different names, so the recursion guard by name stops neither, and each needs a limit of its
// own.
TEST(XObjects, HostileFormNesting) {
  // A chain of 10000 forms, each calling the next under its own name.
  auto chain = make_doc(
      [](testing::PdfBuilder& b) {
        const std::size_t n = 10000;
        std::vector<std::uint32_t> ids(n);
        // All numbers are reserved before any form is written, because each form's resources refer
        // to the one after it.
        for (auto& id : ids) id = b.reserve();
        for (std::size_t i = 0; i < n; ++i) {
          // The last form draws nothing further, so the chain does end by itself, but only after
          // 10000 levels.
          const std::string next = i + 1 < n ? "/X" + std::to_string(i + 1) + " Do" : "";
          const std::string res =
              i + 1 < n ? "<< /XObject << /X" + std::to_string(i + 1) + " " + b.ref(ids[i + 1]) + " >> >>" : "<< >>";
          b.set_stream(ids[i], "/Subtype /Form /BBox [0 0 1 1] /Resources " + res, "0 0 m S " + next);
        }
        return "<< /XObject << /X0 " + b.ref(ids[0]) + " >> >>";
      },
      "/X0 Do");
  ASSERT_TRUE(chain.page);
  const std::string chain_log = run_doc_page(chain);
  std::size_t paints = 0;
  for (std::size_t p = chain_log.find("paint"); p != std::string::npos; p = chain_log.find("paint", p + 1)) ++paints;
  // Each form strokes once before it calls the next, so the number of paints is the number of
  // forms run. The one past the limit is skipped without an error, and the page still finishes.
  EXPECT_EQ(paints, limits::kMaxFormDepth);

  // Each form draws the next one ten times: without a bound 10^20 runs.
  auto fan = make_doc(
      [](testing::PdfBuilder& b) {
        const std::size_t levels = 20;
        std::vector<std::uint32_t> ids(levels);
        for (auto& id : ids) id = b.reserve();
        for (std::size_t i = 0; i < levels; ++i) {
          std::string content = "0 0 m S";
          std::string res = "<< >>";
          if (i + 1 < levels) {
            const std::string nm = "/F" + std::to_string(i + 1);
            // The same name is drawn ten times in a row. Each call has returned before the next
            // begins, so the name is not running and the guard lets it through.
            for (int k = 0; k < 10; ++k) content += " " + nm + " Do";
            res = "<< /XObject << " + nm + " " + b.ref(ids[i + 1]) + " >> >>";
          }
          b.set_stream(ids[i], "/Subtype /Form /BBox [0 0 1 1] /Resources " + res, content);
        }
        return "<< /XObject << /F0 " + b.ref(ids[0]) + " >> >>";
      },
      "/F0 Do");
  ASSERT_TRUE(fan.page);
  PDFResourceManager rsrcmgr;
  // Runs can be many here, so the device records nothing and the interpreter's own counter is read
  // instead.
  PDFNullDevice dev;
  PDFPageInterpreter<PDFNullDevice> interp(rsrcmgr, dev);
  EXPECT_TRUE(interp.process_page(*fan.page, fan.doc.get()).has_value());
  // Equality shows that the limit was reached and that the count stopped there. process_page still
  // reports success, so a page with too many forms is cut short and not rejected.
  EXPECT_EQ(interp.form_runs(), limits::kMaxFormRunsPerPage);
}

// Calls init_resources directly, without running any content, to see which entries reach the font
// and XObject maps and how the parameters of JBIG2 images are prepared.
TEST(Resources, LoadingRules) {
  testing::PdfBuilder b;
  auto glob = b.add_stream("", "GLOBALS");
  // One item for each case: null, a reference that leads to a stream, and one that leads nowhere.
  auto parms = b.add("[null << /JBIG2Globals " + b.ref(glob) + " >> << /JBIG2Globals 999 0 R >>]");
  // The filter name is written in lower case and as the second of two, and its parameters must
  // still be resolved.
  auto jb = b.add_stream("/Subtype /Image /Width 1 /Height 1 /Filter [/FlateDecode /jbig2decode] /DecodeParms " +
                             b.ref(parms),
                         "x");
  auto fref = b.add("/JBIG2Decode");
  auto jb2 = b.add_stream("/Subtype /Image /Width 1 /Height 1 /Filter " + b.ref(fref) + " /DecodeParms " +
                              b.ref(parms),
                          "x");
  // Only F1 is a dictionary. F2 is an array and F3 points to a missing object, so the font map
  // ends up with one entry.
  auto fonts = b.add("<< /F1 << /Subtype /Type1 >> /F2 [1] /F3 999 0 R >>");
  auto xobjs = b.add("<< /J " + b.ref(jb) + " /J2 " + b.ref(jb2) + " /D << /Subtype /Image >> >>");
  auto res = b.add("<< /Font " + b.ref(fonts) + " /XObject " + b.ref(xobjs) + " /ColorSpace << /CS0 /DeviceRGB >> >>");
  b.add_page("[0 0 1 1]", 0, "/Resources " + b.ref(res));
  const std::string pdf = b.build();
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  ASSERT_TRUE(doc.has_value());
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value());

  PDFResourceManager rsrcmgr;
  PDFNullDevice dev;
  PDFPageInterpreter<PDFNullDevice> interp(rsrcmgr, dev);
  interp.init_resources((*page)->resources, doc->get());
  EXPECT_EQ(interp.fontmap().size(), 1u);
  EXPECT_TRUE(interp.fontmap().contains("F1"));
  // J and J2 are streams. D is a plain dictionary and is left out.
  EXPECT_EQ(interp.xobjmap().size(), 2u);
  // Categories without a map of their own stay reachable through the dictionary itself.
  EXPECT_TRUE(interp.resources().contains("ColorSpace"));
  // In the file this entry is a reference. Loading has replaced it with the array, in which the
  // globals are now the stream itself.
  const PDFObject* dp = interp.xobjmap().at("J").get("DecodeParms");
  ASSERT_TRUE(dp && dp->is_array());
  const PDFArray& items = *dp->array_ptr();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].is_null());
  const PDFObject* g = items[1].dict_ptr()->get("JBIG2Globals");
  ASSERT_TRUE(g && g->is_stream());
  EXPECT_EQ(as_chars(g->stream_ptr()->get_data()), "GLOBALS");
  // The reference that leads nowhere is kept as it is, and the array keeps its three items, so
  // each stays lined up with its filter.
  EXPECT_TRUE(items[2].dict_ptr()->get("JBIG2Globals")->is_ref());
  // A Filter given by reference is not followed: DecodeParms stays as written.
  EXPECT_TRUE(interp.xobjmap().at("J2").get("DecodeParms")->is_ref());

  // Without a document no reference is followed.
  interp.init_resources((*page)->resources, nullptr);
  // Font and XObject are references themselves, so nothing can be loaded. The maps filled by the
  // first call are empty now, which shows that each call replaces their contents and does not add
  // to them.
  EXPECT_TRUE(interp.fontmap().empty());
  EXPECT_TRUE(interp.xobjmap().empty());
  // An empty dictionary empties both maps.
  interp.init_resources(PDFDict{}, doc->get());
  EXPECT_TRUE(interp.resources().empty());
}

// The array's first item is a reference to the array itself. Following it without a stop would
// never return, so a result at all is half of what is tested.
TEST(Resources, SelfReferringDecodeParmsEnd) {
  testing::PdfBuilder b;
  auto loop = b.reserve();
  b.set(loop, "[" + b.ref(loop) + " << /JBIG2Globals 1 0 R >>]");
  b.add_page("[0 0 1 1]", 0, "");
  const std::string pdf = b.build();
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  ASSERT_TRUE(doc.has_value());
  const PDFObject out = resolve_decode_parms(PDFObject(PDFObjRef{loop, 0}), **doc);
  ASSERT_TRUE(out.is_array());
  // The outer reference was followed once, to the array, and the one inside it was left as a
  // reference.
  EXPECT_TRUE((*out.array_ptr())[0].is_ref());
}

}  // namespace
}  // namespace quarnel
