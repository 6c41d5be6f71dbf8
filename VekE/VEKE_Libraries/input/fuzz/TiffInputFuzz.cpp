// Opens fuzzed bytes as a TIFF file and reads every line: at the format the input chooses,
// at format 32, at pyramid factor 2, and through the TIFF input base the images IFD 0, IFD 1
// and IFD 2 describe (as thumbnails and further images are read, JPEG streams of any colour
// space included). Nothing may read outside the bytes or the strip tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "InputFuzzSupport.h"
#include "VekEImageServerInputTiff.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputFuzzInstallPrototypes();
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  for (const auto format : {VekEImageTypeDefine::PF_CHOOSE, VekEImageTypeDefine::PF_32}) {
    for (const int32_t factor : {1, 2}) {
      VekEImageServerInputTiff input;
      input.SetPyramid(factor);
      storage.SetMarker(0, STORAGE_FROM_BEGIN);
      if (input.Open(&storage, format) == 0) {
        InputFuzzReadLines(&input);
        input.Close();
      }
    }
  }
  VekZTiffExif exif;
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (exif.Read(&storage) == 0) {
    for (int32_t index = 0; index <= 2; ++index) {
      int32_t base = 0;
      const VekZTiffExifIFD* ifd = exif.GetConstIFDPtr(&base, index);
      if (!ifd) continue;
      VekEImageServerInputTiffBase input;
      input.SetIgnoreColorSpace(1);
      if (input.SetTiffInfo(ifd, exif.GetTiffHeaderOffset(), exif.IsIndeanBig()) == 0 &&
          input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
        InputFuzzReadLines(&input);
        input.Close();
      }
    }
  }
  return 0;
}
