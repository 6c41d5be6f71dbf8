// Fuzzes Nikon's and Epson's containers on one input: the read with every getter, the
// validity checks, the first-bytes checks and the maker note written back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZStorageMemory.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifNikon.h"

namespace {

void NikonFuzzGetters(VekZTiffExifNikon& e) {
  double red, blue, green, matrix[3][3];
  int16_t ob[4];
  VekZTiffExifNikonDecodeData decode;
  VekZString text;
  int32_t origin = 0, value = 0;
  e.GetMakerNoteVersion();
  e.GetWhiteBalance(&red, &blue, &green);
  e.GetDecodeData(&decode);
  e.GetSerialNumber();
  e.GetShotCount();
  e.GetCameraID();
  e.GetColorSpace4Develop();
  e.GetLensName(&text);
  e.GetOBCorrect(ob);
  e.GetColorMatrix(matrix);
  e.GetConstSubImageIFDPtr(&origin, 0);
  e.SearchSubImageSingleValue(&value, 0, 0x0201);
  e.Dump([](const char*, void*) {}, nullptr);
  VekZTiffExifNikon copy(e);
  VekZBuffer<uint8_t> out;
  copy.MakeMakerNote(&out, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifNikon nikon;
    nikon.Read(&storage);
    NikonFuzzGetters(nikon);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifNikon nikon;
    int32_t length = 0;
    nikon.IsValidNEF(&storage, &length);
  }
  VekZBuffer<uint8_t> first;
  const int32_t head = static_cast<int32_t>(size < 512 ? size : 512);
  if (head > 0 && first.Alloc(head)) {
    std::memcpy(first.GetPtr(), data, static_cast<size_t>(head));
    VekZTiffExifNikon::PreCheckNEF(first);
    VekZTiffExifEpson::PreCheckERF(first);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifEpson epson;
    epson.Read(&storage);
    VekZBuffer<uint8_t> jpeg;
    int16_t ob[4];
    epson.GetScreennailJpegImage(&jpeg);
    epson.GetOBCorrect(ob);
    epson.GetOutputImageWidth();
    epson.GetColorSpace4Develop();
    epson.Dump([](const char*, void*) {}, nullptr);
    VekZBuffer<uint8_t> out;
    epson.MakeMakerNote(&out, 0);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifEpson epson;
    int32_t length = 0;
    epson.IsValidERF(&storage, &length);
  }
  int32_t headerBytes = static_cast<int32_t>(size < 64 ? size : 64);
  VekZTiffExifNikon::JudgeMakerNoteHeaderStatic(data, headerBytes, 1);
  return 0;
}
