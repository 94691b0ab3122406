// An owning array of doubles aligned to 64 bytes and filled with zeros, for
// the packed states of the N-level kernel.  Throws std::bad_alloc when it
// cannot be allocated (or its size in bytes does not fit in std::size_t).
// A large array is aligned to 2 MiB and asks the system for huge pages
// (a hint, which may be ignored): the kernel reads neighbours scattered
// over the whole state, and with small pages nearly every such read would
// miss the address translation caches.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace fastengine {

struct aligned_release {
  std::size_t alignment = 64;
  void operator()(double* p) const { ::operator delete(p, std::align_val_t{alignment}); }
};

class aligned_doubles {
 public:
  aligned_doubles() = default;
  explicit aligned_doubles(std::size_t count) : size_(count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) - huge_page) throw std::bad_alloc();
    if (count == 0) return;
    const std::size_t bytes = count * sizeof(double);
    const bool large = bytes >= huge_page;
    const std::size_t rounded = large ? (bytes + huge_page - 1) / huge_page * huge_page : bytes;
    const std::size_t alignment = large ? huge_page : 64;
    void* p = ::operator new(rounded, std::align_val_t{alignment});
    if (large) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: its failure changes nothing
    data_ = std::unique_ptr<double[], aligned_release>(static_cast<double*>(p), aligned_release{alignment});
    for (std::size_t q = 0; q < count; ++q) data_[q] = 0.0;
  }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  double& operator[](std::size_t q) { return data_[q]; }
  const double& operator[](std::size_t q) const { return data_[q]; }

 private:
  static constexpr std::size_t huge_page = std::size_t{1} << 21;
  std::unique_ptr<double[], aligned_release> data_;
  std::size_t size_ = 0;
};

}  // namespace fastengine
