// The Win32 drawing, window, input, disk and application functions over which the
// library's portable display and host code is written. Handles are plain pointers; BOOL
// results are 1 or 0. Some work through the platform (key state, mouse, disk space,
// device-independent bitmaps), some forward to the Win32-style classes, the rest are the
// fixed answers of features that do not exist here.
#pragma once

#include <cstdint>

#include "CDC.h"
#include "CRect.h"
#include "CWnd.h"
#include "VekYMacTypes.h"
#include "VekZDIBHeader.h"
#include "Win32Gdi.h"

// The bitmap records are the library's own.
typedef tagVEK_WBITMAPINFOHEADER tagBITMAPINFOHEADER;
typedef tagVEK_WRGBQUAD tagRGBQUAD;
typedef tagVEK_WBITMAPINFO tagBITMAPINFO;
typedef tagBITMAPINFOHEADER BITMAPINFOHEADER;
typedef tagBITMAPINFO BITMAPINFO;
struct tagMSG;

// (text, type, help id, cancel test, user data) → answer.
typedef int32_t (*AfxMessageBoxProcPtr)(const char* text, uint32_t type, uint32_t helpId, void* cancelTest,
                                       void* userData);

// Free space of the current folder's file system: blocks of the least multiple of 512
// bytes that keeps both counts within 16 bits; sectors per cluster 1. 0 on failure.
BOOL GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                      uint32_t* freeClusters, uint32_t* totalClusters);

// A bitmap for a DIB (the caller owns it: DeleteObject); null for usage ≠ 0, compression ≠ 0
// or a bit count other than 0, 8, 15, 16, 24, 32.
CBitmap* CreateDIBSection(CDC* dc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                          uint32_t offset);
// Draws a bottom-up DIB (24- or 32-bit) scaled into the context's port; answers 0.
int32_t StretchDIBits(CDC* dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw,
                      int32_t sh, const void* bits, const BITMAPINFO* info, uint32_t usage, uint32_t rop);
CGdiObject* SelectObject(CDC* dc, CGdiObject* object);
BOOL DeleteObject(CGdiObject* object);
BOOL GdiFlush();
COLORREF GetSysColor(int32_t index);
int32_t GetSystemMetrics(int32_t index);

BOOL GetClientRect(CWnd* window, tagRECT* rect);
BOOL ClientToScreen(CWnd* window, tagPOINT* point);
BOOL ScreenToClient(CWnd* window, tagPOINT* point);
BOOL GetCursorPos(tagPOINT* point);
// −32768 when pressed; only shift (0x10), control (0x11, the command key) and menu (0x12,
// the option key) are known.
int16_t GetAsyncKeyState(int32_t virtualKey);
CDC* GetDC(CWnd* window);
int32_t ReleaseDC(CWnd* window, CDC* dc);
CWnd* GetCapture();
CWnd* SetCapture(CWnd* window);
BOOL ReleaseCapture();
BOOL PeekMessageA(tagMSG* message, CWnd* window, uint32_t first, uint32_t last, uint32_t remove);
BOOL PeekMessageW(tagMSG* message, CWnd* window, uint32_t first, uint32_t last, uint32_t remove);

CWinApp* AfxGetApp();
void InitAfxMessageBox(AfxMessageBoxProcPtr proc);
// The registered procedure's answer; 2 when none is registered.
int32_t AfxMessageBox(const char* text, uint32_t type = 0, uint32_t helpId = 0, void* cancelTest = nullptr,
                      void* userData = nullptr);

// The drawing half of the library's system helpers: text drawn once with a temporary font,
// its width, and a key colour replaced in a 24-bit DIB.
class VekYBaseDraw {
 public:
  static void StringOut(CDC* dc, int32_t x, int32_t y, const CString& text, COLORREF colour, int32_t height,
                        int32_t weight, int32_t bkMode, const char* face, COLORREF background, int32_t charSet);
  static void StringOut(CDC* dc, int32_t x, int32_t y, const tagRECT& rect, const CString& text, COLORREF colour,
                        int32_t height, int32_t weight, int32_t bkMode, uint32_t options, const char* face,
                        COLORREF background, int32_t charSet);
  static void StringOut(CDC* dc, const tagRECT& rect, const CString& text, COLORREF colour, int32_t height,
                        int32_t weight, int32_t bkMode, uint32_t format, const char* face, COLORREF background,
                        int32_t charSet);
  static void StringOut(CWnd* window, int32_t x, int32_t y, const CString& text, COLORREF colour, int32_t height,
                        int32_t weight, int32_t bkMode, const char* face, COLORREF background, int32_t charSet);
  static void StringOut(CWnd* window, int32_t x, int32_t y, const tagRECT& rect, const CString& text,
                        COLORREF colour, int32_t height, int32_t weight, int32_t bkMode, uint32_t options,
                        const char* face, COLORREF background, int32_t charSet);
  static void StringOut(CWnd* window, const tagRECT& rect, const CString& text, COLORREF colour, int32_t height,
                        int32_t weight, int32_t bkMode, uint32_t format, const char* face, COLORREF background,
                        int32_t charSet);
  static int32_t GetTextWidth(CDC* dc, const CString& text, int32_t height, const CString& face);
  // Replaces every 24-bit pixel equal to the key colour's low three bytes by the new colour
  // (0x80000000: the system colour 15); false for a null header or bits.
  static bool XchgDIBwSysColor(const BITMAPINFOHEADER* header, void* bits, COLORREF key, COLORREF colour);
  // The same with the bits 40 bytes after the header.
  static bool XchgDIBwSysColor(void* dib, COLORREF key, COLORREF colour);
};
