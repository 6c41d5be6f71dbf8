// The develop pixel that the demosaic stages of the line develop engine pass between them, the
// Bayer phase they share, and the line-stage base they are built on.
//
// Every stage classifies a pixel by its line y and column x, both counted from 0 at the first
// line and column the stage sees, through ChannelTbl[(y & 1) * 2 + (x & 1)]: 3 red (even line,
// even column), 1 green on a red line, 2 green on a blue line, 0 blue. The engine delivers lines
// with red at the top-left corner.
//
// Raw lines are _VEKZPIXEL48 lines whose pixels carry their sample in the word of their own
// colour. Colour words are indexed 0 blue, 1 green, 2 red, the order of _VEKZPIXEL48.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekFBuffer.h"
#include "VekZTypes.h"

#pragma pack(push, 1)
struct _VekFDevelopPixel {
  uint16_t blue;
  uint16_t green;
  uint16_t red;
  uint8_t flat;         // 1: the direction stage filled the pixel itself (or a border column)
  uint8_t edge;         // edge strength, 0 none
  uint8_t vfact;        // 128 no preference; above: along the columns, below: along the line
  uint8_t dfact;        // 128 no preference; above: above-left/below-right, below: the other diagonal
  uint8_t reserved[4];  // 0 from the stages that make develop pixels; the zipper stage's marks
};
#pragma pack(pop)
static_assert(sizeof(_VekFDevelopPixel) == 14, "a develop pixel is 14 bytes without gaps");
static_assert(offsetof(_VekFDevelopPixel, green) == 2 && offsetof(_VekFDevelopPixel, red) == 4,
              "colour words in the order 0 blue, 1 green, 2 red");

// The site kind by (y & 1) * 2 + (x & 1).
inline constexpr int32_t ChannelTbl[4] = {3, 1, 2, 0};

enum : int32_t { kVekFBlue = 0, kVekFGreen = 1, kVekFRed = 2 };

inline int32_t VekFSiteKind(int32_t y, int32_t x) { return ChannelTbl[(y & 1) * 2 + (x & 1)]; }

// The colour word a site of this kind sampled.
inline int32_t VekFOwnWord(int32_t kind) {
  static constexpr int32_t kOwn[4] = {kVekFBlue, kVekFGreen, kVekFGreen, kVekFRed};
  return kOwn[kind & 3];
}

// Colour word c (0 to 2) of a develop pixel, read and written at its offset without branches.
inline int32_t VekFWord(const _VekFDevelopPixel& p, int32_t c) {
  uint16_t w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&p) + 2 * c, sizeof w);
  return w;
}
inline int32_t VekFWord(const _VEKZPIXEL48& p, int32_t c) {
  static_assert(offsetof(_VEKZPIXEL48, g) == 2 && offsetof(_VEKZPIXEL48, r) == 4, "words 0 blue, 1 green, 2 red");
  uint16_t w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&p) + 2 * c, sizeof w);
  return w;
}
inline void VekFSetWord(_VekFDevelopPixel& p, int32_t c, int32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(reinterpret_cast<unsigned char*>(&p) + 2 * c, &w, sizeof w);
}

inline int32_t VekFClamp16(int32_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

// A column outside the line read as the column two inside it (the same colour), kept inside
// lines of 1 or 2 pixels as well.
inline int32_t VekFMirrorColumn(int32_t x, int32_t width) {
  if (x < 0) x += 2;
  if (x >= width) x -= 2;
  return x < 0 ? 0 : x >= width ? width - 1 : x;
}

// The side neighbour of a column: the one to the left, or column 1 for column 0.
inline int32_t VekFSideColumn(int32_t x, int32_t width) {
  const int32_t side = x == 0 ? 1 : x - 1;
  return side < width ? side : width - 1;
}

// What every develop stage's Init does: the scan flag and record size into info when given, and
// the colour tables built; 0.
int16_t VekFDevelopInitInfo(_VekFInfo* info, int32_t scan, int32_t paramBytes);

// What every develop stage's Open checks first: 0 for a source record the stage takes; -1 for
// none, -30006 for a kind other than 0, the stage's status for its pixel depth.
int16_t VekFDevelopCheckSource(VekFBase& stage, const _VekFImageInfo* src);

// The common part of the develop stages: a line window of 3 or 5 lines over the source, the
// edge rows of the window mirrored, and one developed line per GetLine. A derived stage says
// which depths it takes, how many lines it needs, reads its parameter block and develops a line.
class VekFDevelopStage : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  uint8_t IsPixelConvert() override;

  // Replaces the edge rows of a window of n (3 or 5) rows for line y of height lines: with 3,
  // the row above is the row below on the first line and the row below the row above on the
  // last; with 5, rows y-2 and y-1 take y and y+1 on line 0, row y-2 takes y on line 1, and
  // from line 2 on rows y+1 and y+2 take y-1 and y on the last line, row y+2 takes y on the one
  // before it.
  static void MirrorRows(unsigned char** rows, int32_t n, int32_t y, int32_t height);

 protected:
  // The window's height: 3 or 5.
  virtual int32_t WindowLines() const = 0;
  // Takes the parameter block (null: the defaults) before the window opens; a status.
  virtual int16_t TakeParam(const void* param);
  // After the window opened: the stage's own stores; a status.
  virtual int16_t OpenStores();
  // Develops line y from the window's rows (top first) into dst.
  virtual void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) = 0;

  _VekFImageInfo m_imageInfo{};
  VekFGetLineFunc m_getLineFunc = nullptr;
  int32_t m_lineCount = 0;
};
