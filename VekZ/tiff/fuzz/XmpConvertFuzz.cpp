// Converts hostile bytes as an XMP packet with the system's pattern engine, writes the
// minimal packet back and converts that: statuses only, never a crash, a hang or a deep
// stack.
#include <cstddef>
#include <cstdint>

#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZString.h"
#include "VekZTiffExifXMP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  VekZBuffer<uint8_t> packet;
  if (size > 0 && packet.Alloc(static_cast<int32_t>(size)))
    for (size_t i = 0; i < size; ++i) packet[static_cast<int32_t>(i)] = data[i];
  VekZTiffExifXMP xmp;
  xmp.Read(packet);
  VekZString lens;
  if (xmp.GetProperty(VekZString(VekZTiffExifXMP::s_NamespaceAUX), VekZString("Lens"), lens) == 0) {
    VekZBuffer<uint8_t> written;
    if (xmp.SerializeToBuffer(written) == 0) {
      VekZTiffExifXMP again;
      again.Read(written);
    }
  }
  // The same bytes as a container's packet, asked for the lens name.
  VekZTiffExif container;
  container.SetXMPMetadata(&packet);
  container.GetLensNameFromXMP(&lens);
  return 0;
}
