// The mirrored __dict__ of the layout objects.
//
// An object handed out by iteration carries its plain attributes (its box,
// a character's font, size, text and colours, a graphic's points and
// painting values, ...) in its instance dictionary as well, in a fixed
// order per kind. The dictionary is written when it is first needed: when
// __dict__ is read (vars(), dir(), object.__getattribute__ too), when an
// attribute is assigned or deleted, or when a character's `text` is read.
// Every other mirrored key is a data descriptor of the class, which answers
// before the instance dictionary is consulted, so a walk that reads only the
// class attributes never pays for the dictionary; the values come from the
// record, which never changes what it mirrors, so the dictionary reads
// exactly as if it had been written when the object was made. A dictionary
// starts as a copy of its kind's template (interned keys, all None) and has
// its values replaced.
//
// Objects Python builds (LTAnno, LTLine, LTRect, LTCurve) mirror nothing.
// An object Python made without initialising it (cls.__new__(cls)) of a kind
// only iteration makes has nothing to mirror from: reaching its __dict__
// raises TypeError. Everything here runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include "layout_records.hpp"

namespace quarnel::py::layout {

// Interns the keys and builds each kind's template; once, before any
// layout object is made. Raises nb::python_error.
void init_mirror();

// What a mirrored kind's class needs: its __dict__ (a getset that writes
// the mirror, then acts as CPython's generic one), its attribute assignment
// (writes the mirror first) and, for LTChar only, `text` (name null for the
// other kinds).
struct MirrorSlots {
  PyGetSetDef dict;
  PyGetSetDef text;
  setattrofunc setattro;
};

// For every record type but the page's and the iterator's.
template <class R>
MirrorSlots mirror_slots();

}  // namespace quarnel::py::layout
