/*
 * Checks the store that keeps small memory blocks and small dense buffers for reuse, first on its
 * own and then through arrays made inside a session. Keeping hands ownership to the store only
 * when the call succeeds; after a refusal the caller still owns the memory. Dense buffers from a
 * certain size are also charged to a MemoryBudget while they are kept, and taking or releasing
 * them gives the bytes back.
 */
#include "host/small_storage.hpp"

#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "host/array.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"

namespace host {
namespace {

constexpr std::size_t kBlockBytes = 64;
// 2^40 bytes, far more than these tests keep, so the budget does not cause a refusal.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

TEST(SmallStorageBlocks, KeepsBlocksOfOneSizeAndHandsThemOutAgain) {
  SmallStorage store;
  void* first = ::operator new(kBlockBytes);
  void* second = ::operator new(kBlockBytes);
  ASSERT_TRUE(store.keep_block(first, kBlockBytes));
  ASSERT_TRUE(store.keep_block(second, kBlockBytes));
  void* other_size = ::operator new(kBlockBytes / 2);
  // The store holds blocks of one size, set here by the first one kept. The refused block stays
  // with the test, which frees it.
  EXPECT_FALSE(store.keep_block(other_size, kBlockBytes / 2));
  ::operator delete(other_size, kBlockBytes / 2);
  EXPECT_EQ(store.take_block(kBlockBytes / 2), nullptr);
  void* taken = store.take_block(kBlockBytes);
  // The block kept last is handed out first.
  EXPECT_EQ(taken, second);
  EXPECT_EQ(store.kept_blocks(), 1u);
  ::operator delete(taken, kBlockBytes);
  // The block still kept goes back to the heap with the store.
}

TEST(SmallStorageBlocks, RefusesBlocksBeyondItsBound) {
  SmallStorage store;
  std::vector<void*> refused;
  for (int k = 0; k < 1000; ++k) {
    void* block = ::operator new(kBlockBytes);
    if (!store.keep_block(block, kBlockBytes)) refused.push_back(block);
  }
  EXPECT_GT(store.kept_blocks(), 0u);
  // The bound itself is left open; each block must be either kept or refused, with none lost.
  EXPECT_EQ(store.kept_blocks() + refused.size(), 1000u);
  for (void* block : refused) ::operator delete(block, kBlockBytes);
}

// A buffer of this many elements is charged to the budget while kept; smaller ones are not.
constexpr Index kChargedElements = kChargedBytes / sizeof(double);

TEST(SmallStorageDense, HandsOutKeptStorageOfTheSameNumberOfElements) {
  MemoryBudget budget(kNoLimit);
  SmallStorage store;
  Dense d(3, 2);
  const double* kept = d.data();
  ASSERT_TRUE(store.keep_dense(d, budget));
  // Keeping moves the storage out and leaves the caller's matrix empty.
  EXPECT_EQ(d.size(), 0);

  struct Case {
    const char* name;
    Index rows, cols;
  };
  // The store holds six elements. -2 times -3 is also 6, so the signs have to be checked and not
  // just the product.
  for (const Case& c : {Case{"no elements", 0, 6},
                        Case{"negative sizes", -2, -3},
                        Case{"another number of elements", 5, 1}}) {
    SCOPED_TRACE(c.name);
    Dense out;
    EXPECT_FALSE(store.take_dense(c.rows, c.cols, out, budget));
  }
  Dense out;
  // Only the number of elements has to match: the 3-by-2 buffer comes back as 1-by-6.
  ASSERT_TRUE(store.take_dense(1, 6, out, budget));
  EXPECT_EQ(out.data(), kept);
  EXPECT_EQ(out.rows(), 1);
  EXPECT_EQ(out.cols(), 6);
  EXPECT_EQ(store.kept_dense(), 0u);
}

TEST(SmallStorageDense, ChargesTheBudgetFromTheSizeValuesAreChargedFrom) {
  struct Case {
    const char* name;
    Index elements;
    std::int64_t charged;
  };
  // One element below the limit costs nothing; at the limit the whole buffer is charged.
  for (const Case& c :
       {Case{"below", kChargedElements - 1, 0}, Case{"from", kChargedElements, kChargedBytes}}) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(kNoLimit);
    SmallStorage store;
    Dense d(c.elements, 1);
    ASSERT_TRUE(store.keep_dense(d, budget));
    EXPECT_EQ(budget.in_use(), c.charged);
    Dense out;
    ASSERT_TRUE(store.take_dense(c.elements, 1, out, budget));
    EXPECT_EQ(budget.in_use(), 0);
  }
}

TEST(SmallStorageDense, TheOldestBufferMakesRoomAndReleaseGivesTheBytesBack) {
  MemoryBudget budget(kNoLimit);
  SmallStorage store;
  Dense first(1, 1);
  ASSERT_TRUE(store.keep_dense(first, budget));
  for (int k = 0; k < 1000; ++k) {
    Dense d(kChargedElements, 1);
    // Each call succeeds because a full store drops its oldest buffer and does not refuse the new
    // one.
    ASSERT_TRUE(store.keep_dense(d, budget));
  }
  Dense out;
  EXPECT_FALSE(store.take_dense(1, 1, out, budget));  // the first one went to make room
  EXPECT_GT(store.kept_dense(), 1u);
  // The single-element buffer that was free of charge is gone, so each buffer still kept counts
  // with its full size.
  EXPECT_EQ(budget.in_use(), static_cast<std::int64_t>(store.kept_dense()) * kChargedBytes);
  store.release_dense(budget);
  EXPECT_EQ(store.kept_dense(), 0u);
  EXPECT_EQ(budget.in_use(), 0);
}

TEST(SmallStorageDense, KeepsNothingThatDoesNotFitTheBudgetOrIsLarge) {
  // One byte less than the buffer needs.
  MemoryBudget tight(kChargedBytes - 1);
  SmallStorage store;
  Dense charged(kChargedElements, 1);
  EXPECT_FALSE(store.keep_dense(charged, tight));
  EXPECT_EQ(charged.size(), kChargedElements);  // left to the caller
  MemoryBudget ample(kNoLimit);
  // 2^18 doubles are 2 MiB, refused for their size although the budget has room.
  Dense large(Index{1} << 18, 1);
  EXPECT_FALSE(store.keep_dense(large, ample));
  EXPECT_EQ(store.kept_dense(), 0u);
}

// Values made and dropped inside a session go through its small store.
TEST(SmallStorageArrays, ADroppedValueServesTheNextOfItsSize) {
  Session s;
  SessionScope scope(s);
  const double* released = nullptr;
  {
    const Array a = Array::column({1, 2, 3});
    released = a.dense().data();
  }
  EXPECT_GE(s.small_storage().kept_blocks(), 1u);
  // Counted before b is made, because b must use up exactly one kept block as well as the kept
  // buffer.
  const std::size_t blocks = s.small_storage().kept_blocks();
  const Array b = Array::column({4, 5, 6});
  EXPECT_EQ(b.dense().data(), released);
  EXPECT_EQ(b.values(), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(s.small_storage().kept_blocks(), blocks - 1);
}

TEST(SmallStorageArrays, CopiesStayCopyOnWrite) {
  Session s;
  SessionScope scope(s);
  Array a = Array::row({1, 2});
  Array b = a;
  EXPECT_TRUE(b.shares_storage_with(a));
  // Writing gives b storage of its own first, so a keeps its 2. The index counts from 1.
  b.set(2, 7.0);
  EXPECT_FALSE(b.shares_storage_with(a));
  EXPECT_EQ(a.values(), (std::vector<double>{1, 2}));
  EXPECT_EQ(b.values(), (std::vector<double>{1, 7}));
}

TEST(SmallStorageArrays, ValuesOutliveTheirSessionAndCrossThreads) {
  // Declared outside the block so that the values are still there after their session has ended.
  std::vector<Array> kept;
  {
    Session s;
    SessionScope scope(s);
    kept.push_back(Array(2.5));
    kept.push_back(Array("init"));
    kept.push_back(Array::zeros(2, 2));
    { const Array dropped = Array(1.0); }  // its storage is kept by the session, then freed
  }
  EXPECT_EQ(kept[0].scalar(), 2.5);
  EXPECT_EQ(kept[1].text(), "init");
  EXPECT_EQ(kept[2].values(), (std::vector<double>(4, 0.0)));
  {
    Session other;
    SessionScope scope(other);
    kept.pop_back();  // made in one session, dropped in another
  }
  // The new thread has no scope of its own. It works on the vector by reference, so it must be
  // joined before the vector is read again.
  std::thread t([&kept] { kept.clear(); });  // dropped with no session current
  t.join();
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace host
