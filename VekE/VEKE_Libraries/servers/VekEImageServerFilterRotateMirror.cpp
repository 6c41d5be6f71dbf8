/*
 * Turns, mirrors and scales a source block as a whole. Angle and mirror settings pass through
 * ApplySettings, which also derives the effective angle and mirror; the geometry and the pixel
 * work read just that pair and the two factors. CalcFilteringSrcRect tells which source area a
 * wanted output needs, CalcFilteringDstRect where a source area lands, and ExecFilter duplicates,
 * zooms and turns the pixels to match.
 */
#include "VekEImageServerFilterRotateMirror.h"

#include <cmath>
#include <limits>
#include <utility>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekFRotate.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZBlockSemaphore.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTiffExif.h"

namespace {

// Cut toward 0, saturated at the 32-bit limits.
int32_t RotateMirrorTrunc(double v) {
  // Written as a negated test so that NaN, which fails the comparison, also ends at the minimum;
  // converting NaN or an out-of-range double to int32_t is undefined. In range, -2.7 becomes -2.
  if (!(v > static_cast<double>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t RotateMirrorFloor(double v) { return RotateMirrorTrunc(std::floor(v)); }
int32_t RotateMirrorCeil(double v) { return RotateMirrorTrunc(std::ceil(v)); }

int32_t RotateMirrorAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The Exif code of an effective turn (0, 90, 180, 270) and mirror.
int32_t RotateMirrorCode(int32_t angle, uint8_t mirror) { return VekZTiffExif::CalcOrientation(angle, mirror); }

}  // namespace

VekEImageServerFilterRotateMirror::~VekEImageServerFilterRotateMirror() { delete m_pImageInfoCopy; }

int32_t VekEImageServerFilterRotateMirror::GetObjectType() const { return 3520; }

// ---- settings ----

int16_t VekEImageServerFilterRotateMirror::ApplySettings(int32_t angle, uint8_t mirrorLR, uint8_t mirrorUD) {
  // An up-down mirror equals a half turn plus a left-right mirror, so 180 goes into the angle. A
  // negative remainder is lifted: -90 gives 270, and 90 with an up-down mirror gives 270 too. The
  // test for 90 comes before the first store, so a refusal changes nothing.
  int64_t e = (int64_t{angle} + (mirrorUD ? 180 : 0)) % 360;
  if (e < 0) e += 360;
  if (e % 90 != 0) return -1;
  m_RotateAng = angle;
  m_bMirrorLR = mirrorLR;
  m_bMirrorUD = mirrorUD;
  m_EffectiveAng = static_cast<int32_t>(e);
  // With both mirrors set the left-right parts cancel and the half turn alone remains: angle 0
  // with both gives 180 unmirrored.
  m_bEffectiveMirrorLR = static_cast<uint8_t>(mirrorUD ? !mirrorLR : (mirrorLR != 0));
  m_bAutoRotateMirrorBySrc = 0;
  return 0;
}

int16_t VekEImageServerFilterRotateMirror::SetRotateAng(int32_t angle) {
  return ApplySettings(angle, m_bMirrorLR, m_bMirrorUD);
}
int32_t VekEImageServerFilterRotateMirror::GetRotateAng() const { return m_RotateAng; }
int16_t VekEImageServerFilterRotateMirror::SetMirrorLR(uint8_t flag) {
  return ApplySettings(m_RotateAng, flag, m_bMirrorUD);
}
uint8_t VekEImageServerFilterRotateMirror::GetMirrorLR() const { return m_bMirrorLR; }
int16_t VekEImageServerFilterRotateMirror::SetMirrorUD(uint8_t flag) {
  return ApplySettings(m_RotateAng, m_bMirrorLR, flag);
}
uint8_t VekEImageServerFilterRotateMirror::GetMirrorUD() const { return m_bMirrorUD; }

int16_t VekEImageServerFilterRotateMirror::SetAutoRotateMirrorBySrc(uint8_t flag) {
  m_bAutoRotateMirrorBySrc = flag;
  return 0;
}
uint8_t VekEImageServerFilterRotateMirror::GetAutoRotateMirrorBySrc() const { return m_bAutoRotateMirrorBySrc; }

int16_t VekEImageServerFilterRotateMirror::SetFact(double horizontal, const double* vertical) {
  // The negated test refuses NaN along with values near 0, since CalcFilteringSrcRect divides by
  // this factor. Unlike the angle and mirror setters, SetFact leaves the automatic flag as it is.
  if (!(std::fabs(horizontal) > VekZMath::m_allowance)) return -1;
  m_FactH = horizontal;
  m_FactV = vertical != nullptr ? *vertical : horizontal;
  return 0;
}
double VekEImageServerFilterRotateMirror::GetFact() const { return m_FactH; }
// Hands out the vertical factor; the horizontal one comes from GetFact.
double VekEImageServerFilterRotateMirror::GetFactH() const { return m_FactV; }

int32_t VekEImageServerFilterRotateMirror::GetOrientation() const {
  if (m_bMirrorUD) return -1;
  return VekZTiffExif::CalcOrientation(m_RotateAng, m_bMirrorLR);
}

int16_t VekEImageServerFilterRotateMirror::SetOrientation(int32_t orientation) {
  int32_t angle = 0;
  uint8_t mirror = 0;
  if (VekZTiffExif::CalcOrientation(orientation, &angle, &mirror) != 0) return -1;
  SetRotateAng(angle);
  SetMirrorLR(mirror);
  SetMirrorUD(0);
  return 0;
}

int16_t VekEImageServerFilterRotateMirror::SetSrc(VekEImageServer* src) {
  const int16_t st = VekEImageServerFilterTccb::SetSrc(src);
  if (st != 0 || src == nullptr || !m_bAutoRotateMirrorBySrc) return st;
  const VekEImageInfo* info = src->GetImageInfoPtr();
  if (info == nullptr) return st;
  const int32_t code = VekZTiffExif::AddOrientation(info->GetOrientation(), GetOrientation());
  int32_t angle = 0;
  uint8_t mirror = 0;
  if (VekZTiffExif::CalcOrientation(code, &angle, &mirror) == 0) {
    SetRotateAng(angle);
    SetMirrorLR(mirror);
    SetMirrorUD(0);
    // The three setters above switch the flag off; it goes back on so that the next source is
    // handled too.
    m_bAutoRotateMirrorBySrc = 1;
  }
  return st;
}

const VekEImageInfo* VekEImageServerFilterRotateMirror::GetImageInfoPtr() const {
  delete m_pImageInfoCopy;
  m_pImageInfoCopy = nullptr;
  const VekEImageServer* src = GetSrc();
  const VekEImageInfo* info = src != nullptr ? src->GetImageInfoPtr() : nullptr;
  if (info == nullptr) return nullptr;
  m_pImageInfoCopy = info->Dup();
  if (m_pImageInfoCopy != nullptr) {
    // The effective pair is used because it also covers an up-down mirror, for which
    // GetOrientation gives -1.
    m_pImageInfoCopy->SetFilteredRotate(RotateMirrorCode(m_EffectiveAng, m_bEffectiveMirrorLR));
  }
  return m_pImageInfoCopy;
}

VekEImageInfo* VekEImageServerFilterRotateMirror::GetImageInfoPtr() {
  return const_cast<VekEImageInfo*>(static_cast<const VekEImageServerFilterRotateMirror*>(this)->GetImageInfoPtr());
}

// ---- geometry ----

bool VekEImageServerFilterRotateMirror::IsIdentity() const {
  return m_EffectiveAng == 0 && !m_bEffectiveMirrorLR && m_FactH == 1.0 && m_FactV == 1.0;
}

VekZRect VekEImageServerFilterRotateMirror::CalcFilteringDstRect(const VekZRect& rect, const VekZRect& srcImage,
                                                                 const VekZRect&) const {
  if (IsIdentity()) return rect;
  VekZRect r = rect;
  const VekZRect& R = srcImage;
  if (m_bEffectiveMirrorLR) {
    // Reflects about the image's middle: in an image from 0 to 100, the span 10 to 30 gives m = 50
    // and becomes 70 to 90. An odd width puts m on a half, which cancels because 2 * m is whole.
    const double m = (static_cast<double>(R.right) - R.left) * 0.5 + R.left;
    int32_t l = RotateMirrorTrunc(m - (rect.right - m));
    int32_t rt = RotateMirrorTrunc(m - (rect.left - m));
    if (l > rt) std::swap(l, rt);
    r.left = l;
    r.right = rt;
  }
  // The turn formulas turn the other way round: exchange the quarter turns.
  int32_t a = m_EffectiveAng;
  if (a == 90) {
    a = 270;
  } else if (a == 270) {
    a = 90;
  }
  // The centre may be rounded, since rectangle and image turn about the same point and the shift
  // below takes out the difference.
  const int32_t cx = static_cast<int32_t>(R.left + (int64_t{R.right} - R.left) / 2);
  const int32_t cy = static_cast<int32_t>(R.top + (int64_t{R.bottom} - R.top) / 2);
  VekZRect t = VekFRotate::GetUpdateRect90(r, cx, cy, a);
  const VekZRect tR = VekFRotate::GetUpdateRect90(R, cx, cy, a);
  // Moves the turned image back to its old top-left corner. A 100 x 50 image at 0,0 turned by 90
  // about 50,25 spans 25 to 75 across and -25 to 75 down, so dx is -25 and dy is 25.
  const int32_t dx = static_cast<int32_t>(static_cast<uint32_t>(R.left) - static_cast<uint32_t>(tR.left));
  const int32_t dy = static_cast<int32_t>(static_cast<uint32_t>(R.top) - static_cast<uint32_t>(tR.top));
  t.left = RotateMirrorAdd(t.left, dx);
  t.right = RotateMirrorAdd(t.right, dx);
  t.top = RotateMirrorAdd(t.top, dy);
  t.bottom = RotateMirrorAdd(t.bottom, dy);
  return VekZRect(RotateMirrorTrunc(t.left * m_FactH), RotateMirrorTrunc(t.top * m_FactV),
                  RotateMirrorTrunc(t.right * m_FactH), RotateMirrorTrunc(t.bottom * m_FactV));
}

VekZRect VekEImageServerFilterRotateMirror::CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& srcImage,
                                                                 const VekZRect& srcValid) const {
  if (IsIdentity()) return rect;
  // D is the whole image in output coordinates, factors included, so the turn back happens at
  // output size and the division by the factors comes last. The angle goes in unexchanged, which
  // turns the opposite way to CalcFilteringDstRect.
  const VekZRect D = CalcFilteringDstRect(srcImage, srcImage, srcValid);
  const int32_t cx = RotateMirrorTrunc((static_cast<double>(D.right) - D.left) * 0.5 + D.left);
  const int32_t cy = RotateMirrorTrunc((static_cast<double>(D.bottom) - D.top) * 0.5 + D.top);
  const VekZRect t = VekFRotate::GetUpdateRect90(rect, cx, cy, m_EffectiveAng);
  const VekZRect tD = VekFRotate::GetUpdateRect90(D, cx, cy, m_EffectiveAng);
  const double dx = static_cast<double>(D.left) - tD.left;
  const double dy = static_cast<double>(D.top) - tD.top;
  double l = t.left + dx, r = t.right + dx, tp = t.top + dy, b = t.bottom + dy;
  if (m_bEffectiveMirrorLR) {
    // After the shift the turned-back image starts at D.left, so its middle lies half of tD's
    // width further on: D.left 0 and a tD 100 wide put the axis at 50.
    const double axis = D.left + (static_cast<double>(tD.right) - tD.left) * 0.5;
    const double nl = 2 * axis - r, nr = 2 * axis - l;
    l = nl;
    r = nr;
  }
  if (l > r) std::swap(l, r);
  if (tp > b) std::swap(tp, b);
  const double e = VekZMath::m_allowance;
  // Rounds outward so that partly covered source pixels are included: output 5 to 8 at factor 2
  // needs 2.5 to 4 and gets 2 to 4. The allowance keeps floating-point noise from adding a pixel:
  // a right edge of 30.00000000001 stays 30 instead of becoming 31.
  return VekZRect(RotateMirrorFloor(l / m_FactH + e), RotateMirrorFloor(tp / m_FactV + e),
                  RotateMirrorCeil(r / m_FactH - e), RotateMirrorCeil(b / m_FactV - e));
}

// ---- the block ----

VekZTccb* VekEImageServerFilterRotateMirror::ExecFilter(VekZTccb* src, const _VEKZRECT& dst,
                                                        const VekZRect& srcImage, const VekZRect& srcValid) {
  // Works on a duplicate from the start, so the caller gets a block separate from the source's
  // even when there is nothing to zoom or turn. From here result names the current block and s the
  // area in it; a finished stage replaces result and disposes of the block before.
  if (src == nullptr || src->m_pSection == nullptr) return nullptr;
  VekZRect s = CalcFilteringSrcRect(VekZRect(dst), srcImage, srcValid);

  VekZTccb* result = nullptr;
  {
    // Section first, then the buffer (the tiled buffers' lock order).
    VekZStBlock<VekZBlockSemaphore> sectionLock(src->m_pSection->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(src->GetLock());
    result = src->m_pSection->DupTccb(src, -1, 0, nullptr);
  }
  if (result == nullptr) return nullptr;

  if (m_FactH != 1.0 || m_FactV != 1.0) {
    VekZTccb* zoomed = nullptr;
    {
      VekZStBlock<VekZBlockSemaphore> sectionLock(result->m_pSection->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(result->GetLock());
      zoomed = result->CreateCompatibleTccb(-1, 0, nullptr);
    }
    if (zoomed == nullptr) {
      DisposeTccbLocked(result);
      return nullptr;
    }
    const VekZRect z(RotateMirrorTrunc(s.left * m_FactH), RotateMirrorTrunc(s.top * m_FactV),
                     RotateMirrorTrunc(s.right * m_FactH), RotateMirrorTrunc(s.bottom * m_FactV));
    int16_t status = 0;
    VekEHostServices::Zoom(result, s, zoomed, z, 3, &status);
    // s has to describe the block that result points to, so the two change together after a good
    // zoom and both stay after a failed one. A missing zoom buffer above ends the filter with null
    // instead.
    if (status != 0) {
      DisposeTccbLocked(zoomed);
    } else {
      s = z;
      DisposeTccbLocked(result);
      result = zoomed;
    }
  }

  if (m_EffectiveAng == 0 && !m_bEffectiveMirrorLR) return result;

  VekZTccb* turned = nullptr;
  {
    VekZStBlock<VekZBlockSemaphore> sectionLock(result->m_pSection->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(result->GetLock());
    turned = result->CreateCompatibleTccb(-1, 0, nullptr);
  }
  if (turned == nullptr) return result;
  // Lines pass from one block to the other as raw bytes, so both need the same pixel size.
  if (turned->m_BytesPerPixel != result->m_BytesPerPixel) {
    DisposeTccbLocked(turned);
    return result;
  }
  const int32_t code = RotateMirrorCode(m_EffectiveAng, m_bEffectiveMirrorLR);
  VekZTccbSequential* reader = result->BeginSequentialAccess(s, 0, 0, 0, 0x11, nullptr, nullptr);
  VekZTccbPixelsIO writer;
  // The reader walks s row by row, and the writer places each row in dst according to the code, as
  // a column for a quarter turn. A null reader or a refused writer skips the loop.
  bool ok = reader != nullptr && writer.BeginAccess(turned, code, 1, &dst, 1) == 0;
  for (int64_t y = 0; ok && y < s.Height(); ++y) {
    const unsigned char* line = reader->GetLine();
    ok = line != nullptr && writer.SetPixels(line) == 0;
  }
  // The last blocks are let go here: writes the store could not keep fail the turn.
  if (writer.EndAccess(nullptr) != 0) ok = false;
  // The reader is ended before result is disposed of or handed back.
  if (reader != nullptr) result->EndSequentialAccess(reader);
  if (!ok) {
    // The block so far goes on.
    DisposeTccbLocked(turned);
    return result;
  }
  DisposeTccbLocked(result);
  return turned;
}
