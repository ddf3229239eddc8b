// The Python layout object classes: LTPage, LTChar, the text lines and
// boxes, LTImage, LTFigure, LTRect, LTLine, LTCurve and LTAnno, and the item
// iterator every container hands out.
//
// A Python LTPage keeps its finished core page, immutable and shared; the
// objects iteration yields point into that page and keep it alive, so a
// character kept after its page object is gone stays valid. Nothing is
// converted until a container is iterated, and every step of an iterator
// makes a new Python object (with the plain attributes mirrored into its
// __dict__), so changes made to one object (a setter, a new attribute) are
// seen by no other: the two attributes of LTLine, LTRect and LTCurve that
// Python may assign are kept in the object, beside its view of the page.
// LTAnno and the graphic classes can also be built from Python; those hold
// their own values. Everything here runs with the interpreter lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "quarnel/layout/lt_item.hpp"

// CoreOwner below counts without atomics and relies on the interpreter lock
// to order every copy and drop; an interpreter without that lock would race
// on the count and free a page still in use.
#if defined(Py_GIL_DISABLED)
#error "_quarnel needs the global interpreter lock: its layout objects share their page through a count \
that the lock guards, and this interpreter is free-threaded (Py_GIL_DISABLED)"
#endif

namespace quarnel::py {

namespace nb = nanobind;

// Keeps the core page alive for the Python objects that point into it. One
// is made per Python LTPage; every object iteration yields holds a copy.
// The count is not atomic, as copies are made and dropped only with the
// interpreter lock held: a walk makes and drops one per object, and an
// atomic count cost about 4% of it.
class CoreOwner {
 public:
  CoreOwner() noexcept = default;
  explicit CoreOwner(std::shared_ptr<const void> keep) : block_(new Block{1, std::move(keep)}) {}
  CoreOwner(const CoreOwner& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) ++block_->refs;
  }
  CoreOwner(CoreOwner&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  CoreOwner& operator=(CoreOwner other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~CoreOwner() {
    if (block_ != nullptr && --block_->refs == 0) delete block_;
  }
  // What is kept, for an owner shared beyond the interpreter lock (null for
  // an empty owner).
  const std::shared_ptr<const void>& shared() const noexcept {
    static const std::shared_ptr<const void> kNone;
    return block_ != nullptr ? block_->keep : kNone;
  }

 private:
  struct Block {
    std::size_t refs;
    std::shared_ptr<const void> keep;
  };
  Block* block_ = nullptr;
};

// The record of a Python LTPage.
struct PyLTPage {
  std::shared_ptr<const LTPage> core;  // never null for a page made by this module
  CoreOwner owner;                     // keeps `core`, for the objects iteration yields
};

// A new Python LTPage over `page` (moved into shared ownership, nothing
// converted).
nb::object ltpage_to_py(LTPage page);
// The same for a page already shared (a nested page points into its root).
nb::object ltpage_to_py(std::shared_ptr<const LTPage> page);

// The core page a Python LTPage keeps, or null when `obj` is not an LTPage
// (or one Python made without initialising it).
std::shared_ptr<const LTPage> ltpage_core(nb::handle obj);

}  // namespace quarnel::py
