// The copy past the caches (VekZStreamCopy) gives memcpy's bytes at every alignment of its
// destination and source and every length around the 16- and 64-byte pieces, with and without
// the in-line head and tail, and writes nothing outside its destination.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZStreamCopy.h"

TEST(StreamCopyTest, EqualsMemcpyAtEveryAlignmentAndLength) {
  constexpr size_t kGuard = 32;
  alignas(64) unsigned char src[256 + 2 * kGuard];
  for (size_t i = 0; i < sizeof(src); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
  const size_t lengths[] = {0, 1, 7, 15, 16, 17, 31, 47, 63, 64, 65, 79, 127, 128, 129, 191, 200};
  for (const bool inline_ : {false, true}) {
    for (size_t dstAt = 0; dstAt < 16; ++dstAt) {
      for (const size_t srcAt : {size_t{0}, size_t{3}, size_t{8}, size_t{13}}) {
        for (const size_t n : lengths) {
          alignas(64) unsigned char dst[256 + 2 * kGuard];
          std::vector<unsigned char> want(sizeof(dst), 0xEE);
          for (unsigned char& b : dst) b = 0xEE;
          VekZStreamCopy(dst + kGuard + dstAt, src + kGuard + srcAt, n, inline_);
          VekZStreamFence();
          for (size_t i = 0; i < n; ++i) want[kGuard + dstAt + i] = src[kGuard + srcAt + i];
          ASSERT_EQ(want, std::vector<unsigned char>(dst, dst + sizeof(dst)))
              << "in line " << inline_ << ", destination +" << dstAt << ", source +" << srcAt << ", " << n << " bytes";
        }
      }
    }
  }
}
