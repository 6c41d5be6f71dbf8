// Runs the application-segment replacement over fuzzed bytes: the first Exif segment
// replaced, all segments replaced by a container's, all stripped.
#include <cstddef>
#include <cstdint>

#include "VekBHJpegAppReplace.h"
#include "VekZJpegAppContainer.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0};
  VekZJpegAppContainer container;
  container.SetAppData(0, kJfif, sizeof kJfif, nullptr);
  container.SetAppData(1, kExif, sizeof kExif, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    VekZStorageMemBrowse in(data, static_cast<uint32_t>(size));
    VekZStorageMemoryWrite out;
    // Sized from the input (the copy is the input and the container's segments), not the
    // storage's 150 KB default: the output still grows in its steps past that.
    out.SetEstimateSize(static_cast<int32_t>(size) + 4096);
    VekBHJpegAppReplace replace;
    if (pass == 0) replace.ReplaceApp1(in, out, container);
    else if (pass == 1) replace.ReplaceApp(in, out, &container);
    else replace.StripAppData(in, out);
  }
  return 0;
}
