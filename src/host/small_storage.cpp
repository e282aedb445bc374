// The session's store of small storage for reuse: payload blocks of one size and dense buffers
// of any small size, each bounded so a session never holds more than a little memory here.

#include "host/small_storage.hpp"

#include <new>

#include "host/memory.hpp"

namespace host {
namespace {

// Enough for the values alive between two iterations of a small problem, with room to spare.
constexpr std::size_t kMaxBlocks = 256;
constexpr std::size_t kMaxDense = 64;
// The bytes of dense buffers kept at most (they are charged to the session's budget too).
constexpr std::int64_t kMaxDenseBytes = std::int64_t{1} << 20;

std::int64_t bytes_of(const Eigen::MatrixXd& d) {
  return static_cast<std::int64_t>(d.size()) * static_cast<std::int64_t>(sizeof(double));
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

Eigen::MatrixXd& SmallStorage::kept(std::size_t k) { return dense_[(oldest_ + k) % dense_.size()]; }

void SmallStorage::drop_oldest(MemoryBudget& budget) {
  Eigen::MatrixXd& d = kept(0);
  budget.release(bytes_of(d));
  dense_bytes_ -= bytes_of(d);
  d.resize(0, 0);
  oldest_ = (oldest_ + 1) % dense_.size();
  --dense_count_;
}

bool SmallStorage::take_dense(Eigen::Index rows,
                              Eigen::Index cols,
                              Eigen::MatrixXd& storage,
                              MemoryBudget& budget) {
  if (rows < 1 || cols < 1) return false;
  // The most recently kept first: the value just dropped is the likeliest of the size asked.
  for (std::size_t k = dense_count_; k-- > 0;) {
    Eigen::MatrixXd& d = kept(k);
    if (d.size() != rows * cols) continue;
    Eigen::MatrixXd taken;
    taken.swap(d);
    taken.resize(rows, cols);  // the same number of elements: no reallocation
    budget.release(bytes_of(taken));
    dense_bytes_ -= bytes_of(taken);
    // The oldest fills the gap, so the kept buffers stay one run from the oldest on.
    d.swap(kept(0));
    oldest_ = (oldest_ + 1) % dense_.size();
    --dense_count_;
    storage.swap(taken);
    return true;
  }
  return false;
}

bool SmallStorage::keep_dense(Eigen::MatrixXd& storage, MemoryBudget& budget) {
  const std::int64_t bytes = bytes_of(storage);
  if (storage.size() < 1 || bytes > kMaxDenseBytes) return false;
  if (dense_.empty()) dense_.resize(kMaxDense);
  while (dense_count_ > 0 &&
         (dense_count_ == dense_.size() || dense_bytes_ + bytes > kMaxDenseBytes)) {
    drop_oldest(budget);
  }
  if (!budget.try_charge(bytes)) return false;
  kept(dense_count_).swap(storage);
  ++dense_count_;
  dense_bytes_ += bytes;
  return true;
}

void SmallStorage::release_dense(MemoryBudget& budget) {
  while (dense_count_ > 0) drop_oldest(budget);
}

}  // namespace host
