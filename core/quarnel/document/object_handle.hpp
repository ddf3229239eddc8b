// A resolved object that may be borrowed or shared. Resolving a value that is
// not a reference needs no copy: the handle then points at the caller's value,
// which must outlive it. Resolving a reference gives a handle sharing the
// document's object. Either way the object is read-only.
#pragma once

#include <memory>

#include "quarnel/model/objects.hpp"

namespace quarnel {

using SharedObject = std::shared_ptr<const PDFObject>;

class ObjectHandle {
 public:
  static ObjectHandle borrowed(const PDFObject& obj) noexcept { return ObjectHandle(nullptr, &obj); }
  static ObjectHandle shared(SharedObject obj) noexcept {
    const PDFObject* p = obj.get();
    return ObjectHandle(std::move(obj), p);
  }

  const PDFObject& operator*() const noexcept { return *ptr_; }
  const PDFObject* operator->() const noexcept { return ptr_; }
  const PDFObject* get() const noexcept { return ptr_; }
  // The shared object, or a new shared copy of a borrowed one.
  SharedObject to_shared() const { return owner_ ? owner_ : std::make_shared<const PDFObject>(*ptr_); }

 private:
  ObjectHandle(SharedObject owner, const PDFObject* ptr) noexcept : owner_(std::move(owner)), ptr_(ptr) {}
  SharedObject owner_;
  const PDFObject* ptr_;
};

}  // namespace quarnel
