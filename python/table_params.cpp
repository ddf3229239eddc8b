/*
 * Turns Python objects into the C++ word settings, table settings, page geometry and explicit
 * lines, raising a Python error where a value is refused. Each settings parser starts from a
 * default-constructed struct and walks the dict once, overwriting a field for each key it
 * recognises. Table settings reach the word settings by two routes, a nested text_settings dict
 * and single text_ keys, and both end in apply_text_settings. Checks that depend on more than one
 * key wait until the walk is over, because dict order is up to the caller.
 */
#include "table_params.hpp"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "convert.hpp"
#include "quarnel/utils/text.hpp"
#include "errors.hpp"

namespace quarnel::py {

namespace {

using table::TextDir;

bool is_dict(nb::handle o) { return PyDict_Check(o.ptr()); }

double to_float(nb::handle v) { return extract_float(v, nullptr); }
bool to_bool(nb::handle v) { return extract_bool_like(v, nullptr); }
std::string to_str(nb::handle v) { return extract_str(v, nullptr); }

// The value converts to a float: the number, else nothing (error cleared).
std::optional<double> try_float(nb::handle v) {
  const double d = PyFloat_AsDouble(v.ptr());
  // PyFloat_AsDouble returns -1.0 both for a failure and for a genuine -1.0, so only the pending
  // exception tells them apart.
  if (d == -1.0 && PyErr_Occurred()) {
    // The exception has to go, or it would still be pending when later Python calls run. This
    // drops whatever a __float__ method raised, not just a TypeError.
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// A dict lookup; a failing lookup raises.
nb::object dict_get(nb::handle dict, const char* key) {
  const nb::str k(key);
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), k.ptr());
  if (v == nullptr && PyErr_Occurred()) throw nb::python_error();
  // The lookup gives a borrowed reference. Taking a reference of our own keeps the value alive
  // even if later conversions run user code that changes the dict. A missing key gives an invalid
  // object, while a key set to None gives a valid one, so callers testing is_valid() still see the
  // None.
  return v ? nb::borrow(v) : nb::object();
}

// Edit distance with two rows: prev[j] is the distance from the first i-1 characters of a to the
// first j of b, and cur is the row for i. For "ab" against "b" the rows are 0 1, then 1 1, then 2
// 1, so the distance is 1.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The swap leaves the finished row in prev. With an empty a the loop never runs and the first
  // row gives b.size(), which is right.
  return prev[b.size()];
}

// The candidates for suggest_table_setting. They repeat the exact keys compared in
// parse_table_settings, so the two must change together: a key added only there would be accepted
// but never suggested. The names are ASCII, so their byte length is also their character count.
constexpr std::string_view kTableKeys[] = {
    "vertical_strategy",        "horizontal_strategy",      "explicit_vertical_lines", "explicit_horizontal_lines",
    "snap_tolerance",           "snap_x_tolerance",         "snap_y_tolerance",        "join_tolerance",
    "join_x_tolerance",         "join_y_tolerance",         "edge_min_length",         "edge_min_length_prefilter",
    "min_words_vertical",       "min_words_horizontal",     "intersection_tolerance",  "intersection_x_tolerance",
    "intersection_y_tolerance", "text_settings",            "text_layout"};

// The 32 ASCII punctuation characters in code order. The gaps between the four ranges are the
// digits, the capitals and the small letters.
std::string punctuation() {
  std::string s;
  for (int c = 0x21; c <= 0x7E; ++c)
    if ((c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || c >= 0x7B) s += static_cast<char>(c);
  return s;
}

// How a setting is named in the refusal of a negative number: the kind of
// settings it belongs to and the key as the caller wrote it (a word setting
// given among the table settings as text_<key> keeps its prefix).
struct SettingName {
  std::string_view kind;    // "Table" or "Text"
  std::string_view prefix;  // "" or "text_"
};
constexpr SettingName kTableSetting{"Table", ""};
constexpr SettingName kTextSetting{"Text", ""};
constexpr SettingName kPrefixedTextSetting{"Table", "text_"};

// ValueError "{kind} setting '{key}' cannot be negative", the one text of
// both kinds of settings.
[[noreturn]] void raise_negative_setting(SettingName name, std::string_view key) {
  raise_value_error(fmt::format("{} setting '{}{}' cannot be negative", name.kind, name.prefix, key));
}

// Zero is accepted. The name argument only shapes the refusal: x_tolerance under
// kPrefixedTextSetting is reported as Table setting 'text_x_tolerance'.
double non_negative_float(nb::handle v, std::string_view key, SettingName name = kTableSetting) {
  const double d = to_float(v);
  if (d < 0) raise_negative_setting(name, key);
  return d;
}

std::size_t non_negative_size(nb::handle v, std::string_view key) {
  // Read as signed so that a negative count can be refused by name. Cast straight to size_t, -1
  // would become the largest count there is.
  const std::int64_t n = extract_int<std::int64_t>(v, nullptr);
  if (n < 0) raise_negative_setting(kTableSetting, key);
  return static_cast<std::size_t>(n);
}

// The axis goes into the error text alone. The doubled braces there are fmt escapes and print as
// single ones.
table::TableStrategy parse_strategy(nb::handle v, const char* axis) {
  const auto s = table::table_strategy_from_str(to_str(v));
  if (!s)
    raise_value_error(fmt::format("{}_strategy must be one of {{lines,lines_strict,text,explicit}}", axis));
  return *s;
}

// A sequence (not a str) of tuples of two floats.
table::Polyline parse_points(nb::handle v) {
  // A str passes PySequence_Check too, so it has to be refused before that test.
  if (PyUnicode_Check(v.ptr())) raise_str_not_sequence(nullptr);
  if (!PySequence_Check(v.ptr())) raise_wrong_kind(v, "Sequence", nullptr);
  const Py_ssize_t n = PySequence_Size(v.ptr());
  if (n < 0) throw nb::python_error();
  table::Polyline out;
  for (Py_ssize_t k = 0; k < n; ++k) {
    const nb::object item = nb::steal(PySequence_GetItem(v.ptr(), k));
    if (!item.is_valid()) throw nb::python_error();
    // A two-item list is refused as well: the PyTuple_GET_ macros below do no type check of their
    // own and need a real tuple.
    if (!PyTuple_Check(item.ptr())) raise_wrong_kind(item, "PyTuple", nullptr);
    // A settings value: the text of the argument readers, as a ValueError.
    if (PyTuple_GET_SIZE(item.ptr()) != 2)
      raise_value_error(tuple_length_text(2, static_cast<std::size_t>(PyTuple_GET_SIZE(item.ptr()))));
    out.emplace_back(to_float(PyTuple_GET_ITEM(item.ptr(), 0)), to_float(PyTuple_GET_ITEM(item.ptr(), 1)));
  }
  return out;
}

}  // namespace

TextDir parse_text_dir(std::string_view text) {
  const auto d = table::text_dir_from_str(text);
  if (!d) raise_value_error(fmt::format("Invalid text direction: {}", text));
  return *d;
}

namespace {

// The word settings of `dict` applied onto `s`. A negative tolerance would
// make every gap too wide and split words into single characters (or, as a
// ratio, the same per font size): refused as the table settings refuse
// their negative numbers.
void apply_text_settings(table::TextSettings& s, nb::handle dict, SettingName name) {
  // The general tolerance is held back until the walk ends, so that an axis key wins wherever it
  // stands in the dict. {"x_tolerance": 1, "tolerance": 5} gives x 1 and y 5, and so does the
  // reverse order.
  std::optional<double> tolerance;
  bool saw_x = false, saw_y = false;
  for_each_dict_item(dict, [&](nb::handle k, nb::handle v) {
    const std::string key = to_str(k);
    if (key == "x_tolerance") s.x_tolerance = non_negative_float(v, key, name), saw_x = true;
    else if (key == "y_tolerance") s.y_tolerance = non_negative_float(v, key, name), saw_y = true;
    else if (key == "tolerance") tolerance = non_negative_float(v, key, name);
    else if (key == "x_tolerance_ratio") s.x_tolerance_ratio = non_negative_float(v, key, name);
    else if (key == "y_tolerance_ratio") s.y_tolerance_ratio = non_negative_float(v, key, name);
    else if (key == "keep_blank_chars") s.keep_blank_chars = to_bool(v);
    else if (key == "use_text_flow") s.use_text_flow = to_bool(v);
    else if (key == "vertical_ttb") s.vertical_ttb = to_bool(v);
    else if (key == "horizontal_ltr") s.horizontal_ltr = to_bool(v);
    else if (key == "expand_ligatures") s.expand_ligatures = to_bool(v);
    else if (key == "layout") s.layout = to_bool(v);
    else if (key == "line_dir") s.line_dir = parse_text_dir(to_str(v));
    else if (key == "char_dir") s.char_dir = parse_text_dir(to_str(v));
    else if (key == "line_dir_rotated") s.line_dir_rotated = parse_text_dir(to_str(v));
    else if (key == "char_dir_rotated") s.char_dir_rotated = parse_text_dir(to_str(v));
    else if (key == "split_at_punctuation") {
      // The bool test comes before the string conversion: True selects the ASCII punctuation set,
      // False stores an empty string, and any other value must convert to a string of characters.
      if (PyBool_Check(v.ptr()))
        s.split_at_punctuation = v.ptr() == Py_True ? punctuation() : std::string();
      else
        s.split_at_punctuation = to_str(v);
    }
  });
  if (tolerance) {
    if (!saw_x) s.x_tolerance = *tolerance;
    if (!saw_y) s.y_tolerance = *tolerance;
  }
}

}  // namespace

// Also used for the dict nested under text_settings, so a negative number in there is reported as
// a "Text setting", while the same key written with the text_ prefix is reported as a "Table
// setting".
void apply_text_settings_from_dict(table::TextSettings& s, nb::handle dict) {
  apply_text_settings(s, dict, kTextSetting);
}

table::TextSettings parse_text_settings(nb::handle obj) {
  table::TextSettings s;
  // An invalid handle counts as None, so a caller may pass an argument that was not given.
  if (!obj.is_valid() || obj.is_none()) return s;
  if (!is_dict(obj)) raise_value_error("text_settings must be a dict when provided");
  apply_text_settings_from_dict(s, obj);
  return s;
}

// Conversion failures of the box or its items end in the same ValueError, whatever Python raised
// underneath. The code after each call of bad() relies on it not returning, since *d would
// otherwise read an empty optional.
std::array<double, 4> parse_bbox(nb::handle obj, const char* name) {
  auto bad = [&]() { raise_value_error(fmt::format("{} must be a 4-tuple/list of floats", name)); };
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) bad();
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  // A failing PySequence_Size returns -1 and lands here too. Its exception is cleared so that the
  // ValueError takes its place.
  if (n != 4) {
    PyErr_Clear();
    bad();
  }
  std::array<double, 4> out{};
  for (Py_ssize_t k = 0; k < 4; ++k) {
    const nb::object item = nb::steal(PySequence_GetItem(obj.ptr(), k));
    if (!item.is_valid()) {
      PyErr_Clear();
      bad();
    }
    const auto d = try_float(item);
    if (!d) bad();
    out[static_cast<std::size_t>(k)] = *d;
  }
  return out;
}

// Accepts a dict with named entries or the sequence (page_bbox, mediabox, initial_doctop,
// force_crop). In both forms the two scalars are converted before the boxes, which decides the
// error raised when several values are bad.
table::PageGeometry parse_page_geometry(nb::handle obj) {
  table::PageGeometry g;
  if (is_dict(obj)) {
    // Both boxes are fetched before anything is converted, so a missing key is reported ahead of a
    // bad value.
    const nb::object page = dict_get(obj, "page_bbox");
    if (!page.is_valid()) raise_value_error("geometry missing page_bbox");
    const nb::object media = dict_get(obj, "mediabox");
    if (!media.is_valid()) raise_value_error("geometry missing mediabox");
    // The two scalars are optional in the dict form, and an absent key keeps the default of
    // PageGeometry. The sequence form needs all four items.
    if (const nb::object d = dict_get(obj, "initial_doctop"); d.is_valid()) g.initial_doctop = to_float(d);
    if (const nb::object f = dict_get(obj, "force_crop"); f.is_valid()) g.force_crop = to_bool(f);
    g.page_bbox = parse_bbox(page, "page_bbox");
    g.mediabox = parse_bbox(media, "mediabox");
    return g;
  }
  if (PySequence_Check(obj.ptr())) {
    const Py_ssize_t n = PySequence_Size(obj.ptr());
    if (n != 4) {
      PyErr_Clear();
      raise_value_error("geometry must be a 4-item sequence");
    }
    nb::object items[4];
    for (Py_ssize_t k = 0; k < 3; ++k) {
      items[k] = nb::steal(PySequence_GetItem(obj.ptr(), k));
      if (!items[k].is_valid()) throw nb::python_error();
    }
    g.initial_doctop = to_float(items[2]);
    // Fetched only after item 2 has been converted, so a bad initial_doctop is reported before a
    // failure to read force_crop.
    items[3] = nb::steal(PySequence_GetItem(obj.ptr(), 3));
    if (!items[3].is_valid()) throw nb::python_error();
    g.force_crop = to_bool(items[3]);
    g.page_bbox = parse_bbox(items[0], "page_bbox");
    g.mediabox = parse_bbox(items[1], "mediabox");
    return g;
  }
  raise_value_error("geometry must be a dict or 4-item sequence");
}

// Each usable item becomes one of four shapes: a number is a coordinate, a dict with pts a
// polyline, a dict of type rect a box, and any other dict with the four coordinates an edge. Other
// items are passed over without an error, so the result can be shorter than the input. None gives
// an empty list.
std::vector<table::ExplicitLine> parse_explicit_lines(nb::handle obj) {
  std::vector<table::ExplicitLine> out;
  if (obj.is_none()) return out;
  if (!PySequence_Check(obj.ptr())) raise_value_error("explicit lines must be a list/tuple");
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) throw nb::python_error();
  for (Py_ssize_t k = 0; k < n; ++k) {
    const nb::object item = nb::steal(PySequence_GetItem(obj.ptr(), k));
    if (!item.is_valid()) throw nb::python_error();
    // Tried first, so whatever Python can turn into a float counts as a coordinate: True becomes
    // 1.0. The string "12" does not convert and is skipped below.
    if (const auto c = try_float(item)) {
      out.emplace_back(*c);
      continue;
    }
    if (!is_dict(item)) continue;
    // pts takes precedence over the box keys. Unlike an incomplete box, a malformed pts raises
    // instead of being skipped.
    if (const nb::object pts = dict_get(item, "pts"); pts.is_valid()) {
      out.emplace_back(parse_points(pts));
      continue;
    }
    std::optional<std::string> type;
    if (const nb::object t = dict_get(item, "object_type"); t.is_valid() && PyUnicode_Check(t.ptr()))
      type = to_str(t);
    std::optional<double> c[4];
    const char* names[4] = {"x0", "x1", "top", "bottom"};
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
      const nb::object v = dict_get(item, names[i]);
      if (v.is_valid()) c[i] = try_float(v);
      // A missing key and a value that does not convert both leave the slot empty, and one empty
      // slot drops the whole item.
      complete = complete && c[i].has_value();
    }
    if (!complete) continue;
    const double x0 = *c[0], x1 = *c[1], top = *c[2], bottom = *c[3];
    if (type == "rect") {
      // BBox takes x0, top, x1, bottom, which is not the order in which the keys were read.
      out.emplace_back(table::BBox{x0, top, x1, bottom});
      continue;
    }
    // Width and height start as the differences of the coordinates, and the dict's own values
    // replace them only if they convert. With x0 10, x1 110 and top and bottom both 50 they are
    // 100 and 0.
    table::EdgeObj e{x0, x1, top, bottom, x1 - x0, bottom - top, std::nullopt, table::kEdgeExplicit};
    if (const nb::object w = dict_get(item, "width"); w.is_valid())
      if (auto d = try_float(w)) e.width = *d;
    if (const nb::object h = dict_get(item, "height"); h.is_valid())
      if (auto d = try_float(h)) e.height = *d;
    // A stated "h" or "v" wins; anything else falls back to the coordinates. The vertical test
    // comes first, so an edge with no extent either way becomes vertical, and a slanted one keeps
    // no orientation.
    const nb::object o = dict_get(item, "orientation");
    const std::string orient = o.is_valid() && PyUnicode_Check(o.ptr()) ? to_str(o) : std::string();
    if (orient == "h")
      e.orientation = table::Orientation::kHorizontal;
    else if (orient == "v")
      e.orientation = table::Orientation::kVertical;
    else if (std::abs(x0 - x1) < 1e-9)
      e.orientation = table::Orientation::kVertical;
    else if (std::abs(top - bottom) < 1e-9)
      e.orientation = table::Orientation::kHorizontal;
    out.emplace_back(e);
  }
  return out;
}

// Takes the smallest edit distance within the limit, then the shorter name, then the earlier one
// in kTableKeys. "snap_z_tolerance" is one edit from both snap_x_tolerance and snap_y_tolerance,
// which are equally long, so the first is suggested.
std::string suggest_table_setting(std::string_view key) {
  const std::u32string k = utf8_code_points(key);
  std::string_view best;
  std::size_t best_d = 0;
  for (std::string_view name : kTableKeys) {
    const std::size_t d = levenshtein(k, utf8_code_points(name));
    // Longer names allow more edits: 3 for the 14 characters of snap_tolerance, 4 for names above
    // 16.
    const std::size_t limit = name.size() < 9 ? 2 : name.size() <= 16 ? 3 : 4;
    if (d > limit) continue;
    if (best.empty() || d < best_d || (d == best_d && name.size() < best.size())) best = name, best_d = d;
  }
  return std::string(best);
}

table::TableSettings parse_table_settings(nb::handle obj) {
  table::TableSettings s;
  if (!obj.is_valid() || obj.is_none()) return s;
  if (!is_dict(obj)) raise_value_error("table_settings must be a dict when provided");
  // Keys take effect in dict order. A general key such as snap_tolerance writes both axes at once,
  // so {"snap_tolerance": 5, "snap_x_tolerance": 1} gives x 1 and y 5, while the reverse order
  // gives 5 for both.
  for_each_dict_item(obj, [&](nb::handle k, nb::handle v) {
    const std::string key = to_str(k);
    if (key == "vertical_strategy") s.vertical_strategy = parse_strategy(v, "vertical");
    else if (key == "horizontal_strategy") s.horizontal_strategy = parse_strategy(v, "horizontal");
    else if (key == "explicit_vertical_lines") s.explicit_vertical_lines = parse_explicit_lines(v);
    else if (key == "explicit_horizontal_lines") s.explicit_horizontal_lines = parse_explicit_lines(v);
    else if (key == "snap_tolerance") s.snap_x_tolerance = s.snap_y_tolerance = non_negative_float(v, key);
    else if (key == "snap_x_tolerance") s.snap_x_tolerance = non_negative_float(v, key);
    else if (key == "snap_y_tolerance") s.snap_y_tolerance = non_negative_float(v, key);
    else if (key == "join_tolerance") s.join_x_tolerance = s.join_y_tolerance = non_negative_float(v, key);
    else if (key == "join_x_tolerance") s.join_x_tolerance = non_negative_float(v, key);
    else if (key == "join_y_tolerance") s.join_y_tolerance = non_negative_float(v, key);
    else if (key == "edge_min_length") s.edge_min_length = non_negative_float(v, key);
    else if (key == "edge_min_length_prefilter") s.edge_min_length_prefilter = non_negative_float(v, key);
    else if (key == "min_words_vertical") s.min_words_vertical = non_negative_size(v, key);
    else if (key == "min_words_horizontal") s.min_words_horizontal = non_negative_size(v, key);
    else if (key == "intersection_tolerance")
      s.intersection_x_tolerance = s.intersection_y_tolerance = non_negative_float(v, key);
    else if (key == "intersection_x_tolerance") s.intersection_x_tolerance = non_negative_float(v, key);
    else if (key == "intersection_y_tolerance") s.intersection_y_tolerance = non_negative_float(v, key);
    else if (key == "text_settings") {
      // This return leaves only the callback, and the walk goes on with the next key.
      if (v.is_none()) return;
      if (!is_dict(v)) raise_value_error("text_settings must be a dict when provided");
      apply_text_settings_from_dict(s.text_settings, v);
    } else if (key == "text_layout") {
      // Has to come before the general text_ branch, which would hand None to the bool conversion
      // instead of ignoring it.
      if (!v.is_none()) s.text_settings.layout = to_bool(v);
    } else if (key.starts_with("text_")) {
      // The five characters of text_ are cut off and the rest is applied as a dict of one entry. A
      // name the word settings do not know, as in text_foo, is therefore ignored and never reaches
      // the error below. As each such key is a call of its own, the later of text_tolerance and
      // text_x_tolerance decides x.
      nb::dict one;
      one[nb::str(key.data() + 5, key.size() - 5)] = v;
      apply_text_settings(s.text_settings, one, kPrefixedTextSetting);
    } else {
      std::string text = fmt::format("TableSettings.__init__() got an unexpected keyword argument '{}'", key);
      if (const std::string hint = suggest_table_setting(key); !hint.empty())
        text += fmt::format(". Did you mean '{}'?", hint);
      raise_type_error(text);
    }
  });
  // Checked after the walk, since a strategy may come before its lines in the dict. The sizes
  // count the lines parse_explicit_lines kept, so [10, "a"] counts as one and is refused.
  const std::pair<const char*, const std::vector<table::ExplicitLine>*> axes[] = {
      {"vertical", &s.explicit_vertical_lines}, {"horizontal", &s.explicit_horizontal_lines}};
  // In the same order as axes, because one index reads both arrays.
  const table::TableStrategy strategies[] = {s.vertical_strategy, s.horizontal_strategy};
  for (std::size_t i = 0; i < 2; ++i)
    if (strategies[i] == table::TableStrategy::kExplicit && axes[i].second->size() < 2)
      raise_value_error(
                    fmt::format("If {0}_strategy == 'explicit', explicit_{0}_lines must be specified as a list/tuple "
                                "of two or more floats/ints.",
                                axes[i].first));
  return s;
}

}  // namespace quarnel::py
