// The DLL's own operator new and delete.
//
// A page is hundreds of thousands of small blocks (nodes, their strings and
// vectors, shared styles, boxes) made together when it loads and freed
// together when it goes: a build of the configurator's main page over 5,000
// terminals makes 1.2 million of them.  The process heap handles each one
// on its own, behind a lock, and under Wine that costs several times what
// the same work costs natively.
//
// So every block of up to kLargest bytes comes from runs of the engine's own:
// 64 KB pieces of one address range reserved at the first allocation and
// committed as it fills, each run cut into blocks of one size class.  A
// freed block goes on its class's free list, and the next page takes it
// again; runs are never given back, so after the largest page the process's
// memory stays where it is however often pages are built and dropped.
// Larger blocks, and every block once the range is full, go to the
// process heap; a free tells them apart by the address.
//
// The pool is the UI thread's: the engine runs there, so its blocks are
// made and freed with no lock (a lock costs more than the block under
// Wine).  The thread that allocates first (the one that loads the DLL, the
// program's main thread) owns it; any other thread gets its blocks from the
// process heap, and a block of the pool that another thread frees is handed
// back through a lock-free list that the owner takes in when its own lists
// run dry.
//
// Only this DLL's code uses it (each module linked with the static C++
// library has its own operator new); the exports pass no block across.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargest = 1024;
constexpr std::size_t kRunBytes = 64 * 1024;
constexpr std::size_t kReserveBytes = std::size_t(8) << 30;
constexpr std::size_t kCommitStep = std::size_t(4) << 20;
constexpr std::size_t kRuns = kReserveBytes / kRunBytes;
static_assert(kReserveBytes % kCommitStep == 0 && kCommitStep % kRunBytes == 0);

// Classes: 16-byte steps to 256, then 128-byte steps to kLargest.
constexpr std::size_t kClasses = 16 + (kLargest - 256) / 128;

constexpr std::size_t classOf(std::size_t n) {
  return n <= 256 ? (n + 15) / 16 - 1 : 16 + (n - 257) / 128;
}
constexpr std::size_t classBytes(std::size_t c) {
  return c < 16 ? (c + 1) * 16 : 256 + (c - 15) * 128;
}
static_assert(classOf(1) == 0 && classOf(16) == 0 && classOf(17) == 1);
static_assert(classOf(256) == 15 && classOf(257) == 16 && classOf(kLargest) == kClasses - 1);
static_assert(classBytes(classOf(kLargest)) == kLargest && classBytes(classOf(300)) == 384);

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  std::atomic<DWORD> owner{0};             // the thread whose pool it is (0: none yet)
  std::atomic<char*> base{nullptr};        // the reserved range, null until the owner's first block
  std::atomic<FreeBlock*> handedBack{nullptr};  // freed by other threads
  bool noRange = false;                    // the reservation failed: the owner uses the heap too
  std::size_t committed = 0;
  std::size_t used = 0;  // bytes of the range given to runs
  FreeBlock* free[kClasses] = {};
  char* bump[kClasses] = {};
  char* bumpEnd[kClasses] = {};
  unsigned char runClass[kRuns] = {};
};

// Zero-initialised before any constructor runs, so a static object of
// another file may allocate first.
Pool pool;

bool ownThread() {
  const DWORD me = GetCurrentThreadId();
  DWORD owner = pool.owner.load(std::memory_order_relaxed);
  if (owner == 0 && pool.owner.compare_exchange_strong(owner, me)) return true;
  return owner == me;
}

std::size_t classAt(const void* p) {
  const char* b = pool.base.load(std::memory_order_relaxed);
  return pool.runClass[static_cast<std::size_t>(static_cast<const char*>(p) - b) / kRunBytes];
}

// The owner's: the blocks other threads freed, back on its lists.
bool takeBack() {
  FreeBlock* b = pool.handedBack.exchange(nullptr, std::memory_order_acquire);
  if (!b) return false;
  while (b) {
    FreeBlock* next = b->next;
    const std::size_t c = classAt(b);
    b->next = pool.free[c];
    pool.free[c] = b;
    b = next;
  }
  return true;
}

// The owner's: a block of class c, or null when the range is full.
void* poolBlock(std::size_t c) {
  const std::size_t bytes = classBytes(c);
  for (;;) {
    if (FreeBlock* b = pool.free[c]) {
      pool.free[c] = b->next;
      return b;
    }
    if (pool.bump[c] && pool.bumpEnd[c] - pool.bump[c] >= static_cast<std::ptrdiff_t>(bytes)) {
      void* p = pool.bump[c];
      pool.bump[c] += bytes;
      return p;
    }
    if (!takeBack()) break;
  }
  char* base = pool.base.load(std::memory_order_relaxed);
  if (!base && !pool.noRange) {
    base = static_cast<char*>(VirtualAlloc(nullptr, kReserveBytes, MEM_RESERVE, PAGE_NOACCESS));
    pool.noRange = !base;
    // published before any block of it exists: a free on another thread
    // that meets one of its blocks sees the range
    pool.base.store(base, std::memory_order_release);
  }
  if (!base || pool.used + kRunBytes > kReserveBytes) return nullptr;
  if (pool.used + kRunBytes > pool.committed) {
    if (!VirtualAlloc(base + pool.committed, kCommitStep, MEM_COMMIT, PAGE_READWRITE)) return nullptr;
    pool.committed += kCommitStep;
  }
  char* run = base + pool.used;
  pool.runClass[pool.used / kRunBytes] = static_cast<unsigned char>(c);
  pool.used += kRunBytes;
  pool.bump[c] = run + bytes;
  pool.bumpEnd[c] = run + kRunBytes;
  return run;
}

bool inPool(const void* p) {
  const char* b = pool.base.load(std::memory_order_acquire);
  return b && static_cast<const char*>(p) >= b && static_cast<const char*>(p) < b + kReserveBytes;
}

void* allocate(std::size_t n) {
  if (n <= kLargest && ownThread()) {
    if (void* p = poolBlock(classOf(n ? n : 1))) return p;
  }
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}

void release(void* p) {
  if (!p) return;
  if (!inPool(p)) {
    std::free(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  if (ownThread()) {
    const std::size_t c = classAt(p);
    b->next = pool.free[c];
    pool.free[c] = b;
    return;
  }
  FreeBlock* head = pool.handedBack.load(std::memory_order_relaxed);
  do b->next = head;
  while (!pool.handedBack.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace

// The library's other forms (arrays, nothrow, sized) call these two.
void* operator new(std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
