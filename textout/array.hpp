// An owning array of trivially copyable elements whose storage comes from
// the output layer's allocation (64-byte aligned; a failure ends the run
// with the fatal report, or is returned as a status where asked for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "textout/output.hpp"

namespace textout {

template <class T>
class array {
  static_assert(std::is_trivially_copyable_v<T>, "array holds plain numbers");

 public:
  array() = default;
  // Allocates `count` elements; contents are unspecified until filled.
  explicit array(std::uint64_t count)
      : data_(static_cast<T*>(allocate(count, sizeof(T)))), size_(count) {}

  // Allocation that reports failure through `status` instead of ending the
  // run; on failure the returned array is empty and status is nonzero.
  static array with_status(std::uint64_t count, int& status) {
    array a;
    a.data_ = static_cast<T*>(allocate_with_status(count, sizeof(T), status));
    a.size_ = status == 0 ? count : 0;
    return a;
  }

  array(array&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  array& operator=(array&& other) noexcept {
    if (this != &other) {
      release(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  array(const array&) = delete;
  array& operator=(const array&) = delete;
  ~array() { release(data_); }

  void fill(const T& value) {
    for (std::uint64_t i = 0; i < size_; ++i) data_[i] = value;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::uint64_t i) { return data_[i]; }
  const T& operator[](std::uint64_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace textout
