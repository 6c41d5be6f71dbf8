// Opens hostile bytes through the develop manager, as a VRW file (bit 0 of the first byte
// clear) or as a DNG file (set), rebuilds the chain (raw side, bilinear demosaic, after-
// demosaic tone stage) and reads its lines. The stages not in the library yet are
// pass-through stand-ins; bit 1 crops to the active area, bit 2 puts the cache after TMC in,
// bit 3 asks for the camera's hot-pixel removal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzTraceRing.h"
#include "GraphTestStandIns.h"
#include "VekEDevelopISManager.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  static const bool standIns = (RegisterGraphStandIns(), true);
  (void)standIns;
  if (size < 1) return 0;
  // The stand-ins' process-wide log of setter calls emptied when the input is done (after the
  // manager and its stages are gone): kept, it would grow with every input, and libFuzzer
  // would take every input for a possible leak and run it again with a full leak check.
  struct ClearStandInLog {
    ~ClearStandInLog() { ResetGraphStandIns(); }
  } clearLog;
  // The first byte chooses the kind and is not part of the file (the seeds carry it).
  const bool dng = (data[0] & 1) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekYPathSpecA path;
  path.Set(dng ? "/fuzz/input.dng" : "/fuzz/input.VRW");
  VekZGlobalFlags::m_bSupportVekEActiveRect = (data[0] & 2) != 0;
  VekEDevelopISManager manager;
  manager.DisableMultiThread();
  if (data[0] & 4)
    manager.SetCache(VekEDevelopISManager::CACHE_ON, VekEDevelopISManager::CACHE_AUTO, VekEDevelopISManager::CACHE_AUTO,
                     VekEDevelopISManager::CACHE_AUTO);
  if (manager.Open(&path, &storage, 0) != 0) return 0;
  VekBRawReadParam param = manager.m_RawReadParam;
  // The stages linked into the library: the bilinear demosaic, no DC pair, no sharpening.
  param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
  param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
  if (data[0] & 8) param.SetHotPixel(static_cast<VekBRawReadParam::_HOTPIXEL_METHOD>(10), nullptr, nullptr, nullptr);
  if (manager.Modify(param, 0, 0) != 0) return 0;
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
