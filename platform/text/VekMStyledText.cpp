/*
 * Measures, draws and hit-tests a run of text in one style through the current QuickDraw port. A
 * scale first passes through RatioOf, which turns it into a 16-bit fraction or refuses it. Drawing
 * records the run as a picture in an off-screen world and then plays it into a port, directly or
 * turned through two more worlds; for a tiled buffer the result is read back row by row as
 * coverage. Port state is held in scope objects, so the order of declarations decides which port
 * gets its state back. The debug colour index is static and shared between runs.
 */
#include "VekMStyledText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Fonts.h"
#include "PowerPlant.h"
#include "VekMBaseCanvas.h"
#include "VekMGWorld32.h"
#include "VekMText.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

bool VekMStyledText::ms_bDebugFill = false;
int32_t VekMStyledText::ms_debugColorIndex = 0;

namespace {

constexpr GWorldFlags kRunWorldFlags = 8;
constexpr JustStyleCode kRunPosition = leftStyleRun;  // style-run position 1

// The current port's pen, colours and text state for a scope, normalised on request: black
// on white, the normal pen, font 0, size 0, plain face, text mode 1.
class StRunPortState {
 public:
  // The members m_pen and m_text are constructed before this body runs, so they hold the caller's
  // state and not the normalised one.
  explicit StRunPortState(bool normalise) {
    if (normalise) Normalize();
  }
  static void Normalize() {
    StColorPenState::Normalize();
    TextFont(0);
    TextSize(0);
    TextFace(normal);
    TextMode(srcOr);
  }

 private:
  StColorPenState m_pen;
  StVekMPortTextState m_text;
};

// Lets a unique_ptr own a picture, so that the early returns in the Draw operations free it too.
struct PictureKiller {
  void operator()(Picture** p) const { KillPicture(p); }
};
using PictureHolder = std::unique_ptr<Picture*, PictureKiller>;

bool Fits16(int64_t v) { return v >= -32768 && v <= 32767; }

// A rectangle the platform can take: 16-bit edges and a width and height of 0 to 32767.
bool RectFits(const VekZRect& r) {
  // The edges alone are not enough: left -20000 and right 20000 both fit 16 bits, but the width of
  // 40000 does not.
  return Fits16(r.left) && Fits16(r.top) && Fits16(r.right) && Fits16(r.bottom) && r.Width() >= 0 &&
         r.Height() >= 0 && r.Width() <= 32767 && r.Height() <= 32767;
}

Rect ToRect16(const VekZRect& r) { return Rect{int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)}; }

// The ratio of the scale (or of a tenth of it): the scale times the denominator (a tenth of
// it) truncated over the denominator, with the finest denominator whose numerator fits 16
// bits; false when none does or the numerator is 0.
bool RatioOf(double scale, bool tenth, Point* numer, Point* denom) {
  // Tried from the finest down: 1.5 becomes 1500/1000, while 50 would need 50000/1000 and so
  // becomes 5000/100.
  static const int32_t kDenominators[] = {1000, 100, 10, 1};
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  for (int32_t d : kDenominators) {
    if (tenth && d == 1) break;  // a tenth of a unit has no ratio of whole numbers
    // For a tenth only the numerator shrinks: 1.5 gives 150/1000, which is 0.15. The integer
    // division d / 10 is exact for 1000, 100 and 10.
    double n = std::trunc(scale * (tenth ? d / 10 : d));
    if (n > 32767) continue;
    // Coarser denominators would make the numerator smaller still, so there is no point in going
    // on: 0.0005 gives trunc(0.5) = 0 and is refused.
    if (n < 1) return false;
    *numer = Point{int16_t(n), int16_t(n)};
    *denom = Point{int16_t(d), int16_t(d)};
    return true;
  }
  return false;
}

}  // namespace

bool VekMStyledText::ScaleRatio(double scale, Point* numer, Point* denom) { return RatioOf(scale, false, numer, denom); }

bool VekMStyledText::StyleFits() const { return GetStyle().GetPoint() <= 32767; }

void VekMStyledText::SetStyleToCurrentPort(const VekZTextStyle& style) const {
  RGBColor colour{style.GetColor_Red(), style.GetColor_Green(), style.GetColor_Blue()};
  RGBForeColor(&colour);
  TextFace(int16_t(style.GetStyleBits() & 0x7F));
  TextSize(int16_t(std::min<uint32_t>(style.GetPoint(), 32767)));
  unsigned char name[256];
  const char* text = static_cast<const char*>(style.GetFontName());
  // GetFNum takes a Pascal string, whose length byte holds at most 255; a longer name is cut and a
  // null one becomes the empty name.
  size_t n = std::min<size_t>(text ? std::strlen(text) : 0, 255);
  name[0] = uint8_t(n);
  if (n) std::memcpy(name + 1, text, n);
  // Starts at 0 so that TextFont gets font 0 when the lookup finds no font.
  int16_t number = 0;
  GetFNum(name, &number);
  TextFont(number);
}

// Width comes from the platform at the scaled ratio, height from the unscaled font metrics times
// the scale. With ascent 12, descent 3, leading 1 and scale 1.5, cy is 24 for the full height and
// 18 for the ascent alone; RecordPicture and DebugFill use the latter as the baseline. A refused
// scale or point size returns a default Size.
VekZStyledText::Size VekMStyledText::GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const {
  Size size;
  Point numer, denom, numer10, denom10;
  if (!StyleFits() || !RatioOf(scale, false, &numer, &denom)) return size;
  StRunPortState state(true);
  SetStyleToCurrentPort(GetStyle());
  const char* text = static_cast<const char*>(GetString());
  const int32_t length = GetByteLength();
  int32_t w1 = CharToPixel(text, length, 0, length, 0, kRunPosition, numer, denom);
  // A scale below 0.01 has a ratio but no tenth: 0.005 gives 5/1000, yet trunc(0.5) is 0. w10 is
  // then 0, and w1 is used unless it is negative.
  int32_t w10 = RatioOf(scale, true, &numer10, &denom10)
                    ? CharToPixel(text, length, 0, length, 0, kRunPosition, numer10, denom10)
                    : 0;
  // The platform measures in 16 bits: a width that would reach 30000 pixels is taken from the
  // measurement at a tenth of the scale.
  size.cx = (w1 >= 0 && w10 <= 2999) ? w1 : w10 * 10;
  FontInfo info;
  GetFontInfo(&info);
  double base = fullHeight ? double(info.ascent) + info.descent + info.leading : double(info.ascent);
  // Clamped while still a double, because converting a value outside the int32_t range is
  // undefined.
  size.cy = int32_t(std::clamp(std::trunc(base * scale), 0.0, double(INT32_MAX)));
  if (vertical) std::swap(size.cx, size.cy);
  return size;
}

PicHandle VekMStyledText::CreateNewPicture(uint8_t, uint8_t monochrome, double scale) const {
  Point numer, denom;
  if (!StyleFits() || !RatioOf(scale, false, &numer, &denom)) return nullptr;
  // The small world only supplies a port to record in, so the caller's port is not drawn on. state
  // is declared after drawing and therefore restores this world's port before the world is left.
  VekMGWorld32 canvas;
  canvas.Init(10, 10, kRunWorldFlags);
  StGWorldDrawing drawing(canvas);
  StRunPortState state(true);
  SetStyleToCurrentPort(GetStyle());
  return RecordPicture(monochrome, scale);
}

PicHandle VekMStyledText::RecordPicture(uint8_t monochrome, double scale) const {
  Point numer, denom;
  if (!RatioOf(scale, false, &numer, &denom)) return nullptr;
  if (monochrome) {
    VekMColor white(VekMColor::kWhite), black(VekMColor::kBlack);
    RGBBackColor(&white);
    RGBForeColor(&black);
  }
  // GetSize saves and restores the port itself, so the colours set above still hold when the text
  // is drawn. Both measurements are finished before recording opens.
  const Size frame = GetSize(0, 1, scale);
  const int32_t ascent = GetSize(0, 0, scale).cy;
  if (frame.cx > 32767 || frame.cy > 32767) return nullptr;  // no 16-bit frame holds it
  Rect r{0, 0, int16_t(frame.cy), int16_t(frame.cx)};
  OpenCPicParams params{r, 72 << 16, 72 << 16, -2, 0, 0};
  PicHandle picture = OpenCPicture(&params);
  if (!picture) return nullptr;
  HNoPurge(reinterpret_cast<Handle>(picture));
  MoveTo(0, int16_t(ascent));
  DrawJustified(static_cast<const char*>(GetString()), GetByteLength(), 0, kRunPosition, numer, denom);
  ClosePicture();
  // The frame again in the picture's header, which is big-endian as the picture's bytes are.
  if (GetHandleSize(reinterpret_cast<Handle>(picture)) >= 10) {
    uint8_t* header = reinterpret_cast<uint8_t*>(*picture);
    const int16_t edges[4] = {r.top, r.left, r.bottom, r.right};
    for (int i = 0; i < 4; ++i) header[2 + 2 * i] = uint8_t(uint16_t(edges[i]) >> 8), header[3 + 2 * i] = uint8_t(edges[i]);
  }
  return picture;
}

void VekMStyledText::TurnClockwise(const VekMGWorld32& source, VekMGWorld32& target) {
  StGWorldLocker lockSource(source), lockTarget(target);
  // Limited to what both worlds hold, so worlds of unequal size are copied in part and not written
  // past their ends.
  const int32_t w = std::min(source.GetWidth(), target.GetHeight());
  const int32_t h = std::min(source.GetHeight(), target.GetWidth());
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source.GetBaseAddr());
  uint8_t* t = reinterpret_cast<uint8_t*>(target.GetBaseAddr());
  if (!s || !t) return;
  const int32_t th = target.GetWidth();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = s + int64_t(y) * source.GetRowBytes();
    // Pixels are 4 bytes. With a source 3 wide and 2 high, (0, 0) goes to (1, 0) and (2, 1) goes
    // to (0, 2): the top row becomes the rightmost column.
    for (int32_t x = 0; x < w; ++x) std::memcpy(t + int64_t(x) * target.GetRowBytes() + int64_t(th - 1 - y) * 4, row + x * 4, 4);
  }
}

void VekMStyledText::DrawPictureTurned(PicHandle picture, const Rect& rect, uint8_t vertical) const {
  if (!vertical) {
    DrawPicture(picture, &rect);
    return;
  }
  const int16_t width = int16_t(rect.right - rect.left), height = int16_t(rect.bottom - rect.top);
  VekMGWorld32 horizontal, turned;
  // Width and height are swapped here so that the turned image fits rect: a rectangle 20 wide and
  // 100 high is drawn 100 by 20 and then turned.
  horizontal.Init(height, width, kRunWorldFlags);
  {
    // The block ends the drawing before TurnClockwise reads the pixels, and makes the destination
    // port current again for the copy.
    StGWorldDrawing drawing(horizontal);
    Rect bounds = horizontal.GetBounds();
    DrawPicture(picture, &bounds);
  }
  turned.Init(width, height, kRunWorldFlags);
  TurnClockwise(horizontal, turned);
  // Copying colours the image with the port's fore and back colours, so these must be black and
  // white. Nothing is saved here; the StRunPortState in each Draw gives the caller's state back.
  StRunPortState::Normalize();
  turned.CopyImage(nullptr, rect, srcOr, nullptr, 0);
}

void VekMStyledText::Draw(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort*) const {
  if (ms_bDebugFill) DebugFill(rect, vertical, scale);
  if (!RectFits(rect)) return;
  // Made before the port is normalised below, since CreateNewPicture works in its own world and
  // port.
  PictureHolder picture(CreateNewPicture(vertical, 0, scale));
  if (!picture) return;
  StRunPortState state(true);
  DrawPictureTurned(picture.get(), ToRect16(rect), vertical);
}

void VekMStyledText::Draw(const VekZRect& rect, uint8_t vertical, double scale, VekZTccb* tccb) const {
  if (!tccb || !RectFits(rect) || rect.Width() <= 0 || rect.Height() <= 0) return;
  Point numer, denom;
  if (!StyleFits() || !RatioOf(scale, false, &numer, &denom)) return;
  const int16_t width = int16_t(rect.Width()), height = int16_t(rect.Height());
  VekMGWorld32 canvas;
  canvas.Init(width, height, kRunWorldFlags);
  {
    StGWorldDrawing drawing(canvas);
    if (ms_bDebugFill) DebugFill(rect, vertical, scale);
    // Monochrome, because the blue channel is read below as coverage; the style's own colour would
    // distort it. A failure returns before the buffer is opened, which leaves its pixels alone.
    PictureHolder picture(CreateNewPicture(vertical, 1, scale));
    if (!picture) return;
    StRunPortState state(true);
    DrawPictureTurned(picture.get(), Rect{0, 0, height, width}, vertical);
  }
  VekZTccbSequential* access = tccb->BeginSequentialAccess(rect, 1, 1, 0, 17, nullptr, nullptr);
  if (!access) return;
  const VekZTextStyle& style = GetStyle();
  const uint8_t blue = uint8_t(style.GetColor_Blue()), green = uint8_t(style.GetColor_Green()),
                red = uint8_t(style.GetColor_Red());
  std::vector<uint8_t> row(size_t(width) * 4);
  for (int32_t y = 0; y < height; ++y) {
    canvas.GetPixels(0, y, width, row.data(), kTransType_BGRA);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = row.data() + size_t(x) * 4;
      // White (255) gives 0, black (0) gives 255 and a smoothed edge of 200 gives 55.
      const uint8_t coverage = uint8_t(255 - px[0]);  // black text on white: 255 minus the blue
      px[0] = blue, px[1] = green, px[2] = red, px[3] = coverage;
    }
    // Rows go in from top to bottom, one call each. An error ends the loop but still reaches
    // EndSequentialAccess.
    if (access->SetLine(row.data()) != 0) break;
  }
  tccb->EndSequentialAccess(access);
}

int32_t VekMStyledText::CharOffsetToPixelOffset(int32_t charIndex, uint8_t vertical, double scale) const {
  if (charIndex < 0) return 0;
  VekMStyledText piece(*this);
  // The offset of a character is the size of the text before it, measured as a run of its own.
  // GetSize swaps the axes for vertical text, so the advance is then in cy.
  GetLeft(charIndex, piece);
  const Size size = piece.GetSize(vertical, 1, scale);
  return vertical ? size.cy : size.cx;
}

int32_t VekMStyledText::PixelOffsetToCharOffset(int32_t pixel, uint8_t, double scale, uint8_t* leadingEdge) const {
  int32_t offset = 0;
  Boolean leading = true;
  Point numer, denom;
  if (StyleFits() && RatioOf(scale, false, &numer, &denom)) {
    StRunPortState state(false);
    SetStyleToCurrentPort(GetStyle());
    // A pixel beyond the 16-bit range lies beyond anything the platform measures.
    const Fixed width = IntToFixed(std::clamp<int32_t>(pixel, -32768, 32767));
    Fixed remaining = 0;
    offset = PixelToChar(static_cast<const char*>(GetString()), GetByteLength(), 0, width, &leading, &remaining,
                         kRunPosition, numer, denom);
  }
  // On a trailing edge the platform reports the offset after the character hit. In "abc" the right
  // half of b gives 2, which becomes 1, the index of b, with the flag false.
  if (!leading) offset -= 1;
  int32_t index = 0;
  bool flag = true;
  if (offset >= 0) {
    index = ByteToCharLength(offset);
    flag = leading != 0;
  }
  // Past the last character the hit becomes the trailing edge of that last one.
  if (index >= GetCharLength()) {
    index -= 1;
    flag = false;
  }
  if (leadingEdge) *leadingEdge = flag ? 1 : 0;
  return index;
}

void VekMStyledText::DebugFill(const VekZRect& rect, uint8_t vertical, double scale) const {
  static const RGBColor kColours[6] = {{0x8080, 0x8080, 0xFFFF}, {0x8080, 0xFFFF, 0x8080}, {0x0000, 0xFFFF, 0xFFFF},
                                       {0xFFFF, 0x8080, 0x8080}, {0xFFFF, 0x8080, 0xFFFF}, {0xFFFF, 0xFFFF, 0x8080}};
  if (!RectFits(rect)) return;
  StColorPenState state;
  StColorPenState::Normalize();
  const Rect r = ToRect16(rect);
  // An index set from outside the range 0 to 5 starts again at the first colour.
  const int32_t index = ms_debugColorIndex >= 0 && ms_debugColorIndex < 6 ? ms_debugColorIndex : 0;
  RGBForeColor(&kColours[index]);
  PaintRect(&r);
  const Size size = GetSize(vertical, 0, scale);
  const RGBColor grey{0xAAAA, 0xAAAA, 0xAAAA};
  RGBForeColor(&grey);
  if (vertical) {
    // After the clockwise turn the tops of the letters face right, so the baseline lies one ascent
    // in from the right edge: right 100 and ascent 12 give x = 88. The swapped size holds the
    // ascent in cx.
    const int16_t x = int16_t(std::clamp<int64_t>(int64_t(r.right) - size.cx, -32768, 32767));
    MoveTo(x, r.top);
    LineTo(x, r.bottom);
  } else {
    const int16_t y = int16_t(std::clamp<int64_t>(int64_t(r.top) + size.cy, -32768, 32767));
    MoveTo(r.left, y);
    LineTo(r.right, y);
  }
  ms_debugColorIndex = index >= 5 ? 0 : index + 1;
}
