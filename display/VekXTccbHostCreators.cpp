// The tile host's creators of layer objects and pattern images, the overlay drawing and the
// alpha conversions of layered files. Every buffer is made in the default section.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "VekFBSBitmap.h"
#include "VekFBSFilter.h"
#include "VekXTccbHost.h"
#include "VekZBSBitmap.h"
#include "VekZBSMask.h"
#include "VekZMapping2.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

void Dispose(VekZTccb* tccb) {
  if (tccb != nullptr && VekXTccbHost::m_pTccbSectionDefault != nullptr)
    VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(tccb);
}

// A 4-byte buffer whose fill pattern is the 32 x 32 tile given by pick(x, y).
template <class Pick>
VekZTccb* PatternTccb(Pick pick) {
  if (VekXTccbHost::m_pTccbSectionDefault == nullptr) return nullptr;
  std::vector<_VEKZPIXEL32> tile(32 * 32, _VEKZPIXEL32{0, 0, 0, 255});
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) tile[y * 32 + x] = pick(x, y);
  // The length is in bytes: 32 x 32 pixels of 4 bytes make 4096.
  return VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, tile.data(), 4096, -1, 0, nullptr);
}

// Line access to rect of tccb; ended by the caller.
VekZTccbSequential* Open(VekZTccb* tccb, const _VEKZRECT& rect, uint8_t write) {
  return tccb->BeginSequentialAccess(rect, write, 0, 0, 0x11, nullptr, nullptr);
}

// Runs op(targetLine, sourceLine, width) over the target's valid rectangle, writing the
// target back; source may be null. Nothing changes when an access cannot be opened.
template <class Op>
void ConvertLines(VekZTccb* target, VekZTccb* source, Op op) {
  if (target == nullptr || target->m_BytesPerPixel != 4 || (source != nullptr && source->m_BytesPerPixel != 4)) return;
  const _VEKZRECT v = target->GetValidRect();
  if (VekZTccb::IsEmptyValidRect(v)) return;
  // The target is opened twice, once to read and once to write. The source is opened over the
  // target's rectangle, so the lines and pixels of both run in step.
  VekZTccbSequential* in = Open(target, v, 0);
  VekZTccbSequential* src = source ? Open(source, v, 0) : nullptr;
  VekZTccbSequential* out = Open(target, v, 1);
  if (in != nullptr && out != nullptr && (source == nullptr || src != nullptr)) {
    const int32_t width = v.right - v.left;
    std::vector<unsigned char> line(static_cast<size_t>(width) * 4);
    for (int32_t y = v.top; y < v.bottom; ++y) {
      const unsigned char* t = in->GetLine();
      const unsigned char* s = src ? src->GetLine() : nullptr;
      if (t == nullptr || (src != nullptr && s == nullptr)) break;
      std::memcpy(line.data(), t, line.size());
      op(line.data(), s, width);
      if (out->SetLine(line.data()) != 0) break;
    }
  }
  // Whatever did open is ended, also when a sibling access failed, in the reverse of the opening
  // order.
  if (out) target->EndSequentialAccess(out);
  if (src) source->EndSequentialAccess(src);
  if (in) target->EndSequentialAccess(in);
}

}  // namespace

VekXTccbHostBitmap* VekXTccbHost::CreateBSBitmap(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                                 int32_t patternLength, int32_t tag, const char* name) {
  // Set only for a buffer created here. On failure that buffer is disposed of, while one passed in
  // by the caller stays the caller's.
  VekZTccb* made = nullptr;
  if (tccb == nullptr) {
    if (m_pTccbSectionDefault == nullptr) return nullptr;
    made = m_pTccbSectionDefault->CreateTccb(bytesPerPixel, pattern, patternLength, -1, tag, name);
    if (made == nullptr) return nullptr;
    tccb = made;
  }
  auto* object = new (std::nothrow) VekXTccbHostBitmap(tccb);
  // A bitmap object without memory for its image holds no buffer.
  if (object != nullptr && object->GetTccbForReference(-1) == nullptr) {
    delete object;
    object = nullptr;
  }
  if (object == nullptr) Dispose(made);
  return object;
}

VekXTccbHostBitmap* VekXTccbHost::CreateBSBitmapCallback(VekZTccb* image) {
  return CreateBSBitmap(image, 4, nullptr, 0, 0, nullptr);
}

// The fill pattern is a single 4-byte pixel: the given colour, or opaque mid grey (128, 128, 128)
// for null.
VekZBSMask* VekXTccbHost::CreateBSMask(const _VEKZPIXEL32* colour, int32_t tag, const char* name) {
  if (m_pTccbSectionDefault == nullptr) return nullptr;
  const _VEKZPIXEL32 grey{128, 128, 128, 255};
  VekZTccb* tccb = m_pTccbSectionDefault->CreateTccb(4, colour ? colour : &grey, 4, -1, tag, name);
  if (tccb == nullptr) return nullptr;
  VekZObjContainer<VekZTccb> image(tccb);
  return new (std::nothrow) VekZBSMask(image);
}

// ReadLayerFile and ReadListFrom hand this to the readers, which ask it for an object by session
// kind. Kinds other than bitmap and filter give null.
VekZBSBase* VekXTccbHost::BSCreator(uint32_t sessionKind, VekZFileFormat*, void*) {
  if (sessionKind == kSessionBitmap) return CreateBSBitmap(nullptr, 4, nullptr, 0, 0, nullptr);
  if (sessionKind == kSessionFilter) return CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr);
  return nullptr;
}

// Diagonal bands 8 pixels wide: x + y from 0 to 7 gives second, 8 to 15 first, 16 second again.
// The period of 16 divides the tile's 32, so neighbouring tiles join without a seam.
VekZTccb* VekXTccbHost::CreateHatchTccb(_VEKZPIXEL32 first, _VEKZPIXEL32 second, int32_t, const char*) {
  return PatternTccb([&](int32_t x, int32_t y) { return ((x + y) & 8) != 0 ? first : second; });
}

// Squares of 16 pixels: (0, 0) gives second, (16, 0) first, and (16, 16) second again because 1 +
// 1 is even.
VekZTccb* VekXTccbHost::CreateCheckTccb(_VEKZPIXEL32 first, _VEKZPIXEL32 second, int32_t, const char*) {
  return PatternTccb([&](int32_t x, int32_t y) { return (((x >> 4) + (y >> 4)) & 1) != 0 ? first : second; });
}

void ConvertAlphaForTRP(VekZTccb* target, VekZTccb* source, int32_t channel) {
  // ConvertLines accepts a null source, and the op below would then read through a null line.
  if (source == nullptr) return;
  // Bytes 0, 1 and 2 are blue, green and red; any other channel number takes the source's alpha
  // byte.
  const int32_t byte = channel >= 0 && channel <= 2 ? channel : 3;
  ConvertLines(target, source, [byte](unsigned char* t, const unsigned char* s, int32_t width) {
    for (int32_t x = 0; x < width; ++x) t[4 * x + 3] = s[4 * x + byte];
  });
}

// Pixels whose three colour bytes equal the key become transparent; the key's own alpha is not
// compared, and other pixels keep theirs.
void ConvertAlphaForTRP(VekZTccb* target, _VEKZPIXEL32 key) {
  ConvertLines(target, nullptr, [key](unsigned char* t, const unsigned char*, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
      if (t[4 * x] == key.b && t[4 * x + 1] == key.g && t[4 * x + 2] == key.r) t[4 * x + 3] = 0;
  });
}

namespace {

// 64-bit product shifted right by 16, rounding towards minus infinity.
int32_t Fixed(int64_t v, int32_t f) { return static_cast<int32_t>((v * f) >> 16); }

// Draws one piece: overlays that touch it are laid in record order over a copy of that part of the
// base, and the display draws the copy. The caller must have checked that the base and the default
// section exist.
int16_t DrawOverlayPiece(CDC* dc, const VekZRect& rect, const _VEKXTCCBHOST_LAYERINFO* records, int32_t count,
                         const VekZMapping2* mapping) {
  VekZTccb* base = records[0].pTccb;
  // The piece in base-image coordinates.
  VekZRect src = rect;
  if (mapping != nullptr) {
    const int32_t inv = mapping->GetInverse16();
    const int64_t ox = mapping->GetIntOffsetX(), oy = mapping->GetIntOffsetY();
    // At an inverse of 1.0 (65536) or less, right and bottom are found from the last display pixel
    // and then stepped by one, so a partly covered base pixel is kept. With inverse 32768 and a
    // right edge 5 past the offset, 4 * 0.5 + 1 gives 3; flooring 2.5 would give 2 and lose a
    // column.
    const int64_t edge = inv <= 65536 ? 1 : 0;
    src = VekZRect(Fixed(rect.left - ox, inv), Fixed(rect.top - oy, inv),
                   Fixed(rect.right - ox - edge, inv) + static_cast<int32_t>(edge),
                   Fixed(rect.bottom - oy - edge, inv) + static_cast<int32_t>(edge));
  }
  VekZTccb* copy = nullptr;
  int16_t kept = 0;
  bool copyFailed = false;
  for (int32_t i = 1; i < count && !copyFailed; ++i) {
    const _VEKXTCCBHOST_LAYERINFO& r = records[i];
    if (r.pTccb == nullptr) continue;
    // The piece in the overlay's coordinates, cut with its part to lay over.
    const int64_t l = std::max<int64_t>(r.rect.left, static_cast<int64_t>(src.left) - r.x);
    const int64_t t = std::max<int64_t>(r.rect.top, static_cast<int64_t>(src.top) - r.y);
    const int64_t rr = std::min<int64_t>(r.rect.right, static_cast<int64_t>(src.right) - r.x);
    const int64_t b = std::min<int64_t>(r.rect.bottom, static_cast<int64_t>(src.bottom) - r.y);
    if (l >= rr || t >= b) continue;
    // The copy is made at the first overlay that overlaps, so a piece without overlays is drawn
    // straight from the base, and the base's own pixels are not altered.
    if (copy == nullptr) {
      VekZStBlock<VekZBlockSemaphore> lock(base->GetLock());
      copy = VekXTccbHost::m_pTccbSectionDefault->DupTccb(src, base, 0, -1, 0, nullptr);
      if (copy == nullptr) {
        kept = VekXTccbHost::kErrOverlayCopy;
        copyFailed = true;
        // With copy still null the base alone is drawn below, and the copy error is returned if
        // that drawing succeeds.
        break;
      }
    }
    const _VEKZRECT part{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rr),
                         static_cast<int32_t>(b)};
    const _VEKZPOINT at{static_cast<int32_t>(l + r.x), static_cast<int32_t>(t + r.y)};
    const int16_t st = VekZTccbTools::BlockTransferEx(r.pTccb, part, copy, at, 1, 1);
    if (st != 0) kept = st;
  }
  const int16_t drawn = VekXTccbHost::m_TccbDisp.Draw(dc, rect, copy ? copy : base, mapping);
  if (copy != nullptr) VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(copy);
  return drawn != 0 ? drawn : kept;
}

}  // namespace

int16_t VekXTccbHost::DrawOverlay(CDC* dc, const VekZRect& rect, const _VEKXTCCBHOST_LAYERINFO* records,
                                  int32_t count, const VekZMapping2* mapping) {
  if (count <= 0 || records == nullptr) return 0;
  if (count == 1) return m_TccbDisp.Draw(dc, rect, records[0].pTccb, mapping);
  VekZTccb* base = records[0].pTccb;
  if (base == nullptr || m_pTccbSectionDefault == nullptr) return -1;
  // Pieces the display draws in one go.
  const VekZPoint blt = m_TccbDisp.GetBltSize();
  // One block less than the display's size, scaled by the mapping, then held to at most 256 but
  // not below one block. A size of 512 with 64-pixel blocks gives 448, cut to 256; at factor 32768
  // it gives 224.
  auto pieceOf = [&](int32_t bltSize, int32_t block) {
    int64_t piece = static_cast<int64_t>(bltSize) - block;
    if (mapping != nullptr) piece = (piece * mapping->GetFactor16()) >> 16;
    if (piece < block) return static_cast<int64_t>(block);
    return std::min<int64_t>(piece, 256);
  };
  const int64_t pw = pieceOf(blt.x, base->m_BlockWidth), ph = pieceOf(blt.y, base->m_BlockHeight);
  // A step of zero would keep the loops below from ever advancing.
  if (pw <= 0 || ph <= 0) return -1;
  if (rect.Width() <= pw && rect.Height() <= ph) return DrawOverlayPiece(dc, rect, records, count, mapping);
  int16_t result = 0;
  // The counters have 64 bits, since top + ph may pass the 32-bit range near the end. A width of
  // 600 with pw = 256 gives pieces of 256, 256 and 88.
  for (int64_t top = rect.top; top < rect.bottom; top += ph) {
    for (int64_t left = rect.left; left < rect.right; left += pw) {
      const VekZRect piece(static_cast<int32_t>(left), static_cast<int32_t>(top),
                           static_cast<int32_t>(std::min<int64_t>(left + pw, rect.right)),
                           static_cast<int32_t>(std::min<int64_t>(top + ph, rect.bottom)));
      if (piece.left >= piece.right || piece.top >= piece.bottom) break;
      const int16_t st = DrawOverlayPiece(dc, piece, records, count, mapping);
      if (st != 0) result = st;
    }
  }
  return result;
}
