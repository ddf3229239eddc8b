// Running a test body on a thread with a small stack: code that recursed
// once per level of a deep input would overflow it there and end the test
// program, instead of passing on a main thread's large stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace quarnel::testing {

// Runs fn on a thread whose stack is `stack_bytes` large and waits for it.
inline void run_with_small_stack(const std::function<void()>& fn, std::size_t stack_bytes = 512 * 1024) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace quarnel::testing
