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
// class gives out the blocks of one run at a time, in address order while
// the run is new; a freed block goes back to its own run.  A run whose
// blocks are all free again is empty and serves any class afresh, in
// address order: when a page goes, its runs empty, and the next page is
// laid down as closely as the first was, however often pages are built and
// dropped (blocks handed out from one long list of freed ones would scatter
// a page over the memory of all the pages before it, and each build would
// be slower than the last).  Runs are never given back, so after the
// largest page the process's memory stays where it is.  Larger blocks, and
// every block once the range is full, go to the process heap; a free tells
// them apart by the address.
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
constexpr std::size_t kReserveBytes = std::size_t(4) << 30;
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

// Runs are named by their number + 1 (0: none), so that the zeroed pool
// needs no constructor.
struct Run {
  FreeBlock* free = nullptr;  // its blocks freed since it was cut
  uint32_t live = 0;          // its blocks given out and not freed
  uint32_t cut = 0;           // bytes cut from its start so far
  uint32_t prev = 0, next = 0;  // in its class's list of runs with free blocks, or the empty runs
  uint8_t cls = 0;
  bool listed = false;  // in one of those lists
};

struct Pool {
  std::atomic<DWORD> owner{0};                  // the thread whose pool it is (0: none yet)
  std::atomic<char*> base{nullptr};             // the reserved range, null until the owner's first block
  std::atomic<FreeBlock*> handedBack{nullptr};  // freed by other threads
  bool noRange = false;                         // the reservation failed: the owner uses the heap too
  std::size_t committed = 0;
  uint32_t runsMade = 0;
  uint32_t current[kClasses] = {};  // the run each class gives out from
  uint32_t roomy[kClasses] = {};    // the runs of each class with free blocks (not the current)
  uint32_t empty = 0;               // the runs with no block given out
  Run runs[kRuns] = {};
};

// Zero-initialised before any constructor runs, so a static object of
// another file may allocate first.
Pool pool;

Run& run(uint32_t r) { return pool.runs[r - 1]; }

void push(uint32_t& head, uint32_t r) {
  Run& x = run(r);
  x.prev = 0;
  x.next = head;
  if (head) run(head).prev = r;
  head = r;
  x.listed = true;
}

void unlink(uint32_t& head, uint32_t r) {
  Run& x = run(r);
  if (x.prev) run(x.prev).next = x.next;
  else head = x.next;
  if (x.next) run(x.next).prev = x.prev;
  x.prev = x.next = 0;
  x.listed = false;
}

bool ownThread() {
  const DWORD me = GetCurrentThreadId();
  DWORD owner = pool.owner.load(std::memory_order_relaxed);
  if (owner == 0 && pool.owner.compare_exchange_strong(owner, me)) return true;
  return owner == me;
}

uint32_t runOf(const void* p) {
  const char* b = pool.base.load(std::memory_order_relaxed);
  return static_cast<uint32_t>(static_cast<std::size_t>(static_cast<const char*>(p) - b) / kRunBytes) + 1;
}

// The owner's: a block of the pool back to its run.
void freeBlock(void* p) {
  const uint32_t r = runOf(p);
  Run& x = run(r);
  auto* b = static_cast<FreeBlock*>(p);
  b->next = x.free;
  x.free = b;
  --x.live;
  if (pool.current[x.cls] == r) return;
  if (x.live == 0) {
    // empty: any class cuts it afresh from its start
    if (x.listed) unlink(pool.roomy[x.cls], r);
    x.free = nullptr;
    x.cut = 0;
    push(pool.empty, r);
  } else if (!x.listed) {
    push(pool.roomy[x.cls], r);
  }
}

// The owner's: the blocks other threads freed, back in their runs.
bool takeBack() {
  FreeBlock* b = pool.handedBack.exchange(nullptr, std::memory_order_acquire);
  if (!b) return false;
  while (b) {
    FreeBlock* next = b->next;
    freeBlock(b);
    b = next;
  }
  return true;
}

// The owner's: a fresh run for class c, or 0 when the range is full.
uint32_t newRun(std::size_t c) {
  char* base = pool.base.load(std::memory_order_relaxed);
  if (!base && !pool.noRange) {
    base = static_cast<char*>(VirtualAlloc(nullptr, kReserveBytes, MEM_RESERVE, PAGE_NOACCESS));
    pool.noRange = !base;
    // published before any block of it exists: a free on another thread
    // that meets one of its blocks sees the range
    pool.base.store(base, std::memory_order_release);
  }
  if (!base || pool.runsMade == kRuns) return 0;
  const std::size_t end = (pool.runsMade + std::size_t(1)) * kRunBytes;
  if (end > pool.committed) {
    if (!VirtualAlloc(base + pool.committed, kCommitStep, MEM_COMMIT, PAGE_READWRITE)) return 0;
    pool.committed += kCommitStep;
  }
  const uint32_t r = ++pool.runsMade;
  run(r).cls = static_cast<uint8_t>(c);
  return r;
}

// The owner's: a block of class c from run r, if it has one.
void* cutFrom(uint32_t r, std::size_t bytes) {
  Run& x = run(r);
  if (FreeBlock* b = x.free) {
    x.free = b->next;
    ++x.live;
    return b;
  }
  if (x.cut + bytes > kRunBytes) return nullptr;
  void* p = pool.base.load(std::memory_order_relaxed) + (r - 1) * kRunBytes + x.cut;
  x.cut += static_cast<uint32_t>(bytes);
  ++x.live;
  return p;
}

// The owner's: a block of class c, or null when the range is full.
void* poolBlock(std::size_t c) {
  const std::size_t bytes = classBytes(c);
  for (;;) {
    if (uint32_t r = pool.current[c]) {
      if (void* p = cutFrom(r, bytes)) return p;
    }
    // the current run is full: the next is one with free blocks, an empty
    // one, or a new one
    uint32_t r = pool.roomy[c];
    if (r) {
      unlink(pool.roomy[c], r);
    } else if ((r = pool.empty)) {
      unlink(pool.empty, r);
      run(r).cls = static_cast<uint8_t>(c);
    } else if (takeBack()) {
      continue;
    } else if (!(r = newRun(c))) {
      return nullptr;
    }
    // the run given up: an empty one joins the empty runs, one with free
    // blocks its class's list
    if (const uint32_t old = pool.current[c]) {
      pool.current[c] = 0;
      Run& o = run(old);
      if (o.live == 0) {
        o.free = nullptr;
        o.cut = 0;
        push(pool.empty, old);
      } else if (o.free) {
        push(pool.roomy[c], old);
      }
    }
    pool.current[c] = r;
  }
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
  if (ownThread()) {
    freeBlock(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  FreeBlock* head = pool.handedBack.load(std::memory_order_relaxed);
  do b->next = head;
  while (!pool.handedBack.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace

// The library's other forms (arrays, nothrow, sized) call these two.
void* operator new(std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
