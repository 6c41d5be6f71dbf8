// Win32-style geometry: CPoint, CSize and CRect with 32-bit values, and their 16-bit twins
// CPoint16, CSize16 and CRect16 laid over the QuickDraw Point, SDimension16 and Rect.
// Rectangles are never normalised implicitly; a rectangle is empty when its width or its
// height is zero. Intersections and unions go through 16-bit QuickDraw rectangles, so 32-bit
// values outside −32768 .. 32767 do not survive them.
#pragma once

#include <cstdint>

#include "QuickDraw.h"

struct tagPOINT {
  int32_t x;
  int32_t y;
};
struct tagSIZE {
  int32_t cx;
  int32_t cy;
};
struct tagRECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
typedef tagPOINT POINT;
typedef tagSIZE SIZE;
typedef tagRECT RECT;

class CSize;
class CRect;

namespace win32geom {
// A packed 32-bit value: the high 16 bits, then the low 16 bits, each sign-extended.
inline int32_t High16(uint32_t v) { return int16_t(uint16_t(v >> 16)); }
// The cast to int16_t makes the top bit of the half a sign: 0x0005FFFE gives 5 from High16 and -2
// from Low16.
inline int32_t Low16(uint32_t v) { return int16_t(uint16_t(v)); }
}  // namespace win32geom

// Adds arithmetic to tagPOINT without adding a field. The operand's type selects the result:
// subtracting a size gives a moved point, while subtracting a point gives the distance as a CSize.
class CPoint : public tagPOINT {
 public:
  CPoint() : tagPOINT{0, 0} {}
  CPoint(int32_t ax, int32_t ay) : tagPOINT{ax, ay} {}
  CPoint(const tagPOINT& p) : tagPOINT(p) {}
  // QuickDraw's Point stores v before h, so the fields are taken by name: v 3 and h 7 become x 7
  // and y 3.
  explicit CPoint(const Point& p) : tagPOINT{p.h, p.v} {}
  // The high half becomes x and the low half y, so 0x000A0014 gives (10, 20).
  explicit CPoint(uint32_t packed) : tagPOINT{win32geom::High16(packed), win32geom::Low16(packed)} {}
  bool operator==(const tagPOINT& p) const { return x == p.x && y == p.y; }
  bool operator!=(const tagPOINT& p) const { return !(*this == p); }
  void operator+=(const tagSIZE& s) { x += s.cx, y += s.cy; }
  void operator-=(const tagSIZE& s) { x -= s.cx, y -= s.cy; }
  void operator+=(const tagPOINT& p) { x += p.x, y += p.y; }
  void operator-=(const tagPOINT& p) { x -= p.x, y -= p.y; }
  CPoint operator+(const tagSIZE& s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(const tagSIZE& s) const { return CPoint(x - s.cx, y - s.cy); }
  CPoint operator+(const tagPOINT& p) const { return CPoint(x + p.x, y + p.y); }
  // CSize is still incomplete here, so the body has to follow that class.
  CSize operator-(const tagPOINT& p) const;
  CPoint operator-() const { return CPoint(-x, -y); }
};

// Extents may be negative and are kept as they are. Adding or subtracting a point gives a CPoint,
// whichever of the two stands for the distance.
class CSize : public tagSIZE {
 public:
  CSize() : tagSIZE{0, 0} {}
  CSize(int32_t acx, int32_t acy) : tagSIZE{acx, acy} {}
  CSize(const tagSIZE& s) : tagSIZE(s) {}
  // The halves are taken in the same order as in CPoint: high to cx, low to cy.
  explicit CSize(uint32_t packed) : tagSIZE{win32geom::High16(packed), win32geom::Low16(packed)} {}
  bool operator==(const tagSIZE& s) const { return cx == s.cx && cy == s.cy; }
  bool operator!=(const tagSIZE& s) const { return !(*this == s); }
  void operator+=(const tagSIZE& s) { cx += s.cx, cy += s.cy; }
  void operator-=(const tagSIZE& s) { cx -= s.cx, cy -= s.cy; }
  CSize operator+(const tagSIZE& s) const { return CSize(cx + s.cx, cy + s.cy); }
  CSize operator-(const tagSIZE& s) const { return CSize(cx - s.cx, cy - s.cy); }
  CPoint operator+(const tagPOINT& p) const { return CPoint(cx + p.x, cy + p.y); }
  CPoint operator-(const tagPOINT& p) const { return CPoint(cx - p.x, cy - p.y); }
  CSize operator-() const { return CSize(-cx, -cy); }
};

// Measured from p to this point: (10, 4) - (3, 1) gives (7, 3).
inline CSize CPoint::operator-(const tagPOINT& p) const { return CSize(x - p.x, y - p.y); }

// Holds four edges, not an origin and a size. Edges may be out of order, which gives a negative
// width or height until NormalizeRect swaps them. A separate 16-bit buffer serves calls that need
// a QuickDraw rectangle.
class CRect : public tagRECT {
 public:
  CRect() : tagRECT{0, 0, 0, 0} {}
  CRect(int32_t l, int32_t t, int32_t r, int32_t b) : tagRECT{l, t, r, b} {}
  CRect(const tagRECT& r) : tagRECT(r) {}
  // A null pointer gives (0, 0, 0, 0) instead of being read.
  explicit CRect(const tagRECT* r) : tagRECT(r ? *r : tagRECT{0, 0, 0, 0}) {}
  // The far edges are derived from the size: point (10, 20) with size (30, 40) gives (10, 20, 40,
  // 60).
  CRect(const tagPOINT& topLeft, const tagSIZE& size)
      : tagRECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
  // The corners are stored as given, so a second corner above or left of the first stays there.
  CRect(const tagPOINT& topLeft, const tagPOINT& bottomRight)
      : tagRECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}
  explicit CRect(const Rect& r) : tagRECT{r.left, r.top, r.right, r.bottom} {}
  // Copies the edges alone. The new object's m_macRect starts at zero, which does no harm because
  // GetMacRect refills it on each call.
  CRect(const CRect& r) : tagRECT(r) {}
  // Only the tagRECT part is assigned, so a pointer obtained earlier from GetMacRect keeps showing
  // the old edges until that method is called again.
  CRect& operator=(const CRect& r) {
    tagRECT::operator=(r);
    return *this;
  }
  CRect& operator=(const tagRECT& r) {
    tagRECT::operator=(r);
    return *this;
  }

  void SetRect(int32_t l, int32_t t, int32_t r, int32_t b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  // Negative while right is less than left: edges 10 and 4 give -6.
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Adding half the extent to the near edge avoids the sum left + right, which can overflow for
  // large edges. Odd extents are cut toward zero: edges 3 and 8 give 3 + 5 / 2 = 5.
  CPoint CenterPoint() const { return CPoint(left + (right - left) / 2, top + (bottom - top) / 2); }
  // Tests for equal edges only, so a rectangle with swapped edges such as (5, 5, 2, 2) does not
  // count as empty.
  bool IsRectEmpty() const { return left == right || top == bottom; }
  // Stricter than IsRectEmpty: (4, 4, 4, 4) is empty but not null.
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // Points on the right and bottom edges count as inside.
  bool PtInRect(const tagPOINT& p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
  // Each axis is treated on its own: (8, 2, 3, 6) becomes (3, 2, 8, 6). PtInRect accepts no point
  // while a width or height is negative, so swapped edges need this call first.
  void NormalizeRect();
  void InflateRect(int32_t dx, int32_t dy) { InflateRect(dx, dy, dx, dy); }
  void InflateRect(const tagSIZE& s) { InflateRect(s.cx, s.cy); }
  // The argument is read as four margins, not as a position: each value moves the edge of the same
  // name outward.
  void InflateRect(const tagRECT& r) { InflateRect(r.left, r.top, r.right, r.bottom); }
  // The pointer is read without a test and must not be null.
  void InflateRect(const tagRECT* r) { InflateRect(*r); }
  // The other InflateRect and DeflateRect overloads end here. Positive values grow the rectangle:
  // (10, 10, 20, 20) by 1, 2, 3, 4 becomes (9, 8, 23, 24).
  void InflateRect(int32_t l, int32_t t, int32_t r, int32_t b) { left -= l, top -= t, right += r, bottom += b; }
  // Shrinking is growing by negated amounts. Nothing stops the edges from passing each other: a
  // width of 4 deflated by 3 on both sides becomes -2.
  void DeflateRect(int32_t dx, int32_t dy) { InflateRect(-dx, -dy); }
  void DeflateRect(const tagSIZE& s) { InflateRect(-s.cx, -s.cy); }
  void DeflateRect(const tagRECT& r) { InflateRect(-r.left, -r.top, -r.right, -r.bottom); }
  void DeflateRect(const tagRECT* r) { DeflateRect(*r); }
  void DeflateRect(int32_t l, int32_t t, int32_t r, int32_t b) { InflateRect(-l, -t, -r, -b); }
  // Both edges of an axis move by the same amount, so the width and height stay as they were.
  void OffsetRect(int32_t dx, int32_t dy) { left += dx, right += dx, top += dy, bottom += dy; }
  void OffsetRect(const tagPOINT& p) { OffsetRect(p.x, p.y); }
  void OffsetRect(const tagSIZE& s) { OffsetRect(s.cx, s.cy); }
  void operator+=(const tagPOINT& p) { OffsetRect(p); }
  void operator+=(const tagSIZE& s) { OffsetRect(s); }
  void operator-=(const tagPOINT& p) { OffsetRect(-p.x, -p.y); }
  void operator-=(const tagSIZE& s) { OffsetRect(-s.cx, -s.cy); }
  // The operand's type decides what + and - mean: a rectangle changes the margins, while a point
  // or a size moves the whole rectangle.
  void operator+=(const tagRECT& r) { InflateRect(r); }
  void operator-=(const tagRECT& r) { DeflateRect(r); }
  CRect operator+(const tagPOINT& p) const { CRect r(*this); r.OffsetRect(p); return r; }
  CRect operator+(const tagSIZE& s) const { CRect r(*this); r.OffsetRect(s); return r; }
  CRect operator-(const tagPOINT& p) const { CRect r(*this); r.OffsetRect(-p.x, -p.y); return r; }
  CRect operator-(const tagSIZE& s) const { CRect r(*this); r.OffsetRect(-s.cx, -s.cy); return r; }
  CRect operator+(const tagRECT& a) const { CRect r(*this); r.InflateRect(a); return r; }
  CRect operator-(const tagRECT& a) const { CRect r(*this); r.DeflateRect(a); return r; }
  bool operator==(const tagRECT& r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
  bool operator!=(const tagRECT& r) const { return !(*this == r); }
  // The intersection through 16-bit rectangles; (0, 0, 0, 0) and false when it has no area.
  bool IntersectRect(const tagRECT* a, const tagRECT* b);
  // The smallest rectangle enclosing both (empty ones take part); false for a null argument.
  bool UnionRect(const tagRECT* a, const tagRECT* b);
  // This object is both source and destination: (0, 0, 10, 10) with (5, 5, 20, 20) leaves (5, 5,
  // 10, 10). The bool answer is dropped, so test IsRectEmpty afterwards.
  void operator&=(const tagRECT& r) { IntersectRect(this, &r); }
  // The gap between separate rectangles is included: (0, 0, 4, 4) with (10, 10, 12, 12) becomes
  // (0, 0, 12, 12).
  void operator|=(const tagRECT& r) { UnionRect(this, &r); }
  CRect operator&(const tagRECT& r) const { CRect o; o.IntersectRect(this, &r); return o; }
  CRect operator|(const tagRECT& r) const { CRect o; o.UnionRect(this, &r); return o; }
  // The four values cut to 16 bits in this object's own buffer, valid until the next call.
  Rect* GetMacRect() const;
  // Widening from 16 to 32 bits loses nothing. It copies in one direction, so edits made through
  // the GetMacRect pointer reach the edges only when passed back here.
  void SetMacRect(const Rect& r) { SetRect(r.left, r.top, r.right, r.bottom); }

 private:
  // Mutable so that the const GetMacRect can fill it. That call therefore writes to the object,
  // and threads sharing one CRect must not make it at the same time.
  mutable Rect m_macRect{0, 0, 0, 0};
};

class CSize16;

// Sums are formed in int and cut back to 16 bits, so they wrap: 32767 + 1 becomes -32768.
class CPoint16 : public Point {
 public:
  CPoint16() : Point{0, 0} {}
  // Callers give the horizontal value first, while Point stores v first, hence the swap.
  CPoint16(int16_t x, int16_t y) : Point{y, x} {}
  CPoint16(const Point& p) : Point(p) {}
  // Matches CPoint: the high half goes to h and the low half to v.
  explicit CPoint16(uint32_t packed) : Point{int16_t(win32geom::Low16(packed)), int16_t(win32geom::High16(packed))} {}
  explicit CPoint16(const CSize16& s);
  bool operator==(const Point& p) const { return v == p.v && h == p.h; }
  bool operator!=(const Point& p) const { return !(*this == p); }
  void Offset(int16_t dx, int16_t dy) { h = int16_t(h + dx), v = int16_t(v + dy); }
  void Offset(const Point& p) { Offset(p.h, p.v); }
  void Offset(const CSize16& s);
  void operator+=(const Point& p) { Offset(p); }
  void operator-=(const Point& p) { Offset(int16_t(-p.h), int16_t(-p.v)); }
  CPoint16 operator+(const Point& p) const { CPoint16 r(*this); r.Offset(p); return r; }
  CSize16 operator-(const Point& p) const;
  CPoint16 operator-() const { return CPoint16(int16_t(-h), int16_t(-v)); }
};

// Stores the width first, whereas Point begins with the vertical value, so conversions between the
// two go field by field.
class CSize16 {
 public:
  int16_t width;
  int16_t height;
  CSize16() : width(0), height(0) {}
  CSize16(int16_t cx, int16_t cy) : width(cx), height(cy) {}
  explicit CSize16(const Point& p) : width(p.h), height(p.v) {}
  bool operator==(const CSize16& s) const { return width == s.width && height == s.height; }
  bool operator!=(const CSize16& s) const { return !(*this == s); }
  void operator+=(const CSize16& s) { width = int16_t(width + s.width), height = int16_t(height + s.height); }
  void operator-=(const CSize16& s) { width = int16_t(width - s.width), height = int16_t(height - s.height); }
  CSize16 operator+(const CSize16& s) const { return CSize16(int16_t(width + s.width), int16_t(height + s.height)); }
  CSize16 operator-(const CSize16& s) const { return CSize16(int16_t(width - s.width), int16_t(height - s.height)); }
  CSize16 operator-() const { return CSize16(int16_t(-width), int16_t(-height)); }
};

inline CPoint16::CPoint16(const CSize16& s) : Point{s.height, s.width} {}
inline void CPoint16::Offset(const CSize16& s) { Offset(s.width, s.height); }
inline CSize16 CPoint16::operator-(const Point& p) const { return CSize16(int16_t(h - p.h), int16_t(v - p.v)); }

// The storage is the QuickDraw Rect itself, so unlike CRect it needs neither a buffer nor a cut
// before a QuickDraw call.
class CRect16 : public Rect {
 public:
  CRect16() : Rect{0, 0, 0, 0} {}
  // Parameters run left, top, right, bottom, but Rect runs top, left, bottom, right. Passing them
  // on in their own order would compile and transpose the rectangle.
  CRect16(int16_t l, int16_t t, int16_t r, int16_t b) : Rect{t, l, b, r} {}
  CRect16(const Rect& r) : Rect(r) {}
  CRect16(const Point& topLeft, const Point& bottomRight) : Rect{topLeft.v, topLeft.h, bottomRight.v, bottomRight.h} {}
  CRect16(const Point& topLeft, const CSize16& size)
      : Rect{topLeft.v, topLeft.h, int16_t(topLeft.v + size.height), int16_t(topLeft.h + size.width)} {}
  void SetRect(int16_t l, int16_t t, int16_t r, int16_t b) { top = t, left = l, bottom = b, right = r; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  // The difference is cut to 16 bits: edges -20000 and 20000 give -25536, not 40000.
  int16_t Width() const { return int16_t(right - left); }
  int16_t Height() const { return int16_t(bottom - top); }
  CSize16 Size() const { return CSize16(Width(), Height()); }
  // Views the neighbouring top and left fields as the v and h of a Point, which relies on the
  // field order of Rect. Writing through the reference moves this corner only, and so resizes the
  // rectangle.
  Point& TopLeft() { return *reinterpret_cast<Point*>(&top); }
  Point& BottomRight() { return *reinterpret_cast<Point*>(&bottom); }
  const Point& TopLeft() const { return *reinterpret_cast<const Point*>(&top); }
  const Point& BottomRight() const { return *reinterpret_cast<const Point*>(&bottom); }
  // The extent stays in int here, so spans too wide for Width still work: edges -20000 and 20000
  // give 0.
  CPoint16 CenterPoint() const {
    return CPoint16(int16_t(left + (right - left) / 2), int16_t(top + (bottom - top) / 2));
  }
  bool IsRectEmpty() const { return left == right || top == bottom; }
  // All four edges count as inside, as in CRect: (0, 0, 10, 10) contains (10, 10).
  bool PtInRect(const Point& p) const { return left <= p.h && p.h <= right && top <= p.v && p.v <= bottom; }
  void NormalizeRect();
  void CopyRect(const Rect& r) { *static_cast<Rect*>(this) = r; }
  bool EqualRect(const Rect& r) const { return top == r.top && left == r.left && bottom == r.bottom && right == r.right; }
  void InflateRect(int16_t dx, int16_t dy) {
    left = int16_t(left - dx), top = int16_t(top - dy), right = int16_t(right + dx), bottom = int16_t(bottom + dy);
  }
  void InflateRect(const CSize16& s) { InflateRect(s.width, s.height); }
  void InflateRect(const Rect& a) {
    left = int16_t(left - a.left), top = int16_t(top - a.top), right = int16_t(right + a.right),
    bottom = int16_t(bottom + a.bottom);
  }
  void DeflateRect(int16_t dx, int16_t dy) { InflateRect(int16_t(-dx), int16_t(-dy)); }
  void DeflateRect(const CSize16& s) { DeflateRect(s.width, s.height); }
  void DeflateRect(const Rect& a) {
    left = int16_t(left + a.left), top = int16_t(top + a.top), right = int16_t(right - a.right),
    bottom = int16_t(bottom - a.bottom);
  }
  // The leading :: is needed: without it the name would find only the members of this class.
  void OffsetRect(int16_t dx, int16_t dy) { ::OffsetRect(this, dx, dy); }
  void OffsetRect(const Point& p) { OffsetRect(p.h, p.v); }
  void OffsetRect(const CSize16& s) { OffsetRect(s.width, s.height); }
  bool operator==(const Rect& r) const { return EqualRect(r); }
  bool operator!=(const Rect& r) const { return !EqualRect(r); }
  // operator&= passes this object as source and destination, so this relies on SectRect accepting
  // the same rectangle for both.
  bool IntersectRect(const Rect& a, const Rect& b) { return ::SectRect(&a, &b, this); }
  bool UnionRect(const Rect& a, const Rect& b) {
    ::UnionRect(&a, &b, this);
    // References leave no null case to report, unlike CRect::UnionRect.
    return true;
  }
  void operator&=(const Rect& r) { IntersectRect(*this, r); }
  void operator|=(const Rect& r) { UnionRect(*this, r); }
  // Hands out the live storage, so what a QuickDraw call writes changes this rectangle, in
  // contrast to the copy from CRect::GetMacRect.
  operator Rect*() { return this; }
  operator const Rect*() const { return this; }
};
