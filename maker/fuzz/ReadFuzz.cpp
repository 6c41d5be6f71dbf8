// The maker's readers on hostile files. The first byte of the input chooses the road, the
// second the develop's plan, the rest is the file. Road (first byte % 3): 0 the raw-file reader
// on the file's bytes in memory, through a manager; 1 the raw-file reader on the bytes alone,
// without one; 2 the camera-DNG reader by path (it reads only files), through a manager. With
// bit 7 of the first byte set, roads 0 and 2 develop again through the open manager; without it
// an input costs one develop. The plan (makerfuzz::DevelopPlan, ReadFuzzPlan.h) takes the
// develop's settings and the size of the part materialised from the input, so that most inputs
// develop a few pixels through the reduced chain while every stage of the full-size one stays
// reachable. The develop runs on the calling thread: a develop's threads cost an input more
// than its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSchedule.h"
#include "FuzzTraceRing.h"
#include "MakerFuzzLibrary.h"
#include "ReadFuzzPlan.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZRect.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrinfuzz::FillTraceRing();
  tavrinfuzz::PreferPlainSchedule(argc, argv);
  // The plan's whole-size develops reach every stage: their pixel loops' hit counts would make
  // each pixel mutation of such an input a new one (FuzzSchedule.h).
  tavrinfuzz::PreferEdgesWithoutCounts(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static makerfuzz::Library library("maker-read-fuzz");
  static const bool oneThread = [] {
    VekEDevelopISManager::DisableMultiThreadDefault();
    VekEDevelopISManager::DisableParallelThreadDefault();
    return true;
  }();
  if (!library.started || !oneThread || size < 2) return 0;
  const int road = data[0] % 3;
  const bool again = (data[0] & 0x80) != 0;
  const makerfuzz::DevelopPlan plan(data[1]);
  data += 2;
  size -= 2;
  const bool dng = road == 2;
  // The VRW roads read the bytes where they lie; the path only names the file.
  const std::string file = library.root + (dng ? "/f.DNG" : "/f.VRW");
  if (dng && !library.Write(file, data, size)) return 0;
  VekYPathSpecA path = library.PathOf(file);
  const _VEKZRECT part{0, 0, plan.side, plan.side};
  VekEVelmorDevelopParameter settings;
  plan.Apply(&settings);
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  if (road == 1) {
    std::unique_ptr<VekEImageServerTccb> through(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, &part, nullptr, &storage));
    return 0;
  }
  VekZObjContainer<VekEDevelopISManager> manager;
  std::unique_ptr<VekEImageServerTccb> image(
      dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                        &part, &manager)
          : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, &part,
                                 &manager, &storage));
  if (again && image && manager.PeekContents()) {
    std::unique_ptr<VekEImageServerTccb> second(
        dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &settings, nullptr, &part, 1)
            : VekEVelmor::ReadVRW2IsMan(&manager, &settings, nullptr, &part, 1, VekEImageTypeDefine::PF_32));
  }
  return 0;
}
