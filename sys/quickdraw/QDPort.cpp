/*
 * Keeps the drawing ports, both off-screen worlds and the one shared screen, and answers the
 * QuickDraw calls that set or read their state. Each thread has its own current port and last
 * error; a thread that has chosen no port gets the screen, which is built on first demand under a
 * mutex. Pen, color, text, clip and origin calls all write into that current port, and
 * DrawableRegion later turns its rectangles and clip into the area that drawing may touch. Pixels
 * are four bytes each, held by the port itself. Rectangle helpers and 16.16 matrix routines
 * complete the set.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "QDPrivate.h"

namespace {

thread_local CGrafPtr t_currentPort = nullptr;
thread_local OSErr t_qdError = noErr;

// Guards g_screen. The mutex is not recursive, so code holding it must not call CurrentPort or
// ScreenPort, which can take it again.
std::mutex g_screenLock;
CGrafPtr g_screen = nullptr;
std::atomic<bool> g_worldPixelsInOnePass{true};

constexpr Pattern kPatBlack{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr Pattern kPatWhite{{0, 0, 0, 0, 0, 0, 0, 0}};
constexpr Pattern kPatGray{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
constexpr Pattern kPatLightGray{{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}};
constexpr Pattern kPatDarkGray{{0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}};

// A port whose pixels cover bounds (one pixel more where the bounds are empty); white.
CGrafPtr MakeWorldPort(const Rect& bounds) {
  // Widened to 32 bits because a rectangle from -32768 to 32767 is 65535 wide, more than int16_t
  // holds. Reversed bounds count as 0 and so end up as one pixel.
  int32_t w = std::max<int32_t>(int32_t(bounds.right) - bounds.left, 0);
  int32_t h = std::max<int32_t>(int32_t(bounds.bottom) - bounds.top, 0);
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  auto* port = new (std::nothrow) CGrafPort;
  if (!port) return nullptr;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  // Read once, so that a switch flipped by another thread in mid-call cannot mix the two filling
  // methods. Both leave the same bytes: 0, FF, FF, FF for each pixel.
  const bool byWords = g_worldPixelsInOnePass.load(std::memory_order_relaxed);
  try {
    if (byWords) {
      // White with each pixel's first byte 0, in one pass: copied from a page of that pattern
      // into the reserved pixels (the pattern's 4096 bytes hold whole pixels).
      static const std::array<uint8_t, 4096> kWhitePage = [] {
        std::array<uint8_t, 4096> page{};
        for (size_t i = 0; i < page.size(); ++i) page[i] = (i % 4 == 0) ? 0 : 0xFF;
        return page;
      }();
      // With the room reserved, the appends below never reallocate. A 10 by 200 port needs 8000
      // bytes: one step of 4096, then one of 3904. Since 4096 is a multiple of 4, each step starts
      // at a pixel's first byte.
      port->pixels.reserve(bytes);
      for (size_t left = bytes; left > 0;) {
        const size_t step = std::min(left, kWhitePage.size());
        port->pixels.insert(port->pixels.end(), kWhitePage.begin(), kWhitePage.begin() + std::ptrdiff_t(step));
        left -= step;
      }
    } else {
      port->pixels.assign(bytes, 0xFF);
    }
  } catch (...) {
    delete port;
    return nullptr;
  }
  if (!byWords) {
    // Alpha unused. Through the raw pointer: the screen's port has two million pixels, which a
    // checked element access per pixel makes seconds long in the sanitizer builds.
    uint8_t* const pixels = port->pixels.data();
    for (size_t i = 0; i < bytes; i += 4) pixels[i] = 0;
  }
  port->allocWidth = w;
  port->allocHeight = h;
  PixMap& pm = port->pixMap;
  pm.baseAddr = nullptr;
  pm.rowStride = w * 4;
  // The top bit is set and only 14 bits of the stride fit beside it; rowStride keeps the full
  // value and is what this code computes with. For 1920 pixels the stride is 7680 (0x1E00) and
  // rowBytes becomes 0x9E00.
  pm.rowBytes = int16_t(0x8000 | (pm.rowStride & 0x3FFF));
  pm.bounds = Rect{bounds.top, bounds.left, int16_t(qdi::Clamp16(bounds.top + h)), int16_t(qdi::Clamp16(bounds.left + w))};
  pm.pmVersion = 1;
  pm.packType = 0;
  pm.packSize = 0;
  pm.hRes = 72 << 16;
  pm.vRes = 72 << 16;
  pm.pixelType = 16;
  pm.pixelSize = 32;
  pm.cmpCount = 3;
  pm.cmpSize = 8;
  pm.pixelFormat = 0x20;
  // Keeps the bounds as the caller gave them, even if empty, while pixMap.bounds covers the pixel
  // that was really allocated. DrawableRegion relies on this difference.
  port->portRect = bounds;
  // The clip starts wide open, so until a caller narrows it only the pixel buffer and the port
  // rectangle limit drawing.
  qdi::SetRectRegion(&port->clip, -32768, -32768, 32767, 32767);
  return port;
}

// The screen's size until the host sets another.
constexpr Rect kScreenBounds{0, 0, 1080, 1920};

// The caller must hold g_screenLock. If the screen cannot be allocated the result is null, and the
// next call tries again.
CGrafPtr ScreenLocked() {
  if (!g_screen) g_screen = MakeWorldPort(kScreenBounds);
  if (g_screen) g_screen->pixMap.baseAddr = reinterpret_cast<Ptr>(g_screen->pixels.data());
  return g_screen;
}

}  // namespace

namespace qdi {
// The first use ties the thread to the screen of that moment. After SetScreenSize the thread goes
// on with the earlier port until it sets another, or sets null, which makes the next call here
// fetch the present screen.
CGrafPtr CurrentPort() {
  if (!t_currentPort) t_currentPort = quickdraw::ScreenPort();
  return t_currentPort;
}
void SetLastError(OSErr err) { t_qdError = err; }

// Limits shape to the pixels that exist, then to the port rectangle, then to the clip. The
// buffer's edge comes from allocWidth and allocHeight, counted from the pixel map's corner: a
// world 100 wide whose left edge was moved to 10 by SetOrigin ends at 110.
void DrawableRegion(CGrafPtr port, const MacRegion& shape, MacRegion* out) {
  const PixMap& pm = port->pixMap;
  int32_t left = std::max<int32_t>(pm.bounds.left, port->portRect.left);
  int32_t top = std::max<int32_t>(pm.bounds.top, port->portRect.top);
  // The inner max keeps a reversed port rectangle from reaching left of its own left edge.
  int32_t right = std::min<int32_t>(pm.bounds.left + port->allocWidth, std::max(port->portRect.right, port->portRect.left));
  int32_t bottom = std::min<int32_t>(pm.bounds.top + port->allocHeight, std::max(port->portRect.bottom, port->portRect.top));
  // An empty port rectangle (a world of empty bounds) still draws into its one pixel.
  if (port->portRect.right == port->portRect.left) right = pm.bounds.left + port->allocWidth;
  if (port->portRect.bottom == port->portRect.top) bottom = pm.bounds.top + port->allocHeight;
  MacRegion extent, clipped;
  SetRectRegion(&extent, left, top, right, bottom);
  Combine(shape, extent, 0, &clipped);
  Combine(clipped, port->clip, 0, out);
}
}  // namespace qdi

extern "C" {

QDErr NewGWorld(GWorldPtr* world, int16_t depth, const Rect* bounds, CTabHandle, GDHandle, GWorldFlags) {
  if (!world || !bounds) return paramErr;
  *world = nullptr;
  // Depth 0 is accepted and gives the same 32-bit pixels as depth 32. The result was cleared just
  // before, so a refusal from here on leaves the caller with null.
  if (depth != 0 && depth != 32) return paramErr;
  if (bounds->right < bounds->left || bounds->bottom < bounds->top) return paramErr;
  // The heap has a limit: a world larger than it is refused before anything is allocated.
  int64_t w = std::max(bounds->right - bounds->left, 1), h = std::max(bounds->bottom - bounds->top, 1);
  // Computed in 64 bits, since the largest sides would overflow 32. A 640 by 480 world needs
  // 1,228,800 bytes. Empty sides count as 1, matching what MakeWorldPort allocates.
  if (w * h * 4 > quickdraw::HeapBytesAvailable()) return memFullErr;
  CGrafPtr port = MakeWorldPort(*bounds);
  if (!port) return memFullErr;
  *world = port;
  return noErr;
}

void DisposeGWorld(GWorldPtr world) {
  if (!world) return;
  // Without this the calling thread would keep a dangling current port. Only this thread's pointer
  // is cleared, so no other thread may still have the world set when it is disposed of.
  if (t_currentPort == world) t_currentPort = nullptr;
  delete world;
}

// The handle points into the world and ends with it. In a new world baseAddr is null until
// LockPixels or GetPortPixMap fills it in.
PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixMap : nullptr; }

Boolean LockPixels(PixMapHandle pm) {
  if (!pm) return false;
  // Steps back from the embedded pixel map to the port around it. The handle must therefore come
  // from a port; a PixMap standing alone would lead to unrelated memory.
  auto* port = reinterpret_cast<CGrafPtr>(reinterpret_cast<char*>(pm) - offsetof(CGrafPort, pixMap));
  pm->baseAddr = reinterpret_cast<Ptr>(port->pixels.data());
  ++pm->lockCount;
  return true;
}
void UnlockPixels(PixMapHandle pm) {
  // Stops at zero, so an extra unlock does no harm to the count. The base address is left as it
  // was.
  if (pm && pm->lockCount > 0) --pm->lockCount;
}
Ptr GetPixBaseAddr(PixMapHandle pm) { return pm ? pm->baseAddr : nullptr; }
int32_t GetPixRowBytes(PixMapHandle pm) { return pm ? pm->rowStride : 0; }
Rect* GetPixBounds(PixMapHandle pm, Rect* bounds) {
  if (pm && bounds) *bounds = pm->bounds;
  return bounds;
}

void GetGWorld(CGrafPtr* port, GDHandle* device) {
  if (port) *port = qdi::CurrentPort();
  if (device) *device = nullptr;
}
void SetGWorld(CGrafPtr port, GDHandle) { t_currentPort = port; }
void GetPort(GrafPtr* port) {
  if (port) *port = qdi::CurrentPort();
}
void SetPort(GrafPtr port) { t_currentPort = port; }
Boolean IsPortColor(CGrafPtr port) { return port && port->isColor; }
Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
  if (port && rect) *rect = port->portRect;
  return rect;
}
PixMapHandle GetPortPixMap(CGrafPtr port) {
  if (!port) return nullptr;
  // The pixels of a port stay in place; the address is valid whether locked or not.
  port->pixMap.baseAddr = reinterpret_cast<Ptr>(port->pixels.data());
  return &port->pixMap;
}
// Goes through GetPortPixMap so that the base address is filled in before copying starts.
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) { return GetPortPixMap(port); }
RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle into) {
  if (port && into) into->bands = port->clip.bands;
  return into;
}
CQDProcs* GetPortGrafProcs(CGrafPtr port) { return port ? port->grafProcs : nullptr; }
void SetPortGrafProcs(CGrafPtr port, CQDProcs* procs) {
  if (port) port->grafProcs = procs;
}
// Fills just these two entries and leaves the rest of the caller's structure as it was.
void SetStdCProcs(CQDProcs* procs) {
  if (!procs) return;
  procs->bitsProc = StdBits;
  procs->newProc1 = qdi::StdMatrixBits;
}

// Renumbers the coordinates without moving pixels: the port rectangle and the pixel map shift
// together, so after SetOrigin(10, 20) the pixel once at (0, 0) is addressed as (10, 20). The clip
// keeps its numbers and so falls on other pixels.
void SetOrigin(int16_t h, int16_t v) {
  CGrafPtr port = qdi::CurrentPort();
  int16_t dh = int16_t(h - port->portRect.left), dv = int16_t(v - port->portRect.top);
  OffsetRect(&port->portRect, dh, dv);
  OffsetRect(&port->pixMap.bounds, dh, dv);
}
void ClipRect(const Rect* r) {
  if (r) qdi::SetRectRegion(&qdi::CurrentPort()->clip, r->left, r->top, r->right, r->bottom);
}
void SetClip(RgnHandle rgn) {
  if (rgn) qdi::CurrentPort()->clip.bands = rgn->bands;
}
void GetClip(RgnHandle rgn) {
  if (rgn) rgn->bands = qdi::CurrentPort()->clip.bands;
}
// Resets size, mode and pattern; the pen's location stays.
void PenNormal() {
  CGrafPtr port = qdi::CurrentPort();
  port->pnSize = Point{1, 1};
  port->pnMode = patCopy;
  port->pnPat = kPatBlack;
}
void PenSize(int16_t width, int16_t height) { qdi::CurrentPort()->pnSize = Point{height, width}; }
void PenMode(int16_t mode) { qdi::CurrentPort()->pnMode = mode; }
void PenPat(const Pattern* pat) {
  if (pat) qdi::CurrentPort()->pnPat = *pat;
}
// The caller's memory must hold a PenState. Paired with SetPenState, it lets code change the pen
// and put it back, location included.
void GetPenState(void* state) {
  CGrafPtr port = qdi::CurrentPort();
  auto* s = static_cast<PenState*>(state);
  s->pnLoc = port->pnLoc;
  s->pnSize = port->pnSize;
  s->pnMode = port->pnMode;
  s->pnPat = port->pnPat;
}
void SetPenState(const void* state) {
  CGrafPtr port = qdi::CurrentPort();
  const auto* s = static_cast<const PenState*>(state);
  port->pnLoc = s->pnLoc;
  port->pnSize = s->pnSize;
  port->pnMode = s->pnMode;
  port->pnPat = s->pnPat;
}
void RGBForeColor(const RGBColor* c) {
  if (c) qdi::CurrentPort()->fg = *c;
}
void RGBBackColor(const RGBColor* c) {
  if (c) qdi::CurrentPort()->bk = *c;
}
void GetForeColor(RGBColor* c) {
  if (c) *c = qdi::CurrentPort()->fg;
}
void GetBackColor(RGBColor* c) {
  if (c) *c = qdi::CurrentPort()->bk;
}
// Two colors exist here: 30 gives white, and any other classic number gives black. BackColor
// mirrors this with 33 for black and white for the rest.
void ForeColor(int32_t classic) {
  qdi::CurrentPort()->fg = classic == 30 ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : RGBColor{0, 0, 0};
}
void BackColor(int32_t classic) {
  qdi::CurrentPort()->bk = classic == 33 ? RGBColor{0, 0, 0} : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
}
void TextFont(int16_t font) { qdi::CurrentPort()->txFont = font; }
void TextFace(int16_t face) { qdi::CurrentPort()->txFace = face; }
void TextMode(int16_t mode) { qdi::CurrentPort()->txMode = mode; }
void TextSize(int16_t size) { qdi::CurrentPort()->txSize = size; }
void MoveTo(int16_t h, int16_t v) { qdi::CurrentPort()->pnLoc = Point{v, h}; }
void GetPen(Point* pt) {
  if (pt) *pt = qdi::CurrentPort()->pnLoc;
}

void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  *r = Rect{top, left, bottom, right};
}
void OffsetRect(Rect* r, int16_t dh, int16_t dv) {
  r->left = int16_t(r->left + dh);
  r->right = int16_t(r->right + dh);
  r->top = int16_t(r->top + dv);
  r->bottom = int16_t(r->bottom + dv);
}
Boolean SectRect(const Rect* a, const Rect* b, Rect* dst) {
  // Worked out in a local first, so dst may be the same rectangle as a or b. Rectangles that
  // merely share an edge do not intersect: 0 to 10 and 10 to 20 give right = left = 10, hence
  // false and a zeroed dst.
  Rect r{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  if (r.bottom <= r.top || r.right <= r.left) {
    *dst = Rect{0, 0, 0, 0};
    return false;
  }
  *dst = r;
  return true;
}
void UnionRect(const Rect* a, const Rect* b, Rect* dst) {
  *dst = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}
Boolean EmptyRect(const Rect* r) { return r->bottom <= r->top || r->right <= r->left; }
Boolean EqualRect(const Rect* a, const Rect* b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}
// Left and top edges are inside, right and bottom are not, so adjoining rectangles never both
// claim a point.
Boolean PtInRect(Point pt, const Rect* r) {
  return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}
// Off-screen ports lie at the screen's origin: global = local − port rectangle's corner.
void LocalToGlobal(Point* pt) {
  // With the port rectangle's left at 10, local 15 becomes global 5; GlobalToLocal adds the 10
  // back.
  CGrafPtr port = qdi::CurrentPort();
  pt->h = int16_t(pt->h - port->portRect.left);
  pt->v = int16_t(pt->v - port->portRect.top);
}
void GlobalToLocal(Point* pt) {
  CGrafPtr port = qdi::CurrentPort();
  pt->h = int16_t(pt->h + port->portRect.left);
  pt->v = int16_t(pt->v + port->portRect.top);
}

Pattern* GetQDGlobalsBlack(Pattern* p) { return &(*p = kPatBlack); }
Pattern* GetQDGlobalsWhite(Pattern* p) { return &(*p = kPatWhite); }
Pattern* GetQDGlobalsGray(Pattern* p) { return &(*p = kPatGray); }
Pattern* GetQDGlobalsLightGray(Pattern* p) { return &(*p = kPatLightGray); }
Pattern* GetQDGlobalsDarkGray(Pattern* p) { return &(*p = kPatDarkGray); }
Cursor* GetQDGlobalsArrow(Cursor* c) {
  std::memset(c, 0, sizeof *c);
  for (int i = 0; i < 11; ++i) {
    // Each row is one bit longer than the row above. For i = 0, data row 1 is 0x8000 and mask row
    // 0 is 0xC000; for i = 2, data row 3 is 0xE000 and mask row 2 is 0xF000.
    c->data[i + 1] = uint16_t(0x8000 >> 0) | uint16_t((0xFFFF << (15 - i)) & 0x7FFF);
    c->mask[i] = uint16_t(0xFFFF << (14 - i));
  }
  c->hotSpot = Point{1, 1};
  return c;
}
BitMap* GetQDGlobalsScreenBits(BitMap* bits) {
  std::lock_guard<std::mutex> lock(g_screenLock);
  CGrafPtr screen = ScreenLocked();
  // The copied base address points at the live screen pixels, not at a snapshot of them.
  if (screen) *bits = screen->pixMap;
  return bits;
}
RgnHandle GetGrayRgn() {
  // One region is shared by all callers and rebuilt from the screen's size on every call, so it is
  // not the caller's to free and its content changes after a resize. It is empty when there is no
  // screen.
  static MacRegion gray;
  std::lock_guard<std::mutex> lock(g_screenLock);
  CGrafPtr screen = ScreenLocked();
  qdi::SetRectRegion(&gray, 0, 0, screen ? screen->allocWidth : 0, screen ? screen->allocHeight : 0);
  return &gray;
}
// Reading does not clear the error; it stays until SetLastError stores another on this thread.
QDErr QDError() { return t_qdError; }

void SetIdentityMatrix(MatrixRecord* m) {
  std::memset(m, 0, sizeof *m);
  m->matrix[0][0] = m->matrix[1][1] = m->matrix[2][2] = 1 << 16;
}

}  // extern "C"

namespace {
// m = m × b, row-vector convention; values kept as 16.16.
void ConcatMatrix(MatrixRecord* m, const double b[3][3]) {
  double a[3][3], r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = FixedToDouble(m->matrix[i][j]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->matrix[i][j] = DoubleToFixed(r[i][j]);
}
}  // namespace

extern "C" {
void TranslateMatrix(MatrixRecord* m, Fixed dx, Fixed dy) {
  const double t[3][3] = {{1, 0, 0}, {0, 1, 0}, {FixedToDouble(dx), FixedToDouble(dy), 1}};
  ConcatMatrix(m, t);
}
void ScaleMatrix(MatrixRecord* m, Fixed sx, Fixed sy, Fixed aboutX, Fixed aboutY) {
  // Moves the fixed point to the origin, scales, and moves it back. From an identity matrix,
  // doubling about 10 takes x = 15 to 5, then 10, then 20, while x = 10 stays at 10.
  TranslateMatrix(m, -aboutX, -aboutY);
  const double s[3][3] = {{FixedToDouble(sx), 0, 0}, {0, FixedToDouble(sy), 0}, {0, 0, 1}};
  ConcatMatrix(m, s);
  TranslateMatrix(m, aboutX, aboutY);
}
void RotateMatrix(MatrixRecord* m, Fixed degrees, Fixed aboutX, Fixed aboutY) {
  // fmod keeps the sign, so -450 becomes -90, and the next line makes it 270. The exact
  // comparisons below then catch quarter turns given in any number of full circles.
  double deg = std::fmod(FixedToDouble(degrees), 360.0);
  if (deg < 0) deg += 360.0;
  double c, s;
  // Quarter turns exactly, so that they move whole pixels.
  if (deg == 0) {
    c = 1, s = 0;
  } else if (deg == 90) {
    c = 0, s = 1;
  } else if (deg == 180) {
    c = -1, s = 0;
  } else if (deg == 270) {
    c = 0, s = -1;
  } else {
    c = std::cos(deg * M_PI / 180.0);
    s = std::sin(deg * M_PI / 180.0);
  }
  TranslateMatrix(m, -aboutX, -aboutY);
  // x' = x cos − y sin, y' = x sin + y cos: clockwise on a screen whose y runs down.
  const double r[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  ConcatMatrix(m, r);
  TranslateMatrix(m, aboutX, aboutY);
}
void TransformFixedPoints(const MatrixRecord* m, FixedPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Both coordinates are read before either is stored, since y' also needs the old x. Only the
    // first two columns of the matrix take part, with no division by a third coordinate.
    double x = FixedToDouble(points[i].x), y = FixedToDouble(points[i].y);
    double nx = x * FixedToDouble(m->matrix[0][0]) + y * FixedToDouble(m->matrix[1][0]) + FixedToDouble(m->matrix[2][0]);
    double ny = x * FixedToDouble(m->matrix[0][1]) + y * FixedToDouble(m->matrix[1][1]) + FixedToDouble(m->matrix[2][1]);
    points[i].x = DoubleToFixed(nx);
    points[i].y = DoubleToFixed(ny);
  }
}
}  // extern "C"

namespace quickdraw {
// Affects ports made from now on; existing pixels are not touched.
void SetWorldPixelsInOnePass(bool on) { g_worldPixelsInOnePass.store(on, std::memory_order_relaxed); }
bool WorldPixelsInOnePass() { return g_worldPixelsInOnePass.load(std::memory_order_relaxed); }

void SetScreenSize(int16_t width, int16_t height) {
  std::lock_guard<std::mutex> lock(g_screenLock);
  CGrafPtr old = ScreenLocked();
  CGrafPtr fresh = MakeWorldPort(Rect{0, 0, height, width});
  // On failure the old screen stays in use, unchanged.
  if (!fresh) return;
  if (old) {
    int32_t w = std::min(old->allocWidth, fresh->allocWidth), h = std::min(old->allocHeight, fresh->allocHeight);
    for (int32_t y = 0; y < h; ++y) {
      // Copied row by row because the two strides differ with the widths. Only the overlap is
      // kept; newly gained area stays white. Clip, pen and colors are not carried over.
      std::memcpy(&fresh->pixels[size_t(y) * fresh->pixMap.rowStride], &old->pixels[size_t(y) * old->pixMap.rowStride], size_t(w) * 4);
    }
  }
  // Ports pointing at the old screen keep it: it stays allocated while the process runs.
  static std::vector<CGrafPtr> retired;
  if (old) retired.push_back(old);
  fresh->pixMap.baseAddr = reinterpret_cast<Ptr>(fresh->pixels.data());
  g_screen = fresh;
}
CGrafPtr ScreenPort() {
  std::lock_guard<std::mutex> lock(g_screenLock);
  return ScreenLocked();
}
// Unlike CurrentPort, this neither creates the screen nor ties the thread to it, so null means
// that no port has been set or used.
CGrafPtr CurrentPortIfSet() { return t_currentPort; }
Rect CurrentPortBounds() {
  if (t_currentPort) return t_currentPort->portRect;
  std::lock_guard<std::mutex> lock(g_screenLock);
  // Reports the size the screen would get without allocating its 1920 × 1080 × 4 = 8,294,400 bytes
  // just to answer a question.
  return g_screen ? g_screen->portRect : kScreenBounds;
}
}  // namespace quickdraw
