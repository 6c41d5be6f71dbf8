/*
 * Keeps the canvas in one pixel buffer, m_pTccb, whose pixels are B, G, R, A, and converts to and
 * from the canvas order A, R, G, B. Single rows go straight to the buffer, while a locked block is
 * a temporary copy that UnlockBlock writes back. After ResizeCanvas the canvas size can differ
 * from the buffer's, and GetPixels then reads through a scaled piece cached in m_pZoomTccb. While
 * a sequential writer is open, SetPixels hands it rows in order instead of writing by position.
 * The shared host supplies the section that creates buffers and the optional zoom and draw
 * functions, so SetHost belongs before Initialize.
 */
#include "VekMCanvas_Tccb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CDC.h"
#include "PowerPlant.h"
#include "VekYTccb.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

namespace {

// Counts in each direction: buffer blocks of 64 × 64 would give canvas blocks of 640 × 640.
constexpr uint32_t kCanvasTccbBlocksPerCanvasBlock = 10;

VekMCanvasTccbHost& CanvasTccbHost() {
  // Created on first use, so it is ready even for code that runs during static initialisation. All
  // canvases share it.
  static VekMCanvasTccbHost host;
  return host;
}

// Canvas pixels (A, R, G, B) into buffer pixels (B, G, R, A) with alpha 255.
void CanvasTccbOpaque(const unsigned char* in, uint32_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i, in += 4) {
    // The canvas alpha in in[0] is dropped, so whatever passes through here is stored opaque.
    const unsigned char px[4] = {in[3], in[2], in[1], 255};
    std::memcpy(out + i, px, 4);
  }
}

}  // namespace

VekMCanvas_Tccb::VekMCanvas_Tccb(bool sequentialAtInitialize) : m_bSequentialAtInitialize(sequentialAtInitialize) {}

VekMCanvas_Tccb::~VekMCanvas_Tccb() { DisposeBuffers(); }

void VekMCanvas_Tccb::SetHost(const VekMCanvasTccbHost& host) { CanvasTccbHost() = host; }
const VekMCanvasTccbHost& VekMCanvas_Tccb::GetHost() { return CanvasTccbHost(); }

VekMCanvas& VekMCanvas_Tccb::operator=(const VekMCanvas& source) {
  if (&source != this) VekMCanvas::Copy(source, *this);
  return *this;
}

void VekMCanvas_Tccb::DisposeBuffers() {
  // The writer belongs to the buffer and must be ended while the buffer still exists.
  if (m_pSequential && m_pTccb) m_pTccb->EndSequentialAccess(m_pSequential);
  m_pSequential = nullptr;
  if (m_pTccb) m_pTccb->DisposeMySelf();
  if (m_pZoomTccb) m_pZoomTccb->DisposeMySelf();
  m_pTccb = nullptr;
  m_pZoomTccb = nullptr;
  // Forgets which piece was scaled, so a new buffer is not mistaken for the old one.
  m_ZoomedSrc = _VEKZRECT{0, 0, 0, 0};
}

void VekMCanvas_Tccb::Dispose() {
  DisposeBuffers();
  m_width = 0;
  m_height = 0;
}

// Without a section or a buffer the canvas quietly stays empty at size 0 × 0, so callers have to
// check afterwards. A missing zoom buffer is accepted here and matters only when GetPixels has to
// scale.
void VekMCanvas_Tccb::Initialize(uint32_t width, uint32_t height) {
  Dispose();
  VekYTccbSection* section = GetHost().m_pTccbSectionDefault;
  if (!section) return;
  m_pTccb = section->CreateTccb(4, nullptr, 0, -1, 0, nullptr);
  if (!m_pTccb) return;
  m_pZoomTccb = section->CreateTccb(4, nullptr, 0, -1, 0, nullptr);
  m_width = width;
  m_height = height;
  // Remembers the size of the buffer itself; ResizeCanvas changes only m_width and m_height.
  m_TccbWidth = static_cast<int32_t>(width);
  m_TccbHeight = static_cast<int32_t>(height);
  m_pLine.reset(new uint32_t[std::max<uint32_t>(width, 1)]);
  m_LineSize = width;
  // Comes last because the writer is opened for the size set above.
  if (m_bSequentialAtInitialize) BeginSequential();
}

// Takes over the given buffer: DisposeBuffers will dispose of it. It must not be the buffer this
// canvas already holds, since Dispose runs first. The canvas size comes from the valid rectangle,
// a negative extent counting as 0.
void VekMCanvas_Tccb::Initialize(VekZTccb* tccb) {
  Dispose();
  if (!tccb) return;
  const _VEKZRECT v = tccb->GetValidRect();
  m_pTccb = tccb;
  VekYTccbSection* section = GetHost().m_pTccbSectionDefault;
  m_pZoomTccb = section ? section->CreateTccb(4, nullptr, 0, -1, 0, nullptr) : nullptr;
  const uint32_t w = static_cast<uint32_t>(std::max(0, v.right - v.left));
  const uint32_t h = static_cast<uint32_t>(std::max(0, v.bottom - v.top));
  m_width = w;
  m_height = h;
  m_TccbWidth = static_cast<int32_t>(w);
  m_TccbHeight = static_cast<int32_t>(h);
  m_pLine.reset(new uint32_t[std::max<uint32_t>(w, 1)]);
  m_LineSize = w;
  if (m_bSequentialAtInitialize) BeginSequential();
}

// Changes the canvas size but not the pixels. From then on GetPixels sees that the sizes differ
// and scales.
void VekMCanvas_Tccb::ResizeCanvas(uint32_t width, uint32_t height) {
  m_width = width;
  m_height = height;
  m_pLine.reset(new uint32_t[std::max<uint32_t>(width, 1)]);
  m_LineSize = width;
}

uint32_t VekMCanvas_Tccb::GetBlockWidth() const {
  return m_pTccb ? static_cast<uint32_t>(m_pTccb->m_BlockWidth) * kCanvasTccbBlocksPerCanvasBlock : 0;
}
uint32_t VekMCanvas_Tccb::GetBlockHeight() const {
  return m_pTccb ? static_cast<uint32_t>(m_pTccb->m_BlockHeight) * kCanvasTccbBlocksPerCanvasBlock : 0;
}
uint32_t VekMCanvas_Tccb::GetBlockCount_X() const {
  const uint32_t w = GetBlockWidth();
  // Rounds up, so a partly filled last block counts: width 1000 with blocks of 640 gives 2.
  // Without a buffer the block width is 0 and so is the count.
  return w ? (m_width + w - 1) / w : 0;
}
uint32_t VekMCanvas_Tccb::GetBlockCount_Y() const {
  const uint32_t h = GetBlockHeight();
  return h ? (m_height + h - 1) / h : 0;
}

void* VekMCanvas_Tccb::LockBlock(uint32_t block) const {
  const uint32_t bw = GetBlockWidth();
  const size_t bytes = static_cast<size_t>(GetBlockRowBytes()) * std::max<uint32_t>(GetBlockHeight(), 1);
  // There is one block memory per canvas, so locking a second block drops the first. It starts as
  // zeros, which remain beyond the canvas edge and when the buffer can't be read.
  m_pBlockMemory.reset(new unsigned char[bytes]());
  // The block starts as the buffer holds it: UnlockBlock writes the whole block back, so the
  // rows a caller leaves alone (an importer fills one row per lock) must keep their pixels.
  if (m_pTccb && bw > 0) {
    // An edge block reaches past the canvas, so only the part inside is read.
    const CRect16 r = BlockNumberToRect(block);
    const int32_t left = std::max<int32_t>(r.left, 0), top = std::max<int32_t>(r.top, 0);
    const int32_t right = std::min<int32_t>(r.right, static_cast<int32_t>(m_width));
    const int32_t bottom = std::min<int32_t>(r.bottom, static_cast<int32_t>(m_height));
    if (left < right && top < bottom) {
      const int32_t w = right - left, h = bottom - top;
      std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
      if (m_pTccb->GetPixel(_VEKZRECT{left, top, right, bottom}, _VEKZRECT{0, 0, w, h}, pixels.data(),
                            _VEKZPOINT{w, h}) == 0) {
        for (int32_t y = 0; y < h; ++y) {
          unsigned char* out = m_pBlockMemory.get() + static_cast<size_t>(y + top - r.top) * bw * 4 +
                               static_cast<size_t>(left - r.left) * 4;
          const auto* in = reinterpret_cast<const unsigned char*>(pixels.data() + static_cast<size_t>(y) * w);
          for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
            // Reverses the four bytes from B, G, R, A to A, R, G, B.
            out[0] = in[3];
            out[1] = in[2];
            out[2] = in[1];
            out[3] = in[0];
          }
        }
      }
    }
  }
  return m_pBlockMemory.get();
}

// Writes the block back whether or not it was changed, clipped as in LockBlock and with alpha 255.
void VekMCanvas_Tccb::UnlockBlock(uint32_t block) const {
  const uint32_t across = GetBlockCount_X();
  const uint32_t bw = GetBlockWidth();
  if (m_pTccb && m_pBlockMemory && across > 0) {
    const CRect16 r = BlockNumberToRect(block);
    const int32_t left = std::max<int32_t>(r.left, 0), top = std::max<int32_t>(r.top, 0);
    const int32_t right = std::min<int32_t>(r.right, static_cast<int32_t>(m_width));
    const int32_t bottom = std::min<int32_t>(r.bottom, static_cast<int32_t>(m_height));
    if (left < right && top < bottom) {
      const _VEKZRECT rect{left, top, right, bottom};
      // This writer is local to the block and separate from m_pSequential. It takes the rows from
      // top to bottom.
      VekZTccbSequential* writer = m_pTccb->BeginSequentialAccess(rect, 1, 1, 0, 0x11);
      if (writer) {
        std::vector<uint32_t> line(static_cast<size_t>(right - left));
        for (int32_t y = top; y < bottom; ++y) {
          const unsigned char* row = m_pBlockMemory.get() + static_cast<size_t>(y - r.top) * bw * 4 +
                                     static_cast<size_t>(left - r.left) * 4;
          CanvasTccbOpaque(row, line.data(), right - left);
          if (writer->SetLine(line.data()) != 0) break;
        }
        // Reached after a failed SetLine too, so the writer is always closed.
        m_pTccb->EndSequentialAccess(writer);
      }
    }
  }
  // With the memory gone, another unlock without a lock writes nothing.
  m_pBlockMemory.reset();
}

bool VekMCanvas_Tccb::ZoomNearest(VekZTccb* src, const _VEKZRECT& s, VekZTccb* dst, const _VEKZRECT& d) {
  const int32_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  std::vector<uint32_t> in(static_cast<size_t>(sw)), out(static_cast<size_t>(dw));
  for (int32_t y = 0; y < dh; ++y) {
    // Samples at the middle of each destination pixel: shrinking 4 rows to 2 picks rows 1 and 3.
    // The result stays below sh, and the 64-bit products can't overflow.
    const int32_t sy = s.top + static_cast<int32_t>((int64_t{y} * 2 + 1) * sh / (int64_t{dh} * 2));
    if (src->GetPixel(_VEKZRECT{s.left, sy, s.right, sy + 1}, _VEKZRECT{0, 0, sw, 1}, in.data(), _VEKZPOINT{sw, 1}))
      return false;
    for (int32_t x = 0; x < dw; ++x) out[x] = in[static_cast<size_t>((int64_t{x} * 2 + 1) * sw / (int64_t{dw} * 2))];
    // Rows are stored as they are made, so a failure leaves the destination partly written.
    if (dst->SetPixel(_VEKZRECT{d.left, d.top + y, d.right, d.top + y + 1}, _VEKZRECT{0, 0, dw, 1}, out.data(),
                      _VEKZPOINT{dw, 1}))
      return false;
  }
  return true;
}

void VekMCanvas_Tccb::GetPixels(int32_t x, int32_t y, int32_t count, void* destination) const {
  if (count <= 0 || !destination) return;
  if (!m_pTccb) {
    std::memset(destination, 0, static_cast<size_t>(count) * 4);
    return;
  }
  std::unique_ptr<uint32_t[]> temporary;
  uint32_t* work = m_pLine.get();
  // The kept line buffer holds one canvas row; only longer runs pay for an allocation.
  if (!work || static_cast<uint32_t>(count) > m_LineSize) {
    temporary.reset(new uint32_t[count]);
    work = temporary.get();
  }
  const _VEKZRECT lineRect{0, 0, count, 1};
  const _VEKZPOINT lineSize{count, 1};
  if (m_width == static_cast<uint32_t>(m_TccbWidth) && m_height == static_cast<uint32_t>(m_TccbHeight)) {
    m_pTccb->GetPixel(_VEKZRECT{x, y, x + count, y + 1}, lineRect, work, lineSize);
  } else {
    if (m_width == 0 || m_height == 0 || !m_pZoomTccb) throw LException(kPPErrAssert);
    // Buffer pixels per canvas pixel. S is rounded outwards to whole buffer pixels, then mapped
    // back to the canvas rectangle that it covers.
    const double sx = double(m_TccbWidth) / m_width, sy = double(m_TccbHeight) / m_height;
    const _VEKZRECT S{static_cast<int32_t>(std::floor(sx * x)), static_cast<int32_t>(std::floor(sy * y)),
                      static_cast<int32_t>(std::ceil(sx * x + sx * count)), static_cast<int32_t>(std::ceil(sy * y + sy))};
    const int32_t cx0 = static_cast<int32_t>(std::floor(S.left / sx)), cy0 = static_cast<int32_t>(std::floor(S.top / sy));
    int32_t cx1 = static_cast<int32_t>(std::ceil(S.right / sx));
    const int32_t cy1 = static_cast<int32_t>(std::ceil(S.bottom / sy));
    // Rounding outwards can add columns; the cap keeps the piece within the run.
    if (cx1 - cx0 > count) cx1 = cx0 + count;
    const _VEKZRECT target{0, 0, cx1 - cx0, cy1 - cy0};
    // Neighbouring rows of an enlarged canvas often share one source piece. With a buffer 100 high
    // and a canvas 200 high, rows 4 and 5 both need buffer row 2, so the second takes row 1 of the
    // piece already scaled.
    if (S.left != m_ZoomedSrc.left || S.top != m_ZoomedSrc.top || S.right != m_ZoomedSrc.right ||
        S.bottom != m_ZoomedSrc.bottom) {
      auto zoom = GetHost().m_pZoom;
      const bool ok = zoom ? zoom(m_pTccb, S, m_pZoomTccb, target, 3) : ZoomNearest(m_pTccb, S, m_pZoomTccb, target);
      if (!ok) {
        // The zoom buffer may be half overwritten, so it must not count as a valid piece on the
        // next call.
        m_ZoomedSrc = _VEKZRECT{0, 0, 0, 0};
        throw LException(kPPErrAssert);
      }
      m_ZoomedSrc = S;
    }
    if (m_pZoomTccb->GetPixel(_VEKZRECT{0, y - cy0, cx1 - cx0, y - cy0 + 1}, lineRect, work, lineSize) != 0)
      std::memset(work, 0, static_cast<size_t>(count) * 4);
  }
  ConvertPixelMapping(kTransType_BGRA, work, kTransType_ARGB, destination, count);
}

void VekMCanvas_Tccb::SetPixels(int32_t x, int32_t y, int32_t count, const void* source) {
  if (count <= 0 || !source || !m_pTccb) return;
  std::unique_ptr<uint32_t[]> temporary;
  uint32_t* work = m_pLine.get();
  if (!work || static_cast<uint32_t>(count) > m_LineSize) {
    temporary.reset(new uint32_t[count]);
    work = temporary.get();
  }
  ConvertPixelMapping(kTransType_ARGB, source, kTransType_BGRA, work, count);
  if (m_pSequential) {
    // SetLine takes no position, so x and y have no effect here. While the writer is open, callers
    // must pass full canvas rows, from the top down without gaps, as Copy does.
    m_pSequential->SetLine(work);
    return;
  }
  m_pTccb->SetPixel(_VEKZRECT{x, y, x + count, y + 1}, _VEKZRECT{0, 0, count, 1}, work, _VEKZPOINT{count, 1});
}

// Draws the whole buffer through the host's function. Mode, mask and receiver are not used, and
// without a draw function nothing is drawn.
void VekMCanvas_Tccb::CopyImage(CGrafPtr port, const Rect& destination, int16_t, RgnHandle, VekMCallBackReceiver*,
                                int32_t) const {
  auto draw = GetHost().m_pDraw;
  if (!draw) return;
  CDC dc(port);
  // A Rect begins with top and a CRect with left, hence the explicit order.
  draw(dc, CRect(destination.left, destination.top, destination.right, destination.bottom), m_pTccb);
}

void VekMCanvas_Tccb::BeginSequential() {
  // A second call keeps the open writer and its place in the picture. If the buffer supplies none,
  // m_pSequential stays null and SetPixels goes on writing by position.
  if (m_pSequential) return;
  if (!m_pTccb) throw LException(kPPErrNilP);
  m_pSequential = m_pTccb->BeginSequentialAccess(
      _VEKZRECT{0, 0, static_cast<int32_t>(m_width), static_cast<int32_t>(m_height)}, 1, 0, 0, 0x11);
}

void VekMCanvas_Tccb::EndSequential() {
  if (m_pSequential && m_pTccb) m_pTccb->EndSequentialAccess(m_pSequential);
  m_pSequential = nullptr;
}

StVekMCanvas_Tccb_SequentialAccesss::StVekMCanvas_Tccb_SequentialAccesss(VekMCanvas_Tccb& canvas)
    : m_Canvas(canvas), m_bOpened(!canvas.IsSequential()) {
  if (m_bOpened) m_Canvas.BeginSequential();
}

StVekMCanvas_Tccb_SequentialAccesss::~StVekMCanvas_Tccb_SequentialAccesss() {
  if (m_bOpened) m_Canvas.EndSequential();
}
