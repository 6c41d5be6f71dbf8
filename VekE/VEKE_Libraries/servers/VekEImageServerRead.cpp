// Reading an image server: the base's sequential slots (which cannot read), the block read
// built on a server's sequential read, the default rectangle, the colour outside the image
// and the spans of a line inside the access region.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <exception>
#include <new>
#include <vector>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEISFilterNxNBase.h"
#include "VekEImageServer.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

// A double converted to 32 bits, saturating at the limits (NaN gives 0).
int32_t ReadSaturateToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- sequential reading: the base cannot read ----

int16_t VekEImageServer::OpenSequentialRead(const _VEKZRECT*, VekZProgress*) { return -1; }
int16_t VekEImageServer::GetLine(void*) { return -1; }
int16_t VekEImageServer::CloseSequentialRead() { return -1; }

// ---- helpers ----

VekZRect VekEImageServer::CalcDefaultRect(const _VEKZRECT* rect, uint8_t clip) const {
  if (rect == nullptr) return GetImageValidRect();
  if (clip == 0) return VekZRect(*rect);
  const VekZRect image = GetImageRect();
  VekZRect r(std::max(rect->left, image.left), std::max(rect->top, image.top), std::min(rect->right, image.right),
             std::min(rect->bottom, image.bottom));
  if (r.IsEmpty()) return VekZRect();
  return r;
}

int16_t VekEImageServer::FillOutOfAreaColor(void* pixel, int32_t format) const {
  switch (format) {
    case VekEImageTypeDefine::PF_BAYER:
      std::memset(pixel, 0, 2);
      break;
    case VekEImageTypeDefine::PF_24:
      std::memset(pixel, 0, 3);
      break;
    case VekEImageTypeDefine::PF_32:
      std::memset(pixel, 0, 4);
      break;
    case VekEImageTypeDefine::PF_48:
      std::memset(pixel, 0, 6);
      break;
    case VekEImageTypeDefine::PF_64:
      std::memset(pixel, 0, 8);
      break;
    default:
      break;
  }
  return 0;
}

int16_t VekEImageServer::FillOutOfAreaColor(void* pixels, int32_t format, int32_t count) const {
  const int32_t bytes = VekEImageBasicFunctions::PixelFormat2PixelBytes(format);
  if (bytes <= 0) return -1;
  unsigned char* p = static_cast<unsigned char*>(pixels);
  for (int32_t i = 0; i < count; ++i, p += bytes) FillOutOfAreaColor(p, format);
  return 0;
}

int32_t VekEImageServer::CalcAccessRegionCrossPoint(int32_t y, int32_t* spans, int32_t capacity,
                                                    const _VEKZRECT* rect) const {
  const VekZRect q = rect != nullptr ? VekZRect(*rect) : GetImageRect();
  if (y < q.top || y >= q.bottom) return 0;

  VekZObjContainer<VekERegion> held(m_AccessRegion);
  const VekERegion* region = held.PeekContents();
  if (region == nullptr) {
    // No region limits the line: the whole width of the rectangle is one span.
    if (spans == nullptr || capacity < 2) return -1;
    spans[0] = q.left;
    spans[1] = q.right - 1;
    return 2;
  }

  double xs[32];
  const int32_t crossings = region->CalcCrossPoint(static_cast<double>(y), xs, 32);
  if (crossings <= 0) return 0;
  int32_t written = 0;
  for (int32_t i = 0; i + 1 < crossings; i += 2) {
    int32_t first = ReadSaturateToInt32(std::floor(xs[i] + VekZMath::m_allowance));
    int32_t last = ReadSaturateToInt32(std::ceil(xs[i + 1] - VekZMath::m_allowance));
    if (last < q.left || first >= q.right) continue;
    if (first < q.left) first = q.left;
    if (last > q.right - 1) last = q.right - 1;
    if (spans == nullptr || capacity - written < 2) return -1;
    spans[written++] = first;
    spans[written++] = last;
  }
  return written;
}

// ---- block reading ----

int16_t VekEImageServer::OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) {
  const VekZRect r = CalcDefaultRect(rect, 0);
  const int32_t height = static_cast<int32_t>(r.Height());

  ProgressStart2(progress, height);
  // Our own reference keeps the divider alive for the whole read, also when another thread
  // ends this server's second stream meanwhile.
  VekZObjContainer<VekZProgressDivide> divide;
  GetProgressDivide(&divide);
  VekZProgress* receiver = divide.PeekContents();

  int16_t st = OpenSequentialRead(&r, receiver);
  if (st != 0) {
    ProgressEnd2();
    return st;
  }

  const int32_t bits = GetPixelBits();
  const int32_t bytes = BlockBytesOfBits(bits);
  DisposeBlockBuffer();

  int16_t result = 0;
  int32_t y = r.top;
  bool lost = false;  // the buffer did not take lines it was given
  VekZTccb* tccb = bytes > 0 ? VekEImageBasicFunctions::CreateTccb(bytes) : nullptr;
  if (tccb == nullptr) {
    result = -1;
  } else {
    m_pTccb = tccb;
    VekZTccbPixelsIO writer;
    result = writer.BeginAccess(tccb, 1, 1, &r, 1);
    if (result == 0) {
      const int32_t width = static_cast<int32_t>(r.Width());
      std::vector<unsigned char> line;
      std::vector<_VEKZPIXEL48> line48;
      const bool widen = bits == 48;
      bool allocated = true;
      try {
        line.resize(static_cast<size_t>(width) * static_cast<size_t>(bytes));
        if (widen) line48.resize(static_cast<size_t>(width));
      } catch (const std::exception&) {
        allocated = false;
      }
      if (!allocated) {
        result = -1;
      } else {
        const uint16_t alpha = GetPixelMaxValue().a;
        // A stage whose rows lie in its window as they are delivered hands them out in place:
        // they are stored from there without a copy through the line.
        VekEISFilterNxNBase* inPlace = widen ? nullptr : dynamic_cast<VekEISFilterNxNBase*>(this);
        if (inPlace != nullptr && !inPlace->HandsOutRows()) inPlace = nullptr;
        for (; y < r.bottom; ++y) {
          result = Progress2(y - r.top);
          if (result != 0) break;
          if (inPlace != nullptr) {
            const unsigned char* row = nullptr;
            result = inPlace->GetRowInPlace(&row);
            if (result != 0) break;
            result = writer.SetPixels(row);
            if (result != 0) {
              lost = true;
              break;
            }
            continue;
          }
          if (widen) {
            result = GetLine(line48.data());
            if (result != 0) break;
            _VEKZPIXEL64* wide = reinterpret_cast<_VEKZPIXEL64*>(line.data());
            for (int32_t x = 0; x < width; ++x) {
              wide[x].b = line48[x].b;
              wide[x].g = line48[x].g;
              wide[x].r = line48[x].r;
              wide[x].a = alpha;
            }
          } else {
            result = GetLine(line.data());
            if (result != 0) break;
          }
          result = writer.SetPixels(line.data());
          if (result != 0) {
            lost = true;
            break;
          }
        }
      }
      // The last blocks are let go here: writes the store could not keep fail the read.
      const int16_t end = writer.EndAccess(nullptr);
      if (end != 0) lost = true;
      if (result == 0) result = end;
    }
  }
  if (out != nullptr) {
    *out = {r.left, r.top, r.right, y};
    // The caller learns from the rectangle how far the buffer was filled, unless lines
    // before it were lost.
    if (result != 0 && y > r.top && !lost) result = 0;
  }
  if (result != 0) DisposeBlockBuffer();

  CloseSequentialRead();
  ProgressEnd2();
  return result;
}

VekZTccb* VekEImageServer::GetTccb() { return m_pTccb; }

const unsigned char* VekEImageServer::GetImageInPlace(int64_t* rowBytes) const {
  if (rowBytes != nullptr) *rowBytes = 0;
  return nullptr;
}

int16_t VekEImageServer::CloseTccbRead() {
  DisposeBlockBuffer();
  return 0;
}

int16_t VekEImageServer::CreateTccbCache() {
  DisposeBlockBuffer();
  const int32_t bytes = BlockBytesOfBits(GetPixelBits());
  if (bytes == 0) return -1;
  m_pTccb = VekEImageBasicFunctions::CreateTccb(bytes);
  return m_pTccb != nullptr ? 0 : -1;
}

void VekEImageServer::DisposeTccbCache() { DisposeBlockBuffer(); }
