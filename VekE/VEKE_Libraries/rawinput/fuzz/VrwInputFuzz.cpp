// Fuzzes the VRW input on a whole file: the open, every line of the frame (by sequential
// read and from odd columns), the embedded JPEGs and the camera's defaults.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzTraceRing.h"
#include "VekBRawReadParam.h"
#include "VekEHostServices.h"
#include "VekEISInputBayerVRW.h"
#include "VekEImageInfo.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// A null rect reads the whole frame, with its size taken from the image rectangle. A refused open
// returns before the close, so only a successful open is paired with one.
void VrwFuzzLines(VekEISInputBayerVRW& input, const _VEKZRECT* rect) {
  if (input.OpenSequentialRead(rect, nullptr) != 0) return;
  const VekZRect image = input.GetImageRect();
  const int64_t width = rect ? rect->right - rect->left : image.Width();
  const int64_t height = rect ? rect->bottom - rect->top : image.Height();
  // The row holds one 16-bit sample per column, so the width limit keeps it under 2 MiB; the row
  // cap bounds the time spent on one input.
  if (width > 0 && width < (1 << 20) && height > 0) {
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int64_t y = 0; y < height && y < 4096; ++y) {
      if (input.GetLine(row.data()) != 0) break;
    }
  }
  input.CloseSequentialRead();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for the whole process, since later calls register the same
  // two objects again.
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  std::vector<uint8_t> bytes(data, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEISInputBayerVRW input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
    VrwFuzzLines(input, nullptr);
    const VekZRect image = input.GetImageRect();
    // With the origin at 0, a 4 by 3 image is the smallest accepted: the window then covers
    // columns 1 and 2 of rows 1 and 2.
    if (image.Width() > 3 && image.Height() > 2) {
      const _VEKZRECT odd = {1, 1, static_cast<int32_t>(image.right - 1), 3};
      VrwFuzzLines(input, &odd);
    }
    VekZBuffer<unsigned char> jpeg;
    for (int32_t kind : {0x1000, 0x100, 0x1}) {
      input.GetExtractedSubImage(&jpeg, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind));
    }
    VekBRawReadParam param;
    param.SetSaturation(VekBRawReadParam::SAT_STEP, 0, nullptr, 2);
    const int32_t step = 1;
    param.SetContrast(VekBRawReadParam::CONTRAST_STEP, nullptr, nullptr, nullptr, &step);
    input.ModifyIndivisualParam(&param);
    input.Close();
  }
  // Runs whether or not the open succeeded, so files the input refuses still reach the checker.
  uint64_t length = 0;
  input.FukkatsuCheckSelf(storage, length);
  return 0;
}
