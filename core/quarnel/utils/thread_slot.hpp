// One object of a type per thread, made at the thread's first use and
// destroyed when the thread ends: what a thread_local object with a
// destructor does, without its way of failing.
//
// Why not a thread_local object: the C library registers the destructor of
// such an object at its first use on each thread, with a block it
// allocates, and ends the process ("failed to register TLS destructor: out
// of memory") when that allocation fails. Here the thread-local variable is
// a plain pointer, trivially destructible and registering nothing, and the
// object is destroyed by the destructor of a pthread key, whose value is set
// with an error when there is no memory for it. Making the object throws
// std::bad_alloc whenever it cannot be done (no memory for the object, a
// value of the key that cannot be set, no key left in the process), so the
// caller's handling of an allocation failure covers it, and the next use on
// the thread tries again. A pointer also keeps the module's thread-local
// block small (see page_pool.cpp: the block is initial-exec and must leave
// room for libraries loaded later).
//
// The type names the slot: the process has one slot per type, so give each
// use a type of its own (declared in the user's unnamed namespace), never a
// shared one like a plain vector.
//
// Lifetime: a thread that ends destroys its object, after the thread_local
// objects with destructors of any library. The process's exit destroys none
// (the exit runs no key destructors), so an object stays usable by threads
// still working while the process ends, like the library's never-destroyed
// statics. The key is never deleted, and its destructor is this library's
// code: the library stays loaded while threads that used a slot live (an
// interpreter never unloads an extension module). A forked child's thread
// keeps its parent thread's object, as it keeps all its memory.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

template <class T>
class ThreadSlot {
 public:
  ThreadSlot() = delete;

  // The calling thread's object, made as T() at its first use. Throws
  // std::bad_alloc when it cannot be made (the object is then not made, and
  // the next call tries again), or whatever T() throws.
  static T& get() {
    if (T* made = object_) [[likely]] return *made;
    return make();
  }

  // The calling thread's object if it has been made, otherwise none; makes
  // nothing.
  static T* find() noexcept { return object_; }

 private:
  [[gnu::noinline, gnu::cold]] static T& make() {
    const pthread_key_t slot_key = key();
    auto made = std::make_unique<T>();
    if (::pthread_setspecific(slot_key, made.get()) != 0) throw std::bad_alloc();
    object_ = made.release();
    return *object_;
  }

  // Run by the ending thread, where its thread-local data is still there.
  // The pointer goes first: should anything later in the thread's end use
  // the slot again, it gets a new object, which the C library's next round
  // of key destructors destroys.
  static void destroy(void* object) noexcept {
    object_ = nullptr;
    delete static_cast<T*>(object);
  }

  // Made by the first use in the process; a failed attempt leaves the next
  // use to try again (another library may have given a key back).
  static pthread_key_t key() {
    static constinit LazyStatic<pthread_key_t> slot_key;
    return slot_key.get([] {
      pthread_key_t made;
      if (::pthread_key_create(&made, &destroy) != 0) throw std::bad_alloc();
      return made;
    });
  }

  // Initial-exec: the module's thread-local block is in the static block
  // already (page_pool.cpp), so this takes no room of its own, and a read is
  // one load at a fixed offset from the thread pointer; object resolution
  // reads it for every object.
  [[gnu::tls_model("initial-exec")]] static constinit inline thread_local T* object_ = nullptr;
};

}  // namespace quarnel
