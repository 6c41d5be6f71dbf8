// The process's resident memory, for tests that check that an operation does not take
// memory it has no use for (a measure of memory, not of speed).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tavrintest {

// Resident bytes of this process now (/proc/self/statm); -1 when that cannot be read.
inline int64_t ResidentBytes() {
  long size = 0, pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int read = std::fscanf(f, "%ld %ld", &size, &pages);
  std::fclose(f);
  return read == 2 ? int64_t{pages} * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace tavrintest
