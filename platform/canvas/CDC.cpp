/*
 * Draws and copies pixels through a Win32-style interface built on QuickDraw calls. Pens, brushes,
 * colours and modes are only recorded in the drawing state, which SaveDC can push; a drawing call
 * later turns them into QuickDraw pen and colour settings. Those calls work inside a scope that
 * makes the target port current and afterwards restores what was there. The bounds come from a
 * port, a selected bitmap or another context, and must be set before the world is built, because
 * the world takes its size from them.
 */
#include "CDC.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Red sits in the low byte of a COLORREF. Multiplying by 257 spreads 8 bits over 16, so 0xFF
// becomes 0xFFFF and 0x80 becomes 0x8080; ColorRefOfRGB takes the high byte and gets the same
// value back.
RGBColor RGBOfColorRef(COLORREF c) {
  return RGBColor{uint16_t((c & 0xFF) * 257), uint16_t(((c >> 8) & 0xFF) * 257), uint16_t(((c >> 16) & 0xFF) * 257)};
}
COLORREF ColorRefOfRGB(const RGBColor& c) {
  return COLORREF(c.red >> 8) | (COLORREF(c.green >> 8) << 8) | (COLORREF(c.blue >> 8) << 16);
}

// Makes a port current with a normal pen for a drawing call, and puts everything back.
class CDCDrawingScope {
 public:
  // The current port is saved even when there is none to draw on, since the destructor sets it
  // back in both cases. PenNormal comes after the pen state is saved; it gives the drawing call a
  // solid 1 by 1 pen in copy mode to start from, whatever the port had before.
  explicit CDCDrawingScope(CGrafPtr port) : m_port(port) {
    GetPort(&m_savedPort);
    if (!m_port) return;
    SetPort(m_port);
    GetPenState(&m_pen);
    GetForeColor(&m_fore);
    GetBackColor(&m_back);
    PenNormal();
  }
  // The pen and colour calls act on the current port, so they must run before the earlier port is
  // made current again.
  ~CDCDrawingScope() {
    if (m_port) {
      SetPenState(&m_pen);
      RGBForeColor(&m_fore);
      RGBBackColor(&m_back);
    }
    SetPort(m_savedPort);
  }
  CDCDrawingScope(const CDCDrawingScope&) = delete;
  CDCDrawingScope& operator=(const CDCDrawingScope&) = delete;

 private:
  CGrafPtr m_port;
  GrafPtr m_savedPort = nullptr;
  PenState m_pen{};
  RGBColor m_fore{0, 0, 0};
  RGBColor m_back{0xFFFF, 0xFFFF, 0xFFFF};
};

const CPen& DefaultPenOfDC() {
  static const CPen s_pen;
  return s_pen;
}

}  // namespace

// The handle is the context's own address and serves as a mark: CreateDC clears it for a driver
// other than "DISPLAY", after which GetDeviceCaps answers 0 for the physical sizes.
CDC::CDC() : m_hDC(this) {}

CDC::CDC(CGrafPtr port) : m_hDC(this), m_port(port) {
  if (port) GetPortBounds(port, &m_bounds);
  AllocateWorld();
}

CDC::~CDC() = default;

// An exception from Init reaches the caller here, whereas World() turns it into an empty world.
void CDC::AllocateWorld() {
  m_worldOnUse = false;
  m_world.Init(m_bounds, keepLocal);
}

// The bounds are read when World() builds the world, not now. Emptying the old world at once keeps
// its pixels from being taken for the new one's.
void CDC::AllocateWorldOnUse() {
  m_world.Empty();
  m_worldOnUse = true;
}

VekMGWorld32& CDC::World() const {
  if (m_worldOnUse) {
    // Cleared before the attempt, so a failure is not retried at the next call; the world then
    // stays empty until one of the two allocation methods runs again.
    m_worldOnUse = false;
    try {
      m_world.Init(m_bounds, keepLocal);
    } catch (...) {
      m_world.Empty();
    }
  }
  return m_world;
}

// With a port the world is not asked for, so a world that was put off stays put off. Callers test
// the result for null before they draw.
CGrafPtr CDC::DrawingPort() const { return m_port ? m_port : World().GetGWorld(); }

bool CDC::CreateDC(const char* driver, const char*, const char*, const void*) {
  if (driver && std::strcmp(driver, "DISPLAY") == 0) {
    m_bounds = quickdraw::CurrentPortBounds();
    m_bitsPerPixel = 24;
    m_bytesPerPixel = 3;
    AllocateWorldOnUse();
    return true;
  }
  // A null driver also ends here. Bounds and world keep their earlier values.
  m_hDC = nullptr;
  m_ownsPort = false;
  return true;
}

bool CDC::CreateCompatibleDC(CDC* other) {
  if (other) {
    m_bounds = other->m_bounds;
    m_bitsPerPixel = other->m_bitsPerPixel;
    m_bytesPerPixel = other->m_bytesPerPixel;
  } else {
    m_bounds = quickdraw::CurrentPortBounds();
    m_bitsPerPixel = 24;
    m_bytesPerPixel = 3;
  }
  AllocateWorldOnUse();
  return true;
}

bool CDC::DeleteDC() {
  if (m_ownsPort && m_port) DisposeGWorld(m_port);
  m_ownsPort = false;
  // The port is forgotten whether or not it was disposed. Bounds and world remain, so DrawingPort
  // answers with the world's port from here on.
  m_port = nullptr;
  return true;
}

void CDC::Reset(CGrafPtr port) {
  m_saved.clear();
  m_state = DrawingState{};
  // A reset context differs from a new one: its background is 0 instead of 0xFFFFFF, and its ROP2
  // of 0 has no pen mode, so outlines keep the copy mode of PenNormal until SetROP2 is called.
  m_state.textColor = m_state.bkColor = 0;
  m_state.rop2 = 0;
  m_port = port;
  m_bounds = Rect{0, 0, 0, 0};
  if (port) GetPortBounds(port, &m_bounds);
  m_bitsPerPixel = 24;
  m_bytesPerPixel = 3;
  m_window = nullptr;
  m_colourWorld = m_sourceProfile = m_destinationProfile = nullptr;
  AllocateWorld();
}

// Returns the new depth, counted from 1, as the number to hand to RestoreDC; 0 means that memory
// ran out. The saved state holds pointers to the selected objects, not copies of them, and leaves
// out the bounds and the world.
int32_t CDC::SaveDC() {
  try {
    m_saved.push_back(m_state);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return int32_t(m_saved.size());
}

bool CDC::RestoreDC(int32_t saved) {
  const int32_t depth = int32_t(m_saved.size());
  if (saved == -1) saved = depth;
  if (saved < 1 || saved > depth) return false;
  m_state = m_saved[size_t(saved - 1)];
  m_saved.pop_back();
  return true;
}

// Only the pointer is kept, here and in the brush and bitmap versions: the object must outlive its
// selection, and the caller puts the returned one back when done.
CPen* CDC::SelectObject(CPen* pen) {
  CPen* previous = m_state.pen;
  m_state.pen = pen;
  return previous;
}
CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* previous = m_state.brush;
  m_state.brush = brush;
  return previous;
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  CBitmap* previous = m_state.bitmap;
  m_state.bitmap = bitmap;
  if (bitmap) {
    // The bitmap sets the size and depth; its pixels are not copied into the world here. The byte
    // count rounds up, so 1 bit gives 1 byte and 15 bits give 2. Deselecting with null leaves
    // empty bounds.
    const tagBITMAP& b = bitmap->GetRecord();
    m_bounds = Rect{0, 0, int16_t(b.bmHeight), int16_t(b.bmWidth)};
    m_bitsPerPixel = b.bmBitsPixel;
    m_bytesPerPixel = (b.bmBitsPixel + 7) / 8;
  } else {
    m_bounds = Rect{0, 0, 0, 0};
    m_bitsPerPixel = m_bytesPerPixel = 0;
  }
  AllocateWorld();
  return previous;
}
CFont* CDC::SelectObject(CFont*) { return nullptr; }

CGdiObject* CDC::SelectStockObject(int32_t index) {
  // Static because the state keeps its address after the call. Style 5 makes Rectangle and LineTo
  // draw nothing and RoundRect fill without an outline.
  static CPen s_nullPen(5, 0, 0);
  if (index != 8) return nullptr;
  m_state.pen = &s_nullPen;
  return &s_nullPen;
}

COLORREF CDC::SetBkColor(COLORREF colour) { return std::exchange(m_state.bkColor, colour); }
COLORREF CDC::SetTextColor(COLORREF colour) { return std::exchange(m_state.textColor, colour); }
int32_t CDC::SetBkMode(int32_t mode) { return std::exchange(m_state.bkMode, mode); }
int32_t CDC::SetROP2(int32_t rop2) { return std::exchange(m_state.rop2, rop2); }
int32_t CDC::SetStretchBltMode(int32_t mode) { return std::exchange(m_state.stretchMode, mode); }
CPoint CDC::MoveTo(int32_t x, int32_t y) {
  m_state.position = CPoint(x, y);
  return m_state.position;
}
CDC* CDC::AttachColorWorld(void* colourWorld) {
  m_colourWorld = colourWorld;
  return this;
}
CDC* CDC::AttachCMProfile(void* source, void* destination) {
  m_sourceProfile = source;
  m_destinationProfile = destination;
  return this;
}

int32_t CDC::GetClipBox(tagRECT* rect) const {
  if (!m_port) return 0;
  RgnHandle clip = NewRgn();
  GetPortClipRegion(m_port, clip);
  // Bounds and emptiness must both be read before the region is disposed.
  Rect b;
  GetRegionBounds(clip, &b);
  bool empty = EmptyRgn(clip);
  DisposeRgn(clip);
  if (rect) *rect = tagRECT{b.left, b.top, b.right, b.bottom};
  return empty ? 1 : 3;
}

int16_t CDC::ROPtoPenMode(uint32_t rop) {
  switch (rop) {
    case 0xCC0020: return 0;
    case 0xEE0086: return 1;
    case 0x660046: return 2;
    case 0x8800C6: return 7;
    case 0xBB0226: return 5;
    case 0x330008: return 4;
    case 0x1100A6: return 0;
    case 0xF00021: return 8;
    case 0xFB0A09: return 9;
    case 0x5A0049: return 10;
    case 0xC000CA: return 15;
    default: return -1;
  }
}

// On -1 the drawing methods leave the mode that PenNormal set. The initial ROP2 of 13 gives mode
// 0.
int16_t CDC::ROP2toPenMode(int32_t rop2) {
  switch (rop2) {
    case 4: return 4;
    case 7: return 2;
    case 9: return 7;
    case 12: return 5;
    case 13: return 0;
    case 15: return 1;
    default: return -1;
  }
}

// The pattern is written even when the answer is false. RoundRect depends on this: it ignores the
// answer and uses the pattern.
bool CDC::PenStyletoPattern(int32_t style, Pattern* pattern) {
  if (style == 2) {
    GetQDGlobalsGray(pattern);
    return true;
  }
  GetQDGlobalsBlack(pattern);
  return style == 0;
}

// Copies in two steps, from the source into this context's world and from there to the port if
// there is one, so the world keeps a copy of what was transferred. The answer is 0 whether or not
// anything was copied.
int32_t CDC::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, CDC* source, int32_t sx, int32_t sy, int32_t sw,
                       int32_t sh, uint32_t rop) {
  if (ROPtoPenMode(rop) == -1 || !source || World().IsEmpty()) return 0;
  const Rect src{int16_t(sy), int16_t(sx), int16_t(sy + sh), int16_t(sx + sw)};
  // A Rect lists top, left, bottom, right: a transfer to x 10, y 20, 30 wide and 40 high gives
  // {20, 10, 60, 40}.
  const Rect dst{int16_t(y), int16_t(x), int16_t(y + h), int16_t(x + w)};
  CGrafPtr from = source->m_port ? source->m_port : source->World().GetGWorld();
  if (!from) return 0;
  StGWorldLocker sourceLock(source->World());
  StGWorldLocker lock(World());
  CopyBits(GetPortBitMapForCopyBits(from), GetPortBitMapForCopyBits(World().GetGWorld()), &src, &dst, srcCopy,
           nullptr);
  // Colour matching of the world and between the profiles does nothing on this platform.
  if (m_port) {
    GrafPtr saved;
    ::GetPort(&saved);
    SetPort(m_port);
    // The world is built to the context's bounds, so the same rectangle addresses the same place
    // in both.
    CopyBits(GetPortBitMapForCopyBits(World().GetGWorld()), GetPortBitMapForCopyBits(m_port), &dst, &dst, srcCopy,
             nullptr);
    SetPort(saved);
  }
  return 0;
}

int32_t CDC::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, CDC* source, int32_t sx, int32_t sy, uint32_t rop) {
  return StretchBlt(x, y, w, h, source, sx, sy, w, h, rop);
}

// Unlike StretchBlt this copies straight into the port, so with a port the context's own world
// does not receive the pixels. Only an unknown raster operation gives false; an empty source world
// or a missing target still gives true.
bool CDC::BitBltGWorld(int32_t x, int32_t y, int32_t w, int32_t h, const VekMGWorld32& world, int32_t sx, int32_t sy,
                       uint32_t rop) {
  if (ROPtoPenMode(rop) == -1) return false;
  if (world.IsEmpty()) return true;
  const Rect src{int16_t(sy), int16_t(sx), int16_t(sy + h), int16_t(sx + w)};
  const Rect dst{int16_t(y), int16_t(x), int16_t(y + h), int16_t(x + w)};
  CGrafPtr target = m_port ? m_port : World().GetGWorld();
  if (!target) return true;
  StGWorldLocker sourceLock(world);
  StGWorldLocker lock(World());
  CopyBits(GetPortBitMapForCopyBits(world.GetGWorld()), GetPortBitMapForCopyBits(target), &src, &dst, srcCopy,
           nullptr);
  return true;
}

uint8_t* CDC::BitBltGWorldTarget(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* rowBytes) {
  // Keeps the int16_t casts below exact: x 32000 with width 800 would end at 32800, past 32767,
  // and gives null. The sums are made in 64 bits because x + w could overflow an int32_t.
  if (w <= 0 || h <= 0 || x < INT16_MIN || y < INT16_MIN || int64_t(x) + w > INT16_MAX || int64_t(y) + h > INT16_MAX)
    return nullptr;
  CGrafPtr target = m_port ? m_port : World().GetGWorld();
  if (!target) return nullptr;
  const BitMap* bits = GetPortBitMapForCopyBits(target);
  const Rect dst{int16_t(y), int16_t(x), int16_t(y + h), int16_t(x + w)};
  uint8_t* first = reinterpret_cast<uint8_t*>(CopyBitsTarget(bits, &dst));
  // The caller's row bytes are left untouched when null is returned.
  if (first && rowBytes) *rowBytes = bits->rowStride;
  return first;
}

// Grows the rectangle so that a frame drawn inside it is centred on the given edges, with right
// and bottom included. For left 10 and right 20, a pen 3 wide gives 9 to 22, so the strokes cover
// columns 9 to 11 and 19 to 21; a pen 1 wide gives 10 to 21.
Rect CDC::WidenedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
  const CPen& pen = m_state.pen ? *m_state.pen : DefaultPenOfDC();
  const int32_t wx = pen.GetWidthX(), wy = pen.GetWidthY();
  return Rect{int16_t(top - (wy - 1) / 2), int16_t(left - (wx - 1) / 2), int16_t(bottom + (wy + 1) / 2),
              int16_t(right + (wx + 1) / 2)};
}

// PaintRect uses the pen's pattern and mode, which the scope has just made solid and copying, so
// the foreground colour alone decides the result.
void CDC::PaintInColour(const Rect& r, COLORREF colour) {
  CDCDrawingScope scope(DrawingPort());
  if (!DrawingPort()) return;
  RGBColor c = RGBOfColorRef(colour);
  RGBForeColor(&c);
  PaintRect(&r);
}

// Draws the outline only; the selected brush plays no part. FrameRect keeps its strokes inside the
// rectangle, which is why the widened one is passed.
bool CDC::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  CGrafPtr port = DrawingPort();
  CDCDrawingScope scope(port);
  if (!port) return true;
  const CPen& pen = m_state.pen ? *m_state.pen : DefaultPenOfDC();
  Pattern pattern;
  if (!PenStyletoPattern(pen.GetStyle(), &pattern)) return true;  // a null pen draws nothing
  Rect r = WidenedRect(left, top, right, bottom);
  PenSize(int16_t(pen.GetWidthX()), int16_t(pen.GetWidthY()));
  int16_t mode = ROP2toPenMode(m_state.rop2);
  if (mode != -1) PenMode(mode);
  PenPat(&pattern);
  // The background colour matters for style 2: it fills the gaps of the gray pattern.
  RGBColor fore = RGBOfColorRef(pen.GetColor()), back = RGBOfColorRef(m_state.bkColor);
  RGBForeColor(&fore);
  RGBBackColor(&back);
  FrameRect(&r);
  return true;
}

void CDC::DrawFocusRect(const tagRECT* r) {
  CPen dotted(2, 1, 0);
  CPen* savedPen = SelectObject(&dotted);
  int32_t savedRop2 = SetROP2(7);
  Rectangle(r);
  SetROP2(savedRop2);
  // The dotted pen lives on this stack frame, so it must be deselected before returning or the
  // state would keep a dangling pointer.
  SelectObject(savedPen);
}

bool CDC::RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ex, int32_t ey) {
  CGrafPtr port = DrawingPort();
  CDCDrawingScope scope(port);
  if (!port) return true;
  const CPen& pen = m_state.pen ? *m_state.pen : DefaultPenOfDC();
  // Without an outline the rectangle is not widened, so the right and bottom edges stay outside
  // the fill.
  const bool nullPen = pen.GetStyle() == 5;
  Rect r = nullPen ? Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)}
                   : WidenedRect(left, top, right, bottom);
  int16_t mode = ROP2toPenMode(m_state.rop2);
  if (mode != -1) PenMode(mode);
  RGBColor back = RGBOfColorRef(m_state.bkColor);
  RGBBackColor(&back);
  // No brush means a black fill.
  RGBColor fill = RGBOfColorRef(m_state.brush ? m_state.brush->GetColor() : 0);
  RGBForeColor(&fill);
  PenSize(1, 1);
  // The fill goes first so that the outline lies on top of it. The corner ovals are twice ex by
  // twice ey: an ex of 5 gives an oval 10 wide.
  PaintRoundRect(&r, int16_t(2 * ex), int16_t(2 * ey));
  if (!nullPen) {
    Pattern pattern;
    PenStyletoPattern(pen.GetStyle(), &pattern);
    PenPat(&pattern);
    RGBColor fore = RGBOfColorRef(pen.GetColor());
    RGBForeColor(&fore);
    PenSize(int16_t(pen.GetWidthX()), int16_t(pen.GetWidthY()));
    FrameRoundRect(&r, int16_t(2 * ex), int16_t(2 * ey));
  }
  return true;
}

// The selected pen widens the fill although no outline is drawn: from 0 to 10 with a pen 1 wide,
// columns 0 to 10 are painted, 11 in all.
void CDC::FillSolidRect(const tagRECT* r, COLORREF colour) {
  PaintInColour(WidenedRect(r->left, r->top, r->right, r->bottom), colour);
}

void CDC::FillSolidRect(int32_t x, int32_t y, int32_t w, int32_t h, COLORREF colour) {
  tagRECT r{x, y, x + w, y + h};
  FillSolidRect(&r, colour);
}

void CDC::InvertRect(const tagRECT* r) {
  PaintInColour(Rect{int16_t(r->top), int16_t(r->left), int16_t(r->bottom + 1), int16_t(r->right + 1)}, 0xFFFFFF);
}

bool CDC::FillRgn(CRgn* region, CBrush* brush) {
  CGrafPtr port = DrawingPort();
  CDCDrawingScope scope(port);
  if (!port || !region) return true;
  RGBColor c = RGBOfColorRef(brush ? brush->GetColor() : 0);
  RGBForeColor(&c);
  PaintRgn(region->GetRgn());
  return true;
}

bool CDC::LineTo(int32_t x, int32_t y) {
  if (m_port) {
    CDCDrawingScope scope(m_port);
    const CPen& pen = m_state.pen ? *m_state.pen : DefaultPenOfDC();
    Pattern pattern;
    if (PenStyletoPattern(pen.GetStyle(), &pattern)) {
      PenPat(&pattern);
      PenSize(int16_t(pen.GetWidthX()), int16_t(pen.GetWidthY()));
      // The port has its own pen position, so the line is started from the recorded one with a
      // QuickDraw MoveTo before it is drawn.
      int16_t mode = ROP2toPenMode(m_state.rop2);
      if (mode != -1) PenMode(mode);
      RGBColor fore = RGBOfColorRef(pen.GetColor()), back = RGBOfColorRef(m_state.bkColor);
      RGBForeColor(&fore);
      RGBBackColor(&back);
      ::MoveTo(int16_t(m_state.position.x), int16_t(m_state.position.y));
      ::LineTo(int16_t(x), int16_t(y));
    }
  }
  // The position moves on even when nothing was drawn, for want of a port or with a null pen, so
  // the next segment starts at the right place.
  m_state.position = CPoint(x, y);
  return true;
}

COLORREF CDC::GetPixel(int32_t x, int32_t y) const {
  CGrafPtr port = DrawingPort();
  CDCDrawingScope scope(port);
  if (!port) return 0;
  RGBColor c;
  GetCPixel(int16_t(x), int16_t(y), &c);
  return ColorRefOfRGB(c);
}

COLORREF CDC::SetPixel(int32_t x, int32_t y, COLORREF colour) {
  CGrafPtr port = DrawingPort();
  CDCDrawingScope scope(port);
  if (!port) return 0;
  RGBColor old, c = RGBOfColorRef(colour);
  // The colour returned is the one being replaced, so it must be read before the write.
  GetCPixel(int16_t(x), int16_t(y), &old);
  SetCPixel(int16_t(x), int16_t(y), &c);
  return ColorRefOfRGB(old);
}

bool CDC::ScrollDC(int32_t dx, int32_t dy, const tagRECT* scroll, const tagRECT* clip, CRgn* update,
                   tagRECT* updateRect) {
  CRect s(*scroll);
  if (dx <= 0) {
    s.left += dx;
  } else {
    s.right += dx;
  }
  if (dy > 0) {
    s.bottom += dy;
  } else {
    s.top += dy;
  }
  CRect S;
  if (clip) {
    S.IntersectRect(&s, clip);
  } else {
    S = s;
  }
  // Created even without a port: the region is then still empty, and that is what update and
  // updateRect receive.
  RgnHandle updateRgn = NewRgn();
  if (m_port) {
    CDCDrawingScope scope(m_port);
    Rect from = *S.GetMacRect(), to = from;
    OffsetRect(&to, int16_t(dx), int16_t(dy));
    const BitMap* bits = GetPortBitMapForCopyBits(m_port);
    CopyBits(bits, bits, &from, &to, patCopy, nullptr);
    RgnHandle moved = NewRgn();
    // What needs redrawing is the part of the old place that the new one does not cover: columns 0
    // to 110 moved by 10 land on 10 to 120 and leave the strip 0 to 10.
    RectRgn(updateRgn, &from);
    RectRgn(moved, &to);
    DiffRgn(updateRgn, moved, updateRgn);
    DisposeRgn(moved);
  }
  if (updateRect) {
    Rect b;
    GetRegionBounds(updateRgn, &b);
    *updateRect = tagRECT{b.left, b.top, b.right, b.bottom};
  }
  if (update) update->CopyRgn(updateRgn);
  DisposeRgn(updateRgn);
  return true;
}

int32_t CDC::GetDeviceCaps(int32_t index) const {
  const int32_t width = m_bounds.right - m_bounds.left, height = m_bounds.bottom - m_bounds.top;
  // The resolutions only: the other answers need no world.
  const auto pixMap = [&] { return m_port ? GetPortPixMap(m_port) : World().GetPixMap(); };
  switch (index) {
    case 0: return 0;  // no QuickTime to ask
    case 2: return 1;
    case 4: {
      PixMapHandle pm = pixMap();
      // Pixels divided by pixels per inch, times 25.4, gives millimetres, cut to a whole number:
      // 800 pixels at 72 per inch give 282. The tests before it answer 0 for a missing handle or
      // pixel map and prevent a division by zero.
      return (m_hDC && pm && pm->hRes) ? int32_t(width / FixedToDouble(pm->hRes) * 25.4) : 0;
    }
    case 6: {
      PixMapHandle pm = pixMap();
      return (m_hDC && pm && pm->vRes) ? int32_t(height / FixedToDouble(pm->vRes) * 25.4) : 0;
    }
    case 8: return width;
    case 10: return height;
    case 12: return 32;
    case 14: return 4;
    case 38: return 2049;
    default: return 0;
  }
}

// Only a map with both top bits of rowBytes set is locked; for another there is nothing to hold
// and the answer is true. While this object holds a lock a second call gives false, so
// GetPixMapPtr then returns null: keep the first pointer.
bool StPixMap::Lock() {
  if (!m_pixMap || m_lockedByMe) return false;
  if ((uint16_t(m_pixMap->rowBytes) & 0xC000) == 0xC000) {
    m_lockedByMe = LockPixels(m_pixMap);
    return m_lockedByMe;
  }
  return true;
}

// Releases only a lock taken by this object, and clearing the flag makes repeated calls harmless,
// including the one from the destructor.
bool StPixMap::Unlock() {
  if (m_lockedByMe) UnlockPixels(m_pixMap);
  m_lockedByMe = false;
  return true;
}

PixMapHandle StPixMap::GetPixMapPtr() { return Lock() ? m_pixMap : nullptr; }
