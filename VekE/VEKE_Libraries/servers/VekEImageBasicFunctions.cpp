#include "VekEImageBasicFunctions.h"

#include <cstdlib>
#include <limits>

#include "VekBHJpegTools.h"
#include "VekEHostServices.h"
#include "VekZAreaBase.h"
#include "VekZBuffer.h"
#include "VekZSize.h"

VekZTccb* VekEImageBasicFunctions::CreateTccb(int32_t bytesPerPixel) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createTccb != nullptr ? f.createTccb(bytesPerPixel, nullptr, 0) : nullptr;
}

VekZBSBase* VekEImageBasicFunctions::CreateBSBitmap(VekZTccb* tccb) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createBSBitmap != nullptr ? f.createBSBitmap(tccb) : nullptr;
}

VekEBSPreview* VekEImageBasicFunctions::CreateBSPreview() {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createBSPreview != nullptr ? f.createBSPreview() : nullptr;
}

VekZTccb* VekEImageBasicFunctions::ReadImageFile(const void* file, uint8_t flag) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.readImageFile != nullptr ? f.readImageFile(file, flag) : nullptr;
}

VekZTccb* VekEImageBasicFunctions::ReadJpegFile(const void* file) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.readJpegFile != nullptr ? f.readJpegFile(file) : nullptr;
}

VekZStorageFile* VekEImageBasicFunctions::CreateStorageFile(const void* file, uint8_t flag) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createStorageFile != nullptr ? f.createStorageFile(file, flag) : nullptr;
}

VekZStorageFile* VekEImageBasicFunctions::CreateStorageFile(const VekYPathSpecA& path, uint8_t flag) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createStorageFileForPath != nullptr ? f.createStorageFileForPath(path, flag) : nullptr;
}

int16_t VekEImageBasicFunctions::CreateStorageFile(VekZObjContainer<VekZStorage>& holder, const VekYPathSpecA& path,
                                                   uint8_t flag) {
  const VekEHostServices::Factories f = VekEHostServices::GetFactories();
  return f.createStorageFileInHolder != nullptr ? f.createStorageFileInHolder(holder, path, flag) : -1;
}

int16_t VekEImageBasicFunctions::MakeUpJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* out, const VekZSize* size,
                                                int32_t budget, int32_t quality) {
  // The upper range first; when even quality 61 is over the budget, the lower one.
  if (VekBHJpegTools::MakeThumbJpegData(tccb, out, 0, size, budget, 61, 90, false, true, 72, 72, quality) == 0) {
    return 0;
  }
  return VekBHJpegTools::MakeThumbJpegData(tccb, out, 0, size, budget, 1, 60, false, true, 72, 72, quality);
}

int32_t VekEImageBasicFunctions::CalcRealZoom(VekZAreaBase& area, int32_t s0, int32_t s1, int32_t s2, int32_t s3,
                                              int32_t s4, int32_t s5, int32_t wA, int32_t wB) {
  // 64-bit throughout, so that no sample range overflows an intermediate value.
  const int64_t s[6] = {s0, s1, s2, s3, s4, s5};
  bool smooth = true;
  for (int i = 0; i < 5 && smooth; ++i) smooth = std::llabs(s[i] - s[i + 1]) <= 32;
  for (int i = 0; i < 4 && smooth; ++i) smooth = std::llabs(s[i] - s[i + 2]) <= 32;
  if (smooth) return static_cast<int32_t>((s[2] * wB + s[3] * wA) / 256);

  const int64_t d0 = s[1] - s[0], d1 = s[2] - s[1], d2 = s[3] - s[2], d3 = s[4] - s[3], d4 = s[5] - s[4];
  const int64_t e1 = (d2 - d1) - (d1 - d0) / 4;
  const int64_t e2 = (d3 - d2) - e1 / 4;
  const int64_t e3 = (d4 - d3) - e2 / 4;
  const int64_t k = (e2 - e3 / 4) / 4;
  const int64_t g = (e1 - k) / 4;
  VekZRealZoom& curve = area.State();
  curve.m_A = k - g;
  curve.m_B = 3 * g;
  curve.m_C = d2 - (k + 2 * g);

  const int64_t t = (4 * static_cast<int64_t>(wA)) / 8;
  int64_t v = (t * curve.m_A) / 128 + curve.m_B;
  v = (v * t) / 128 + curve.m_C;
  v = (t * v) / 128 + s[2];
  if (v <= 0) return 0;
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}
