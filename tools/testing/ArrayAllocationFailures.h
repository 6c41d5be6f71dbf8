// Array allocations of one size made to fail, for tests of what code does when its memory
// cannot be had. Including this header replaces the program's array forms of operator new and
// delete (a replacement is defined once per program: include it in exactly one file of a test
// program). While `tavrintest::g_arrayFailures.bytes` is not 0, an array allocation of exactly
// that many bytes in the chosen form (the throwing one throws std::bad_alloc, the nothrow one
// answers nullptr) succeeds `skip` times and then fails; with `once`, the first failure clears
// `bytes`. Every other allocation takes the heap's memory as usual.
//
// The thread sanitizer's runtime brings its own allocation operators: there no replacement is
// made, TAVRIN_NO_ARRAY_ALLOCATION_FAILURES is defined, and the tests that need failures are
// left out by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRIN_NO_ARRAY_ALLOCATION_FAILURES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TAVRIN_NO_ARRAY_ALLOCATION_FAILURES)
#define TAVRIN_NO_ARRAY_ALLOCATION_FAILURES 1
#endif

namespace tavrintest {

struct ArrayFailures {
  enum class Form { Throwing, Nothrow };
  size_t bytes = 0;             // 0: nothing fails
  int32_t skip = 0;             // allocations of that size that succeed before the failures
  bool once = false;            // the first failure clears bytes
  Form form = Form::Throwing;   // the operator whose allocations fail

  // Whether this allocation fails (counting down skip).
  bool Fails(size_t size, Form of) {
    if (bytes == 0 || size != bytes || of != form) return false;
    if (skip-- > 0) return false;
    if (once) bytes = 0;
    return true;
  }
};

// Tests set it and clear it again (bytes = 0) before they end.
inline ArrayFailures g_arrayFailures;

}  // namespace tavrintest

#ifndef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
void* operator new[](std::size_t size) {
  if (tavrintest::g_arrayFailures.Fails(size, tavrintest::ArrayFailures::Form::Throwing)) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (tavrintest::g_arrayFailures.Fails(size, tavrintest::ArrayFailures::Form::Nothrow)) return nullptr;
  return std::malloc(size ? size : 1);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
