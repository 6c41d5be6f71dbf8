// The platform layer's Mac glue: key tests, fitting of QuickDraw rectangles, window
// placement on the desktop, picture frames, handles and the version text (VekMBaseCanvas,
// the drawing part of the platform base; its text part VekMBaseText is in platform/text and
// the whole base VekMBase, with start-up and shut-down, in platform/views);
// QuickDraw colours (VekMColor); tables for 8-bit colour arithmetic (VekMColorUtil);
// accessors of QuickDraw globals and ports (VekMCarbon); heap set-up hooks (VekMDebugUtil).
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "QuickDraw.h"
#include "VekYTextConvert.h"

class VekMBaseCanvas {
 public:
  // The Japanese script's encoding (its table marks first bytes of two-byte characters -1).
  static VekMEncoding s_encoding;

  // Bit (code mod 8) of byte (code div 8) of the key map.
  static bool IsPushedKey(uint8_t macKeyCode);
  // Command (55) with period (47) or keypad period (65), down or pending as a key event.
  static bool IsCommandPeriod();
  static Rect MaxInsideRect(const Rect& aspect, const Rect& target);
  static Rect MinOutsideRect(const Rect& aspect, const Rect& target);
  // Gives a window rectangle a size (640 × 480 when not positive) and a place on the desktop.
  static void NormalizeDesktopWindowRect(Rect& r);
  // The frame stored big-endian at byte 2 of the picture.
  static Rect GetPicFrame(PicHandle pic);
  static void SetPicFrame(PicHandle pic, const Rect& r);
  static bool IsColorPort(CGrafPtr port);
  static void ResetGrowZone();
  // Releases a resource handle, disposes of any other; nothing for null.
  static void FreeHandle(Handle h);
  static RGBColor MakeRGBColor(uint16_t red, uint16_t green, uint16_t blue);
  // The short version of the 'vers' resource 1; empty when there is none or it is short.
  static LStr255 GetVersionText();
};

class VekMColor : public RGBColor {
 public:
  enum EDefaultColor { kBlack = 0, kWhite, kRed, kGreen, kBlue, kCyan, kMagenta, kYellow };
  static const RGBColor s_defaultColors[8];

  VekMColor() : RGBColor{0, 0, 0} {}
  VekMColor(uint16_t r, uint16_t g, uint16_t b) : RGBColor{r, g, b} {}
  VekMColor(EDefaultColor c) : RGBColor(s_defaultColors[c]) {}
  VekMColor(const RGBColor& c) : RGBColor(c) {}
  VekMColor& operator=(const RGBColor& c) {
    RGBColor::operator=(c);
    return *this;
  }
  void SetColor(EDefaultColor c) { RGBColor::operator=(s_defaultColors[c]); }
  void SetColor16(uint16_t r, uint16_t g, uint16_t b) { red = r, green = g, blue = b; }
  // Each byte × 257, so 0xFF becomes 0xFFFF.
  void SetColor8(uint8_t r, uint8_t g, uint8_t b) { SetColor16(uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)); }
};

class VekMColorUtil {
 public:
  // [a × 256 + b] = a × b.
  static uint16_t s_mul_table[256 * 256];
  // [x] = x / 255 rounded up, for x up to 65025.
  static uint8_t s_div255_table[65026];
  // Fills both tables; call once before the threads that use them start.
  static void Initialize();
};

class VekMCarbon {
 public:
  static Rect GetScreenBounds();
  static BitMap* GetScreenBits();
  static Cursor* GetArrowCursor();
  static Pattern* GetDrakGrayPattern();
  static Pattern* GetLightGrayPattern();
  static Pattern* GetGrayPattern();
  static Pattern* GetBlackPattern();
  static Pattern* GetWhitePattern();
  static CQDProcs* GetGrafPortProcs(CGrafPtr port) { return GetPortGrafProcs(port); }
  static void SetGrafPortProcs(CGrafPtr port, CQDProcs* procs) { SetPortGrafProcs(port, procs); }
  static const BitMap* GetPortPixMapAsBitMap(CGrafPtr port) { return GetPortBitMapForCopyBits(port); }
  static uint32_t GetCaretTime() { return ::GetCaretTime(); }
  static uint32_t GetTickTime();
  // Byte-wise comparison: -1, 0 or 1.
  static int16_t IUCompString(const unsigned char* a, const unsigned char* b);
  // Windows are the host's: there are none here.
  static void* GetWindowList() { return nullptr; }
  static void* GetNextWindow(void*) { return nullptr; }
  static Rect GetPortRect(CGrafPtr port);
  static int16_t GetMBarHeight() { return 0; }
};

class VekMDebugUtil {
 public:
  static LGrowZone* s_zone;
  static void Begin(int16_t masterBlocks, int32_t reserveSize);
  static void End() {}
  static void CallOnApplicationConstructor(void*) {}
  static void CallOnApplicationInitialize(void*) {}
};
