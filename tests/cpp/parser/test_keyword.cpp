/*
 * Checks the keyword table from three sides: against the library's own name and spelling arrays,
 * against a table written by hand, and against a plain linear search over the spellings. The
 * linear search supplies the expected answer for the near-miss and random tests, whose words are
 * made by the code and not listed. The loops over the table rely on one numbering: enumerators
 * count from 0 in table order and Kw::Unknown equals kKeywordCount, so an index can be cast to a
 * keyword. Two further tests fix how words outside the table keep, print and compare their bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quarnel/parser/keyword.hpp"

using namespace quarnel;

namespace {

// Gives a real keyword only for i below kKeywordCount. At kKeywordCount itself the cast yields
// Kw::Unknown.
Kw kw_at(std::size_t i) { return static_cast<Kw>(i); }

// The literal definition of the table: a linear search over the spellings.
Kw linear_lookup(std::string_view word) {
  // The comparison is exact in length and case, so "Q" stops at 17 and "q" only at 18. The index
  // of the match is the keyword's number.
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (word == parser::kKeywordSpellings[i]) return kw_at(i);
  }
  // The empty word also ends up here, since no spelling in the table is empty.
  return Kw::Unknown;
}

TEST(Keyword, EverySpellingRoundTrips) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    Kw k = kw_at(i);
    SCOPED_TRACE(parser::detail::kKeywordNames[i]);
    Keyword kw(k);
    EXPECT_EQ(kw.as_bytes(), std::string_view(parser::kKeywordSpellings[i]));
    // Going from spelling back to keyword also proves the spellings distinct: if two entries
    // shared one, the lookup could return only one of them and the loop would fail at the other.
    EXPECT_EQ(Keyword::from_bytes(kw.as_bytes()), kw);
    EXPECT_EQ(Keyword::lookup(as_bytes(kw.as_bytes())), k);
    EXPECT_EQ(keyword_spelling(k), kw.as_bytes());
    EXPECT_EQ(kw.debug_name(), parser::detail::kKeywordNames[i]);
    EXPECT_EQ(keyword_variant_name(k), parser::detail::kKeywordNames[i]);
  }
  // Unknown has to sit directly behind the last real keyword, otherwise kw_at could produce it for
  // an index inside the table.
  EXPECT_EQ(static_cast<std::size_t>(Kw::Unknown), kKeywordCount);
}

// The vocabulary written out by hand, independently of the library's own
// tables: each keyword's number, variant name and spelling. A keyword moved,
// renamed or respelled in the library fails here, where comparing the
// library's tables with themselves would not notice.
TEST(Keyword, NumbersNamesAndSpellingsMatchTheWrittenTable) {
  // The number is stated in each row and not taken from the row's place, so a row inserted or
  // dropped by mistake fails at the point where the numbering breaks.
  struct Row {
    std::size_t number;
    Kw kw;
    std::string_view name;
    std::string_view spelling;
  };
  // Variant names often cannot mirror the spelling where upper and lower case are both keywords:
  // "Q" is Kw::Q but "q" is Kw::Qq, and "w" is Kw::Ww while "W" is Kw::WClip. When adding a row,
  // go by the spelling column.
  const Row rows[] = {
      {0, Kw::ArrayStart, "ArrayStart", "["},
      {1, Kw::ArrayEnd, "ArrayEnd", "]"},
      {2, Kw::DictStart, "DictStart", "<<"},
      {3, Kw::DictEnd, "DictEnd", ">>"},
      {4, Kw::BraceOpen, "BraceOpen", "{"},
      {5, Kw::BraceClose, "BraceClose", "}"},
      {6, Kw::True, "True", "true"},
      {7, Kw::False, "False", "false"},
      {8, Kw::Null, "Null", "null"},
      {9, Kw::Obj, "Obj", "obj"},
      {10, Kw::EndObj, "EndObj", "endobj"},
      {11, Kw::R, "R", "R"},
      {12, Kw::Stream, "Stream", "stream"},
      {13, Kw::EndStream, "EndStream", "endstream"},
      {14, Kw::Xref, "Xref", "xref"},
      {15, Kw::Trailer, "Trailer", "trailer"},
      {16, Kw::StartXref, "StartXref", "startxref"},
      {17, Kw::Q, "Q", "Q"},
      {18, Kw::Qq, "Qq", "q"},
      {19, Kw::Cm, "Cm", "cm"},
      {20, Kw::Ww, "Ww", "w"},
      {21, Kw::J, "J", "J"},
      {22, Kw::Jj, "Jj", "j"},
      {23, Kw::M, "M", "M"},
      {24, Kw::D, "D", "d"},
      {25, Kw::Ri, "Ri", "ri"},
      {26, Kw::I, "I", "i"},
      {27, Kw::Gs, "Gs", "gs"},
      {28, Kw::Mm, "Mm", "m"},
      {29, Kw::L, "L", "l"},
      {30, Kw::C, "C", "c"},
      {31, Kw::V, "V", "v"},
      {32, Kw::Y, "Y", "y"},
      {33, Kw::H, "H", "h"},
      {34, Kw::Re, "Re", "re"},
      {35, Kw::S, "S", "S"},
      {36, Kw::Ss, "Ss", "s"},
      {37, Kw::F, "F", "F"},
      {38, Kw::Ff, "Ff", "f"},
      {39, Kw::FStar, "FStar", "f*"},
      {40, Kw::B, "B", "B"},
      {41, Kw::BStar, "BStar", "B*"},
      {42, Kw::Bb, "Bb", "b"},
      {43, Kw::BbStar, "BbStar", "b*"},
      {44, Kw::N, "N", "n"},
      {45, Kw::WClip, "WClip", "W"},
      {46, Kw::WStar, "WStar", "W*"},
      {47, Kw::BT, "BT", "BT"},
      {48, Kw::ET, "ET", "ET"},
      {49, Kw::Tc, "Tc", "Tc"},
      {50, Kw::Tw, "Tw", "Tw"},
      {51, Kw::Tz, "Tz", "Tz"},
      {52, Kw::TL, "TL", "TL"},
      {53, Kw::Tf, "Tf", "Tf"},
      {54, Kw::Tr, "Tr", "Tr"},
      {55, Kw::Ts, "Ts", "Ts"},
      {56, Kw::Td, "Td", "Td"},
      {57, Kw::TD, "TD", "TD"},
      {58, Kw::Tm, "Tm", "Tm"},
      {59, Kw::TStar, "TStar", "T*"},
      {60, Kw::Tj, "Tj", "Tj"},
      {61, Kw::TJ, "TJ", "TJ"},
      {62, Kw::Quote, "Quote", "'"},
      {63, Kw::DoubleQuote, "DoubleQuote", "\""},
      {64, Kw::CS, "CS", "CS"},
      {65, Kw::Cs, "Cs", "cs"},
      {66, Kw::SC, "SC", "SC"},
      {67, Kw::SCN, "SCN", "SCN"},
      {68, Kw::Sc, "Sc", "sc"},
      {69, Kw::Scn, "Scn", "scn"},
      {70, Kw::G, "G", "G"},
      {71, Kw::Gg, "Gg", "g"},
      {72, Kw::RG, "RG", "RG"},
      {73, Kw::Rg, "Rg", "rg"},
      {74, Kw::K, "K", "K"},
      {75, Kw::Kk, "Kk", "k"},
      {76, Kw::Do, "Do", "Do"},
      {77, Kw::BI, "BI", "BI"},
      {78, Kw::ID, "ID", "ID"},
      {79, Kw::EI, "EI", "EI"},
      {80, Kw::MP, "MP", "MP"},
      {81, Kw::DP, "DP", "DP"},
      {82, Kw::BMC, "BMC", "BMC"},
      {83, Kw::BDC, "BDC", "BDC"},
      {84, Kw::EMC, "EMC", "EMC"},
      {85, Kw::Sh, "Sh", "sh"},
      {86, Kw::D0, "D0", "d0"},
      {87, Kw::D1, "D1", "d1"},
      {88, Kw::BX, "BX", "BX"},
      {89, Kw::EX, "EX", "EX"},
      {90, Kw::BeginCMap, "BeginCMap", "begincmap"},
      {91, Kw::EndCMap, "EndCMap", "endcmap"},
      {92, Kw::UseCMap, "UseCMap", "usecmap"},
      {93, Kw::BeginCodeSpaceRange, "BeginCodeSpaceRange", "begincodespacerange"},
      {94, Kw::EndCodeSpaceRange, "EndCodeSpaceRange", "endcodespacerange"},
      {95, Kw::BeginBfChar, "BeginBfChar", "beginbfchar"},
      {96, Kw::EndBfChar, "EndBfChar", "endbfchar"},
      {97, Kw::BeginBfRange, "BeginBfRange", "beginbfrange"},
      {98, Kw::EndBfRange, "EndBfRange", "endbfrange"},
      {99, Kw::BeginCidChar, "BeginCidChar", "begincidchar"},
      {100, Kw::EndCidChar, "EndCidChar", "endcidchar"},
      {101, Kw::BeginCidRange, "BeginCidRange", "begincidrange"},
      {102, Kw::EndCidRange, "EndCidRange", "endcidrange"},
      {103, Kw::BeginNotDefChar, "BeginNotDefChar", "beginnotdefchar"},
      {104, Kw::EndNotDefChar, "EndNotDefChar", "endnotdefchar"},
      {105, Kw::BeginNotDefRange, "BeginNotDefRange", "beginnotdefrange"},
      {106, Kw::EndNotDefRange, "EndNotDefRange", "endnotdefrange"},
      {107, Kw::Begin, "Begin", "begin"},
      {108, Kw::End, "End", "end"},
      {109, Kw::Def, "Def", "def"},
      {110, Kw::Bind, "Bind", "bind"},
      {111, Kw::Dup, "Dup", "dup"},
      {112, Kw::Exch, "Exch", "exch"},
      {113, Kw::Pop, "Pop", "pop"},
      {114, Kw::Index, "Index", "index"},
      {115, Kw::Roll, "Roll", "roll"},
      {116, Kw::Copy, "Copy", "copy"},
      {117, Kw::Clear, "Clear", "clear"},
      {118, Kw::Count, "Count", "count"},
      {119, Kw::Dict, "Dict", "dict"},
      {120, Kw::Get, "Get", "get"},
      {121, Kw::Put, "Put", "put"},
      {122, Kw::Known, "Known", "known"},
      {123, Kw::Where, "Where", "where"},
      {124, Kw::CurrentDict, "CurrentDict", "currentdict"},
      {125, Kw::If, "If", "if"},
      {126, Kw::IfElse, "IfElse", "ifelse"},
      {127, Kw::For, "For", "for"},
      {128, Kw::Loop, "Loop", "loop"},
      {129, Kw::Repeat, "Repeat", "repeat"},
      {130, Kw::Exit, "Exit", "exit"},
      {131, Kw::Exec, "Exec", "exec"},
      {132, Kw::Array, "Array", "array"},
      {133, Kw::PsString, "PsString", "string"},
      {134, Kw::Length, "Length", "length"},
      {135, Kw::GetInterval, "GetInterval", "getinterval"},
      {136, Kw::PutInterval, "PutInterval", "putinterval"},
      {137, Kw::Aload, "Aload", "aload"},
      {138, Kw::Astore, "Astore", "astore"},
      {139, Kw::DefineFont, "DefineFont", "definefont"},
      {140, Kw::FindFont, "FindFont", "findfont"},
      {141, Kw::MakeFont, "MakeFont", "makefont"},
      {142, Kw::ScaleFont, "ScaleFont", "scalefont"},
      {143, Kw::SetFont, "SetFont", "setfont"},
      {144, Kw::CurrentFont, "CurrentFont", "currentfont"},
      {145, Kw::FontDirectory, "FontDirectory", "FontDirectory"},
      {146, Kw::Eexec, "Eexec", "eexec"},
      {147, Kw::CurrentFile, "CurrentFile", "currentfile"},
      {148, Kw::CloseFile, "CloseFile", "closefile"},
      {149, Kw::ReadOnly, "ReadOnly", "readonly"},
      {150, Kw::ExecuteOnly, "ExecuteOnly", "executeonly"},
      {151, Kw::NoAccess, "NoAccess", "noaccess"},
      {152, Kw::Mark, "Mark", "mark"},
      {153, Kw::CountToMark, "CountToMark", "counttomark"},
      {154, Kw::ClearToMark, "ClearToMark", "cleartomark"},
      {155, Kw::Load, "Load", "load"},
      {156, Kw::Store, "Store", "store"},
      {157, Kw::Save, "Save", "save"},
      {158, Kw::Restore, "Restore", "restore"},
      {159, Kw::SetGlobal, "SetGlobal", "setglobal"},
  };
  // A keyword added to the library without a row here stops the test at this point, before the
  // loop compares rows that no longer line up.
  ASSERT_EQ(std::size(rows), kKeywordCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.number, i);  // the table lists every number once, in order
    // Ties the enumerator's value to the written number, so Kw::BT must be 47 even if the
    // library's name and spelling arrays were shifted along with it.
    EXPECT_EQ(static_cast<std::size_t>(r.kw), r.number);
    EXPECT_EQ(keyword_variant_name(r.kw), r.name);
    EXPECT_EQ(Keyword(r.kw).debug_name(), r.name);
    EXPECT_EQ(keyword_spelling(r.kw), r.spelling);
    EXPECT_EQ(Keyword(r.kw).as_bytes(), r.spelling);
    // The checks above go from keyword to text; this one and the next go from text to keyword,
    // once through the owning type and once through the bare lookup.
    EXPECT_EQ(Keyword::from_bytes(r.spelling).id(), r.kw);
    EXPECT_EQ(Keyword::lookup(as_bytes(r.spelling)), r.kw);
  }
  // Written as a literal because the rows use up 0 to 159, so the count is fixed here without
  // relying on kKeywordCount.
  EXPECT_EQ(static_cast<std::size_t>(Kw::Unknown), 160u);
}

// Picks words where a fast lookup could slip: pairs that differ only in case, keywords with one
// byte too many, prefixes such as "T", and the empty word. "begincodespacerange" is the longest
// spelling at 19 bytes, so the same word with an "x" added is longer than every table entry.
TEST(Keyword, ListedWords) {
  struct Case {
    std::string_view word;
    Kw expected;
  };
  const Case cases[] = {
      {"q", Kw::Qq},
      {"Q", Kw::Q},
      {"w", Kw::Ww},
      {"W", Kw::WClip},
      {"W*", Kw::WStar},
      {"TD", Kw::TD},
      {"Td", Kw::Td},
      {"TJ", Kw::TJ},
      {"Tj", Kw::Tj},
      {"'", Kw::Quote},
      {"\"", Kw::DoubleQuote},
      {"begincodespacerange", Kw::BeginCodeSpaceRange},
      {"begincodespacerangex", Kw::Unknown},
      {"FontDirectory", Kw::FontDirectory},
      {"fontdirectory", Kw::Unknown},
      {"string", Kw::PsString},
      {"True", Kw::Unknown},
      {"null", Kw::Null},
      {"", Kw::Unknown},
      {"R", Kw::R},
      {"r", Kw::Unknown},
      {"BDC", Kw::BDC},
      {"bdc", Kw::Unknown},
      {"d0", Kw::D0},
      {"f*", Kw::FStar},
      {"f**", Kw::Unknown},
      {"T", Kw::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(Keyword::lookup(as_bytes(c.word)), c.expected);
    Keyword kw = Keyword::from_bytes(c.word);
    EXPECT_EQ(kw.id(), c.expected);
    // Holds for both kinds of word: a known one returns its table spelling, an unknown one the
    // bytes it was built from, so from_bytes loses nothing.
    EXPECT_EQ(kw.as_bytes(), c.word);
    EXPECT_EQ(Keyword::from_bytes(kw.as_bytes()), kw);
  }
}

TEST(Keyword, UnknownKeepsBytesAndPrintsThem) {
  Keyword e5 = Keyword::from_bytes("e5");
  EXPECT_EQ(e5.id(), Kw::Unknown);
  // Unknown words print as a list of decimal byte values: 'e' is 101 and '5' is 53.
  EXPECT_EQ(e5.debug_name(), "Unknown([101, 53])");
  EXPECT_EQ(Keyword::from_bytes("").debug_name(), "Unknown([])");
  // The length is passed because a plain literal would end at the NUL byte. The first byte must
  // print as 255, not -1, which shows that bytes are treated as unsigned.
  EXPECT_EQ(Keyword::from_bytes(std::string_view("\xff\x00", 2)).debug_name(), "Unknown([255, 0])");
  EXPECT_EQ(Keyword::from_bytes("abc").as_bytes(), "abc");
  EXPECT_EQ(Keyword(Kw::DoubleQuote).as_bytes(), "\x22");
  // Known keywords print the variant name, not the spelling, which here would be "]".
  EXPECT_EQ(Keyword(Kw::ArrayEnd).debug_name(), "ArrayEnd");
  EXPECT_EQ(Keyword(Kw::TStar).debug_name(), "TStar");
  EXPECT_EQ(Keyword(Kw::PsString).debug_name(), "PsString");
}

TEST(Keyword, EqualityComparesUnknownBytes) {
  EXPECT_EQ(Keyword::from_bytes("abc"), Keyword::from_bytes("abc"));
  EXPECT_NE(Keyword::from_bytes("abc"), Keyword::from_bytes("abd"));
  // A keyword built from the bare enumerator has no bytes to keep, so it must equal the one read
  // from the empty word.
  EXPECT_EQ(Keyword::from_bytes(""), Keyword(Kw::Unknown));
  EXPECT_NE(Keyword::from_bytes("q"), Keyword::from_bytes("Q"));
  // At 35 bytes this is far longer than any table spelling, so the copy has to carry bytes that no
  // table entry could supply.
  Keyword copy = Keyword::from_bytes("a-rather-long-unknown-operator-name");
  Keyword again = copy;
  EXPECT_EQ(again, copy);
  EXPECT_EQ(again.as_bytes(), "a-rather-long-unknown-operator-name");
}

// Near misses of every spelling: one byte more or less, a byte changed, the
// case flipped. Each must be Unknown unless it happens to be another spelling.
TEST(Keyword, NearMissesOfEverySpellingAgreeWithLinearSearch) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    std::string w = parser::kKeywordSpellings[i];
    // A one-byte spelling such as "q" yields the empty word twice here. Some variants are keywords
    // themselves: "f" with "*" added is "f*", and "scn" without its last byte is "sc". An empty
    // spelling would make substr(1) throw.
    std::vector<std::string> variants = {w + "x", w + "*", "x" + w, w.substr(0, w.size() - 1), w.substr(1)};
    for (std::size_t j = 0; j < w.size(); ++j) {
      std::string changed = w;
      // Flipping bit 0x20 changes the case of an ASCII letter. On other bytes it gives a different
      // character, which may be a keyword too: "[" turns into "{".
      changed[j] = static_cast<char>(changed[j] ^ 0x20);
      variants.push_back(changed);
      // Starts again from w[j], which undoes the flip above, so just one byte differs from the
      // spelling. "Tc" becomes "Td" at j = 1, another real keyword.
      changed[j] = static_cast<char>(w[j] + 1);
      variants.push_back(changed);
    }
    for (const auto& v : variants) {
      SCOPED_TRACE(v);
      EXPECT_EQ(Keyword::lookup(as_bytes(v)), linear_lookup(v));
    }
  }
}

TEST(Keyword, RandomWordsAgreeWithLinearSearch) {
  // The fixed seed repeats the same words on every run with one standard library. Another library
  // may draw different ones, since the standard does not fix the algorithm of
  // uniform_int_distribution.
  std::mt19937 rng(20240611);
  const std::string alphabet = "abcdefghilmnoprstuvwxyBCDEFGIJKLMNPQRSTWXY01*'\"[]<>{}";
  // Covers the empty word and goes two bytes past the longest spelling.
  std::uniform_int_distribution<std::size_t> len(0, 21);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> spelling(0, kKeywordCount - 1);
  std::size_t hits = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string w;
    if (round % 2 == 0) {
      std::size_t n = len(rng);
      for (std::size_t i = 0; i < n; ++i) w.push_back(alphabet[pick(rng)]);
    } else {
      w = parser::kKeywordSpellings[spelling(rng)];
      // The new byte may equal the old one, so part of these words stay keywords. The others agree
      // with a spelling in every place but one, which purely random words of that length would
      // hardly ever do.
      if (!w.empty()) w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng)] = alphabet[pick(rng)];
    }
    Kw expected = linear_lookup(w);
    if (expected != Kw::Unknown) ++hits;
    // Fatal on purpose: a broken lookup would otherwise print a failure for a large share of the
    // 200000 rounds.
    ASSERT_EQ(Keyword::lookup(as_bytes(w)), expected) << w;
  }
  // Guards the test itself. If hardly any word were a keyword, agreement would show little more
  // than that lookup can return Unknown.
  EXPECT_GT(hits, 1000u);
}

}  // namespace
