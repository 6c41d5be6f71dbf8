// Runs the JPEG decoder over fuzzed bytes: the image information, the general decoder whole,
// line by line and DC-only, the fast path into a tiled buffer and a bitmap at 1, 1/2, 1/4 and
// 1/8 (keeping application segments), and reduced lines at 1/2, 1/4 and 1/8. Pictures above
// four megapixels are only sized.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VEKBHJIMAGEINFO info;
  {
    VekBHJpegReadStorage decoder;
    if (!decoder.Open(&storage, 1)) return 0;
    if (!decoder.GetImageInfo(&info, true)) return 0;
  }
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > (int64_t{1} << 22)) return 0;
  std::vector<uint8_t> line(static_cast<size_t>(info.width) * 3 + 16);
  for (int32_t pass = 0; pass < 3; ++pass) {
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    VekBHJpegReadStorage decoder;
    decoder.Open(&storage, 1);
    VEKBHJIMAGEINFO writerInfo;
    if (!decoder.GetImageInfo(&writerInfo, false)) continue;
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    if (pass == 2) {
      writerInfo.outputWidth = info.width / 8 + 8;
      writerInfo.outputHeight = info.height / 8 + 8;
    }
    VekBHJDIBWriter writer(&writerInfo);
    if (pass == 0) {
      VekBHJDummyWriter whole;
      decoder.Decompress(whole, false, false);
    } else if (pass == 1) {
      decoder.SetImageWriter(&writer);
      for (int32_t y = 0; y < info.height && decoder.LRead(line.data()); ++y) {
      }
    } else {
      decoder.Decompress(writer, true, false);
    }
  }
  if (VekZTccbSection* section = DecoderFuzzSection()) {
    VekZTccb* tccb = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    if (tccb) {
      // In place over borrowed memory, and through a buffer refilled from the storage.
      VekZStorageMemoryWrite memory;
      memory.SetEstimateSize(static_cast<int32_t>(size) + 1);  // the input's size, not 150 KB
      int32_t n = static_cast<int32_t>(size);
      memory.Write(data, &n);
      for (int32_t scale : {1, 2, 4, 8}) {
        for (VekZStorage* s : {static_cast<VekZStorage*>(&storage), static_cast<VekZStorage*>(&memory)}) {
          s->SetMarker(0, STORAGE_FROM_BEGIN);
          VekBHJpegReadStorage decoder;
          if (decoder.Open(s, 1)) decoder.Decompress2(scale == 1 ? 8 : 6, nullptr, tccb, scale, true);
        }
        memory.SetMarker(0, STORAGE_FROM_BEGIN);
        VekZDIB bitmap;
        VekBHJpegReadStorage decoder;
        decoder.SetKeepAppData(true);
        if (decoder.Open(&memory, 1)) decoder.Decompress2(scale == 1 ? 8 : 4, &bitmap, nullptr, scale, true);
        if (VekZJpegAppContainer* kept = decoder.GetAppDataContainer()) {
          VekZObjContents::Release(kept, VekZObjContents::LockUse::Take);
        }
      }
      section->DisposeTccb(tccb);
    }
  }
  for (int32_t mode : {2, 4, 8}) {
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    VekBHJpegReadStorage decoder;
    if (!decoder.Open(&storage, mode)) continue;
    for (int32_t y = 0; y < info.height && decoder.LRead(line.data()); ++y) {
    }
  }
  return 0;
}
