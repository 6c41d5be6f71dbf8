// The Bayer input base on any bytes: the open reads the file's container and fills the raw
// information, every line is read, and every kind of sub-image is looked for in the same
// bytes. Nothing may crash or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekEHostServices.h"
#include "VekEISInputBayerBase.h"
#include "VekEImageInfo.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// 12 x 4 samples; reads its storage at the line's position so the bytes matter.
class FuzzBayerInput : public VekEISInputBayerBase {
 public:
  ~FuzzBayerInput() override { CloseFile(); }
  int32_t GetObjectType() const override { return 2400; }
  VekEImageServerInput* NewMySelf() const override { return new FuzzBayerInput(); }
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* rect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override {
    const int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, rect, minimum, maximum, info);
    if (st == 0) *rect = VekZRect(0, 0, 12, 4);
    return st;
  }
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect&, const VekZRect& seq,
                          const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) override {
    const int32_t bytes = static_cast<int32_t>(seq.Width()) * 2;
    if (storage->SetMarker(line * bytes, STORAGE_FROM_BEGIN) != 0) return -1;
    int32_t count = bytes;
    const int16_t st = storage->Read(dst, &count);
    return st == 0 || st == -10605 ? 0 : st;
  }
  int16_t CloseInternal() override { return 0; }
};

void BayerFuzzInstallPrototypes() {
  static VekEImageInfo s_Info;
  static VekZTiffExif s_Exif;
  static bool s_Done = [] {
    VekEHostServices::SetImageInfoPrototype(&s_Info);
    VekEHostServices::SetTiffExifPrototype(&s_Exif);
    return true;
  }();
  (void)s_Done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BayerFuzzInstallPrototypes();
  if (size > (1u << 24)) return 0;
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  {
    FuzzBayerInput input;
    if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
      std::vector<uint16_t> line(12);
      if (input.OpenSequentialRead(nullptr, nullptr) == 0) {
        for (int y = 0; y < 5; ++y) input.GetLine(line.data());
        input.CloseSequentialRead();
      }
      input.CreateSubImageIS(static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0xFFFFFF), -1);
      input.Close();
    }
  }
  FuzzBayerInput closed;
  VekZObjContainer<VekEImageServer> out;
  closed.CreateSubImageISWithRotate(&out, &storage, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0xFFFFFF), -1, 1,
                                    VekZTiffExifTypeDefine::_ORIENTATION(6));
  return 0;
}
