// Reading a document registers nothing with the end of the reading thread.
// A thread_local object with a destructor registers that destructor at its
// first use on each thread (__cxa_thread_atexit), with a block the C
// library allocates, and the C library ends the process when that block
// finds no memory; the library's per-thread state lives in ThreadSlots
// instead, which register nothing.
//
// This program defines __cxa_thread_atexit: it counts the calling thread's
// registrations and passes each on to the C++ runtime's. Each row runs on a
// thread of its own, the first use there of everything it reads.
#include <dlfcn.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "doc_test_util.hpp"
#include "quarnel/font/font_program.hpp"

namespace {

thread_local int t_registrations = 0;

}  // namespace

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) noexcept {
  ++t_registrations;
  using Fn = int (*)(void (*)(void*), void*, void*);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
  return real(destructor, object, dso);
}

namespace quarnel {
namespace {

using namespace quarnel::testing;

// Registrations made by `work` run on a new thread.
int registrations_on_new_thread(const std::function<void()>& work) {
  int count = -1;
  std::thread([&] {
    work();
    count = t_registrations;
  }).join();
  return count;
}

TEST(ThreadEndRegistrations, ReadingRegistersNoDestructorWithTheThreadsEnd) {
  // Opened here: the rows' threads only read.
  const auto doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                           {3, "<< /Length 4 0 R >>\nstream\nabc\nendstream"},
                           {4, "3"}});
  ASSERT_NE(doc, nullptr);
  // Damaged, with every object packed into object streams: opening it
  // builds the index of the object streams.
  const std::string packed = [] {
    PdfBuilder b;
    b.add_text_pages(2, true);
    return with_startxref(b.build(BuildOptions::stream(true, 3)), "1");
  }();
  struct Row {
    const char* name;
    std::function<void()> work;
    int registrations;  // expected
  };
  const Row rows[] = {
      // Shows that the count sees a registration at all.
      {"a thread_local with a destructor",
       [] {
         thread_local std::string kept(100, 'x');
         static_cast<void>(kept);
       },
       1},
      {"reading an object, and the objects it reads in turn",
       [&] {
         auto stream = doc->getobj(3);
         ASSERT_TRUE(stream) << stream.error().message();
         auto data = doc->decode_stream(*stream->stream_ptr());
         ASSERT_TRUE(data) << data.error().message();
         EXPECT_EQ(bytes_str(*data), "abc");
       },
       0},
      {"opening a damaged file whose objects are in object streams",
       [&] {
         auto opened = must_open(packed, true);
         ASSERT_NE(opened, nullptr);
         EXPECT_EQ(opened->page_index().len(), 2u);
       },
       0},
      {"reading the encoding built into a font program",
       [] {
         const std::string not_a_font(64, 'x');
         EXPECT_FALSE(program_builtin_encoding(bv(not_a_font)).has_value());
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(registrations_on_new_thread(row.work), row.registrations);
  }
}

}  // namespace
}  // namespace quarnel
