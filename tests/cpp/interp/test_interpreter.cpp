/*
 * Feeds short content streams to the interpreter and checks either the device calls they cause or
 * the graphics and text state they leave behind. Most tests are tables: each row gets a fresh run,
 * so no state leaks from one row to the next. Rows with missing or mistyped operands matter as
 * much as the valid ones, because they fix which operators are dropped, which read a default and
 * which keep the old value. The last tests push nesting of properties and saved states past their
 * limits.
 */
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "interp_fixture.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {
namespace {

using testing::ContentRun;

// The expected text is the device log joined with semicolons. After paint come three flags for
// stroke, fill and even-odd, then the path, where h is a close.
struct CallCase {
  const char* name;
  const char* content;
  const char* expected;
};

void expect_calls(const std::vector<CallCase>& cases, const PDFDict& resources = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentRun run({c.content}, resources);
    EXPECT_EQ(run.calls(), c.expected);
  }
}

TEST(Interpreter, TokenLoopAndOperands) {
  // Operators take operands from the top of the stack, so 1 2 3 m moves to 2,3. An unknown
  // operator empties the stack: after foo only 30 is left, which is too few for m. A q reports
  // nothing, while each Q that finds a saved state reports the restored ctm, so the third Q is
  // silent. The path is not part of the saved state.
  expect_calls({
      {"empty content", "", ""},
      {"whitespace and comments only", "  % nothing\n ", ""},
      {"extra operands below are discarded", "1 2 3 m S", "paint S-- [M2,3]"},
      {"too few operands", "5 m S", "paint S-- []"},
      {"wrong operand kind", "/A 2 m S", "paint S-- []"},
      {"unknown operator discards operands", "10 20 foo 30 m S", "paint S-- []"},
      {"null discards operands", "1 2 null 3 4 l S", "paint S-- [L3,4]"},
      {"q q Q Q Q restores twice", "q q Q Q Q", "ctm 1,0,0,1,0,0; ctm 1,0,0,1,0,0"},
      {"Q restores the ctm", "q 2 0 0 2 0 0 cm Q", "ctm 2,0,0,2,0,0; ctm 1,0,0,1,0,0"},
      {"Q leaves the path alone", "10 10 m q 20 20 l Q S", "ctm 1,0,0,1,0,0; paint S-- [M10,10 L20,20]"},
      {"leftover operands do nothing", "1 2 3", ""},
      {"path coordinates are untransformed", "2 0 0 2 0 0 cm 10 10 m 20 20 l S",
       "ctm 2,0,0,2,0,0; paint S-- [M10,10 L20,20]"},
      {"skipped operators", "0 0 m 10 10 l W n 1 d0 BX EX /X sh /CS0 cs /CS1 CS /P MP /P <<>> DP ET ID", ""},
  });
}

TEST(Interpreter, InitStateResetsEverything) {
  ContentRun run({"q q 5 w /F1 9 Tf 1 0 0 rg 10 10 m"});
  testing::RecordingDevice& dev = run.device;
  // The log is emptied so that it holds just what init_state reports.
  dev.log.clear();
  const Matrix m = {2, 0, 0, 2, 5, 5};
  run.interp.init_state(m);
  EXPECT_EQ(testing::joined(dev.log), "ctm 2,0,0,2,5,5");
  EXPECT_EQ(run.interp.gstack_depth(), 0u);
  EXPECT_EQ(run.interp.ctm(), m);
  EXPECT_TRUE(run.interp.curpath().empty());
  EXPECT_FALSE(run.interp.current_point().has_value());
  EXPECT_FALSE(run.interp.textstate().fontname.has_value());
  EXPECT_EQ(run.interp.textstate().scaling, 100.0);
  EXPECT_EQ(run.interp.graphicstate().linewidth, 0.0);
  EXPECT_EQ(run.interp.graphicstate().ncolor, Color::gray(0));
}

// J serves as the probe because the line cap is an optional integer, so a rejected operand shows
// up as no value.
TEST(Interpreter, PopInt) {
  struct IntCase {
    const char* content;
    std::optional<std::int32_t> cap;
  };
  // Integers and reals overflow differently. The integer 4294967297 is 2^32 + 1 and keeps its low
  // 32 bits, giving 1, while a real beyond the range is clamped to the nearest limit. Reals in
  // range are cut toward zero, so -1.5 gives -1.
  const IntCase cases[] = {
      {"4294967297 J", 1},     {"-1.5 J", -1},         {"3.0e10 J", std::nullopt},
      {"30000000000.0 J", std::numeric_limits<std::int32_t>::max()},
      {"-30000000000.0 J", std::numeric_limits<std::int32_t>::min()},
      {"1.9 J", 1},           {"/X J", std::nullopt}, {"J", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ContentRun run({c.content});
    EXPECT_EQ(run.interp.graphicstate().linecap, c.cap);
  }
}

TEST(Interpreter, GraphicsStateOperators) {
  {
    ContentRun run({"2 0 0 2 10 20 cm 1 0 0 1 5 5 cm"});
    // The new matrix applies before the current one: the shift 5,5 is doubled to 10,10 and added
    // to 10,20, giving 20,30.
    EXPECT_EQ(run.calls(), "ctm 2,0,0,2,10,20; ctm 2,0,0,2,20,30");
  }
  {
    // First five operands, then six with a name among them: both are dropped whole, with no device
    // call.
    ContentRun run({"1 2 3 4 5 cm 1 2 3 4 5 /X cm"});
    EXPECT_EQ(run.calls(), "");
    EXPECT_EQ(run.interp.ctm(), kMatrixIdentity);
  }
  {
    // Only the top six operands count, so the name and the 7 below them do no harm.
    ContentRun run({"/X 7 2 0 0 2 10 20 cm"});
    EXPECT_EQ(run.calls(), "ctm 2,0,0,2,10,20");
  }
  {
    // The width is scaled when w runs: 3 times 2 is 6. The later cm does not rescale it.
    ContentRun run({"2 0 0 2 0 0 cm 3 w 0.5 0 0 0.5 0 0 cm"});
    EXPECT_EQ(run.interp.graphicstate().linewidth, 6.0);
  }
  {
    // In a quarter turn the first and fourth matrix entries are 0, so a scale read from those
    // alone would give width 0 instead of 6.
    ContentRun run({"0 2 -2 0 0 0 cm 3 w"});
    EXPECT_EQ(run.interp.graphicstate().linewidth, 6.0);
  }
  {
    // Values are stored without a range check: cap 7 and miter limit -3 are kept, and -2.5 is cut
    // to -2.
    ContentRun run({"-2.5 j 7 J -3 M 0.5 i /Perceptual ri /GS0 gs"});
    const auto& gs = run.interp.graphicstate();
    EXPECT_EQ(gs.linejoin, -2);
    EXPECT_EQ(gs.linecap, 7);
    EXPECT_EQ(gs.miterlimit, -3.0);
    EXPECT_EQ(gs.flatness, 0.5);
    EXPECT_EQ(gs.intent, "Perceptual");
  }
  struct DashCase {
    const char* content;
    std::optional<std::pair<std::vector<double>, double>> dash;
  };
  // Non-numbers inside the array are skipped, an operand that is not an array counts as an empty
  // one, and a phase that is not a number reads as 0. With one operand the dash stays unset.
  // Negative values are kept.
  const DashCase dashes[] = {
      {"[3 /X 2] 1 d", std::pair{std::vector<double>{3, 2}, 1.0}},
      {"5 1 d", std::pair{std::vector<double>{}, 1.0}},
      {"[2] /X d", std::pair{std::vector<double>{2}, 0.0}},
      {"[2] d", std::nullopt},
      {"[-1 0] -2 d", std::pair{std::vector<double>{-1, 0}, -2.0}},
  };
  for (const auto& c : dashes) {
    SCOPED_TRACE(c.content);
    ContentRun run({c.content});
    EXPECT_EQ(run.interp.graphicstate().dash, c.dash);
  }
}

TEST(Interpreter, PathOperators) {
  // re turns width and height into corners: 10+30 is 40 and 20+40 is 60. v uses the current point
  // as its first control point, or 0,0 when there is none. A name among the six operands of c
  // reads as 0, but m with a name is dropped. Painting uses up the path, which is why each
  // operator in the flags row starts from an empty one and s, b and b* add just their own close.
  expect_calls({
      {"re", "10 20 30 40 re S", "paint S-- [M10,20 L40,20 L40,60 L10,60 h]"},
      {"v without current point", "1 2 3 4 v S", "paint S-- [C0,0,1,2,3,4]"},
      {"v after m", "5 6 m 1 2 3 4 v S", "paint S-- [M5,6 C5,6,1,2,3,4]"},
      {"y", "1 2 3 4 y S", "paint S-- [C1,2,3,4,3,4]"},
      {"c with a name reads 0", "1 2 3 /X 5 6 c S", "paint S-- [C1,2,3,0,5,6]"},
      {"c with five operands", "1 2 3 4 5 c S", "paint S-- []"},
      {"m with a name", "1 /X m S", "paint S-- []"},
      {"m takes the top two", "9 1 2 m S", "paint S-- [M1,2]"},
      {"c takes the top six", "/X 9 1 2 3 4 5 6 c S", "paint S-- [C1,2,3,4,5,6]"},
      {"S with empty path", "S", "paint S-- []"},
      {"s closes first", "s", "paint S-- [h]"},
      {"n paints nothing", "0 0 m 10 0 l n S", "paint S-- []"},
      {"W then n", "0 0 m 10 10 l W n", ""},
      {"q Q around a segment", "0 0 m q 10 10 l Q S", "ctm 1,0,0,1,0,0; paint S-- [M0,0 L10,10]"},
      {"painting flags",
       "f F f* B B* b b*",
       "paint -F- []; paint -F- []; paint -FE []; paint SF- []; paint SFE []; paint SF- [h]; paint SFE [h]"},
      {"h appends to an empty path", "h h S", "paint S-- [h h]"},
      {"open path at the end reaches nothing", "0 0 m 1 1 l", ""},
  });
  // After re the current point is the starting corner. After h it stays at the last point, 2,2,
  // and does not go back to the start of the subpath.
  ContentRun run({"10 20 30 40 re"});
  EXPECT_EQ(run.interp.current_point(), (Point{10, 20}));
  ContentRun run2({"1 1 m 2 2 l h"});
  EXPECT_EQ(run2.interp.current_point(), (Point{2, 2}));
}

TEST(Interpreter, TextStateOperators) {
  {
    // The spare 1 below the Tc operand is ignored, and the render mode 2.7 is cut to 2.
    ContentRun run({"1 2 Tc 50 Tz 3 Tw 4 Ts 2.7 Tr"});
    const auto& ts = run.interp.textstate();
    EXPECT_EQ(ts.charspace, 2);
    EXPECT_EQ(ts.scaling, 50);
    EXPECT_EQ(ts.wordspace, 3);
    EXPECT_EQ(ts.rise, 4);
    EXPECT_EQ(ts.render, 2);
  }
  {
    // A Tc with no operand or with a name keeps the earlier value instead of resetting it.
    ContentRun run({"1 Tc Tc /X Tc -0.5 Tr"});
    EXPECT_EQ(run.interp.textstate().charspace, 1);
    EXPECT_EQ(run.interp.textstate().render, 0);
  }
  {
    ContentRun run({"4 TL T*"});
    EXPECT_EQ(run.interp.textstate().matrix[5], -4);
  }
  {
    // The stored leading has the sign of the vertical move: TD moves to 4 and stores 4, and the T*
    // after it adds 4 more, giving 8.
    ContentRun run({"0 4 TD"});
    EXPECT_EQ(run.interp.textstate().matrix[5], 4);
    EXPECT_EQ(run.interp.textstate().leading, 4);
    ContentRun run2({"0 4 TD T*"});
    EXPECT_EQ(run2.interp.textstate().matrix[5], 8);
  }
  {
    // Td moves within the scaled text space: 100 + 2*10 is 120 and 100 + 2*20 is 140. A second Tm
    // replaces the matrix rather than multiplying into it.
    ContentRun run({"2 0 0 2 100 100 Tm 10 20 Td"});
    EXPECT_EQ(run.interp.textstate().matrix, (Matrix{2, 0, 0, 2, 120, 140}));
    ContentRun run2({"2 0 0 2 100 100 Tm 1 0 0 1 5 5 Tm"});
    EXPECT_EQ(run2.interp.textstate().matrix, (Matrix{1, 0, 0, 1, 5, 5}));
  }
  {
    // BT and ET leave the font choice alone, so it carries over between text objects.
    ContentRun run({"/F1 9 Tf BT ET BT"});
    EXPECT_EQ(run.interp.textstate().fontname, "F1");
    EXPECT_EQ(run.interp.textstate().fontsize, 9);
  }
  struct TfCase {
    const char* content;
    std::optional<std::string> fontname;
    double size;
  };
  // A size that is not a number becomes 12, and a font operand that is not a name becomes an empty
  // name. With a single operand nothing is set, so the size stays at its initial 0.
  const TfCase tf[] = {
      {"/F1 /X Tf", "F1", 12.0},
      {"/F1 Tf", std::nullopt, 0.0},
      {"3 4 Tf", "", 4.0},
      {"/Nope 7 Tf", "Nope", 7.0},
  };
  for (const auto& c : tf) {
    SCOPED_TRACE(c.content);
    ContentRun run({c.content});
    EXPECT_EQ(run.interp.textstate().fontname, c.fontname);
    EXPECT_EQ(run.interp.textstate().fontsize, c.size);
  }
}

TEST(Interpreter, QRestoresEveryTextStateField) {
  // Each text-state operator inside q ... Q must leave no trace after the Q.
  const auto fields = [](const PDFTextState& ts) {
    return std::make_tuple(ts.fontname, ts.fontsize, ts.charspace, ts.wordspace, ts.scaling, ts.leading, ts.render,
                           ts.rise, ts.matrix, ts.linematrix);
  };
  const PDFTextState fresh;
  const char* const changes[] = {
      "/F1 9 Tf", "40 Tc", "7 Tw", "50 Tz", "14 TL", "3 Tr", "5 Ts", "2 0 0 2 10 10 Tm", "3 4 Td", "0 -6 TD",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // This run stops before the Q to prove that the operator took effect. Without it, an operator
    // that was ignored would pass the restore check below.
    ContentRun inside({std::string("q ") + change});
    EXPECT_NE(fields(inside.interp.textstate()), fields(fresh)) << "the operator changed nothing to restore";
    ContentRun run({std::string("q ") + change + " Q"});
    EXPECT_EQ(fields(run.interp.textstate()), fields(fresh));
  }
}

TEST(Interpreter, ShowOperators) {
  // A text entry lists font name or a dash, size, shown items, text matrix and fill colour space.
  // TJ drops items that are neither string nor number. The quote operator moves by the leading
  // before it shows, hence -2. The double quote operator shows an empty string when its third
  // operand is not a string.
  expect_calls({
      {"Tj", "/F1 12 Tf (Hi) Tj", "text F1 12 [\"Hi\"] tm[1,0,0,1,0,0] DeviceGray"},
      {"TJ keeps strings and numbers", "[(A) -120 (B) /N 3.5] TJ",
       "text - 0 [\"A\" -120 \"B\" 3.5] tm[1,0,0,1,0,0] DeviceGray"},
      {"empty TJ", "[] TJ", "text - 0 [] tm[1,0,0,1,0,0] DeviceGray"},
      {"TJ with a string", "(x) TJ", ""},
      {"Tj with an array", "[(x)] Tj", ""},
      {"quote moves a line", "2 TL (x) '", "text - 0 [\"x\"] tm[1,0,0,1,0,-2] DeviceGray"},
      {"quote with a number", "2 TL 5 '", ""},
      {"double quote", "1 2 /X \"", "text - 0 [\"\"] tm[1,0,0,1,0,0] DeviceGray"},
      {"double quote with two operands", "1 (x) \"", ""},
      {"show carries the fill space", "1 0 0 rg (x) Tj", "text - 0 [\"x\"] tm[1,0,0,1,0,0] DeviceRGB"},
      {"ET discards operands", "1 2 ET (x) Tj", "text - 0 [\"x\"] tm[1,0,0,1,0,0] DeviceGray"},
  });
  // The spacings are set even though the third operand is a name: the first goes to word spacing,
  // the second to character spacing.
  ContentRun run({"1 2 /X \""});
  EXPECT_EQ(run.interp.textstate().wordspace, 1);
  EXPECT_EQ(run.interp.textstate().charspace, 2);
}

TEST(Interpreter, DeviceChangesToTheTextStateStay) {
  PDFResourceManager rsrcmgr;
  testing::RecordingDevice dev;
  // The recording device writes this pen offset into the text state during a show. The second show
  // must start from it, which would fail if the interpreter discarded the device's changes.
  dev.advance_linematrix = std::array<double, 2>{7, 0};
  PDFPageInterpreter<testing::RecordingDevice> interp(rsrcmgr, dev);
  // No page is processed here, so the starting state has to be set by hand before execute.
  interp.init_state(kMatrixIdentity);
  interp.execute(std::vector<Bytes>{Bytes{'(', 'a', ')', ' ', 'T', 'j', ' ', '(', 'b', ')', ' ', 'T', 'j'}});
  ASSERT_EQ(dev.text_states.size(), 2u);
  EXPECT_EQ(dev.text_states[1].linematrix, (std::array<double, 2>{7, 0}));
  // A line move drops the pen offset.
  interp.execute(std::vector<Bytes>{Bytes{'0', ' ', '0', ' ', 'T', 'd'}});
  EXPECT_EQ(interp.textstate().linematrix, (std::array<double, 2>{0, 0}));
  EXPECT_EQ(interp.textstate().matrix, kMatrixIdentity);
}

TEST(Interpreter, ColourOperators) {
  struct ColourCase {
    const char* content;
    Color scolor;
    const char* scs;
    Color ncolor;
    const char* ncs;
  };
  const Color g0 = Color::gray(0);
  // Components are not clamped, and a name among the operands of RG reads as 0. The sc family
  // instead skips non-numbers and picks the colour by how many numbers remain: one gives gray,
  // three give RGB, while two or five change nothing. It leaves the space name alone, so 1 0 0 RG
  // 0.5 SC ends with a gray colour in DeviceRGB. The last row is 2^53 + 1, which a double rounds
  // to 2^53.
  const ColourCase cases[] = {
      {"0.5 G", Color::gray(0.5), "DeviceGray", g0, "DeviceGray"},
      {"2 g -1 0 0 rg", g0, "DeviceGray", Color::rgb(-1, 0, 0), "DeviceRGB"},
      {"G /X G 1 /X G", g0, "DeviceGray", g0, "DeviceGray"},
      {"1 2 RG 1 2 3 k", g0, "DeviceGray", g0, "DeviceGray"},
      {"1 /X 0.5 RG", Color::rgb(1, 0, 0.5), "DeviceRGB", g0, "DeviceGray"},
      {"9 1 0 0 RG", Color::rgb(1, 0, 0), "DeviceRGB", g0, "DeviceGray"},
      {"0 0 0 1 K", Color::cmyk(0, 0, 0, 1), "DeviceCMYK", g0, "DeviceGray"},
      {"0 g 1 0 0 sc", g0, "DeviceGray", Color::rgb(1, 0, 0), "DeviceGray"},
      {"1 0 0 RG 0.5 SC", Color::gray(0.5), "DeviceRGB", g0, "DeviceGray"},
      {"1 2 SC 1 2 3 4 5 sc", g0, "DeviceGray", g0, "DeviceGray"},
      {"/A 0.1 0.2 0.3 sc", g0, "DeviceGray", Color::rgb(0.1, 0.2, 0.3), "DeviceGray"},
      {"0.1 true 0.2 0.3 scn", g0, "DeviceGray", Color::rgb(0.1, 0.2, 0.3), "DeviceGray"},
      {"[1 0 0] sc", g0, "DeviceGray", g0, "DeviceGray"},
      {"0.25 SCN", Color::gray(0.25), "DeviceGray", g0, "DeviceGray"},
      {"/Pattern cs /P0 scn", g0, "DeviceGray", g0, "DeviceGray"},
      {"9007199254740993 g", g0, "DeviceGray", Color::gray(9007199254740992.0), "DeviceGray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ContentRun run({c.content});
    const auto& gs = run.interp.graphicstate();
    EXPECT_EQ(gs.scolor, c.scolor);
    EXPECT_EQ(gs.scs.name, c.scs);
    EXPECT_EQ(gs.ncolor, c.ncolor);
    EXPECT_EQ(gs.ncs.name, c.ncs);
  }
}

TEST(Interpreter, MarkedContent) {
  // The tag must be a name, but a second BDC operand of the wrong kind just gives an empty
  // property set. Null values are dropped, also inside arrays, and keys are logged in sorted
  // order, so Lang comes before List. EMC is passed on even when no tag is open.
  expect_calls({
      {"BMC", "/Span BMC", "begin_tag Span"},
      {"BMC without operand", "BMC 5 BMC", ""},
      {"BDC with inline dict", "/P <</MCID 3>> BDC", "begin_tag P {MCID:Int(3)}"},
      {"BDC with one operand", "/Span BDC", ""},
      {"BDC with a number", "/Span 7 BDC", "begin_tag Span {}"},
      {"BDC with a name and no Properties", "/Span /MC0 BDC", "begin_tag Span {}"},
      {"BDC conversion", "/Span <</Skip null /List [1 null 2.5] /Lang (x)>> BDC",
       "begin_tag Span {Lang:String(x),List:Array(Int(1),Real(2.5))}"},
      {"EMC without a tag", "EMC", "end_tag"},
      {"MP and DP", "/Span MP /Span <</MCID 1>> DP", ""},
      {"a bare word is an operator, not a tag", "Span BMC", ""},
  });
}

TEST(Interpreter, PropertiesResource) {
  PDFDict props;
  props.set("MC0", PDFObject(PDFDict{{"MCID", PDFObject(12)}}));
  props.set("Arr", testing::array({PDFObject(1)}));
  props.set("S", PDFObject(testing::make_stream({}, "x")));
  // A reference can only be resolved through a document. These runs have none, so Drop disappears
  // while its neighbour Keep survives.
  props.set("Nested", PDFObject(PDFDict{{"Keep", PDFObject(1)}, {"Drop", PDFObject(PDFObjRef{5, 0})}}));
  PDFDict res;
  res.set("Properties", PDFObject(std::move(props)));
  expect_calls(
      {
          {"named property list", "/Span /MC0 BDC", "begin_tag Span {MCID:Int(12)}"},
          {"missing name", "/Span /MC9 BDC", "begin_tag Span {}"},
          {"array entry", "/Span /Arr BDC", "begin_tag Span {}"},
          {"stream entry", "/Span /S BDC", "begin_tag Span {}"},
          {"reference without document", "/Span /Nested BDC", "begin_tag Span {Keep:Int(1)}"},
      },
      res);
}

TEST(Interpreter, PropertyConversionBounds) {
  // The property map holds n nested dictionaries; the innermost value sits
  // at depth n and converts while n is within the cap.
  auto nested = [](std::size_t n) {
    // For n = 2 this gives /T <</K <</K 1>>>> BDC.
    std::string s = "/T ";
    for (std::size_t i = 0; i < n; ++i) s += "<</K ";
    s += "1";
    for (std::size_t i = 0; i < n; ++i) s += ">>";
    return s + " BDC";
  };
  ContentRun below({nested(limits::kMaxPropertyDepth)});
  ASSERT_EQ(below.device.log.size(), 1u);
  EXPECT_NE(below.device.log[0].find("Int(1)"), std::string::npos);
  ContentRun above({nested(limits::kMaxPropertyDepth + 1)});
  // One level past the cap the tag is still reported; only the value that lies too deep is
  // missing.
  ASSERT_EQ(above.device.log.size(), 1u);
  EXPECT_EQ(above.device.log[0].find("Int(1)"), std::string::npos);
}

TEST(Interpreter, StateStackCap) {
  // Below the cap every q saves and every Q restores.
  std::string content;
  const std::size_t n = limits::kMaxGraphicsStateDepth;
  // Each level shifts the origin by 1, so a single missed save or restore would leave the ctm
  // different from the identity.
  for (std::size_t i = 0; i < n; ++i) content += "q 1 0 0 1 1 0 cm ";
  for (std::size_t i = 0; i < n; ++i) content += "Q ";
  ContentRun run({content});
  EXPECT_EQ(run.interp.ctm(), kMatrixIdentity);
  EXPECT_EQ(run.interp.gstack_depth(), 0u);
  // A q bomb stays bounded; the Q of an unsaved q restores nothing.
  std::string bomb;
  for (int i = 0; i < 1000000; ++i) bomb += "q ";
  bomb += "2 0 0 2 0 0 cm Q";
  ContentRun run2({bomb});
  // The depth is still at the cap after the final Q, and the scaling set before it survives. That
  // Q is matched with a q that was not saved; had it popped a real entry, the ctm would be the
  // identity again.
  EXPECT_EQ(run2.interp.gstack_depth(), limits::kMaxGraphicsStateDepth);
  EXPECT_EQ(run2.interp.ctm(), (Matrix{2, 0, 0, 2, 0, 0}));
}

}  // namespace
}  // namespace quarnel
