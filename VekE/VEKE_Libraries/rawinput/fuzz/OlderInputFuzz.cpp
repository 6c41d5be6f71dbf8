// Fuzzes the older raw-develop inputs over the read-and-develop host: the first byte picks the
// input (ORF, VRW, NEF, MRW, CRW, MEF, or the base told a format code from the second byte),
// the next eight bytes two read rectangles inside the image and the tenth the pixel format;
// the rest is the file. Each open reads the rectangles in turn (the second usually forces a
// reopen of the host, trimmed or not) and the whole image's first rows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzTraceRing.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputOlder.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

constexpr size_t kOlderFuzzHeader = 10;
// Host format codes the base input is told (the readers without an input class of their own).
constexpr int32_t kOlderFuzzCodes[] = {0, 30, 40, 41, 50, 51, 53, 60, 70, 74, 80, 90, 100, 101, 200, 1000};

VekEImageServerInputRawDevelop* OlderFuzzInput(uint8_t pick, uint8_t code) {
  switch (pick % 7) {
    case 0: return new VekEImageServerInputORF();
    case 1: return new VekEImageServerInputVRW();
    case 2: return new VekEImageServerInputNEF();
    case 3: return new VekEImageServerInputMRW();
    case 4: return new VekEImageServerInputCRW();
    case 5: return new VekEImageServerInputMEF();
    default: break;
  }
  auto* input = new VekEImageServerInputRawDevelop();
  input->SetHostFormat(kOlderFuzzCodes[code % (sizeof(kOlderFuzzCodes) / sizeof(kOlderFuzzCodes[0]))]);
  return input;
}

// Rows of rect (at most 64), 8 bytes a pixel for either format.
void OlderFuzzLines(VekEImageServerInputRawDevelop* input, const _VEKZRECT* rect) {
  if (input->OpenSequentialRead(rect, nullptr) != 0) return;
  const VekZRect image = input->GetImageRect();
  const int64_t width = rect ? int64_t{rect->right} - rect->left : image.Width();
  const int64_t height = rect ? int64_t{rect->bottom} - rect->top : image.Height();
  if (width > 0 && width < (1 << 16) && height > 0) {
    std::vector<uint8_t> row(static_cast<size_t>(width) * 8);
    for (int64_t y = 0; y < height && y < 64; ++y)
      if (input->GetLine(row.data()) != 0) break;
  }
  input->CloseSequentialRead();
}

// A rectangle inside image from four bytes (each edge a fraction of the image's size).
_VEKZRECT OlderFuzzRect(const VekZRect& image, const uint8_t* b) {
  const int64_t w = image.Width(), h = image.Height();
  int64_t l = image.left + w * b[0] / 256, t = image.top + h * b[1] / 256;
  int64_t r = l + 1 + (w - (l - image.left)) * b[2] / 256, bottom = t + 1 + (h - (t - image.top)) * b[3] / 256;
  if (r > image.right) r = image.right;
  if (bottom > image.bottom) bottom = image.bottom;
  return _VEKZRECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                   static_cast<int32_t>(bottom)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kOlderFuzzHeader) return 0;
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  std::vector<uint8_t> bytes(data + kOlderFuzzHeader, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::unique_ptr<VekEImageServerInputRawDevelop> input(OlderFuzzInput(data[0], data[1]));
  const auto format = (data[9] & 1) != 0 ? VekEImageTypeDefine::PF_64 : VekEImageTypeDefine::PF_32;
  if (input->Open(&storage, format) == 0) {
    const VekZRect image = input->GetImageRect();
    if (image.Width() > 0 && image.Height() > 0) {
      const _VEKZRECT first = OlderFuzzRect(image, data + 1);
      const _VEKZRECT second = OlderFuzzRect(image, data + 5);
      OlderFuzzLines(input.get(), &first);
      OlderFuzzLines(input.get(), &second);
      OlderFuzzLines(input.get(), nullptr);
    }
    input->Close();
  }
  input->CreateSubImageIS(&storage, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0xF00F1), -1);
  return 0;
}
