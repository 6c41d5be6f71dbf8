// The software rasteriser behind off-screen worlds: ports with origin, clip, pen, colours
// and text state; the current port of each thread; 32-bit worlds (A, R, G, B bytes); regions
// as banded rectangle sets; pen drawing; CopyBits with nearest-neighbour scaling; scrolling;
// pictures as version-2 PICT bytes; and the matrix copy used for rotations.
//
// Threads: the current port is per thread; a port, world or region is used by one thread
// at a time. The screen is one headless surface shared by all threads.
#pragma once

#include <cstdint>

#include "MacMemory.h"

typedef int32_t Fixed;  // 16.16
typedef unsigned char Boolean;

struct Point {
  int16_t v;
  int16_t h;
};
struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
struct RGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};
struct Pattern {
  uint8_t pat[8];
};
struct Cursor {
  uint16_t data[16];
  uint16_t mask[16];
  Point hotSpot;
};
struct FixedPoint {
  Fixed x;
  Fixed y;
};
struct MatrixRecord {
  Fixed matrix[3][3];  // row vector times matrix: x' = x m00 + y m10 + m20
};

// A pixel map of 32-bit direct pixels (A, R, G, B bytes). The first fields are the
// platform's pixel-map record; rowStride is the full stride (rowBytes keeps flags and the
// low 14 bits, as the record does).
struct PixMap {
  Ptr baseAddr;
  int16_t rowBytes;
  Rect bounds;
  int16_t pmVersion;
  int16_t packType;
  int32_t packSize;
  Fixed hRes;
  Fixed vRes;
  int16_t pixelType;
  int16_t pixelSize;
  int16_t cmpCount;
  int16_t cmpSize;
  uint32_t pixelFormat;
  Handle pmTable;
  Handle pmExt;
  // Not part of the record.
  int32_t rowStride;
  int32_t lockCount;
};
typedef PixMap BitMap;
typedef PixMap* PixMapHandle;

struct MacRegion;
typedef MacRegion* RgnHandle;
struct CGrafPort;
typedef CGrafPort* CGrafPtr;
typedef CGrafPort* GrafPtr;
typedef CGrafPort* GWorldPtr;
typedef void* GDHandle;
typedef void* CTabHandle;
typedef uint32_t GWorldFlags;
typedef OSErr QDErr;

struct Picture {
  int16_t picSize;
  Rect picFrame;
};
typedef Picture** PicHandle;

struct OpenCPicParams {
  Rect srcRect;
  Fixed hRes;
  Fixed vRes;
  int16_t version;
  int16_t reserved1;
  int32_t reserved2;
};

typedef void (*QDBitsProcPtr)(const BitMap* srcBits, const Rect* srcRect, const Rect* dstRect,
                              int16_t mode, RgnHandle maskRgn);
// Draws srcRect of the pixel map through the matrix into the current port.
typedef void (*QDMatrixBitsProcPtr)(const PixMap* src, const Rect* srcRect, const MatrixRecord* matrix,
                                    int16_t mode, RgnHandle mask, const PixMap* matte,
                                    const Rect* matteRect, int16_t flags);
struct CQDProcs {
  QDBitsProcPtr bitsProc;
  QDMatrixBitsProcPtr newProc1;  // the first spare entry: the matrix pixel drawing
};

constexpr int16_t srcCopy = 0;
constexpr int16_t srcOr = 1;
constexpr int16_t srcXor = 2;
constexpr int16_t srcBic = 3;
constexpr int16_t notSrcCopy = 4;
constexpr int16_t notSrcOr = 5;
constexpr int16_t notSrcXor = 6;
constexpr int16_t notSrcBic = 7;
constexpr int16_t patCopy = 8;
constexpr int16_t patOr = 9;
constexpr int16_t patXor = 10;
constexpr int16_t patBic = 11;
constexpr int16_t notPatCopy = 12;
constexpr int16_t notPatOr = 13;
constexpr int16_t notPatXor = 14;
constexpr int16_t notPatBic = 15;
constexpr int16_t transparent = 36;
constexpr int16_t ditherCopy = 64;
enum : GWorldFlags { keepLocal = 8 };

extern "C" {
// Worlds: depth 32 (0 is taken as 32); bounds give the port rectangle and pixel bounds.
// An empty width or height allocates one pixel in that direction.
QDErr NewGWorld(GWorldPtr* world, int16_t depth, const Rect* bounds, CTabHandle, GDHandle, GWorldFlags);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
Boolean LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);
int32_t GetPixRowBytes(PixMapHandle pm);
Rect* GetPixBounds(PixMapHandle pm, Rect* bounds);
void GetGWorld(CGrafPtr* port, GDHandle* device);
void SetGWorld(CGrafPtr port, GDHandle device);
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
Boolean IsPortColor(CGrafPtr port);
Rect* GetPortBounds(CGrafPtr port, Rect* rect);
PixMapHandle GetPortPixMap(CGrafPtr port);
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port);
RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle into);
CQDProcs* GetPortGrafProcs(CGrafPtr port);
void SetPortGrafProcs(CGrafPtr port, CQDProcs* procs);
void SetStdCProcs(CQDProcs* procs);

// Port state (current port).
void SetOrigin(int16_t h, int16_t v);
void ClipRect(const Rect* r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);
void PenNormal();
void PenSize(int16_t width, int16_t height);
void PenMode(int16_t mode);
void PenPat(const Pattern* pat);
void GetPenState(void* state);  // PenState below
void SetPenState(const void* state);
void RGBForeColor(const RGBColor* c);
void RGBBackColor(const RGBColor* c);
void GetForeColor(RGBColor* c);
void GetBackColor(RGBColor* c);
void ForeColor(int32_t classic);  // 33 black, 30 white (others black)
void BackColor(int32_t classic);
void TextFont(int16_t font);
void TextFace(int16_t face);
void TextMode(int16_t mode);
void TextSize(int16_t size);
void MoveTo(int16_t h, int16_t v);
void GetPen(Point* pt);

// Pen drawing (current port, local coordinates, clipped to the clip region and the port).
void LineTo(int16_t h, int16_t v);
void FrameRect(const Rect* r);
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void InvertRect(const Rect* r);
void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void PaintRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void GetCPixel(int16_t h, int16_t v, RGBColor* c);
void SetCPixel(int16_t h, int16_t v, const RGBColor* c);
void ScrollRect(const Rect* r, int16_t dh, int16_t dv, RgnHandle updateRgn);

// Copies srcRect of srcBits to dstRect of dstBits (rectangles in each map's bounds),
// scaling nearest-neighbour. Modes: 0, 8 and 64 copy, 36 skips pure white, 1 or, 2 xor,
// 3 bic, 4 not-copy. Clipped by the mask region (destination coordinates) and, when dstBits
// is the current port's map, by its clip region; recorded into an open picture of that port.
void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
              int16_t mode, RgnHandle maskRgn);
void StdBits(const BitMap* srcBits, const Rect* srcRect, const Rect* dstRect, int16_t mode, RgnHandle maskRgn);
// Where a plain same-size copy (mode 0) onto dstRect of dstBits without a mask would put the
// rectangle's top-left pixel, when that copy would write every pixel of the rectangle and
// nothing besides (the rectangle within the map, not cut by the current port's clip, no
// picture recording it); null otherwise. Rows lie rowStride bytes apart.
Ptr CopyBitsTarget(const BitMap* dstBits, const Rect* dstRect);

// Regions.
RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void SetEmptyRgn(RgnHandle rgn);
void RectRgn(RgnHandle rgn, const Rect* r);
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom);
void CopyRgn(RgnHandle src, RgnHandle dst);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv);
Boolean PtInRgn(Point pt, RgnHandle rgn);
Boolean RectInRgn(const Rect* r, RgnHandle rgn);
Boolean EqualRgn(RgnHandle a, RgnHandle b);
Boolean EmptyRgn(RgnHandle rgn);
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);
// The closed polygon through the points, filled even-odd (a pixel is inside when its
// centre is).
void PolygonRgn(RgnHandle rgn, const Point* points, int32_t count);
// The rectangles of the region, band by band, left to right; answers the count and fills at
// most max of them.
int32_t GetRegionRects(RgnHandle rgn, Rect* rects, int32_t max);

// Rectangle helpers.
void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void OffsetRect(Rect* r, int16_t dh, int16_t dv);
Boolean SectRect(const Rect* a, const Rect* b, Rect* dst);
void UnionRect(const Rect* a, const Rect* b, Rect* dst);
Boolean EmptyRect(const Rect* r);
Boolean EqualRect(const Rect* a, const Rect* b);
Boolean PtInRect(Point pt, const Rect* r);
void LocalToGlobal(Point* pt);
void GlobalToLocal(Point* pt);

// Globals.
Pattern* GetQDGlobalsBlack(Pattern* p);
Pattern* GetQDGlobalsWhite(Pattern* p);
Pattern* GetQDGlobalsGray(Pattern* p);
Pattern* GetQDGlobalsLightGray(Pattern* p);
Pattern* GetQDGlobalsDarkGray(Pattern* p);
Cursor* GetQDGlobalsArrow(Cursor* c);
BitMap* GetQDGlobalsScreenBits(BitMap* bits);
RgnHandle GetGrayRgn();  // the desktop: the screen's rectangle
QDErr QDError();

// Pictures.
PicHandle OpenCPicture(const OpenCPicParams* params);
void ClosePicture();
void KillPicture(PicHandle pic);
// Draws a version-2 picture scaled from its frame into dst. QDError answers
// qdPictureRefused for a picture it cannot read, whatever was drawn before stays.
void DrawPicture(PicHandle pic, const Rect* dst);

// Matrices (16.16 values; angles in degrees).
void SetIdentityMatrix(MatrixRecord* m);
void ScaleMatrix(MatrixRecord* m, Fixed sx, Fixed sy, Fixed aboutX, Fixed aboutY);
void RotateMatrix(MatrixRecord* m, Fixed degrees, Fixed aboutX, Fixed aboutY);
void TranslateMatrix(MatrixRecord* m, Fixed dx, Fixed dy);
void TransformFixedPoints(const MatrixRecord* m, FixedPoint* points, int32_t count);
}

struct PenState {
  Point pnLoc;
  Point pnSize;
  int16_t pnMode;
  Pattern pnPat;
};

inline Fixed IntToFixed(int32_t v) { return Fixed(uint32_t(v) << 16); }
inline Fixed DoubleToFixed(double v) { return Fixed(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
inline double FixedToDouble(Fixed v) { return double(v) / 65536.0; }

namespace quickdraw {
// The headless screen (1920 x 1080 until the host sets another size; the contents are kept
// where they fit).
void SetScreenSize(int16_t width, int16_t height);
CGrafPtr ScreenPort();
// The current port's bounds, the screen's when no port is current; the screen's pixels are
// not made for this.
Rect CurrentPortBounds();
// The port set current on this thread, or null when none is (GetPort then answers the
// screen); for saving and restoring the current port without making the screen.
CGrafPtr CurrentPortIfSet();
// Draws a picture from its bytes; answers noErr or qdPictureRefused.
OSErr DrawPictureBytes(const uint8_t* data, int32_t size, const Rect* dst);
// Whether a new world's white pixels are written in one pass, copied from a page of the
// pattern (on by default), or as its bytes set to 0xFF and then each pixel's first byte to 0
// (off, the former form): the same pixels.
void SetWorldPixelsInOnePass(bool on);
bool WorldPixelsInOnePass();
}  // namespace quickdraw
