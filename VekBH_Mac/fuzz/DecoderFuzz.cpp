// Runs the JPEG decoder over fuzzed bytes: the image information, then one of the decodes
// (chosen by the input's length, so that mutations of a picture try every one): the general
// decoder whole, line by line or DC-only; the fast path into a tiled buffer over borrowed
// memory or through a buffer refilled from the storage, or into a bitmap keeping application
// segments, at 1, 1/2, 1/4 or 1/8; reduced lines at 1/2, 1/4 or 1/8. Each decode of a padded
// picture costs its pixels whatever the input's length, so pictures above the budget are only
// sized: a few hundred bytes stay a few milliseconds under the sanitizer.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekZDIB.h"
#include "VekZFile.h"
#include "VekZJpegAppContainer.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

const std::string& DecoderFuzzFolder() {
  static std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekbh-fuzz-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

VekZTccbSection* DecoderFuzzSection() {
  static VekZTccbSection* section = [] {
    auto* manager = new VekZMemVirtualManager;
    manager->Init(4096, 64, nullptr);
    VekZMemVirtual* store =
        manager->Create(16, VekZFileSpecify((DecoderFuzzFolder() + "/Store").c_str()), nullptr, 64, 1 << 16);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

// Pictures above this many pixels are only sized.
constexpr int64_t kDecoderFuzzPixelBudget = int64_t{1} << 14;

enum DecoderFuzzRun : uint32_t {
  kGeneralWhole,
  kGeneralLines,
  kGeneralDcOnly,
  kTiledBorrowed,      // + scale index (4 runs)
  kTiledRefilled = kTiledBorrowed + 4,
  kBitmapKeepingApp = kTiledRefilled + 4,
  kReducedLines = kBitmapKeepingApp + 4,  // + 1/2, 1/4, 1/8 (3 runs)
  kDecoderFuzzRuns = kReducedLines + 3
};

void DecoderFuzzGeneral(VekZStorageMemBrowse& storage, const VEKBHJIMAGEINFO& info, uint32_t run) {
  std::vector<uint8_t> line(static_cast<size_t>(info.width) * 3 + 16);
  VekBHJpegReadStorage decoder;
  decoder.Open(&storage, 1);
  VEKBHJIMAGEINFO writerInfo;
  if (!decoder.GetImageInfo(&writerInfo, false)) return;
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (run == kGeneralDcOnly) {
    writerInfo.outputWidth = info.width / 8 + 8;
    writerInfo.outputHeight = info.height / 8 + 8;
  }
  VekBHJDIBWriter writer(&writerInfo);
  if (run == kGeneralWhole) {
    VekBHJDummyWriter whole;
    decoder.Decompress(whole, false, false);
  } else if (run == kGeneralLines) {
    decoder.SetImageWriter(&writer);
    for (int32_t y = 0; y < info.height && decoder.LRead(line.data()); ++y) {
    }
  } else {
    decoder.Decompress(writer, true, false);
  }
}

void DecoderFuzzFast(VekZStorageMemBrowse& storage, const uint8_t* data, size_t size, uint32_t run) {
  static const int32_t kScales[4] = {1, 2, 4, 8};
  const int32_t scale = kScales[(run - kTiledBorrowed) % 4];
  // The input in a growable storage, read through a buffer refilled from it.
  VekZStorageMemoryWrite memory;
  if (run >= kTiledRefilled) {
    memory.SetEstimateSize(static_cast<int32_t>(size) + 1);  // the input's size, not 150 KB
    int32_t n = static_cast<int32_t>(size);
    memory.Write(data, &n);
    memory.SetMarker(0, STORAGE_FROM_BEGIN);
  }
  if (run >= kBitmapKeepingApp) {
    VekZDIB bitmap;
    VekBHJpegReadStorage decoder;
    decoder.SetKeepAppData(true);
    if (decoder.Open(&memory, 1)) decoder.Decompress2(scale == 1 ? 8 : 4, &bitmap, nullptr, scale, true);
    if (VekZJpegAppContainer* kept = decoder.GetAppDataContainer()) {
      VekZObjContents::Release(kept, VekZObjContents::LockUse::Take);
    }
    return;
  }
  VekZTccbSection* section = DecoderFuzzSection();
  if (!section) return;
  VekZTccb* tccb = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  if (!tccb) return;
  VekZStorage* s = run >= kTiledRefilled ? static_cast<VekZStorage*>(&memory) : static_cast<VekZStorage*>(&storage);
  VekBHJpegReadStorage decoder;
  if (decoder.Open(s, 1)) decoder.Decompress2(scale == 1 ? 8 : 6, nullptr, tccb, scale, true);
  section->DisposeTccb(tccb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VEKBHJIMAGEINFO info;
  {
    VekBHJpegReadStorage decoder;
    if (!decoder.Open(&storage, 1)) return 0;
    if (!decoder.GetImageInfo(&info, true)) return 0;
  }
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > kDecoderFuzzPixelBudget) return 0;
  const uint32_t run = static_cast<uint32_t>(size % kDecoderFuzzRuns);
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (run < kTiledBorrowed) {
    DecoderFuzzGeneral(storage, info, run);
  } else if (run < kReducedLines) {
    DecoderFuzzFast(storage, data, size, run);
  } else {
    static const int32_t kModes[3] = {2, 4, 8};
    std::vector<uint8_t> line(static_cast<size_t>(info.width) * 3 + 16);
    VekBHJpegReadStorage decoder;
    if (!decoder.Open(&storage, kModes[run - kReducedLines])) return 0;
    for (int32_t y = 0; y < info.height && decoder.LRead(line.data()); ++y) {
    }
  }
  return 0;
}
