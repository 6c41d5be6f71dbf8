// The Win32-style device context: it stands on a QuickDraw port (or none) and carries its
// own 32-bit world of the port's size. Block transfers land in that world and are then
// copied to the port; drawing primitives go to the port, or to the world without a port.
// Only what the library uses does real work; the rest answers neutral values. A context is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "CRect.h"
#include "CString.h"
#include "VekMGWorld32.h"
#include "Win32Gdi.h"

class CWnd;

class CDC : public CObject {
 public:
  CDC();
  explicit CDC(CGrafPtr port);
  ~CDC() override;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // "DISPLAY": a world of the current port's size, no port; false when it cannot be made.
  // Any other driver: no handle, still true.
  bool CreateDC(const char* driver, const char* device, const char* output, const void* initData);
  bool CreateCompatibleDC(CDC* other);
  bool DeleteDC();
  void Reset(CGrafPtr port);
  void SyncGrafPort(CGrafPtr port) { m_port = port; }
  bool Attach(CWnd* window) {
    m_window = window;
    return true;
  }
  CWnd* GetWindow() const { return m_window; }
  void* GetSafeHdc() const { return m_hDC; }
  CGrafPtr GetPort() const { return m_port; }
  const Rect& GetBounds() const { return m_bounds; }

  virtual int32_t SaveDC();
  virtual bool RestoreDC(int32_t saved);
  int32_t GetSaveDepth() const { return int32_t(m_saved.size()); }

  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CBitmap* SelectObject(CBitmap* bitmap);
  virtual CFont* SelectObject(CFont* font);
  CGdiObject* SelectStockObject(int32_t index);
  virtual COLORREF SetBkColor(COLORREF colour);
  virtual COLORREF SetTextColor(COLORREF colour);
  COLORREF GetBkColor() const { return m_state.bkColor; }
  COLORREF GetTextColor() const { return m_state.textColor; }
  int32_t SetBkMode(int32_t mode);
  int32_t SetROP2(int32_t rop2);
  int32_t GetROP2() const { return m_state.rop2; }
  int32_t SetStretchBltMode(int32_t mode);
  CPoint MoveTo(int32_t x, int32_t y);
  CPoint MoveTo(const tagPOINT& p) { return MoveTo(p.x, p.y); }
  CPoint GetCurrentPosition() const { return m_state.position; }
  CDC* AttachColorWorld(void* colourWorld);
  CDC* AttachCMProfile(void* source, void* destination);
  VekMGWorld32& GetGWorld() { return World(); }

  // Neutral answers.
  virtual int32_t SetMapMode(int32_t) { return 0; }
  virtual CPoint SetViewportOrg(int32_t, int32_t) { return CPoint(0, 0); }
  virtual CPoint OffsetViewportOrg(int32_t, int32_t) { return CPoint(0, 0); }
  virtual CSize SetViewportExt(int32_t, int32_t) { return CSize(0, 0); }
  virtual CSize ScaleViewportExt(int32_t, int32_t, int32_t, int32_t) { return CSize(0, 0); }
  virtual CSize SetWindowExt(int32_t, int32_t) { return CSize(0, 0); }
  virtual CSize ScaleWindowExt(int32_t, int32_t, int32_t, int32_t) { return CSize(0, 0); }
  // 0 without a port; else the clip region's bounds, 1 when it is empty, 3 otherwise.
  virtual int32_t GetClipBox(tagRECT* rect) const;
  virtual bool PtVisible(int32_t, int32_t) const { return false; }
  virtual bool RectVisible(const tagRECT*) const { return false; }
  virtual bool TextOut(int32_t, int32_t, const char*, int32_t) { return false; }
  bool TextOut(int32_t x, int32_t y, const CString& s) { return TextOut(x, y, s, s.GetLength()); }
  virtual bool ExtTextOut(int32_t, int32_t, uint32_t, const tagRECT*, const char*, uint32_t, const int32_t*) {
    return false;
  }
  bool ExtTextOut(int32_t x, int32_t y, uint32_t options, const tagRECT* r, const CString& s, const int32_t* widths) {
    return ExtTextOut(x, y, options, r, s, uint32_t(s.GetLength()), widths);
  }
  virtual CSize TabbedTextOut(int32_t, int32_t, const char*, int32_t, int32_t, const int32_t*, int32_t) {
    return CSize(0, 0);
  }
  virtual int32_t DrawText(const char*, int32_t, tagRECT*, uint32_t) { return 0; }
  int32_t DrawText(const CString& s, tagRECT* r, uint32_t format) { return DrawText(s, s.GetLength(), r, format); }
  virtual bool GrayString(CBrush*, void*, intptr_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return false; }
  int32_t SelectClipRgn(CRgn*) { return 0; }
  uint32_t RealizePalette() { return 0; }
  CPalette* SelectPalette(CPalette*, bool) { return nullptr; }
  CFont* GetCurrentFont() const { return nullptr; }
  void CreateNewCompatibleGWorld32() {}
  void CopyGWorld32ToBitmap() {}

  // Block transfers; the raster operation must be one of the eleven known, else nothing
  // happens. Pixels are always copied as they are.
  int32_t StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, CDC* source, int32_t sx, int32_t sy, int32_t sw,
                     int32_t sh, uint32_t rop);
  int32_t BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, CDC* source, int32_t sx, int32_t sy, uint32_t rop);
  bool BitBltGWorld(int32_t x, int32_t y, int32_t w, int32_t h, const VekMGWorld32& world, int32_t sx, int32_t sy,
                    uint32_t rop);
  // The target pixels that BitBltGWorld onto (x, y, w, h) copies into, when it copies into
  // every one of them and does nothing else: the address of (x, y) and the row bytes. Null
  // when the rectangle is empty, cut by the target's edge or clip, or recorded into a picture.
  uint8_t* BitBltGWorldTarget(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* rowBytes);

  // Drawing primitives (right and bottom edges included, widened by the pen).
  bool Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool Rectangle(const tagRECT* r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
  void DrawFocusRect(const tagRECT* r);
  bool RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ex, int32_t ey);
  bool RoundRect(const tagRECT* r, const tagPOINT& ellipse) {
    return RoundRect(r->left, r->top, r->right, r->bottom, ellipse.x, ellipse.y);
  }
  void FillSolidRect(const tagRECT* r, COLORREF colour);
  void FillSolidRect(int32_t x, int32_t y, int32_t w, int32_t h, COLORREF colour);
  void InvertRect(const tagRECT* r);
  bool FillRgn(CRgn* region, CBrush* brush);
  bool LineTo(int32_t x, int32_t y);
  bool LineTo(const tagPOINT& p) { return LineTo(p.x, p.y); }
  COLORREF GetPixel(int32_t x, int32_t y) const;
  COLORREF GetPixel(const tagPOINT& p) const { return GetPixel(p.x, p.y); }
  COLORREF SetPixel(int32_t x, int32_t y, COLORREF colour);
  bool ScrollDC(int32_t dx, int32_t dy, const tagRECT* scroll, const tagRECT* clip, CRgn* update, tagRECT* updateRect);
  int32_t GetDeviceCaps(int32_t index) const;

  // Win32 ternary raster code → transfer mode (−1 unknown); binary code → pen mode.
  static int16_t ROPtoPenMode(uint32_t rop);
  static int16_t ROP2toPenMode(int32_t rop2);
  // Style 2 → gray, 0 → black (true); others → black (false).
  static bool PenStyletoPattern(int32_t style, Pattern* pattern);

 private:
  struct DrawingState {
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int32_t rop2 = 13;
    int32_t bkMode = 0;
    int32_t stretchMode = 0;
    CPoint position;
    CBitmap* bitmap = nullptr;
    CPen* pen = nullptr;
    CBrush* brush = nullptr;
  };
  // The port drawn on: the context's port, or its world's.
  CGrafPtr DrawingPort() const;
  void AllocateWorld();
  // A context of the screen or one made compatible with another gets its world when it is
  // first drawn into or asked for: most are made only to be asked about the device.
  void AllocateWorldOnUse();
  // The world, made now when it was put off; an empty world when it cannot be made.
  VekMGWorld32& World() const;
  Rect WidenedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
  void PaintInColour(const Rect& r, COLORREF colour);

  void* m_hDC;
  CGrafPtr m_port = nullptr;
  bool m_ownsPort = false;
  Rect m_bounds{0, 0, 0, 0};
  int32_t m_bitsPerPixel = 24;
  int32_t m_bytesPerPixel = 3;
  mutable VekMGWorld32 m_world;
  mutable bool m_worldOnUse = false;
  CWnd* m_window = nullptr;
  DrawingState m_state;
  std::vector<DrawingState> m_saved;
  void* m_colourWorld = nullptr;
  void* m_sourceProfile = nullptr;
  void* m_destinationProfile = nullptr;
};

// Keeps a pixel map locked for a scope.
class StPixMap {
 public:
  explicit StPixMap(PixMapHandle pm) : m_pixMap(pm) {}
  ~StPixMap() { Unlock(); }
  bool Lock();
  bool Unlock();
  PixMapHandle GetPixMapPtr();

 private:
  PixMapHandle m_pixMap;
  bool m_lockedByMe = false;
};
