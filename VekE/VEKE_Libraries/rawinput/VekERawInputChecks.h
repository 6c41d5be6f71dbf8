// The file checks every raw input answers through VekZFileFormatChecker: a pre-check of the
// file's first bytes through its container's static test, and a whole check through the
// container's validity call, which also gives the length the file's data take.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekZBuffer.h"
#include "VekZStorage.h"

namespace vekerawinput {

// 1 when `preCheck` accepts a copy of the first `count` bytes (0 on a null pointer or a failed
// copy).
template <class PreCheck>
inline uint8_t PreCheckFirstBytes(const unsigned char* bytes, int32_t count, PreCheck preCheck) {
  if (!bytes || count <= 0) return 0;
  VekZBuffer<uint8_t> copy;
  if (!copy.Alloc(count)) return 0;
  std::memcpy(copy.GetPtr(), bytes, static_cast<size_t>(count));
  return preCheck(copy) == 0 ? 1 : 0;
}

// 1 when a fresh `Container` finds the storage valid through `isValid`; `value` gets the length
// it reports.
template <class Container, class IsValid>
inline uint8_t CheckWholeFile(VekZStorage& storage, uint64_t& value, IsValid isValid) {
  Container container;
  int32_t length = -1;
  if ((container.*isValid)(&storage, &length) != 0) return 0;
  value = static_cast<uint64_t>(static_cast<int64_t>(length));
  return 1;
}

}  // namespace vekerawinput
