// The DLL's own operator new and delete (dll/heap.cpp), linked into this
// program so that everything it allocates, the test framework's blocks
// too, goes through them.  The main thread allocates first and owns the
// pool; the others get the process heap's blocks, and hand back the
// pool's blocks they free.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Block {
  unsigned char* p = nullptr;
  size_t n = 0;
  unsigned char mark = 0;
};

Block make(size_t n, unsigned char mark) {
  Block b{static_cast<unsigned char*>(::operator new(n)), n, mark};
  std::memset(b.p, mark, n);
  return b;
}

// Every byte still as written, and no two blocks over each other.
void expectWhole(std::vector<Block> blocks) {
  for (const Block& b : blocks)
    for (size_t i = 0; i < b.n; ++i)
      if (b.p[i] != b.mark) {
        ADD_FAILURE() << "block of " << b.n << " bytes changed at " << i;
        return;
      }
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.p < b.p; });
  for (size_t i = 1; i < blocks.size(); ++i)
    ASSERT_LE(blocks[i - 1].p + blocks[i - 1].n, blocks[i].p) << blocks[i - 1].n << " and " << blocks[i].n << " bytes";
}

void drop(std::vector<Block>& blocks) {
  for (Block& b : blocks) ::operator delete(b.p);
  blocks.clear();
}

// Sizes across every class and past the largest (1024 bytes) to the heap.
size_t sizeOf(std::mt19937& r) {
  const uint32_t pick = r() % 100;
  if (pick < 70) return 1 + r() % 256;
  if (pick < 95) return 257 + r() % 768;
  return 1025 + r() % 4000;
}

TEST(Heap, BlocksOfEverySizeKeepTheirBytesThroughFreesAndReuse) {
  std::mt19937 r(7);
  std::vector<Block> live;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 20000; ++i) live.push_back(make(sizeOf(r), static_cast<unsigned char>(r())));
    // half of them go, in no order, and their places are taken again
    std::shuffle(live.begin(), live.end(), r);
    std::vector<Block> gone(live.begin() + static_cast<long>(live.size() / 2), live.end());
    live.resize(live.size() / 2);
    drop(gone);
    expectWhole(live);
  }
  drop(live);
}

// A page's blocks all go, and the next page's, of other sizes, take the
// runs they emptied.
TEST(Heap, RunsEmptiedServeOtherSizes) {
  std::mt19937 r(3);
  std::vector<Block> kept;  // a few that stay throughout, in runs that never empty
  for (size_t size : {16u, 24u, 200u, 1000u, 48u, 640u, 16u}) {
    std::vector<Block> page;
    for (int i = 0; i < 30000; ++i) page.push_back(make(size - r() % 8, static_cast<unsigned char>(r())));
    kept.push_back(page[r() % page.size()]);
    std::swap(kept.back(), page.back());
    page.pop_back();
    std::vector<Block> all = page;
    all.insert(all.end(), kept.begin(), kept.end());
    expectWhole(all);
    drop(page);
  }
  expectWhole(kept);
  drop(kept);
}

TEST(Heap, BlocksFreedByOtherThreadsComeBackWhole) {
  std::mt19937 r(11);
  for (int round = 0; round < 5; ++round) {
    // the pool's blocks, freed by four threads while this one allocates
    std::vector<Block> made;
    for (int i = 0; i < 40000; ++i) made.push_back(make(1 + r() % 1024, static_cast<unsigned char>(i)));
    std::vector<std::vector<Block>> shares(4);
    for (size_t i = 0; i < made.size(); ++i) shares[i % 4].push_back(made[i]);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (auto& share : shares)
      threads.emplace_back([&share, &wrong, seed = r()] {
        // their own blocks come from the heap; the pool's go back
        std::mt19937 t(seed);
        std::vector<Block> own;
        for (Block& b : share) {
          own.push_back(make(1 + t() % 2000, static_cast<unsigned char>(t())));
          ::operator delete(b.p);
        }
        for (Block& b : own) {
          for (size_t i = 0; i < b.n; ++i) wrong += b.p[i] != b.mark;
          ::operator delete(b.p);
        }
      });
    std::vector<Block> meanwhile;
    for (int i = 0; i < 40000; ++i) meanwhile.push_back(make(1 + r() % 1024, static_cast<unsigned char>(r())));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // what they handed back is given out again
    std::vector<Block> again;
    for (int i = 0; i < 40000; ++i) again.push_back(make(1 + r() % 1024, static_cast<unsigned char>(r())));
    std::vector<Block> all = meanwhile;
    all.insert(all.end(), again.begin(), again.end());
    expectWhole(all);
    drop(meanwhile);
    drop(again);
  }
}

}  // namespace
