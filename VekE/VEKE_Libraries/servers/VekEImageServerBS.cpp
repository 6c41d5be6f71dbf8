// A layer bitmap of a rectangle of a server, for display.
#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"
#include "VekZBlockSemaphore.h"
#include "VekZColorConvert.h"
#include "VekZTccb.h"
#include "VekZTccbConvert.h"
#include "VekZBSBitmap.h"
#include "VekZTccbSection.h"
#include "VekZcmsTransform.h"

namespace {

// Whether a layer bitmap over buffers of these bytes can show the server's value range; for
// 8-byte pixels the converter into 8 bits is installed. The bitmap stays the caller's.
bool BSInstallRange(VekZBSBase* bitmap, int32_t bytes, const _VEKZPIXEL64& mn, const _VEKZPIXEL64& mx) {
  if (bytes == 4) return mn.b == 0 && mn.g == 0 && mn.r == 0 && mx.b == 255 && mx.g == 255 && mx.r == 255;
  if (bytes != 8) return false;
  if (mn.b != mn.g || mn.g != mn.r || mx.b != mx.g || mx.g != mx.r) return false;
  VekZBSBitmap* target = VekZBSBitmap::Cast(bitmap);
  if (target == nullptr) return false;
  VekZColorConvert convert;
  convert.SetFrontGammaScale(1.0, mn.b, mx.b, 0.0, 255.0);
  convert.SetScaleA(mn.a, mx.a, 0.0, 255.0);
  VekZTccbConvert64to32 converter;
  if (converter.SetConvert(&convert) != 0) return false;
  return target->SetTccbConvert(&converter, -1) == 0;
}

}  // namespace

VekZBSBase* VekEImageServer::CreateBS(const _VEKZRECT* rect, VekZcmsTransform* transform) {
  if (OpenTccbRead(rect, nullptr, nullptr) != 0) return nullptr;
  VekZBSBase* result = nullptr;
  VekZTccb* src = GetTccb();
  VekZTccb* dup = nullptr;
  if (src != nullptr) {
    VekZTccbSection* section = src->m_pSection;
    if (section != nullptr) {
      // Section first, then the buffer (the tiled buffers' lock order).
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(src->GetLock());
      dup = rect != nullptr ? section->DupTccb(*rect, src, 1, -1, 0, nullptr) : section->DupTccb(src, -1, 0, nullptr);
    }
  }
  if (dup != nullptr) {
    if (transform != nullptr) transform->ConvertTccb(dup, nullptr);
    const _VEKZRECT valid = dup->GetValidRect();
    const int32_t bytes = dup->m_BytesPerPixel;
    VekZBSBase* bitmap = VekEImageBasicFunctions::CreateBSBitmap(dup);
    if (bitmap == nullptr) {
      DisposeTccbLocked(dup);
    } else if (!BSInstallRange(bitmap, bytes, GetPixelMinValue(), GetPixelMaxValue())) {
      delete bitmap;  // the bitmap owns the duplicate and lets it go
    } else {
      const VekZMapping2 place(1.0, _VEKZVECTOR2{-static_cast<double>(valid.left), -static_cast<double>(valid.top)});
      bitmap->SetMapping(place, nullptr);
      result = bitmap;
    }
  }
  CloseTccbRead();
  return result;
}
