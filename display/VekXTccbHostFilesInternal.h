// Pieces of the tile host's file code shared by its source files, its tests and its fuzzers.
#pragma once

#include <cstdint>
#include <string>

#include "VekZFile.h"

class VekZBSBase;
class VekZBSBitmap;
class VekZLayer;
class VekZTccb;

namespace vekxfiles {

// The ".vpr" header: width, height, left and top, and the ".rgb" length they call for.
struct PairHeader {
  int32_t width = 0, height = 0, left = 0, top = 0;
  int64_t bytes = 0;  // width x height x 3, in 64 bits
};
// Parses the first line (at most 127 characters) of a ".vpr" text: four decimal numbers,
// a width and height above 0, a rectangle inside 32 bits. 0 or -26005.
int16_t ParsePairHeader(const char* text, PairHeader* header);
// The ".vpr" and ".rgb" names of a path cut at its last "."; false without a ".".
bool SplitPair(const char* path, std::string* vpr, std::string* rgb);
bool HasExtension(const char* path);

// A private temporary file beside target; Commit renames it over target (the old target
// stays whole until then), the destructor removes it when it was not committed.
class TempTarget {
 public:
  explicit TempTarget(const char* target);
  ~TempTarget();
  TempTarget(const TempTarget&) = delete;
  TempTarget& operator=(const TempTarget&) = delete;
  bool IsOpen() const { return m_Lock >= 0; }
  // Open for writing; owned by this object.
  int Descriptor() const { return m_Lock; }
  const VekZFileSpecify& Spec() const { return m_Spec; }
  // Flushes and renames: 0, or -1 / the rename's code (the temporary file is then gone).
  int16_t Commit();

 private:
  void Discard();
  std::string m_Target, m_Temp;
  int m_Lock = -1;
  VekZFileSpecify m_Spec;
};

// The 200 x 200 thumbnails of the ".vbf" and ".vlf" files (precision 1), new buffers in the
// default section, or null when the content cannot be rendered.
VekZTccb* RenderThumbnail(VekZBSBase* object);
VekZTccb* RenderThumbnail(VekZLayer* layer);

// The layered readings through the reader hook, into layer: 0 or a status.
int16_t ReadLayeredPsd(VekZLayer* layer, const char* path, const void* pattern, int32_t bytesPerPixel,
                       int32_t patternLength, uint8_t optimize, uint8_t psdSettings);
int16_t ReadLayeredTrp(VekZLayer* layer, const char* path, const void* pattern, int32_t bytesPerPixel,
                       int32_t patternLength, uint8_t optimize);

}  // namespace vekxfiles
