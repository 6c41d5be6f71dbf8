/*
 * Implements the Mac helpers of the platform layer as static functions over the Toolbox, QuickDraw
 * and PowerPlant. Most calls stand alone; the state kept between them is the colour tables, the
 * grow zone pointer and the per-thread copies of QuickDraw globals. The colour tables hold zeros
 * until VekMColorUtil::Initialize has run, so that comes before any lookup. Handles fetched here
 * are given back through FreeHandle, which picks the release call that suits their origin.
 */
#include "VekMBaseCanvas.h"

#include <cstring>

#include "CarbonStandIn.h"

VekMEncoding VekMBaseCanvas::s_encoding(1);

namespace {

// Fitting in doubles, the four values truncated toward zero at the end.
Rect FitMacRect(const Rect& aspect, const Rect& target, bool inside) {
  // An aspect without width or height has no ratio and gives an empty rectangle. With aspect 200 ×
  // 100 and target 100 × 100, r is 2 and t is 1: inside gives height 50 and top 25, outside gives
  // width 200 and left -50.
  double aw = aspect.right - aspect.left, ah = aspect.bottom - aspect.top;
  if (aw == 0 || ah == 0) return Rect{0, 0, 0, 0};
  double r = aw / ah;
  double W = target.right - target.left, H = target.bottom - target.top;
  double left = target.left, top = target.top, width = W, height = H;
  double t = W / H;
  if (inside) {
    if (r > t) {
      height = W / r;
      top += (H - height) * 0.5;
    } else if (r < t) {
      width = r * H;
      left += (W - width) * 0.5;
    }
  } else {
    if (t > r) {
      height = W / r;
      top -= (height - H) * 0.5;
    } else if (t < r) {
      width = r * H;
      left -= (width - W) * 0.5;
    }
  }
  return Rect{int16_t(top), int16_t(left), int16_t(top + height), int16_t(left + width)};
}

}  // namespace

bool VekMBaseCanvas::IsPushedKey(uint8_t macKeyCode) {
  // The map has 128 bits, so larger codes answer false before the array is read. Code 55 is bit 7
  // of byte 6.
  KeyMap keys;
  GetKeys(keys);
  return macKeyCode < 128 && ((keys[macKeyCode / 8] >> (macKeyCode % 8)) & 1) != 0;
}

bool VekMBaseCanvas::IsCommandPeriod() {
  if (!IsPushedKey(55)) return false;
  if (IsPushedKey(47) || IsPushedKey(65)) return true;
  // The keys may already be up again, so the queue is asked too. EventAvail leaves the event there
  // for the normal event loop. The key code is in bits 8 to 15 of the message.
  EventRecord e;
  if (EventAvail(keyDownMask | autoKeyMask, &e)) {
    uint32_t code = (e.message >> 8) & 0xFF;
    return (code == 47 || code == 65) && (e.modifiers & cmdKey) != 0;
  }
  return false;
}

Rect VekMBaseCanvas::MaxInsideRect(const Rect& aspect, const Rect& target) { return FitMacRect(aspect, target, true); }
Rect VekMBaseCanvas::MinOutsideRect(const Rect& aspect, const Rect& target) { return FitMacRect(aspect, target, false); }

void VekMBaseCanvas::NormalizeDesktopWindowRect(Rect& r) {
  int16_t width = int16_t(r.right - r.left), height = int16_t(r.bottom - r.top);
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  // Key 58 held down forces the window to (60, 60), wherever it was.
  if (IsPushedKey(58)) {
    r = Rect{60, 60, int16_t(60 + height), int16_t(60 + width)};
    return;
  }
  // One visible part on the desktop is enough to leave the rectangle as it is.
  if (RectInRgn(&r, GetGrayRgn())) return;
  Rect screen = VekMCarbon::GetScreenBounds();
  int16_t top = int16_t(screen.top + 60), left = int16_t(screen.left + 60);
  r = Rect{top, left, int16_t(top + height), int16_t(left + width)};
}

Rect VekMBaseCanvas::GetPicFrame(PicHandle pic) {
  const auto* p = reinterpret_cast<const uint8_t*>(*reinterpret_cast<Handle>(pic)) + 2;
  auto word = [p](int i) { return int16_t((p[i * 2] << 8) | p[i * 2 + 1]); };
  return Rect{word(0), word(1), word(2), word(3)};
}

void VekMBaseCanvas::SetPicFrame(PicHandle pic, const Rect& r) {
  auto* p = reinterpret_cast<uint8_t*>(*reinterpret_cast<Handle>(pic)) + 2;
  // The order top, left, bottom, right matches GetPicFrame. Bytes are written singly, so the
  // host's byte order plays no part: 300 is stored as 01 2C.
  const int16_t v[4] = {r.top, r.left, r.bottom, r.right};
  for (int i = 0; i < 4; ++i) {
    p[i * 2] = uint8_t(uint16_t(v[i]) >> 8);
    p[i * 2 + 1] = uint8_t(v[i]);
  }
}

bool VekMBaseCanvas::IsColorPort(CGrafPtr port) { return IsPortColor(port); }

void VekMBaseCanvas::ResetGrowZone() {
  if (LGrowZone* zone = LGrowZone::GetGrowZone()) zone->SpendTime(EventRecord{});
}

void VekMBaseCanvas::FreeHandle(Handle h) {
  if (!h) return;
  // MemError reports on the call just before it, so nothing may come between. A handle whose state
  // can't be read is left alone.
  int8_t state = HGetState(h);
  if (MemError() != noErr) return;
  // The resource map still refers to a resource handle, so it must go through the Resource
  // Manager.
  if (state & kHandleResourceBit) {
    ReleaseResource(h);
  } else {
    DisposeHandle(h);
  }
}

RGBColor VekMBaseCanvas::MakeRGBColor(uint16_t red, uint16_t green, uint16_t blue) { return RGBColor{red, green, blue}; }

LStr255 VekMBaseCanvas::GetVersionText() {
  Handle h = GetResource(0x76657273, 1);  // 'vers'
  if (!h) return LStr255();
  int8_t state = HGetState(h);
  // Keeps the resource from being purged while its bytes are read; the old state is put back
  // before the release.
  HNoPurge(h);
  // The short version: the length-prefixed text at byte 6, only as far as the resource goes.
  LStr255 text;
  Size size = GetHandleSize(h);
  if (size > 6) {
    const auto* p = reinterpret_cast<const unsigned char*>(*h) + 6;
    // Byte 6 is the length and the text starts at byte 7, so a length of 5 needs at least 12
    // bytes.
    if (size - 7 >= p[0]) text = LStr255(p);
  }
  HSetState(h, state);
  FreeHandle(h);
  return text;
}

// The order must match EDefaultColor, whose values index this table.
const RGBColor VekMColor::s_defaultColors[8] = {
    {0, 0, 0},          {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0},      {0, 0xFFFF, 0},
    {0, 0, 0xFFFF},     {0, 0xFFFF, 0xFFFF},      {0xFFFF, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0},
};

uint16_t VekMColorUtil::s_mul_table[256 * 256];
uint8_t VekMColorUtil::s_div255_table[65026];

void VekMColorUtil::Initialize() {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) s_mul_table[a * 256 + b] = uint16_t(a * b);
  // Adding 254 rounds up: 0 gives 0, 1 and 255 give 1, 256 gives 2. The last index, 65025, is 255
  // × 255, the largest product in s_mul_table.
  for (uint32_t x = 0; x < 65026; ++x) s_div255_table[x] = uint8_t((x + 254) / 255);
}

Rect VekMCarbon::GetScreenBounds() {
  BitMap bits;
  GetQDGlobalsScreenBits(&bits);
  return bits.bounds;
}
BitMap* VekMCarbon::GetScreenBits() {
  // The storage belongs to the calling thread and is refilled by its next call. The cursor and
  // pattern accessors below work alike.
  static thread_local BitMap s_bits;
  return GetQDGlobalsScreenBits(&s_bits);
}
Cursor* VekMCarbon::GetArrowCursor() {
  static thread_local Cursor s_arrow;
  return GetQDGlobalsArrow(&s_arrow);
}
Pattern* VekMCarbon::GetDrakGrayPattern() {
  static thread_local Pattern s_pattern;
  return GetQDGlobalsDarkGray(&s_pattern);
}
Pattern* VekMCarbon::GetLightGrayPattern() {
  static thread_local Pattern s_pattern;
  return GetQDGlobalsLightGray(&s_pattern);
}
Pattern* VekMCarbon::GetGrayPattern() {
  static thread_local Pattern s_pattern;
  return GetQDGlobalsGray(&s_pattern);
}
Pattern* VekMCarbon::GetBlackPattern() {
  static thread_local Pattern s_pattern;
  return GetQDGlobalsBlack(&s_pattern);
}
Pattern* VekMCarbon::GetWhitePattern() {
  static thread_local Pattern s_pattern;
  return GetQDGlobalsWhite(&s_pattern);
}
uint32_t VekMCarbon::GetTickTime() { return TickCount(); }
// Takes length-prefixed strings, null counting as empty. When the common part is equal the shorter
// one sorts first: "ab" against "abc" gives -1.
int16_t VekMCarbon::IUCompString(const unsigned char* a, const unsigned char* b) {
  size_t la = a ? a[0] : 0, lb = b ? b[0] : 0;
  int c = (la && lb) ? std::memcmp(a + 1, b + 1, la < lb ? la : lb) : 0;
  if (c == 0) c = la < lb ? -1 : (la > lb ? 1 : 0);
  return int16_t(c < 0 ? -1 : (c > 0 ? 1 : 0));
}
Rect VekMCarbon::GetPortRect(CGrafPtr port) {
  Rect r{0, 0, 0, 0};
  GetPortBounds(port, &r);
  return r;
}

LGrowZone* VekMDebugUtil::s_zone = nullptr;
// The heap is set up before the grow zone is allocated with its reserve.
void VekMDebugUtil::Begin(int16_t masterBlocks, int32_t reserveSize) {
  InitializeHeap(masterBlocks);
  s_zone = new LGrowZone(reserveSize);
}
