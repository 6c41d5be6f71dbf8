// Hostile raw files through the full-size JPEG writer: the first byte of the input chooses the
// source's kind (even: the maker's raw file, odd: the camera's DNG), the rest is the file. The
// JPEG is written into a folder of this process, made once, and removed for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzTraceRing.h"
#include "MakerFuzzLibrary.h"
#include "VekEVelmor.h"
#include "VekYPathSpec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static makerfuzz::Library library("maker-full-jpeg-fuzz");
  if (!library.started || size < 1) return 0;
  const bool dng = (data[0] & 1) != 0;
  const std::string file = library.root + (dng ? "/f.DNG" : "/f.VRW");
  const std::string jpeg = library.root + "/full.jpg";
  if (!library.Write(file, data + 1, size - 1)) return 0;
  VekYPathSpecA source, output;
  source.Set(file.c_str());
  output.Set(jpeg.c_str());
  (void)VekEVelmor::WriteFullJPEG(&output, &source);
  std::remove(jpeg.c_str());
  return 0;
}
