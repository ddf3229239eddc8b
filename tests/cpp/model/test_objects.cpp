/*
 * Checks the PDF object type through its typed accessors, its equality and its copies. Rows of
 * cases drive the accessor and equality checks, while loop-built chains of arrays, dictionaries
 * and streams test very deep values. The copy tests follow one path: build a value, copy it,
 * compare the two, then in several tests change the copy and look at the original again. That last
 * step matters because equality right after a copy would also hold if the two still shared their
 * contents.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarnel/model/objects.hpp"

using namespace quarnel;

namespace {

// One row of the wrong-kind table. The check is a plain function pointer, which a lambda without
// captures converts to, so accessors with different result types fit in one vector.
struct AccessorCase {
  const char* label;
  PDFObject value;
  Result<bool> (*check)(const PDFObject&);
  const char* expected;
  const char* got;
};

// Reduces any accessor's result to success or its error. The value read is discarded, so true
// means only that the accessor succeeded, even for as_bool.
template <class F>
Result<bool> drop(F&& r) {
  if (r) return true;
  return fail(r.error());
}

TEST(PDFObjectAccessors, WrongKindReportsExpectedAndGot) {
  std::vector<AccessorCase> cases;
  cases.push_back({"int of real", PDFObject(7.0), [](const PDFObject& o) { return drop(o.as_int()); }, "int", "real"});
  cases.push_back({"string of name", PDFObject::name("A"), [](const PDFObject& o) { return drop(o.as_string()); }, "string", "name"});
  cases.push_back({"dict of stream", PDFObject(PDFStream(PDFDict{}, Bytes{})),
                   [](const PDFObject& o) { return drop(o.as_dict()); }, "dict", "stream"});
  // A reference is not followed here: asking one for a number is a type error that names "ref".
  cases.push_back({"int of ref", PDFObject(PDFObjRef{1, 0}), [](const PDFObject& o) { return drop(o.as_int()); }, "int", "ref"});
  cases.push_back({"num of ref", PDFObject(PDFObjRef{1, 0}), [](const PDFObject& o) { return drop(o.as_num()); }, "number", "ref"});
  cases.push_back({"bool of null", PDFObject(), [](const PDFObject& o) { return drop(o.as_bool()); }, "bool", "null"});
  cases.push_back({"array of dict", PDFObject(PDFDict{}), [](const PDFObject& o) { return drop(o.as_array()); }, "array", "dict"});
  cases.push_back({"ref of int", PDFObject(3), [](const PDFObject& o) { return drop(o.as_ref()); }, "ref", "int"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = c.check(c.value);
    // Must stop the test on failure, since the next lines read the error, which exists only when
    // the accessor failed.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfErrorKind::TypeError);
    EXPECT_EQ(r.error().message(), std::string("type error: expected ") + c.expected + ", got " + c.got);
  }
}

TEST(PDFObjectAccessors, AcceptedKinds) {
  // as_num also takes an int and widens it, so 7 reads as 7.0; the kind of the object stays int.
  EXPECT_EQ(PDFObject(7).as_num().value(), 7.0);
  EXPECT_EQ(PDFObject(2.5).as_num().value(), 2.5);
  EXPECT_EQ(PDFObject(true).as_bool().value(), true);
  EXPECT_EQ(PDFObject::name("Type").as_name().value().get(), "Type");
  EXPECT_EQ(PDFObject::string("ab").as_string().value().get(), (Bytes{'a', 'b'}));
  // 4294967295 is the largest unsigned 32-bit value, so an object number that passed through a
  // signed int would not compare equal here.
  EXPECT_EQ(PDFObject(PDFObjRef{4294967295u, 2}).as_ref().value(), (PDFObjRef{4294967295u, 2}));
  const char* names[] = {"null", "bool", "int", "real", "name", "string", "array", "dict", "stream", "ref"};
  PDFObject samples[] = {PDFObject(), PDFObject(false), PDFObject(1), PDFObject(1.0), PDFObject::name("n"),
                         PDFObject::string("s"), PDFObject(PDFArray{}), PDFObject(PDFDict{}),
                         PDFObject(PDFStream{}), PDFObject(PDFObjRef{})};
  // The position in both arrays is also the numeric value of the kind, so stream at index 8 must
  // have kind 8. A new or moved kind needs the same change in both arrays and in the bound.
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(samples[i].type_name(), names[i]);
    EXPECT_EQ(static_cast<int>(samples[i].kind()), i);
  }
}

TEST(PDFStream, CloneSharesRawBytesAndCopiesDecodedData) {
  PDFStream s(PDFDict{{"Length", PDFObject(3)}}, Bytes{'r', 'a', 'w'});
  s.data = Bytes{'d', 'e', 'c'};
  s.set_objid(5, 0);
  PDFObject a(std::move(s));
  PDFObject b = a;
  const PDFStream& sa = *a.stream_ptr();
  PDFStream& sb = *b.stream_ptr();
  EXPECT_TRUE(sa.rawdata.shares_storage_with(sb.rawdata));
  EXPECT_EQ(sa.rawdata.data(), sb.rawdata.data());
  EXPECT_NE(&*sa.data, &*sb.data);
  EXPECT_EQ(*sa.data, *sb.data);
  EXPECT_EQ(sb.objid, 5u);
  EXPECT_EQ(a, b);

  // New raw bytes on the copy set its flag and drop its decoded data, while the original keeps its
  // own three raw bytes and decoded data. With nothing decoded and no attribute but Length,
  // get_data then gives the raw 'x'.
  sb.set_rawdata_decrypted(Bytes{'x'});
  EXPECT_FALSE(sa.rawdata_decrypted);
  EXPECT_TRUE(sb.rawdata_decrypted);
  EXPECT_FALSE(sb.data.has_value());
  ASSERT_TRUE(sa.data.has_value());
  EXPECT_EQ(sa.get_rawdata().size(), 3u);
  ASSERT_EQ(sb.get_data().size(), 1u);
  EXPECT_EQ(sb.get_data()[0], 'x');
}

TEST(PDFStream, GetAnyTriesKeysInOrder) {
  PDFStream only_w(PDFDict{{"W", PDFObject(1)}}, Bytes{});
  EXPECT_EQ(only_w.get_any({"Width", "W"})->as_int().value(), 1);
  PDFStream both(PDFDict{{"W", PDFObject(1)}, {"Width", PDFObject(2)}}, Bytes{});
  // The caller's list decides, not the order of the dictionary: W was entered first, yet Width is
  // asked for first and gives 2.
  EXPECT_EQ(both.get_any({"Width", "W"})->as_int().value(), 2);
  EXPECT_EQ(both.get_any({"Height", "H"}), nullptr);
}

// Builds from the inside out with a loop, so construction itself needs no deep stack. A depth of 2
// gives [[[], 0], 1]. Moving the value built so far keeps each round cheap; copying it would clone
// the whole chain every time.
PDFObject deep_array(std::size_t depth) {
  PDFObject cur = PDFObject(PDFArray{});
  for (std::size_t i = 0; i < depth; ++i) {
    PDFArray a;
    a.push_back(std::move(cur));
    a.push_back(PDFObject(static_cast<int>(i)));
    cur = PDFObject(std::move(a));
  }
  return cur;
}

TEST(PDFObjectDeepValues, CopyCompareAndDestroyWithoutRecursion) {
  // Deep enough that one stack frame per level would exhaust a usual stack, whether in copying,
  // comparing or destroying.
  constexpr std::size_t depth = 1'000'000;
  PDFObject a = deep_array(depth);
  PDFObject b = a;
  EXPECT_EQ(a, b);
  // Change the innermost level of the copy.
  PDFObject* cur = &b;
  while (!cur->array_ptr()->empty()) cur = &(*cur->array_ptr())[0];
  // Only the innermost array is empty, so following element 0 stops there. The two values now
  // differ at the deepest level alone, and the comparison has to get that far to notice.
  cur->array_ptr()->push_back(PDFObject(1));
  EXPECT_FALSE(a == b);

  PDFDict d;
  d.set("Kids", std::move(a));
  PDFObject dict_obj(std::move(d));
  PDFObject dict_copy = dict_obj;
  EXPECT_EQ(dict_obj, dict_copy);
}

// Dictionaries and stream attributes nest as deep as arrays do: each level
// of the chain below is a dict or a stream whose attributes hold the next.
PDFObject deep_dicts_and_streams(std::size_t depth) {
  PDFObject cur = PDFObject(PDFDict{});
  for (std::size_t i = 0; i < depth; ++i) {
    PDFDict d;  // set, not a braced list: a list's items are copied, not moved
    d.set("Next", std::move(cur));
    d.set("N", PDFObject(static_cast<int>(i)));
    // Even rounds wrap in a dictionary, odd ones in a stream. With 300,000 rounds the last index
    // is 299,999, so the outermost level is a stream.
    cur = i % 2 == 0 ? PDFObject(std::move(d)) : PDFObject(PDFStream(std::move(d), Bytes{'s'}));
  }
  return cur;
}

TEST(PDFObjectDeepValues, DictsAndStreamAttributesWithoutRecursion) {
  constexpr std::size_t depth = 300'000;
  const PDFObject a = deep_dicts_and_streams(depth);
  PDFObject b = a;
  // The entries of a level, whether it is a dict or a stream.
  auto entries = [](const PDFObject& o) -> const PDFDict& {
    return o.dict_ptr() ? *o.dict_ptr() : o.stream_ptr()->attrs;
  };
  EXPECT_EQ(a, b);
  // Compares the dictionaries directly too, because their own equality must cope with the same
  // depth as that of the objects.
  EXPECT_EQ(entries(a), entries(b));
  // Change the innermost level of the copy.
  PDFObject* cur = &b;
  for (;;) {
    PDFDict& d = cur->dict_ptr() ? *cur->dict_ptr() : cur->stream_ptr()->attrs;
    PDFObject* next = d.get("Next");
    // The innermost dictionary is the only level without a Next entry, so a null lookup marks the
    // end of the walk.
    if (next == nullptr) {
      d.set("Extra", PDFObject(1));
      break;
    }
    cur = next;
  }
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(entries(a) == entries(b));
  b = PDFObject();  // replaces (and destroys) the deep copy
  EXPECT_TRUE(b.is_null());
}

// A copy makes every entry of a dictionary before it fills their values in
// place, so the copy's map must not move its entries while it grows. Wide
// dictionaries (many times the map's first capacity), as objects and as
// stream attributes, with values that nest so they are filled after all
// entries exist.
TEST(PDFObjectCopies, WideDictionariesKeepEveryValue) {
  // For 7 this gives [7 /N7 <</Deep [7]>>]. Each index yields a different value, so one that lands
  // in the wrong entry is detected.
  auto value_of = [](std::size_t i) {
    return PDFObject(PDFArray{PDFObject(static_cast<std::int64_t>(i)), PDFObject::name("N" + std::to_string(i)),
                              PDFObject(PDFDict{{"Deep", PDFObject(PDFArray{PDFObject(static_cast<std::int64_t>(i))})}})});
  };
  for (const std::size_t n : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{1000},
                              std::size_t{40000}}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (stream ? " attributes of a stream" : " entries"));
      PDFDict d;
      for (std::size_t i = 0; i < n; ++i) d.set("K" + std::to_string(i), value_of(i));
      const PDFObject original = stream ? PDFObject(PDFStream(std::move(d), Bytes{'s'})) : PDFObject(std::move(d));
      const PDFObject copy = original;
      const PDFDict& entries = stream ? copy.stream_ptr()->attrs : *copy.dict_ptr();
      ASSERT_EQ(entries.size(), n);
      // Mismatches are counted and reported once, so a broken copy of 40,000 entries does not
      // print 40,000 failures.
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const PDFObject* v = entries.get("K" + std::to_string(i));
        if (v == nullptr || !(*v == value_of(i))) ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(copy, original);
    }
  }
}

TEST(PDFDictEquality, ComparesEntriesWhateverTheirOrder) {
  const struct {
    const char* name;
    PDFDict a;
    PDFDict b;
    bool equal;
  } cases[] = {
      {"both empty", PDFDict{}, PDFDict{}, true},
      {"other order", PDFDict{{"A", PDFObject(1)}, {"B", PDFObject(2)}}, PDFDict{{"B", PDFObject(2)}, {"A", PDFObject(1)}},
       true},
      {"other value", PDFDict{{"A", PDFObject(1)}}, PDFDict{{"A", PDFObject(2)}}, false},
      {"other key", PDFDict{{"A", PDFObject(1)}}, PDFDict{{"B", PDFObject(1)}}, false},
      {"one more entry", PDFDict{{"A", PDFObject(1)}}, PDFDict{{"A", PDFObject(1)}, {"B", PDFObject()}}, false},
      {"int is not real", PDFDict{{"A", PDFObject(1)}}, PDFDict{{"A", PDFObject(1.0)}}, false},
      {"nested equal", PDFDict{{"K", PDFObject(PDFArray{PDFObject(PDFDict{{"X", PDFObject::name("Y")}})})}},
       PDFDict{{"K", PDFObject(PDFArray{PDFObject(PDFDict{{"X", PDFObject::name("Y")}})})}}, true},
      {"nested differ deep inside", PDFDict{{"K", PDFObject(PDFArray{PDFObject(PDFDict{{"X", PDFObject::name("Y")}})})}},
       PDFDict{{"K", PDFObject(PDFArray{PDFObject(PDFDict{{"X", PDFObject::name("Z")}})})}}, false},
      {"dict is not stream", PDFDict{{"K", PDFObject(PDFDict{})}}, PDFDict{{"K", PDFObject(PDFStream{})}}, false},
      {"streams differ in their bytes", PDFDict{{"K", PDFObject(PDFStream(PDFDict{}, Bytes{'a'}))}},
       PDFDict{{"K", PDFObject(PDFStream(PDFDict{}, Bytes{'b'}))}}, false},
      {"streams differ in their attributes",
       PDFDict{{"K", PDFObject(PDFStream(PDFDict{{"Length", PDFObject(1)}}, Bytes{'a'}))}},
       PDFDict{{"K", PDFObject(PDFStream(PDFDict{{"Length", PDFObject(2)}}, Bytes{'a'}))}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both directions are needed. In the row with one more entry, all of a's entries are found in
    // b, so a lookup from that side alone would call them equal; the extra entry counts even
    // though its value is null.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(PDFObject(c.a) == PDFObject(c.b), c.equal);
  }
}

TEST(PDFObjectEquality, RealsCompareAsFloatsAndDictsIgnoreOrder) {
  // The two zeros have different bit patterns, so comparing reals by their bytes would fail here.
  EXPECT_EQ(PDFObject(0.0), PDFObject(-0.0));
  EXPECT_FALSE(PDFObject(1) == PDFObject(1.0));
  PDFDict x{{"A", PDFObject(1)}, {"B", PDFObject(2)}};
  PDFDict y{{"B", PDFObject(2)}, {"A", PDFObject(1)}};
  EXPECT_EQ(PDFObject(x), PDFObject(y));
  y.set("A", PDFObject(3));
  EXPECT_FALSE(PDFObject(x) == PDFObject(y));
}

}  // namespace
