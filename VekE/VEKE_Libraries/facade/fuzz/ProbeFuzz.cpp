// Hostile bytes through the facade's file probes: the TIFF walks on a memory storage from
// the header the bytes give, and the JPEG and date probes on the same bytes as a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekE.h"
#include "VekZStorageMemory.h"
#include "tOSXFileSpec.h"

namespace {

// One file per process, rewritten for each input.
const std::string& ProbeFuzzPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/veke-probe-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    tavrintest::RemoveWhenProcessEnds(pattern);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  VekZStorageMemory storage(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The last byte chooses a base offset for the TIFF walks.
  const uint32_t base = size > 12 ? data[size - 1] % 16u : 0u;
  uint8_t order = 0;
  uint32_t ifd0 = 0;
  if (VekE::GetOffsetIFD0(&storage, base, &order, &ifd0) == 0) {
    uint32_t exif = 0, note = 0, value = 0;
    const uint16_t tag = 273;
    VekE::GetOffsetExifIFD(&storage, base, ifd0, order, &value, &tag);
    if (VekE::GetOffsetExifIFD(&storage, base, ifd0, order, &exif, nullptr) == 0)
      VekE::GetOffsetMakerNote(&storage, base, exif, order, &note);
  }

  const std::string& path = ProbeFuzzPath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  tOSXFileSpec spec(path.c_str());
  VekE::_JPEG_COLORSPACE space;
  VekE::_JPEG_SOF sof;
  VekE::GetJpegColorSpace(&spec, space, sof);
  VekZString text;
  VekE::GetDateTimeFromFile(&spec, &text, 0);
  VekE::GetDateTimeFromFile(&spec, &text, base);
  VekZBuffer<unsigned char> profile;
  VekE::ReadICCProfile(&profile, &spec);
  return 0;
}
