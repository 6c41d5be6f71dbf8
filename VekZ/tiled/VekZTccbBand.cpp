// VekZTccb::WriteBand: bands of whole rows written block by block (see VekZTccb.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "VekZMemVirtual.h"
#include "VekZStatus.h"
#include "VekZTccb.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The page-size staging area a new block is gathered in, aligned for whole-vector stores;
// made on first use.
class BandPage {
 public:
  BandPage() = default;
  ~BandPage() {
    if (m_pBytes) ::operator delete(m_pBytes, std::align_val_t{64});
  }
  BandPage(const BandPage&) = delete;
  BandPage& operator=(const BandPage&) = delete;
  bool Make(size_t bytes) {
    if (!m_pBytes) m_pBytes = static_cast<unsigned char*>(::operator new(bytes, std::align_val_t{64}, std::nothrow));
    return m_pBytes != nullptr;
  }
  unsigned char* Bytes() const { return m_pBytes; }

 private:
  unsigned char* m_pBytes = nullptr;
};

// Copies a whole page into a frame with stores that go around the caches (no read of the
// frame's old lines first); false when the processor or the alignment does not allow it.
bool BandStreamPage(void* frame, const unsigned char* page, size_t bytes) {
#if defined(__SSE2__)
  if (((reinterpret_cast<uintptr_t>(frame) | bytes) & 15) != 0) return false;
  auto* d = static_cast<__m128i*>(frame);
  const auto* s = reinterpret_cast<const __m128i*>(page);
  for (size_t i = 0, n = bytes / 16; i < n; ++i) _mm_stream_si128(d + i, _mm_load_si128(s + i));
  // The page is complete in memory before its unlock lets another thread read it.
  _mm_sfence();
  return true;
#else
  (void)frame;
  (void)page;
  (void)bytes;
  return false;
#endif
}

}  // namespace

int16_t VekZTccb::WriteBand(const _VEKZRECT& rect, const unsigned char* pixels, size_t rowBytes, uint8_t stream) {
  if (!pixels || rect.left >= rect.right || rect.top >= rect.bottom) return -1;
  VekZMemVirtual* store = GetStore();
  if (!store) return VEKZ_ERR_TCCB_PAGE_LOCK;
  const int32_t W = m_BlockWidth, H = m_BlockHeight, B = m_BytesPerPixel;
  if (W <= 0 || H <= 0 || B <= 0) return -1;
  const size_t blockRowBytes = static_cast<size_t>(W) * B, blockBytes = blockRowBytes * H;
  const size_t pageBytes = store->GetPageSize();
  if (blockBytes > pageBytes) return -1;

  // New pages are gathered whole in the staging page, whose bytes past the block's pixels
  // are the default page's: made at the first new page.
  BandPage staging;
  bool stagingReady = false;
  auto prepareStaging = [&]() -> int16_t {
    if (stagingReady) return 0;
    if (!staging.Make(pageBytes)) return VEKZ_ERR_NO_MEMORY;
    const void* def = store->LockForReference(m_DefaultPage);
    if (!def) return VEKZ_ERR_TCCB_PAGE_LOCK;
    std::memcpy(staging.Bytes(), def, pageBytes);
    store->UnlockForReference(m_DefaultPage);
    stagingReady = true;
    return 0;
  };

  const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W) + 1;
  const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H) + 1;
  int16_t st = 0;
  for (int32_t by = r0; by < r1 && st == 0; ++by) {
    const int64_t blockTop = int64_t{by} * H;
    const int32_t top = static_cast<int32_t>(std::max<int64_t>(rect.top, blockTop));
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(rect.bottom, blockTop + H));
    for (int32_t bx = c0; bx < c1 && st == 0; ++bx) {
      const int64_t blockLeft = int64_t{bx} * W;
      const int32_t left = static_cast<int32_t>(std::max<int64_t>(rect.left, blockLeft));
      const int32_t right = static_cast<int32_t>(std::min<int64_t>(rect.right, blockLeft + W));
      const unsigned char* src =
          pixels + static_cast<size_t>(top - rect.top) * rowBytes + static_cast<size_t>(left - rect.left) * B;
      const bool whole = bottom - top == H && right - left == W;
      bool fresh = false;
      if (whole) {
        VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
        fresh = GetBlock(bx, by) < 0;
      }
      if (fresh && (st = prepareStaging()) == 0) {
        for (int32_t y = 0; y < H; ++y)
          std::memcpy(staging.Bytes() + static_cast<size_t>(y) * blockRowBytes, src + static_cast<size_t>(y) * rowBytes,
                      blockRowBytes);
        // A page of its own from the start: no default page to share and copy on the write.
        const int32_t page = store->Alloc();
        if (page < 0) {
          st = static_cast<int16_t>(page);
          break;
        }
        void* frame = store->LockForModify(page, 1);
        if (!frame) {
          store->Free(page);
          st = VEKZ_ERR_TCCB_PAGE_LOCK;
          break;
        }
        if (!stream || !BandStreamPage(frame, staging.Bytes(), pageBytes)) std::memcpy(frame, staging.Bytes(), pageBytes);
        int32_t index = page;
        st = store->UnlockForModify(&index, frame, 1);
        if (st == 0) {
          VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
          st = SetBlock(bx, by, index);
        }
        if (st != 0) store->Free(index);  // the map cannot hold it: the rows are lost, not the page
        continue;
      }
      if (st != 0) break;
      VekZTccbPixelBlock pb;
      if ((st = LockPixelBlockForModify(&pb, bx, by, 0)) != 0) break;
      const size_t rowBytesHere = static_cast<size_t>(right - left) * B;
      unsigned char* dst = pb.m_pPixel + (static_cast<size_t>(top - blockTop) * W + static_cast<size_t>(left - blockLeft)) * B;
      for (int32_t y = top; y < bottom; ++y, dst += blockRowBytes, src += rowBytes) std::memcpy(dst, src, rowBytesHere);
      st = UnlockPixelBlock(&pb, 1);
    }
  }
  UpdateValidRect(rect);
  return st;
}
