// The session's store of small storage for reuse: payload blocks of one size and dense buffers
// of any small size, each bounded so a session never holds more than a little memory here.

#include "host/small_storage.hpp"

#include <new>

#include "host/memory.hpp"

namespace host {
namespace {

// Enough for the values an iteration of a small problem drops and makes again, with room to
// spare (half these keep its iterations off the heap). No more: what is kept goes back to the
// heap all at once when the session ends, and a large batch of freed blocks sends the heap's
// next allocations down its slow paths, which costs a short solve more than the reuse saves.
constexpr std::size_t kMaxBlocks = 16;
constexpr std::size_t kMaxDense = 8;  // a power of two: ring positions wrap by a mask
// The bytes of dense buffers kept at most.
constexpr std::int64_t kMaxDenseBytes = std::int64_t{1} << 20;

std::int64_t bytes_of(Eigen::Index elements) {
  return static_cast<std::int64_t>(elements) * static_cast<std::int64_t>(sizeof(double));
}

// Buffers are charged to the budget as the storage of values is: from kChargedBytes on.
std::int64_t charged_bytes(Eigen::Index elements) {
  const std::int64_t bytes = bytes_of(elements);
  return bytes < kChargedBytes ? 0 : bytes;
}

}  // namespace

SmallStorage::~SmallStorage() {
  for (void* block : blocks_) ::operator delete(block, block_bytes_);
}

void* SmallStorage::take_block(std::size_t bytes) {
  if (bytes != block_bytes_ || blocks_.empty()) return nullptr;
  void* block = blocks_.back();
  blocks_.pop_back();
  return block;
}

bool SmallStorage::keep_block(void* block, std::size_t bytes) {
  if (block_bytes_ == 0) {
    block_bytes_ = bytes;
    blocks_.reserve(kMaxBlocks);
  }
  if (bytes != block_bytes_ || blocks_.size() >= kMaxBlocks) return false;
  blocks_.push_back(block);
  return true;
}

std::size_t SmallStorage::place(std::size_t k) const { return (oldest_ + k) & (kMaxDense - 1); }

void SmallStorage::forget(std::size_t p, MemoryBudget& budget) {
  if (const std::int64_t charged = charged_bytes(sizes_[p]); charged > 0) budget.release(charged);
  dense_bytes_ -= bytes_of(sizes_[p]);
  sizes_[p] = 0;
}

void SmallStorage::drop_oldest(MemoryBudget& budget) {
  const std::size_t p = place(0);
  forget(p, budget);
  dense_[p].resize(0, 0);
  oldest_ = place(1);
  --dense_count_;
}

bool SmallStorage::take_dense(Eigen::Index rows,
                              Eigen::Index cols,
                              Eigen::MatrixXd& storage,
                              MemoryBudget& budget) {
  if (rows < 1 || cols < 1) return false;
  const Eigen::Index n = rows * cols;
  // The most recently kept first: the value just dropped is the likeliest of the size asked.
  for (std::size_t k = dense_count_; k-- > 0;) {
    const std::size_t p = place(k);
    if (sizes_[p] != n) continue;
    forget(p, budget);
    Eigen::MatrixXd taken;
    taken.swap(dense_[p]);
    taken.resize(rows, cols);  // the same number of elements: no reallocation
    // The oldest fills the gap, so the kept buffers stay one run from the oldest on.
    const std::size_t oldest = place(0);
    dense_[p].swap(dense_[oldest]);
    std::swap(sizes_[p], sizes_[oldest]);
    oldest_ = place(1);
    --dense_count_;
    storage.swap(taken);
    return true;
  }
  return false;
}

bool SmallStorage::keep_dense(Eigen::MatrixXd& storage, MemoryBudget& budget) {
  const Eigen::Index n = storage.size();
  if (n < 1 || bytes_of(n) > kMaxDenseBytes) return false;
  if (dense_.empty()) {
    dense_.resize(kMaxDense);
    sizes_.assign(kMaxDense, 0);
  }
  while (dense_count_ > 0 &&
         (dense_count_ == kMaxDense || dense_bytes_ + bytes_of(n) > kMaxDenseBytes)) {
    drop_oldest(budget);
  }
  if (const std::int64_t charged = charged_bytes(n); charged > 0 && !budget.try_charge(charged)) {
    return false;
  }
  const std::size_t p = place(dense_count_);
  dense_[p].swap(storage);
  sizes_[p] = n;
  ++dense_count_;
  dense_bytes_ += bytes_of(n);
  return true;
}

void SmallStorage::release_dense(MemoryBudget& budget) {
  while (dense_count_ > 0) drop_oldest(budget);
}

}  // namespace host
