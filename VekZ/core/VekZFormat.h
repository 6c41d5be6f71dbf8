// Bounded printf-style formatting through a scratch buffer guarded by a spin lock (internal
// to the library; not a public header).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include "VekZSemaphore.h"

// Formats into the scratch buffer under its lock and hands (text, length) to use() while the
// lock is held. A text that does not fit is formatted into a heap block of its exact size,
// so the result is never cut. Returns false (use() not called) when formatting fails or the
// block cannot be had.
template <class F>
bool VekZFormatInScratch(VekZSemaphore& lock, char* scratch, size_t size, const char* format, va_list args,
                         F&& use) {
  if (!format) return false;
  VekZStBlock<VekZSemaphore> guard(lock);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(scratch, size, format, copy);
  va_end(copy);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < size) {
    use(static_cast<const char*>(scratch), n);
    return true;
  }
  std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
  if (!big) return false;
  va_copy(copy, args);
  vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, copy);
  va_end(copy);
  use(static_cast<const char*>(big.get()), n);
  return true;
}

// The size of every formatting scratch buffer of the library.
constexpr size_t kVekZFormatScratchBytes = 102400;
