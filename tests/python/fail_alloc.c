/* A stand-in for a process whose memory runs out in the middle of a page,
 * preloaded into a test's child interpreter (LD_PRELOAD). Running out of
 * memory for real (an address-space limit) strikes wherever the process
 * happens to be, so the faults it shows come and go from one run to the
 * next; this one strikes in every page, every time.
 *
 * It replaces the C library's allocation functions (operator new allocates
 * through malloc, so C++ allocations fail too, as std::bad_alloc). Once a
 * test calls quarnel_test_fail_page_allocations(1) through ctypes, every
 * allocation made while a page is being worked on fails, on whichever thread
 * works on it: page work tells this library when a page begins and ends
 * through the two hooks below, which the extension module calls when they
 * are defined in the process (engine/page_pool.cpp). That includes whatever
 * a handler of the failure would allocate. Everything else (the interpreter,
 * the call's set-up, rendering the error on the interpreter thread)
 * allocates as usual, and so do the C library and the dynamic loader for
 * their own bookkeeping (a thread's first use of a library's thread-local
 * data, the registration of a thread_local object's destructor): they end
 * the process when that fails, whatever the library does, so those are not
 * what the page rows are about (the README's memory section says what
 * remains of it). quarnel_test_fail_page_allocations(0) stops it.
 *
 * quarnel_test_fail_stream_filing(1) makes every allocation a stream's worker
 * makes while it files a page fail, through the hook the module calls
 * around the filing (python/async_stream_state.cpp).
 *
 * quarnel_test_fail_thread_allocations(1) makes every allocation of the
 * calling thread fail, the C library's own included, until it is called
 * with 0. quarnel_test_failed_allocations() counts the allocations refused
 * so far, so that a test can tell that the failure really was injected. */
#define _GNU_SOURCE
#define CALLER __builtin_return_address(0)
#include <link.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The C library's own allocator, which the replacements below call; free()
 * is left to it, as is everything allocated before the failures start. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t align, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

static atomic_int armed = 0;
static atomic_long failed = 0;
/* Pages the thread is inside (a page's work does not nest, but counting
 * costs nothing). A preloaded library's thread-local data lives in the
 * static block made with each thread, so reading it allocates nothing. */
static __thread int pages_inside __attribute__((tls_model("initial-exec")));
static __thread int thread_refuses __attribute__((tls_model("initial-exec")));

__attribute__((visibility("default"))) void quarnel_test_page_begins(void) { ++pages_inside; }
__attribute__((visibility("default"))) void quarnel_test_page_ends(void) { --pages_inside; }

__attribute__((visibility("default"))) void quarnel_test_fail_page_allocations(int on) { atomic_store(&armed, on); }
/* A stream's worker files what it took between these two calls; while
 * quarnel_test_fail_stream_filing(1) holds, every allocation made there
 * fails. */
static atomic_int filing_armed = 0;
static __thread int filing __attribute__((tls_model("initial-exec")));
__attribute__((visibility("default"))) void quarnel_test_stream_files(int begins) { filing = begins; }
__attribute__((visibility("default"))) void quarnel_test_fail_stream_filing(int on) { atomic_store(&filing_armed, on); }
/* Every allocation the calling thread makes fails while `on`, the C
 * library's and the dynamic loader's own included. */
__attribute__((visibility("default"))) void quarnel_test_fail_thread_allocations(int on) { thread_refuses = on; }
__attribute__((visibility("default"))) long quarnel_test_failed_allocations(void) { return atomic_load(&failed); }

/* The executable code of the C library and of the dynamic loader. */
struct range {
  uintptr_t begin, end;
};
static struct range system_code[8];
static int system_code_count = 0;

static int note_system_code(struct dl_phdr_info* info, size_t size, void* unused) {
  (void)size;
  (void)unused;
  const char* name = info->dlpi_name;
  if (name == NULL || (strstr(name, "/libc.so") == NULL && strstr(name, "/ld-linux") == NULL)) return 0;
  for (int i = 0; i < info->dlpi_phnum && system_code_count < 8; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_LOAD || (ph->p_flags & PF_X) == 0) continue;
    system_code[system_code_count].begin = info->dlpi_addr + ph->p_vaddr;
    system_code[system_code_count].end = info->dlpi_addr + ph->p_vaddr + ph->p_memsz;
    ++system_code_count;
  }
  return 0;
}

__attribute__((constructor)) static void find_system_code(void) { dl_iterate_phdr(note_system_code, NULL); }

static int from_system(const void* caller) {
  const uintptr_t at = (uintptr_t)caller;
  for (int i = 0; i < system_code_count; ++i) {
    if (at >= system_code[i].begin && at < system_code[i].end) return 1;
  }
  return 0;
}

/* `caller`: the return address of the allocation function called. */
static int refuse(const void* caller) {
  if (thread_refuses) {
    atomic_fetch_add(&failed, 1);
    errno = ENOMEM;
    return 1;
  }
  if (filing && atomic_load_explicit(&filing_armed, memory_order_relaxed) && !from_system(caller)) {
    atomic_fetch_add(&failed, 1);
    errno = ENOMEM;
    return 1;
  }
  if (pages_inside <= 0 || !atomic_load_explicit(&armed, memory_order_relaxed)) return 0;
  if (from_system(caller)) return 0;
  atomic_fetch_add(&failed, 1);
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refuse(CALLER) ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refuse(CALLER) ? NULL : __libc_calloc(count, size); }
/* A failed realloc leaves the block as it was, as the real one does. */
void* realloc(void* p, size_t size) { return refuse(CALLER) ? NULL : __libc_realloc(p, size); }
void* memalign(size_t align, size_t size) { return refuse(CALLER) ? NULL : __libc_memalign(align, size); }
void* aligned_alloc(size_t align, size_t size) { return refuse(CALLER) ? NULL : __libc_memalign(align, size); }
void* valloc(size_t size) { return refuse(CALLER) ? NULL : __libc_valloc(size); }
void* pvalloc(size_t size) { return refuse(CALLER) ? NULL : __libc_pvalloc(size); }
int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  if (refuse(CALLER)) return ENOMEM;
  void* p = __libc_memalign(align, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
