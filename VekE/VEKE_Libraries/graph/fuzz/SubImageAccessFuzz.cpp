// Hostile bytes as a VRW file (first byte even) or a DNG file (odd). With bit 3 of the first
// byte clear, asks the develop manager for a sub-image of the kind that bits 1 and 2 choose and
// reads the sub-image's lines; with it set, opens the bytes and asks for the chain's end, raw
// point and rectangles. One of the two per input keeps each input's work and coverage small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSchedule.h"
#include "FuzzTraceRing.h"
#include "VekEDevelopISManager.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// Reads at most 512 lines of the server, whatever it announces.
void SubImageFuzzReadLines(VekEImageServer* server) {
  const VekZRect image = server->GetImageRect();
  const int64_t width = image.Width(), height = image.Height();
  const int32_t bytesPerPixel = server->GetPixelBytes();
  if (width <= 0 || width >= (1 << 16) || height <= 0 || bytesPerPixel <= 0 || bytesPerPixel > 16) return;
  if (server->OpenSequentialRead(nullptr, nullptr) != 0) return;
  std::vector<uint8_t> row(static_cast<size_t>(width * bytesPerPixel));
  for (int64_t y = 0; y < height && y < 512; ++y)
    if (server->GetLine(row.data()) != 0) break;
  server->CloseSequentialRead();
}

}  // namespace

// Each input opens the bytes through the develop manager (the Exif, the maker note, a chain or
// a sub-image's decoder): the plain schedule, as for the other fuzzers that develop an input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrinfuzz::FillTraceRing();
  tavrinfuzz::PreferPlainSchedule(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  if (size < 1) return 0;
  // The first byte chooses the file kind and the sub-image kind; it is not part of the file.
  const bool dng = (data[0] & 1) != 0;
  static const int32_t kKinds[4] = {0x1, 0x1000, 0x100, 0x700};
  const auto kind = static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kKinds[(data[0] >> 1) & 3]);
  std::vector<uint8_t> bytes(data + 1, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekYPathSpecA path;
  path.Set(dng ? "/fuzz/input.dng" : "/fuzz/input.VRW");

  VekEDevelopISManager manager;
  manager.DisableMultiThread();
  if ((data[0] & 8) == 0) {
    VekZObjContainer<VekEImageServer> sub;
    manager.CreateSubImageIS(&sub, &path, &storage, kind, -1, 1, 1);
    if (VekEImageServer* server = sub.PeekContents()) SubImageFuzzReadLines(server);
    return 0;
  }

  if (manager.Open(&path, &storage, 0) != 0) return 0;
  VekZObjContainer<VekEImageServer> raw;
  manager.GetRAWInputIS(&raw);
  manager.GetImageValidRect();
  manager.CalcPyramidResolutionFact(16, nullptr);
  VekZObjContainer<VekEImageServer> end;
  if (manager.GetIS(&end, 1) == 0 && end.PeekContents()) SubImageFuzzReadLines(end.PeekContents());
  return 0;
}
