// Win32-style drawing objects: pens, brushes and bitmaps as records of their Win32
// description, a region over a QuickDraw region, and fonts and palettes that exist so that
// portable code runs. CObject is the root of every class of the Win32-style layer.
#pragma once

#include <cstdint>

#include "CRect.h"
#include "QuickDraw.h"

typedef uint32_t COLORREF;  // 0x00BBGGRR

struct tagLOGPEN {
  uint32_t lopnStyle;
  tagPOINT lopnWidth;
  COLORREF lopnColor;
};
struct tagLOGBRUSH {
  uint32_t lbStyle;
  COLORREF lbColor;
  uint32_t lbHatch;
};
struct tagBITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
};
struct tagLOGFONTA {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];
};
struct _RGNDATAHEADER {
  uint32_t dwSize;
  uint32_t iType;
  uint32_t nCount;
  uint32_t nRgnSize;
  tagRECT rcBound;
};
struct _RGNDATA {
  _RGNDATAHEADER rdh;
  char Buffer[1];
};
typedef tagLOGPEN LOGPEN;
typedef tagLOGBRUSH LOGBRUSH;
typedef tagBITMAP BITMAP;
typedef tagLOGFONTA LOGFONT;
typedef _RGNDATA RGNDATA;

class CObject {
 public:
  virtual ~CObject() = default;
};

class CGdiObject : public CObject {
 public:
  CGdiObject() : m_hObject(this) {}
  ~CGdiObject() override = default;
  void* GetSafeHandle() const { return m_hObject; }
  bool DeleteObject() { return true; }

 protected:
  void* m_hObject;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  // A width of 0 is taken as 1; the width serves both directions.
  CPen(int32_t style, int32_t width, COLORREF colour) { CreatePen(style, width, colour); }
  ~CPen() override = default;
  bool CreatePen(int32_t style, int32_t width, COLORREF colour);
  bool GetLogPen(tagLOGPEN* pen) const;
  int32_t GetStyle() const { return m_style; }
  int32_t GetWidthX() const { return m_widthX; }
  int32_t GetWidthY() const { return m_widthY; }
  COLORREF GetColor() const { return m_color; }

 private:
  int32_t m_style = 0;
  int32_t m_widthX = 1;
  int32_t m_widthY = 1;
  COLORREF m_color = 0;
};

class CBitmap;

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) : m_color(colour) {}
  CBrush(int32_t hatch, COLORREF colour) : m_style(2), m_color(colour), m_hatch(hatch) {}
  explicit CBrush(CBitmap* bitmap);
  ~CBrush() override;
  CBrush(const CBrush&) = delete;
  CBrush& operator=(const CBrush&) = delete;
  bool GetLogBrush(tagLOGBRUSH* brush) const;
  int32_t GetStyle() const { return m_style; }
  COLORREF GetColor() const { return m_color; }

 private:
  int32_t m_style = 0;
  COLORREF m_color = 0;
  int32_t m_hatch = 0;
  CBitmap* m_bitmap = nullptr;
};

class CBitmap : public CGdiObject {
 public:
  CBitmap() = default;
  ~CBitmap() override;
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;
  // Row bytes: ((bits + 7) / 8) × |width| rounded up to 4; |height| rows. The initial bits
  // are not copied. False when the pixels cannot be allocated.
  bool CreateBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel, const void* bits);
  bool CreateBitmapIndirect(const tagBITMAP* bitmap);
  // Points the caller at this object's own record.
  bool GetInfo(tagBITMAP** info);
  void* GetBaseAddress() const { return m_bitmap.bmBits; }
  const tagBITMAP& GetRecord() const { return m_bitmap; }
  // A new bitmap of the same geometry with fresh pixels (the caller owns it); null for null.
  static CBitmap* FromHandle(const CBitmap* bitmap);

 private:
  tagBITMAP m_bitmap{0, 0, 0, 0, 0, 0, nullptr};
};

// A region; coordinates are cut to 16 bits.
class CRgn : public CGdiObject {
 public:
  CRgn();
  ~CRgn() override;
  CRgn(const CRgn&) = delete;
  CRgn& operator=(const CRgn&) = delete;
  RgnHandle GetRgn() const { return m_rgn; }
  operator RgnHandle() const { return m_rgn; }

  bool CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool CreateRectRgnIndirect(const tagRECT* r);
  void SetRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetRectRgn(const tagRECT* r) { SetRectRgn(r->left, r->top, r->right, r->bottom); }
  // The closed polygon through the points (even-odd); false for null points.
  bool CreatePolygonRgn(const tagPOINT* points, int32_t count, int32_t fillMode);
  // Only one quadrilateral with fill mode 0; anything else throws LException('asrt').
  bool CreatePolyPolygonRgn(const tagPOINT* points, const int32_t* counts, int32_t polygons, int32_t fillMode);
  // 1 and, 2 or, 3 xor, 4 a − b, 5 a copy of a, anything else empty; answers 0.
  int32_t CombineRgn(const CRgn* a, const CRgn* b, int32_t mode);
  int32_t CopyRgn(const CRgn* source);
  int32_t CopyRgn(RgnHandle source);
  bool EqualRgn(const CRgn* other) const;
  int32_t OffsetRgn(int32_t dx, int32_t dy);
  int32_t OffsetRgn(const tagPOINT& p) { return OffsetRgn(p.x, p.y); }
  bool PtInRegion(int32_t x, int32_t y) const;
  bool PtInRegion(const tagPOINT& p) const { return PtInRegion(p.x, p.y); }
  bool RectInRgn(const tagRECT* r) const;
  int32_t GetRgnBox(tagRECT* r) const;
  // With null data the size needed (the 32-byte header and room for at least one rectangle);
  // else the header and the region's rectangles (bands top to bottom, each left to right):
  // 1 for an empty region, 2 for one rectangle, 3 for more, 0 when size is too small.
  int32_t GetRegionData(_RGNDATA* data, int32_t size) const;
  bool DeleteObject();

 private:
  RgnHandle m_rgn;
};

class CPalette : public CGdiObject {
 public:
  ~CPalette() override = default;
  int32_t CreatePalette(const void*) { return 0; }
};

class CFont : public CGdiObject {
 public:
  ~CFont() override = default;
  bool CreateFontIndirect(const tagLOGFONTA*) { return true; }
  int32_t GetLogFont(tagLOGFONTA*) const { return 0; }
};
