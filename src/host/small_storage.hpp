// Storage a session keeps for reuse: the blocks that hold one Array's payload, and the buffers
// of small dense values. An iteration on a small problem makes and drops the same few values
// every time round; memory handed back here when a value goes is handed out again for the next
// value of that size, so the iterations stay off the heap. Memory released while no session is
// current on the thread simply goes back to the heap.
#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class MemoryBudget;

class SmallStorage {
 public:
  SmallStorage() = default;
  ~SmallStorage();
  SmallStorage(const SmallStorage&) = delete;
  SmallStorage& operator=(const SmallStorage&) = delete;

  // A kept block of `bytes`, or null. Only one block size is kept: that of the first block
  // handed back.
  void* take_block(std::size_t bytes);
  // Keeps a block of `bytes` for reuse; false when it is of another size or enough are kept
  // (the caller frees it then).
  bool keep_block(void* block, std::size_t bytes);

  // Dense storage of rows * cols elements kept earlier, reshaped to rows-by-cols into `storage`,
  // its bytes given back to `budget` (which they were charged to); false when none is kept or a
  // size is below one.
  bool take_dense(Eigen::Index rows,
                  Eigen::Index cols,
                  Eigen::MatrixXd& storage,
                  MemoryBudget& budget);
  // Keeps `storage` (moved from) for reuse when it is small and fits `budget`, which it is
  // charged to unless it is below the size values are charged from; the oldest kept buffer makes
  // room when the store is full. False when it was not kept (`storage` is left as it was).
  bool keep_dense(Eigen::MatrixXd& storage, MemoryBudget& budget);
  // Gives every kept buffer back to the heap and its bytes back to `budget`.
  void release_dense(MemoryBudget& budget);

  std::size_t kept_blocks() const { return blocks_.size(); }
  std::size_t kept_dense() const { return dense_count_; }

 private:
  std::size_t block_bytes_ = 0;
  std::vector<void*> blocks_;
  // The kept dense buffers: a ring of dense_count_ buffers from the oldest, at oldest_, on, with
  // their numbers of elements beside them (a compact row to search); the other places are
  // empty. The places are made when the first buffer is kept (a session that keeps none stays
  // small: sessions nest on the stack).
  std::vector<Eigen::MatrixXd> dense_;
  std::vector<Eigen::Index> sizes_;
  std::size_t oldest_ = 0;
  std::size_t dense_count_ = 0;
  std::int64_t dense_bytes_ = 0;

  // The place of the k-th kept buffer from the oldest (or of the first empty one, for k =
  // dense_count_).
  std::size_t place(std::size_t k) const;
  // Takes the buffer at place p off the books (its bytes, its charge).
  void forget(std::size_t p, MemoryBudget& budget);
  void drop_oldest(MemoryBudget& budget);
};

}  // namespace host
