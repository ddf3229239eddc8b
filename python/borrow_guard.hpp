// Exclusive use of a native object for one method call. Python code that a
// call runs (a file object's `write`, another thread while the lock is
// released) may call back into the same object; that inner call raises
// RuntimeError "Already borrowed" instead of touching state the outer call
// is using.
#pragma once

#include <Python.h>

#include <atomic>

#include <nanobind/nanobind.h>

namespace quarnel::py {

class BorrowGuard {
 public:
  explicit BorrowGuard(std::atomic<bool>& busy) : busy_(busy) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      throw nanobind::python_error();
    }
  }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard() { busy_.store(false); }

 private:
  std::atomic<bool>& busy_;
};

}  // namespace quarnel::py
