/*
 * Rounds a plane's memory range inward to 2 MiB borders and advises the kernel to back what is
 * left with large pages.
 */
#include "VekERawPlaneMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vekerawinput {

void AdviseLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (!data || bytes < kLargePage) return;
  // 3 MiB starting at address 1 MiB leaves 2 to 4 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vekerawinput
