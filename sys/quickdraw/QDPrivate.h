// Internals shared by the rasteriser's files: the port record, the banded region and the
// span builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuickDraw.h"

// A band of rows [top, bottom) holding sorted, disjoint, non-touching spans [x0, x1).
struct QDBand {
  int32_t top;
  int32_t bottom;
  std::vector<int32_t> xs;  // x0, x1, x0, x1 ...
};

struct MacRegion {
  std::vector<QDBand> bands;  // sorted, disjoint, no empty band, neighbours differ or gap
};

// Collects row spans in any order and yields a normalised region.
class QDSpanBuilder {
 public:
  void Add(int32_t y, int32_t x0, int32_t x1);
  void AddRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Build(MacRegion* out);

 private:
  std::vector<int32_t> m_rows;
};

struct PictureRecorder;

struct CGrafPort {
  bool isColor = true;
  PixMap pixMap{};
  int32_t allocWidth = 0;
  int32_t allocHeight = 0;
  std::vector<uint8_t> pixels;
  Rect portRect{};
  MacRegion clip;
  RGBColor fg{0, 0, 0};
  RGBColor bk{0xFFFF, 0xFFFF, 0xFFFF};
  Point pnLoc{0, 0};
  Point pnSize{1, 1};
  int16_t pnMode = patCopy;
  Pattern pnPat{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  int16_t txFont = 0;
  int16_t txFace = 0;
  int16_t txMode = 1;
  int16_t txSize = 0;
  CQDProcs* grafProcs = nullptr;
  PictureRecorder* picture = nullptr;
};

namespace qdi {
CGrafPtr CurrentPort();
void SetRectRegion(MacRegion* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
// op: 0 and, 1 or, 2 xor, 3 a minus b
void Combine(const MacRegion& a, const MacRegion& b, int op, MacRegion* out);
void RegionBounds(const MacRegion& r, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The region a port draws into for a shape: shape ∩ clip ∩ port rectangle ∩ pixel extent.
void DrawableRegion(CGrafPtr port, const MacRegion& shape, MacRegion* out);
// The pixel (h, v) in local coordinates; the caller keeps it inside the pixel extent.
inline uint8_t* PixelAt(const PixMap& pm, int32_t h, int32_t v) {
  return reinterpret_cast<uint8_t*>(pm.baseAddr) + int64_t(v - pm.bounds.top) * pm.rowStride +
         int64_t(h - pm.bounds.left) * 4;
}
// Records a pixel copy into the port's open picture.
void RecordBits(CGrafPtr port, const PixMap& src, const Rect& srcRect, const Rect& dstRect, int16_t mode);
void StdMatrixBits(const PixMap* src, const Rect* srcRect, const MatrixRecord* matrix, int16_t mode,
                   RgnHandle mask, const PixMap* matte, const Rect* matteRect, int16_t flags);
void SetLastError(OSErr err);

// Text in pictures. The text service records each piece of text it draws into an open
// picture as the picture's text opcodes (font with its name, face, mode, size, colours,
// space extra, ratio, then the characters at their location); drawing a picture hands each
// piece back to the text service, which draws the glyphs again at the size of the frame.
struct PictTextState {
  int16_t font = 0;
  std::string fontName;  // the family the number stands for in the recording process
  int16_t face = 0;
  int16_t mode = srcOr;
  int16_t size = 0;
  RGBColor fg{0, 0, 0};
  RGBColor bk{0xFFFF, 0xFFFF, 0xFFFF};
  Fixed spExtra = 0;  // extra advance of each space, 16.16 pixels
  Point numer{1, 1};
  Point denom{1, 1};
};
// Records up to 255 bytes of text drawn with the state; the text starts at local (h, v) plus
// hFrac / 65536 of a pixel. Whole characters only: the caller splits longer texts.
void RecordText(CGrafPtr port, const PictTextState& state, int32_t h, uint16_t hFrac, int32_t v, const char* text,
                int32_t length);
constexpr int32_t kPictTextMaxBytes = 255;

// One piece of recorded text to draw into the current port, mapped from the picture's frame
// to the destination: the scale fractions combine the recorded ratio with the mapping.
struct PictTextDraw {
  const PictTextState* state;
  int64_t spaceExtra;  // 16.16 pixels of the port
  int64_t hNumer, hDenom, vNumer, vDenom;
  int64_t x16;  // start of the text on the baseline, 16.16
  int32_t y;
  Rect clip;  // the picture's clip, mapped
  const char* text;
  int32_t length;
};
typedef void (*PictTextDrawer)(const PictTextDraw& piece);
// Installed by the text service; without one, text in pictures is stepped over.
void SetPictureTextDrawer(PictTextDrawer drawer);
inline int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
}  // namespace qdi
