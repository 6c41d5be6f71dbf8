/*
 * Serves Win32-style calls from the platform's own facilities: statvfs for disk space, an
 * offscreen world for bitmaps, the mouse and key state for input. Window calls forward to the
 * object passed in, and features with no counterpart give a constant answer. The text functions
 * all pass through one helper that sets up the context, runs a drawing callback and undoes its
 * changes in reverse, while the window forms first borrow a context and then call the context
 * form. The message box procedure is the shared state and is guarded by a mutex.
 */
#include "Win32Draw.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "VekMBaseCanvas.h"

namespace {
std::mutex g_messageBoxLock;
AfxMessageBoxProcPtr g_afxMessageBoxProc = nullptr;
}  // namespace

BOOL GetDiskFreeSpace(const char*, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters,
                      uint32_t* totalClusters) {
  struct statvfs vfs;
  // The path is the current folder, whatever root the caller names; on failure the outputs are
  // left unwritten.
  if (statvfs(".", &vfs) != 0) return 0;
  const uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize, free = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  // The least multiple of 512 that keeps both counts within 16 bits.
  const uint64_t larger = std::max(total, free);
  // For 1 GiB, 1073741824 bytes, this gives 16385; rounding up to a multiple of 512 gives 16896,
  // and the total becomes 63550 blocks, which fits in 16 bits.
  uint64_t block = (larger + 65535) / 65535;
  block = std::max<uint64_t>((block + 511) / 512 * 512, 512);
  // The block size is handed out as a 32-bit sector size, so a larger one is refused rather than
  // cut.
  if (block > UINT32_MAX) return 0;
  if (sectorsPerCluster) *sectorsPerCluster = 1;
  if (bytesPerSector) *bytesPerSector = uint32_t(block);
  if (freeClusters) *freeClusters = uint32_t(free / block);
  if (totalClusters) *totalClusters = uint32_t(total / block);
  return 1;
}

CBitmap* CreateDIBSection(CDC*, const BITMAPINFO* info, uint32_t usage, void** bits, void*, uint32_t) {
  if (!info || usage != 0 || info->bmiHeader.biCompression != 0) return nullptr;
  uint32_t bytes;
  // The depth is rounded to whole bytes per pixel: 15 bits are stored as 16, and 0 is taken as 32.
  switch (info->bmiHeader.biBitCount) {
    case 0: case 32: bytes = 4; break;
    case 8: bytes = 1; break;
    case 15: case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    default: return nullptr;
  }
  // Only the magnitudes of width and height are passed on, so the sign that marks a top-down DIB
  // is not kept in the bitmap's record.
  auto* bitmap = new CBitmap;
  if (!bitmap->CreateBitmap(std::abs(info->bmiHeader.biWidth), std::abs(info->bmiHeader.biHeight), 1, bytes * 8,
                            nullptr)) {
    delete bitmap;
    return nullptr;
  }
  // The pixels still belong to the bitmap, so this pointer is valid only until the bitmap is
  // deleted or created anew.
  if (bits) *bits = bitmap->GetBaseAddress();
  return bitmap;
}

// Copies the source rectangle unscaled into a temporary sw by sh world, then lets CopyImage scale
// it to w by h in the port. The usage and raster operation arguments are ignored.
int32_t StretchDIBits(CDC* dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw,
                      int32_t sh, const void* bits, const BITMAPINFO* info, uint32_t, uint32_t) {
  if (!dc || !bits || !info || sw <= 0 || sh <= 0) return 0;
  VekMGWorld32 world(int16_t(sw), int16_t(sh), keepLocal);
  const bool is32 = info->bmiHeader.biBitCount == 32;
  const int32_t bytes = is32 ? 4 : 3;
  // DIB rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16.
  const int64_t stride = (int64_t(info->bmiHeader.biWidth) * bytes + 3) / 4 * 4;
  const auto* base = static_cast<const uint8_t*>(bits);
  for (int32_t i = 0; i < sh; ++i) {
    // Rows are bottom-up: the first source row goes to the world's bottom row.
    const uint8_t* row = base + (int64_t(sy) + i) * stride + int64_t(sx) * bytes;
    world.SetPixels(0, sh - 1 - i, sw, row, is32 ? kTransType_BGRA : kTransType_BGR);
  }
  if (CGrafPtr port = dc->GetPort()) {
    // The current port is global to QuickDraw, so it is saved here and set back after the copy.
    GrafPtr saved;
    GetPort(&saved);
    SetPort(port);
    RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    // QuickDraw tints copied pixels with the port's fore and back colours; black on white keeps
    // the image's own colours.
    RGBForeColor(&black);
    RGBBackColor(&white);
    const Rect dst{int16_t(y), int16_t(x), int16_t(y + h), int16_t(x + w)};
    world.CopyImage(port, dst, ditherCopy, nullptr, 0);
    RGBForeColor(&fore);
    RGBBackColor(&back);
    SetPort(saved);
  }
  return 0;
}

// Only bitmaps are selected here; any other object, or a null context, gives null and leaves the
// context unchanged.
CGdiObject* SelectObject(CDC* dc, CGdiObject* object) {
  auto* bitmap = dynamic_cast<CBitmap*>(object);
  if (!dc || !bitmap) return nullptr;
  return dc->SelectObject(bitmap);
}
// The virtual destructor of CObject makes deleting through the base pointer release the derived
// object's data; the object must come from new, and null is allowed.
BOOL DeleteObject(CGdiObject* object) {
  delete object;
  return 1;
}
BOOL GdiFlush() { return 1; }
COLORREF GetSysColor(int32_t) { return 0x00FF00; }
int32_t GetSystemMetrics(int32_t) { return 0; }

// A null window still answers 1 and leaves the rectangle as the caller had it; the two point
// conversions below behave alike.
BOOL GetClientRect(CWnd* window, tagRECT* rect) {
  if (window) window->GetClientRect(rect);
  return 1;
}
BOOL ClientToScreen(CWnd* window, tagPOINT* point) {
  if (window) window->ClientToScreen(point);
  return 1;
}
BOOL ScreenToClient(CWnd* window, tagPOINT* point) {
  if (window) window->ScreenToClient(point);
  return 1;
}
BOOL GetCursorPos(tagPOINT* point) {
  // GetMouse answers in the current port's local coordinates, so the point must be converted
  // before it is a screen position.
  Point pt;
  GetMouse(&pt);
  LocalToGlobal(&pt);
  *point = tagPOINT{pt.h, pt.v};
  return 1;
}
int16_t GetAsyncKeyState(int32_t virtualKey) {
  uint8_t code;
  switch (virtualKey) {
    case 0x10: code = 56; break;  // shift
    case 0x11: code = 55; break;  // control is the command key
    case 0x12: code = 58; break;  // menu is the option key
    default: return 0;
  }
  // Only the high bit, the one Win32 uses for a key that is down now, is reported; the low bit is
  // always clear.
  return VekMBaseCanvas::IsPushedKey(code) ? int16_t(-32768) : int16_t(0);
}
CDC* GetDC(CWnd*) { return nullptr; }
int32_t ReleaseDC(CWnd*, CDC*) { return 0; }
CWnd* GetCapture() { return nullptr; }
CWnd* SetCapture(CWnd*) { return nullptr; }
BOOL ReleaseCapture() { return 0; }
BOOL PeekMessageA(tagMSG*, CWnd*, uint32_t, uint32_t, uint32_t) { return 0; }
BOOL PeekMessageW(tagMSG*, CWnd*, uint32_t, uint32_t, uint32_t) { return 0; }

CWinApp* AfxGetApp() { return CWinApp::s_instance; }
void InitAfxMessageBox(AfxMessageBoxProcPtr proc) {
  std::lock_guard<std::mutex> lock(g_messageBoxLock);
  g_afxMessageBoxProc = proc;
}
// The pointer is copied under the lock and called outside it, so a procedure may register another
// or open a further box without deadlock, and a long dialog blocks no other thread.
int32_t AfxMessageBox(const char* text, uint32_t type, uint32_t helpId, void* cancelTest, void* userData) {
  AfxMessageBoxProcPtr proc;
  {
    std::lock_guard<std::mutex> lock(g_messageBoxLock);
    proc = g_afxMessageBoxProc;
  }
  return proc ? proc(text, type, helpId, cancelTest, userData) : 2;
}

namespace {

// Draws once with a temporary font and the given colours, then puts everything back.
void StringOutWith(CDC* dc, COLORREF colour, int32_t height, int32_t weight, int32_t bkMode, const char* face,
                   COLORREF background, int32_t charSet, const std::function<void()>& draw) {
  if (!dc) return;
  tagLOGFONTA lf{};
  // Fields not set below, such as italic and, for a charSet of -1, the character set, keep what
  // GetLogFont put here, or zero.
  if (CFont* current = dc->GetCurrentFont()) current->GetLogFont(&lf);
  // At most 31 characters are copied, which leaves the last byte of the 32-byte name for the
  // terminator.
  std::strncpy(lf.lfFaceName, face ? face : "", sizeof lf.lfFaceName - 1);
  lf.lfHeight = height;
  lf.lfWidth = 0;
  lf.lfWeight = weight;
  lf.lfQuality = 2;
  if (charSet != -1) lf.lfCharSet = uint8_t(charSet);
  auto* font = new CFont;
  font->CreateFontIndirect(&lf);
  CFont* oldFont = dc->SelectObject(font);
  COLORREF oldText = dc->SetTextColor(colour);
  int32_t oldMode = dc->SetBkMode(bkMode);
  // The value 0xFF000000 means no background was chosen and selects system colour 15.
  COLORREF oldBack = dc->SetBkColor(background == 0xFF000000u ? GetSysColor(15) : background);
  draw();
  dc->SetBkColor(oldBack);
  dc->SetBkMode(oldMode);
  dc->SetTextColor(oldText);
  // The old font must be back in the context before the temporary one is deleted, or the context
  // would hold a dangling pointer.
  dc->SelectObject(oldFont);
  delete font;
}

// The CWnd forms: the window's context, the matching CDC form, the context released.
template <typename F>
void WithWindowDC(CWnd* window, F&& f) {
  if (!window) return;
  CDC* dc = window->GetDC();
  if (!dc) return;
  f(dc);
  window->ReleaseDC(dc);
}

}  // namespace

void VekYBaseDraw::StringOut(CDC* dc, int32_t x, int32_t y, const CString& text, COLORREF colour, int32_t height,
                             int32_t weight, int32_t bkMode, const char* face, COLORREF background,
                             int32_t charSet) {
  StringOutWith(dc, colour, height, weight, bkMode, face, background, charSet, [&] { dc->TextOut(x, y, text); });
}
void VekYBaseDraw::StringOut(CDC* dc, int32_t x, int32_t y, const tagRECT& rect, const CString& text,
                             COLORREF colour, int32_t height, int32_t weight, int32_t bkMode, uint32_t options,
                             const char* face, COLORREF background, int32_t charSet) {
  StringOutWith(dc, colour, height, weight, bkMode, face, background, charSet,
                [&] { dc->ExtTextOut(x, y, options, &rect, text, nullptr); });
}
void VekYBaseDraw::StringOut(CDC* dc, const tagRECT& rect, const CString& text, COLORREF colour, int32_t height,
                             int32_t weight, int32_t bkMode, uint32_t format, const char* face,
                             COLORREF background, int32_t charSet) {
  // DrawText takes a modifiable rectangle, so it works on a copy and the caller's stays unchanged.
  tagRECT r = rect;
  StringOutWith(dc, colour, height, weight, bkMode, face, background, charSet,
                [&] { dc->DrawText(text, &r, format); });
}
void VekYBaseDraw::StringOut(CWnd* window, int32_t x, int32_t y, const CString& text, COLORREF colour,
                             int32_t height, int32_t weight, int32_t bkMode, const char* face, COLORREF background,
                             int32_t charSet) {
  WithWindowDC(window, [&](CDC* dc) {
    StringOut(dc, x, y, text, colour, height, weight, bkMode, face, background, charSet);
  });
}
void VekYBaseDraw::StringOut(CWnd* window, int32_t x, int32_t y, const tagRECT& rect, const CString& text,
                             COLORREF colour, int32_t height, int32_t weight, int32_t bkMode, uint32_t options,
                             const char* face, COLORREF background, int32_t charSet) {
  WithWindowDC(window, [&](CDC* dc) {
    StringOut(dc, x, y, rect, text, colour, height, weight, bkMode, options, face, background, charSet);
  });
}
void VekYBaseDraw::StringOut(CWnd* window, const tagRECT& rect, const CString& text, COLORREF colour,
                             int32_t height, int32_t weight, int32_t bkMode, uint32_t format, const char* face,
                             COLORREF background, int32_t charSet) {
  WithWindowDC(window, [&](CDC* dc) {
    StringOut(dc, rect, text, colour, height, weight, bkMode, format, face, background, charSet);
  });
}

// Measures by having DrawText fit a rectangle to the text in a temporary font of normal weight; a
// null context gives 0.
int32_t VekYBaseDraw::GetTextWidth(CDC* dc, const CString& text, int32_t height, const CString& face) {
  if (!dc) return 0;
  tagLOGFONTA lf{};
  std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfQuality = 2;
  CFont font;
  font.CreateFontIndirect(&lf);
  CFont* old = dc->SelectObject(&font);
  tagRECT r{0, 0, 4, height + 4};
  // Format 1024 is the Win32 flag DT_CALCRECT: the rectangle is resized to the text and nothing is
  // drawn.
  dc->DrawText(text, &r, 1024);
  // The font lives on the stack, so it must leave the context before this function returns.
  dc->SelectObject(old);
  return r.right - r.left;
}

// The bit count is not read, so the caller must pass 24-bit pixels. A header with a zero or
// negative height changes no row and still gives true.
bool VekYBaseDraw::XchgDIBwSysColor(const BITMAPINFOHEADER* header, void* bits, COLORREF key, COLORREF colour) {
  if (!header || !bits) return false;
  if (colour == 0x80000000u) colour = GetSysColor(15);
  // The new colour in blue, green, red memory order; the key compared as stored (low first).
  const uint8_t fresh[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  // The two colours are read in opposite byte orders: key 0x112233 matches the stored bytes 33 22
  // 11, while colour 0x112233 is written as 11 22 33.
  const uint8_t match[3] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)};
  const int64_t width = header->biWidth, stride = (width * 3 + 3) / 4 * 4;
  auto* base = static_cast<uint8_t*>(bits);
  for (int32_t row = 0; row < header->biHeight; ++row) {
    // Each row starts from the padded stride, so padding bytes are neither compared nor changed.
    uint8_t* p = base + row * stride;
    for (int64_t x = 0; x < width; ++x, p += 3) {
      if (p[0] == match[0] && p[1] == match[1] && p[2] == match[2]) std::memcpy(p, fresh, 3);
    }
  }
  return true;
}

bool VekYBaseDraw::XchgDIBwSysColor(void* dib, COLORREF key, COLORREF colour) {
  if (!dib) return false;
  // The 40 bytes are the size of a BITMAPINFOHEADER; the pixels must follow it directly, with no
  // colour table between.
  return XchgDIBwSysColor(static_cast<const BITMAPINFOHEADER*>(dib), static_cast<uint8_t*>(dib) + 40, key, colour);
}
