// An owning array of doubles aligned to 64 bytes and filled with zeros, for
// the packed states of the N-level kernel.  Throws std::bad_alloc when it
// cannot be allocated (or its size in bytes does not fit in std::size_t).
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace fastengine {

class aligned_doubles {
 public:
  aligned_doubles() = default;
  explicit aligned_doubles(std::size_t count) : size_(count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
    if (count == 0) return;
    data_.reset(static_cast<double*>(::operator new(count * sizeof(double), std::align_val_t{64})));
    for (std::size_t q = 0; q < count; ++q) data_[q] = 0.0;
  }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  double& operator[](std::size_t q) { return data_[q]; }
  const double& operator[](std::size_t q) const { return data_[q]; }

 private:
  struct release {
    void operator()(double* p) const { ::operator delete(p, std::align_val_t{64}); }
  };
  std::unique_ptr<double[], release> data_;
  std::size_t size_ = 0;
};

}  // namespace fastengine
