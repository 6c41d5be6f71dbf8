// The bitmap object without memory for its elements: the buffers it took over go back to
// their section, nothing is left half made.
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "VekZBSBitmap.h"
#include "VekZTccbElement.h"

// Fails the n-th nothrow allocation of exactly g_failBytes bytes counted from when the test
// arms it (0: none). The thread sanitizer's runtime brings its own allocation operators, so
// there the replacement (and the tests that need it) is left out.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAYERS_NO_ALLOCATION_FAILURES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LAYERS_NO_ALLOCATION_FAILURES 1
#endif

namespace {
size_t g_failBytes = 0;
int32_t g_failNth = 0;
}  // namespace

#ifndef LAYERS_NO_ALLOCATION_FAILURES
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNth > 0 && size == g_failBytes && --g_failNth == 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#endif

namespace {

using BSBitmapAllocationTest = LayersTest;

[[maybe_unused]] uint32_t Grey(int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(x + 256 * y); }

}  // namespace

TEST_F(BSBitmapAllocationTest, AnElementThatCannotBeMadeLeavesNoBufferBehind) {
#ifdef LAYERS_NO_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures cannot be injected under the thread sanitizer";
#else
  const struct {
    const char* name;
    int32_t failing;  // which element allocation fails: 1 the image's, 2 the mask's
    bool image, mask;
  } cases[] = {
      {"the image's element", 1, false, false},
      {"the mask's element", 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = m_pSection->GetTccbNum();
    VekZTccb* image = Image(40, 30, Grey);
    ASSERT_NE(nullptr, image);
    g_failBytes = sizeof(VekZTccbElement);
    g_failNth = c.failing;
    VekZBSBitmap b(image);
    const int32_t left = g_failNth;
    g_failNth = 0;
    ASSERT_EQ(0, left);  // the allocation failed
    EXPECT_EQ(c.image, b.GetElement(0) != nullptr);
    EXPECT_EQ(c.mask, b.GetElement(1) != nullptr);
    EXPECT_EQ(before + (c.image ? 1 : 0) + (c.mask ? 1 : 0), m_pSection->GetTccbNum());
    if (c.image) {
      EXPECT_EQ(Grey(39, 29), Get(b.GetTccbForReference(0), 39, 29));
    }
  }
  // The object with a model's base part does the same.
  VekZTccb* image = Image(4, 4, Grey);
  ASSERT_NE(nullptr, image);
  const int32_t before = m_pSection->GetTccbNum();
  g_failBytes = sizeof(VekZTccbElement);
  g_failNth = 1;
  VekZBSBase model;
  VekZBSBitmap b(model, image);
  g_failNth = 0;
  EXPECT_EQ(nullptr, b.GetElement(0));
  EXPECT_EQ(before - 1, m_pSection->GetTccbNum());
#endif
}
