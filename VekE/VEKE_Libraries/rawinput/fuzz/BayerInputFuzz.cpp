// Fuzzes one Bayer input on a whole file: the checks, the open with the maker note's values
// (and, for CRW, its white-balance and matrix readers), every line (by sequential read and from
// odd columns) and the sub-images. The input is chosen at build time by its kind. MEF opens its
// CFA image and both RGB images, and builds the lens curves of the file's first 20 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzTraceRing.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

#if TAVRIN_BAYER_INPUT == 202
#include "VekEISInputBayerCRW.h"
using FuzzedInput = VekEISInputBayerCRW;
// Smallest file handed to the pre-check in this build. That call gets a bare pointer and no
// length, so the size has to be tested before it; each kind below sets its own value.
constexpr size_t kPreCheckBytes = 16;
#elif TAVRIN_BAYER_INPUT == 203
#include "VekEISInputBayerCanonRawTiff.h"
using FuzzedInput = VekEISInputBayerCanonRawTiff;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 204
#include "VekEISInputBayerCR2.h"
using FuzzedInput = VekEISInputBayerCR2;
constexpr size_t kPreCheckBytes = 10;
#elif TAVRIN_BAYER_INPUT == 212
#include "VekEISInputBayerNEF.h"
using FuzzedInput = VekEISInputBayerNEF;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 222
#include "VekEISInputBayerORF.h"
using FuzzedInput = VekEISInputBayerORF;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 232
#include "VekEISInputBayerMRW.h"
using FuzzedInput = VekEISInputBayerMRW;
constexpr size_t kPreCheckBytes = 256;
#elif TAVRIN_BAYER_INPUT == 252
#include "VekEISInputBayerRAF.h"
using FuzzedInput = VekEISInputBayerRAF;
constexpr size_t kPreCheckBytes = 16;
#elif TAVRIN_BAYER_INPUT == 272
#include "VekEISInputBayerDCR.h"
using FuzzedInput = VekEISInputBayerDCR;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 273
#include "VekEISInputBayerDCR.h"
using FuzzedInput = VekEISInputBayerKDC;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 282
#include "VekEISInputBayerMEF.h"
#include "VekEMamiyaLensCompensation.h"
using FuzzedInput = VekEISInputBayerMEF;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 302
#include "VekEISInputBayerERF.h"
using FuzzedInput = VekEISInputBayerERF;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 312
#include "VekEISInputBayerPanaRAW.h"
using FuzzedInput = VekEISInputBayerPanaRAW;
constexpr size_t kPreCheckBytes = 8;
#elif TAVRIN_BAYER_INPUT == 322
#include "VekEISInputBayerSR2.h"
using FuzzedInput = VekEISInputBayerSR2;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 332
#include "VekEISInputBayerARW.h"
using FuzzedInput = VekEISInputBayerARW;
constexpr size_t kPreCheckBytes = 512;
#elif TAVRIN_BAYER_INPUT == 352
#include "VekEISInputBayerPhaseOne.h"
using FuzzedInput = VekEISInputBayerPhaseOne;
constexpr size_t kPreCheckBytes = 512;  // its pre-check reads nothing
#elif TAVRIN_BAYER_INPUT == 360
#include "VekEISInputBayerX3F.h"
using FuzzedInput = VekEISInputBayerX3F;
constexpr size_t kPreCheckBytes = 232;
#elif TAVRIN_BAYER_INPUT == 370
#include "VekEISInputBayerMOS.h"
using FuzzedInput = VekEISInputBayerMOS;
constexpr size_t kPreCheckBytes = 512;  // its pre-check reads nothing
#else
#error "TAVRIN_BAYER_INPUT names no Bayer input"
#endif

namespace {

// Reads lines in order from the given rectangle, or from the whole image when rect is null. A
// failed open returns at once, with nothing to close.
void FuzzLines(FuzzedInput& input, const _VEKZRECT* rect) {
  if (input.OpenSequentialRead(rect, nullptr) != 0) return;
  const VekZRect image = input.GetImageRect();
  const int64_t width = rect ? rect->right - rect->left : image.Width();
  const int64_t height = rect ? rect->bottom - rect->top : image.Height();
  // Sizes come from the file, so they are bounded before the allocation: the widest row accepted,
  // 65535 pixels, takes 393210 bytes.
  if (width > 0 && width < (1 << 16) && height > 0) {
    // Three values per pixel leave room for an RGB line as well as a CFA line.
    std::vector<uint16_t> row(static_cast<size_t>(width) * 3);
    // The cap of 512 lines limits the time one tall image can take.
    for (int64_t y = 0; y < height && y < 512; ++y) {
      if (input.GetLine(row.data()) != 0) break;
    }
  }
  // Reached after every successful open, also when the size was refused or a line failed, so the
  // input can be opened again for the next rectangle.
  input.CloseSequentialRead();
}

}  // namespace

// libFuzzer calls this once, before the first input, so the ring is not refilled for each one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both prototypes are created on the first input and kept for the whole process, so the pointers
  // registered below stay valid from one input to the next.
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  // libFuzzer forbids changing its buffer, so the storage works on a copy. The copy is declared
  // first and therefore outlives the storage.
  std::vector<uint8_t> bytes(data, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
#if TAVRIN_BAYER_INPUT == 282 || TAVRIN_BAYER_INPUT == 272
#if TAVRIN_BAYER_INPUT == 282
  if (bytes.size() >= kMamiyaLensDataBytes) {
    // Allocated once and reused, so values from an earlier input remain until they are
    // overwritten.
    static std::vector<double> table(4096);
    s_convertcondition cond;
    // The condition is drawn from the same bytes that serve as lens data. The lowest bit of byte 0
    // picks the circle, and byte 1 maps to an aperture value from -8 to 7.9375; 168, for example,
    // gives 2.5.
    cond.circle_sel = bytes[0] & 1;
    cond.aperture = (bytes[1] - 128) / 16.0;
    get_lenscompensation_data(&cond, bytes.data(), table.data());
  }
#endif
  // The main image and the two intermediate ones.
  constexpr int32_t kSubImages = 3;
#else
  constexpr int32_t kSubImages = 1;
#endif
  // Each pass builds a new input object, so no state carries over from one sub-image to the next.
  // Pass 0 leaves the sub-image number at its default.
  for (int32_t subImage = 0; subImage < kSubImages; ++subImage) {
    FuzzedInput input;
    if (subImage > 0) input.SetIntermediateSubImageNo(subImage);
    // The result is ignored on purpose of coverage: Open is tried even on a file the pre-check
    // would turn down.
    if (bytes.size() >= kPreCheckBytes) input.FukkatsuPreCheckSelf(bytes.data());
    if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
      FuzzLines(input, nullptr);
      const VekZRect image = input.GetImageRect();
      // These limits keep the odd rectangle non-empty and inside an image that starts at 0,0: at
      // width 4 it covers columns 1 and 2, and rows 1 and 2 need a height of at least 3.
      if (image.Width() > 3 && image.Height() > 2) {
        const _VEKZRECT odd = {1, 1, static_cast<int32_t>(image.right - 1), 3};
        FuzzLines(input, &odd);
      }
      for (int32_t kind : {0x1, 0x100}) input.CreateSubImageIS(static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), 0);
      input.Close();
    }
    // The self check works from the storage rather than an opened image, so it runs whether or not
    // Open succeeded.
    uint64_t length = 0;
    input.FukkatsuCheckSelf(storage, length);
  }
  // Zero is returned for rejected files too, which lets libFuzzer keep any input that reached new
  // code.
  return 0;
}
