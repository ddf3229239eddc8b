// ThreadSlot: one object per thread, made at the thread's first use,
// destroyed when the thread ends, and std::bad_alloc (with nothing kept and
// the next use trying again) when it cannot be made.
//
// This program defines pthread_key_create and pthread_setspecific, which
// pass every call on to the C library's unless the calling thread has armed
// a refusal: the failures a system out of keys or of memory gives, which a
// test cannot otherwise bring about on demand.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "quarnel/utils/thread_slot.hpp"

namespace {

enum class Refuse { kNothing, kKey, kValue };
thread_local Refuse t_refuse = Refuse::kNothing;

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) noexcept {
  if (t_refuse == Refuse::kKey) return EAGAIN;
  using Fn = int (*)(pthread_key_t*, void (*)(void*));
  static const Fn real = next_definition<Fn>("pthread_key_create");
  return real(key, destructor);
}

extern "C" int pthread_setspecific(pthread_key_t key, const void* value) noexcept {
  if (t_refuse == Refuse::kValue && value != nullptr) return ENOMEM;
  using Fn = int (*)(pthread_key_t, const void*);
  static const Fn real = next_definition<Fn>("pthread_setspecific");
  return real(key, value);
}

namespace quarnel {
namespace {

// Counts the objects of each slot made and destroyed; a slot per Tag, so
// each test starts on a slot (and a key) nobody has used.
template <class Tag>
struct Counted {
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};
  Counted() { ++made; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++destroyed; }
};

// Runs `work` on a thread of its own and waits for that thread to end.
template <class Work>
void on_new_thread(Work work) {
  std::thread(work).join();
}

TEST(ThreadSlot, EachThreadMakesItsOwnObjectAtItsFirstUse) {
  struct Tag;
  using Slot = ThreadSlot<Counted<Tag>>;
  Counted<Tag>* first[2] = {};
  Counted<Tag>* again[2] = {};
  Counted<Tag>* found[2] = {};
  bool none_before[2] = {};
  // Both threads hold their objects until each has made its own, so that
  // the two are alive at once and cannot share an address by reuse.
  std::latch both_made(2);
  auto work = [&](int i) {
    none_before[i] = Slot::find() == nullptr;
    first[i] = &Slot::get();
    both_made.arrive_and_wait();
    again[i] = &Slot::get();
    found[i] = Slot::find();
  };
  std::thread a(work, 0);
  std::thread b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(Counted<Tag>::made.load(), 2);
  EXPECT_NE(first[0], first[1]);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(none_before[i]);
    EXPECT_EQ(again[i], first[i]);
    EXPECT_EQ(found[i], first[i]);
  }
}

TEST(ThreadSlot, ThreadsEndingDestroyTheObjectsTheyMade) {
  struct Tag;
  using Slot = ThreadSlot<Counted<Tag>>;
  on_new_thread([] { static_cast<void>(Slot::get()); });
  on_new_thread([] { static_cast<void>(Slot::get()); });
  EXPECT_EQ(Counted<Tag>::made.load(), 2);
  EXPECT_EQ(Counted<Tag>::destroyed.load(), 2);
  // A thread that only looks makes nothing, so destroys nothing.
  on_new_thread([] { EXPECT_EQ(Slot::find(), nullptr); });
  EXPECT_EQ(Counted<Tag>::made.load(), 2);
  EXPECT_EQ(Counted<Tag>::destroyed.load(), 2);
}

// What a use that cannot make the object gives: std::bad_alloc, no object
// kept and none left over, and an object made by the thread's next use once
// the refusal is over.
template <class Tag>
void expect_refused_then_made(Refuse refuse) {
  using Slot = ThreadSlot<Counted<Tag>>;
  int made_by_refused = -1;
  on_new_thread([&] {
    // Armed around the use alone: the test's own reporting sets keys too.
    bool threw = false;
    t_refuse = refuse;
    try {
      static_cast<void>(Slot::get());
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    t_refuse = Refuse::kNothing;
    EXPECT_TRUE(threw);
    EXPECT_EQ(Slot::find(), nullptr);
    made_by_refused = Counted<Tag>::made.load();
    EXPECT_EQ(Counted<Tag>::destroyed.load(), made_by_refused);
    Counted<Tag>* made = nullptr;
    EXPECT_NO_THROW(made = &Slot::get());
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(Slot::find(), made);
  });
  EXPECT_EQ(Counted<Tag>::made.load(), made_by_refused + 1);
  EXPECT_EQ(Counted<Tag>::destroyed.load(), made_by_refused + 1);
}

TEST(ThreadSlot, FailedMakeThrowsBadAllocAndTheNextUseTriesAgain) {
  struct KeyTag;
  struct ValueTag;
  struct Row {
    const char* name;
    void (*run)();
  };
  const Row rows[] = {
      {"no key left in the process", [] { expect_refused_then_made<KeyTag>(Refuse::kKey); }},
      {"no memory for the thread's value of the key", [] { expect_refused_then_made<ValueTag>(Refuse::kValue); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
  }
}

// Something else's end of the thread (another key's destructor) that uses
// the slot after the thread's object went finds no object left, and one it
// makes then goes too.
struct LateTag;
using LateSlot = ThreadSlot<Counted<LateTag>>;
pthread_key_t late_key;
std::atomic<bool> late_found_none{false};

void use_slot_late(void* value) noexcept {
  // The order of the keys' destructors is the C library's: until the
  // thread's object has gone, come back in the next round.
  if (Counted<LateTag>::destroyed.load() == 0) {
    ::pthread_setspecific(late_key, value);
    return;
  }
  late_found_none = LateSlot::find() == nullptr;
  static_cast<void>(LateSlot::get());
}

TEST(ThreadSlot, UseDuringTheThreadsEndFindsNoDestroyedObject) {
  ASSERT_EQ(::pthread_key_create(&late_key, &use_slot_late), 0);
  on_new_thread([] {
    static_cast<void>(LateSlot::get());
    ::pthread_setspecific(late_key, &late_key);
  });
  EXPECT_TRUE(late_found_none.load());
  // The thread's, and the one made during its end.
  EXPECT_EQ(Counted<LateTag>::made.load(), 2);
  EXPECT_EQ(Counted<LateTag>::destroyed.load(), 2);
  ::pthread_key_delete(late_key);
}

}  // namespace
}  // namespace quarnel
