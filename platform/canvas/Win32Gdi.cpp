/*
 * Keeps pens, brushes and bitmaps as plain records that can be read back, and carries out region
 * work on a QuickDraw region handle. A bitmap owns its malloc'd pixels, a pattern brush owns a
 * private bitmap, and a region owns its handle from construction to destruction. Region
 * coordinates are narrowed to 16 bits on the way in, and points and rectangles are reordered
 * because QuickDraw puts the vertical value first.
 */
#include "Win32Gdi.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "PowerPlant.h"

namespace {
int16_t Cut16(int32_t v) { return int16_t(v); }
}  // namespace

bool CPen::CreatePen(int32_t style, int32_t width, COLORREF colour) {
  m_style = style;
  m_widthX = m_widthY = width == 0 ? 1 : width;
  m_color = colour;
  return true;
}

bool CPen::GetLogPen(tagLOGPEN* pen) const {
  pen->lopnStyle = uint32_t(m_style);
  pen->lopnWidth = tagPOINT{m_widthX, m_widthY};
  pen->lopnColor = m_color;
  return true;
}

CBrush::CBrush(CBitmap* bitmap) : m_style(5) {
  if (bitmap) {
    // The brush makes its own bitmap of the same geometry, so the caller may delete the one passed
    // in; the pixels are not copied.
    m_bitmap = new CBitmap;
    m_bitmap->CreateBitmapIndirect(&bitmap->GetRecord());
  }
}
CBrush::~CBrush() { delete m_bitmap; }
bool CBrush::GetLogBrush(tagLOGBRUSH* brush) const {
  brush->lbStyle = uint32_t(m_style);
  brush->lbColor = m_color;
  brush->lbHatch = uint32_t(m_hatch);
  return true;
}

CBitmap::~CBitmap() { std::free(m_bitmap.bmBits); }

bool CBitmap::CreateBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel, const void*) {
  // The old pixels go first, and the new record holds a null pointer until the allocation
  // succeeds, so after a failure the destructor has nothing stale to free.
  std::free(m_bitmap.bmBits);
  const int64_t w = std::llabs(int64_t(width)), h = std::llabs(int64_t(height));
  // At 24 bits a width of 5 gives 3 × 5 = 15 bytes, padded to 16. The 64-bit arithmetic lets the
  // limit check below see products that would overflow 32 bits.
  const int64_t rowBytes = ((int64_t(bitsPerPixel) + 7) / 8 * w + 3) / 4 * 4;
  m_bitmap = tagBITMAP{0, width, height, int32_t(rowBytes), uint16_t(planes), uint16_t(bitsPerPixel), nullptr};
  if (rowBytes > INT32_MAX || h * rowBytes > INT32_MAX) return false;
  // At least one byte is requested, so a bitmap with no pixels still gets a pointer and counts as
  // created.
  m_bitmap.bmBits = std::malloc(size_t(std::max<int64_t>(h * rowBytes, 1)));
  return m_bitmap.bmBits != nullptr;
}

bool CBitmap::CreateBitmapIndirect(const tagBITMAP* bitmap) {
  return bitmap && CreateBitmap(bitmap->bmWidth, bitmap->bmHeight, bitmap->bmPlanes, bitmap->bmBitsPixel, nullptr);
}

bool CBitmap::GetInfo(tagBITMAP** info) {
  *info = &m_bitmap;
  return true;
}

CBitmap* CBitmap::FromHandle(const CBitmap* bitmap) {
  if (!bitmap) return nullptr;
  auto* copy = new CBitmap;
  // If the pixels cannot be allocated, the copy is still returned, with a null base address.
  copy->CreateBitmapIndirect(&bitmap->m_bitmap);
  return copy;
}

CRgn::CRgn() : m_rgn(NewRgn()) {
  // Throwing here means the other methods can use the handle without a null check.
  if (!m_rgn) throw std::bad_alloc();
}
CRgn::~CRgn() { DisposeRgn(m_rgn); }

bool CRgn::CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetRectRgn(left, top, right, bottom);
  return true;
}
bool CRgn::CreateRectRgnIndirect(const tagRECT* r) { return CreateRectRgn(r->left, r->top, r->right, r->bottom); }
void CRgn::SetRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Edges are ordered after the cut, since cutting can swap them: a left of 40000 becomes -25536,
  // which lies left of a right of 100.
  int16_t l = Cut16(left), t = Cut16(top), r = Cut16(right), b = Cut16(bottom);
  ::SetRectRgn(m_rgn, std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
}

bool CRgn::CreatePolygonRgn(const tagPOINT* points, int32_t count, int32_t) {
  if (!points) return false;
  SetEmptyRgn(m_rgn);
  if (count <= 0) return true;
  // The extra element repeats the first point to close the outline.
  std::vector<Point> qd(size_t(count) + 1);
  for (int32_t i = 0; i < count; ++i) qd[size_t(i)] = Point{Cut16(points[i].y), Cut16(points[i].x)};
  qd[size_t(count)] = qd[0];
  PolygonRgn(m_rgn, qd.data(), count + 1);
  return true;
}

bool CRgn::CreatePolyPolygonRgn(const tagPOINT* points, const int32_t* counts, int32_t polygons, int32_t fillMode) {
  if (!points || !counts || polygons != 1 || counts[0] != 4 || fillMode != 0) throw LException(kPPErrAssert);
  return CreatePolygonRgn(points, 4, fillMode);
}

// Mode 5 reads only a, and modes outside 1 to 5 read neither operand, so those may be null there;
// the others need both.
int32_t CRgn::CombineRgn(const CRgn* a, const CRgn* b, int32_t mode) {
  switch (mode) {
    case 1: SectRgn(a->m_rgn, b->m_rgn, m_rgn); break;
    case 2: UnionRgn(a->m_rgn, b->m_rgn, m_rgn); break;
    case 3: XorRgn(a->m_rgn, b->m_rgn, m_rgn); break;
    case 4: DiffRgn(a->m_rgn, b->m_rgn, m_rgn); break;
    case 5: ::CopyRgn(a->m_rgn, m_rgn); break;
    default: SetEmptyRgn(m_rgn); break;
  }
  return 0;
}

int32_t CRgn::CopyRgn(const CRgn* source) { return CopyRgn(source ? source->m_rgn : nullptr); }
int32_t CRgn::CopyRgn(RgnHandle source) {
  // A null source leaves this region as it was rather than emptying it.
  if (source && source != m_rgn) ::CopyRgn(source, m_rgn);
  return 0;
}
bool CRgn::EqualRgn(const CRgn* other) const { return other && ::EqualRgn(m_rgn, other->m_rgn); }
int32_t CRgn::OffsetRgn(int32_t dx, int32_t dy) {
  ::OffsetRgn(m_rgn, Cut16(dx), Cut16(dy));
  return 0;
}
bool CRgn::PtInRegion(int32_t x, int32_t y) const { return PtInRgn(Point{Cut16(y), Cut16(x)}, m_rgn); }
bool CRgn::RectInRgn(const tagRECT* r) const {
  Rect q{Cut16(r->top), Cut16(r->left), Cut16(r->bottom), Cut16(r->right)};
  return ::RectInRgn(&q, m_rgn);
}
int32_t CRgn::GetRgnBox(tagRECT* r) const {
  Rect b;
  GetRegionBounds(m_rgn, &b);
  *r = tagRECT{b.left, b.top, b.right, b.bottom};
  return 0;
}
// Call first with null data for the size, then with a buffer of that size. Three rectangles need
// 32 + 3 × 16 = 80 bytes.
int32_t CRgn::GetRegionData(_RGNDATA* data, int32_t size) const {
  // The region's own rectangles (bands top to bottom, each left to right) after the 32-byte
  // header; the size asked for always has room for one rectangle.
  const int32_t count = GetRegionRects(m_rgn, nullptr, 0);
  const int32_t needed = int32_t(sizeof(_RGNDATAHEADER)) + int32_t(sizeof(tagRECT)) * (count > 1 ? count : 1);
  if (!data) return needed;
  if (size < needed) return 0;
  tagRECT box;
  GetRgnBox(&box);
  data->rdh.dwSize = sizeof(_RGNDATAHEADER);
  data->rdh.iType = 1;
  data->rdh.nRgnSize = uint32_t(sizeof(tagRECT)) * uint32_t(count);
  // An empty region reports a count of 0, yet one zero-area rectangle at the box's lower right
  // corner is written, in the room that the size always includes.
  if (count == 0) {
    data->rdh.nCount = 0;
    const tagRECT corner{box.right, box.bottom, box.right, box.bottom};
    std::memcpy(data->Buffer, &corner, sizeof corner);
    return 1;
  }
  std::vector<Rect> rects(static_cast<size_t>(count));
  GetRegionRects(m_rgn, rects.data(), count);
  data->rdh.nCount = uint32_t(count);
  data->rdh.rcBound = box;
  for (int32_t i = 0; i < count; ++i) {
    const tagRECT r{rects[size_t(i)].left, rects[size_t(i)].top, rects[size_t(i)].right, rects[size_t(i)].bottom};
    // Buffer is declared with one byte, so the rectangles run on into the rest of the caller's
    // block, which the size check above has covered.
    std::memcpy(data->Buffer + size_t(i) * sizeof r, &r, sizeof r);
  }
  return count == 1 ? 2 : 3;
}
// Empties the region but keeps the handle, so the object can be filled again. The base method of
// this name is not virtual, so a call through a CGdiObject pointer does not come here.
bool CRgn::DeleteObject() {
  SetEmptyRgn(m_rgn);
  return true;
}
