// Hostile JPEG files through the maker's lossless rotation: the last byte of the input chooses
// the angle (90, 180 or 270), the thumbnail rebuild and the orientation flag; the bytes are the
// source file. Source and result live in a folder of this process, made once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzTraceRing.h"
#include "MakerFuzzLibrary.h"
#include "VekEVelmor.h"
#include "VekZSize.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static makerfuzz::Library library("maker-rotate-jpeg-fuzz");
  if (!library.started || size < 1) return 0;
  const uint8_t choice = data[size - 1];
  if (!library.Write(library.root + "/in.jpg", data, size - 1)) return 0;
  tOSXFileSpec source, target;
  source.InitializeWithUTF8String(library.root.c_str());
  source.SetFileNameUTF8String("in.jpg");
  target.InitializeWithUTF8String(library.root.c_str());
  target.SetFileNameUTF8String("out.jpg");
  VekZSize before, after;
  VekZString when("2026:01:02 03:04:05");
  (void)VekEVelmor::RotateJpeg(&source, 90 * (1 + choice % 3), &target, 0, &before, &after, (choice >> 2) & 1,
                               (choice >> 3) & 1, &when);
  std::remove((library.root + "/out.jpg").c_str());
  return 0;
}
