// Opens hostile bytes through the develop manager, as a VRW file (first byte even) or as a
// DNG file (odd), rebuilds the chain (raw side, bilinear demosaic, after-demosaic tone stage)
// and reads its lines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekEDevelopISManager.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  if (size < 1) return 0;
  // The first byte chooses the kind and is not part of the file (the seeds carry it).
  const bool dng = (data[0] & 1) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekYPathSpecA path;
  path.Set(dng ? "/fuzz/input.dng" : "/fuzz/input.VRW");
  VekEDevelopISManager manager;
  manager.DisableMultiThread();
  // The stages linked into the library: the bilinear demosaic, no DC pair, no sharpening.
  VekBRawReadParam param = manager.m_RawReadParam;
  param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
  param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
  manager.SetDevelopParam(&param, manager.m_OutputPixelFormat, 1, 1);
  if (manager.Open(&path, &storage, 0) != 0) return 0;
  if (manager.Modify(manager.m_RawReadParam, 0, 0) != 0) return 0;
  VekZObjContainer<VekEImageServer> end(manager.m_spLastIS);
  VekEImageServer* server = end.PeekContents();
  if (!server) return 0;
  const VekZRect image = server->GetImageRect();
  const int64_t width = image.Width(), height = image.Height();
  const int32_t bytesPerPixel = server->GetPixelBytes();
  if (width <= 0 || width >= (1 << 16) || height <= 0 || bytesPerPixel <= 0 || bytesPerPixel > 16) return 0;
  if (server->OpenSequentialRead(nullptr, nullptr) != 0) return 0;
  std::vector<uint8_t> row(static_cast<size_t>(width * bytesPerPixel));
  for (int64_t y = 0; y < height && y < 2048; ++y)
    if (server->GetLine(row.data()) != 0) break;
  server->CloseSequentialRead();
  return 0;
}
