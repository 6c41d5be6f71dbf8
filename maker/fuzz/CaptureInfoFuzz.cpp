// The capture-information builders on hostile files. The first byte of the input chooses the
// builder and the file's kind, the rest is the file: 0 the full record of a raw file (".VRW"),
// 1 of a camera DNG (".dng"), 2 of a JPEG (".jpg"), 3 the reduced record of a raw file, 4 the
// record of a JPEG's TIFF/Exif container. Every item of the record is read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CCaptureInfo.h"
#include "CCaptureInfoUtil.h"
#include "FuzzTraceRing.h"
#include "MakerFuzzLibrary.h"
#include "VekEDevelopISManager.h"
#include "VekMFileUtil.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static makerfuzz::Library library("maker-capture-info-fuzz");
  static const bool oneThread = [] {
    VekEDevelopISManager::DisableMultiThreadDefault();
    VekEDevelopISManager::DisableParallelThreadDefault();
    return true;
  }();
  if (!library.started || !oneThread || size < 1) return 0;
  const int road = data[0] % 5;
  ++data;
  --size;
  static const char* const kNames[5] = {"/f.VRW", "/f.dng", "/f.jpg", "/f.VRW", "/f.jpg"};
  const std::string file = library.root + kNames[road];
  if (!library.Write(file, data, size)) return 0;
  FSSpec spec;
  if (UnixPathToFSSpec(file.c_str(), &spec) != noErr) return 0;
  std::unique_ptr<CCaptureInfo> info;
  switch (road) {
    case 3:
      info.reset(CCaptureInfoUtil::CreateCaptureInfo2(spec));
      break;
    case 4:
      info.reset(CCaptureInfoUtil::CreateCaptureInfoTfTagInfo(spec));
      break;
    default:
      info.reset(CCaptureInfoUtil::CreateCaptureInfo(spec));
      break;
  }
  if (info) {
    size_t total = 0;
    for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) total += info->getItemValue(i).Length();
    total += info->m_FileSizeText.Length() + info->m_LensNumberText.Length();
    if (total > 255u * 40u) __builtin_trap();
  }
  return 0;
}
