// An allocator whose elements are left as the memory holds them where no value is given: a
// vector's resize without a value writes nothing, so that a buffer whose elements are all
// written before they are read costs no clearing (and its pages are first touched where they
// are first written).
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
struct VekZUnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = VekZUnwrittenAllocator<U>;
  };
  VekZUnwrittenAllocator() = default;
  template <class U>
  VekZUnwrittenAllocator(const VekZUnwrittenAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A vector over that allocator.
template <class T>
using VekZUnwrittenVector = std::vector<T, VekZUnwrittenAllocator<T>>;
