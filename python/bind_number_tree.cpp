// The NumberTree class: a PDF number tree given as Python objects (plain
// dicts, or PDFObjRef-like objects with `objid` and `resolve`), walked by
// duck typing on every access; it never touches a core document.
//
// Hostile shapes end: a reference met twice in one walk (same objid) is
// walked once; a plain dict that is its own ancestor is skipped; Kids
// deeper than limits::kMaxPyNumberTreeDepth are ignored; and a resolve()
// chain longer than limits::kMaxPyResolveHops counts as a failing one. The
// walk keeps its own stack, so no input depth reaches the C++ stack.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "bindings.hpp"
#include "convert.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

struct PyNumberTree {
  nb::object obj;
};

using Pairs = std::vector<std::pair<std::int64_t, nb::object>>;

// The root may hold the tree object itself: take part in cycle collection.
int tree_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<PyNumberTree>(self)->obj.ptr());
  return 0;
}

int tree_clear(PyObject* self) {
  // Replaced by None: a method called during collection then sees an empty tree.
  nb::object dropped = std::exchange(nb::inst_ptr<PyNumberTree>(self)->obj, nb::none());
  return 0;
}

PyType_Slot tree_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(tree_traverse)},
                            {Py_tp_clear, reinterpret_cast<void*>(tree_clear)},
                            {0, nullptr}};

bool has_attr(nb::handle obj, const char* name) {
  PyObject* attr = PyObject_GetAttrString(obj.ptr(), name);
  if (attr != nullptr) {
    Py_DECREF(attr);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  PyErr_Clear();
  return false;
}

bool is_reference(nb::handle obj) { return has_attr(obj, "objid") && has_attr(obj, "resolve"); }

// Follows resolve() until a value that is not a reference; a raising
// resolve() or an endless chain gives None.
nb::object resolve(nb::object obj) {
  for (std::size_t hops = 0; is_reference(obj); ++hops) {
    if (hops == limits::kMaxPyResolveHops) return nb::none();
    PyObject* next = PyObject_CallMethod(obj.ptr(), "resolve", nullptr);
    if (next == nullptr) {
      PyErr_Clear();
      return nb::none();
    }
    obj = nb::steal(next);
  }
  return obj;
}

// The value under a str key of a dict, resolved; nothing when absent.
std::optional<nb::object> resolved_entry(nb::handle dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  if (value == nullptr) return std::nullopt;
  return resolve(nb::borrow(value));
}

// The length of a sequence value, or nothing (not a sequence, or no length).
std::optional<Py_ssize_t> sequence_length(nb::handle value) {
  if (!is_sequence(value)) return std::nullopt;
  const Py_ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return n;
}

nb::object item_at(nb::handle seq, Py_ssize_t k) {
  PyObject* item = PySequence_GetItem(seq.ptr(), k);
  if (item == nullptr) throw nb::python_error();
  return nb::steal(item);
}

class Walk {
 public:
  Pairs run(nb::handle root) {
    visit(nb::borrow(root));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next >= top.length) {
        stack_.pop_back();
        continue;
      }
      nb::object kid = item_at(top.kids, top.next++);
      visit(std::move(kid));
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    nb::object node;  // the dict whose Kids are walked
    nb::object kids;
    Py_ssize_t length = 0;
    Py_ssize_t next = 0;
  };

  void visit(nb::object node) {
    const bool reference = is_reference(node);
    if (reference) {
      PyObject* attr = PyObject_GetAttrString(node.ptr(), "objid");
      if (attr == nullptr) throw nb::python_error();
      const nb::object objid = nb::steal(attr);
      if (auto id = try_int64(objid); id && !visited_.insert(*id).second) return;
    }
    nb::object dict = resolve(std::move(node));
    if (!PyDict_Check(dict.ptr())) return;
    // A plain dict among its own ancestors would never end; references are
    // cut by their object numbers instead.
    if (!reference && std::any_of(stack_.begin(), stack_.end(),
                                  [&](const Frame& f) { return f.node.ptr() == dict.ptr(); })) {
      return;
    }
    if (auto nums = resolved_entry(dict, "Nums")) read_nums(*nums);
    auto kids = resolved_entry(dict, "Kids");
    if (!kids) return;
    auto length = sequence_length(*kids);
    if (!length || stack_.size() >= limits::kMaxPyNumberTreeDepth) return;
    stack_.push_back(Frame{std::move(dict), std::move(*kids), *length, 0});
  }

  void read_nums(nb::handle nums) {
    auto length = sequence_length(nums);
    if (!length) return;
    for (Py_ssize_t k = 0; k + 1 < *length; k += 2) {
      const nb::object key = resolve(item_at(nums, k));
      nb::object value = item_at(nums, k + 1);
      if (auto number = try_int64(key)) out_.emplace_back(*number, std::move(value));
    }
  }

  boost::unordered_flat_set<std::int64_t> visited_;
  std::vector<Frame> stack_;
  Pairs out_;
};

nb::list values_list(const PyNumberTree& self) {
  nb::list out;
  for (auto& [key, value] : Walk().run(self.obj)) out.append(nb::make_tuple(key, value));
  return out;
}

}  // namespace

void register_number_tree(nb::module_& m) {
  nb::class_<PyNumberTree>(m, "NumberTree",
                           "A PDF number tree read from Python objects.\n\n"
                           "The tree is read again at every use (values, iter(), lookup()), so it always shows\n"
                           "the objects as they are now. values is the list of (key, value) pairs in tree\n"
                           "order: a node's own Nums pairs first, then its Kids, depth first; keys are not\n"
                           "sorted. A reference seen twice in one reading is read once, a dict that is its\n"
                           "own ancestor is skipped, and Kids below 64 levels are ignored.\n\n"
                           "Args:\n"
                           "    obj (any): the root node: a dict with Nums (a list [key, value, key, value,\n"
                           "        ...]; an odd last item is ignored) and/or Kids (a list of nodes), or a\n"
                           "        reference to one: any object with objid and resolve() (a PDFObjRef, as\n"
                           "        PDFDocument.catalog holds them), resolved when read. Keys are ints, or\n"
                           "        references to them; a node, key or list of another kind, or a resolve()\n"
                           "        that raises, is passed over.\n",
                           nb::type_slots(tree_slots), nb::is_weak_referenceable())
      .def(
          "__init__", [](PyNumberTree* self, nb::handle obj) { new (self) PyNumberTree{nb::borrow(obj)}; },
          "obj"_a.none(), nb::sig("def __init__(self, obj)"))
      .def_prop_ro("values", &values_list, "The (key, value) pairs in tree order.")
      .def(
          "__iter__", [](const PyNumberTree& self) { return nb::iter(values_list(self)); },
          nb::sig("def __iter__(self)"))
      .def(
          "lookup",
          [](const PyNumberTree& self, nb::handle key) -> nb::object {
            const auto wanted = extract_int<std::int64_t>(key, "key");
            // Keys are stored ascending: the scan stops at the first larger one.
            for (auto& [k, value] : Walk().run(self.obj)) {
              if (k == wanted) return value;
              if (k > wanted) break;
            }
            return nb::none();
          },
          "key"_a.none(), nb::sig("def lookup(self, key)"),
          "The value stored for key, or None.\n\n"
          "The pairs are read in tree order up to the first key larger than key: number trees\n"
          "keep their keys ascending, and a key placed after a larger one is not found.\n\n"
          "Args:\n"
          "    key (int): the number looked for, a signed 64-bit int.\n\n"
          "Returns:\n"
          "    The value as the tree holds it (a reference is not resolved), or None.\n\n"
          "Raises:\n"
          "    TypeError: key not an int.\n"
          "    OverflowError: key beyond 64 bits.\n"
          "    Whatever a Nums or Kids list raises when its items are read.\n");
}

}  // namespace quarnel::py
