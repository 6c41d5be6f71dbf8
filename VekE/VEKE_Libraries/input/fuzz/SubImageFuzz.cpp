// The default sub-image search on any bytes: with the container's customised reading
// (thumbnail bytes held in memory) when the input's length is odd, through IFD 1 when it is
// even, for each group of kinds, with and without the rotation stage; every line of what is
// found is read. One reading an input halves the decodes of a found thumbnail; the seeds come
// in both lengths. The makers are also given the bytes directly: as a JPEG stream and as an
// uncompressed thumbnail whose size comes from the first bytes. Nothing may crash or read
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzTraceRing.h"
#include "InputFuzzSupport.h"
#include "VekEImageServerInputStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// A storage input that offers only the sub-image search (its own image is never opened).
class SubImageFuzzInput : public VekEImageServerInputStorage {
 public:
  VekEImageServerInput* NewMySelf() const override { return new SubImageFuzzInput(); }
  int16_t OpenInternal(VekZStorage*, _PIXEL_FORMAT, _PIXEL_FORMAT*, _VEKZRECT*, _VEKZPIXEL64*, _VEKZPIXEL64*,
                       VekEImageInfo*) override {
    return -1;
  }
  int16_t GetLineInternal(VekZStorage*, void*, _PIXEL_FORMAT, const VekZRect&, const VekZRect&, const _VEKZPIXEL64&,
                          const _VEKZPIXEL64&, int32_t) override {
    return -1;
  }
  int16_t CloseInternal() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputFuzzInstallPrototypes();
  if (size > (1u << 22)) return 0;
  const int32_t kinds[] = {VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW,
                           VekEImageTypeDefine::SIK_IFD2};
  {
    const auto customize = static_cast<uint8_t>(size & 1);
    SubImageFuzzInput input;
    if (input.GetTiffExifPtr() == nullptr) return 0;
    input.GetTiffExifPtr()->SetCustomize(customize);
    for (const int32_t kind : kinds) {
      // The search reads from the storage's position, and a found image keeps reading it.
      VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
      VekZObjContainer<VekEImageServer> out;
      if (input.CreateSubImageISWithRotate(&out, &storage, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1,
                                           customize, VekZTiffExifTypeDefine::_ORIENTATION(1)) == 0) {
        InputFuzzReadLines(out.PeekContents());
      }
    }
  }
  const auto upright = VekZTiffExifTypeDefine::_ORIENTATION(1);
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  std::unique_ptr<VekEImageServerInput> jpeg(VekEImageServerInputStorage::CreateSubImageISFromJPEG(&storage, upright, 0, -1));
  InputFuzzReadLines(jpeg.get());
  if (size >= 2) {
    VekZStorageMemBrowse pixels(data + 2, static_cast<uint32_t>(size - 2));
    std::unique_ptr<VekEImageServerInput> uncompressed(
        VekEImageServerInputStorage::CreateSubImageISFromUncompressed(&pixels, upright, data[0], data[1], data[0] & 1, -1));
    InputFuzzReadLines(uncompressed.get());
  }
  return 0;
}
