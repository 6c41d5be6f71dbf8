// The platform layer's Mac glue: key tests, fitting of QuickDraw rectangles, window
// placement on the desktop, picture frames, handles and the version text (VekMBase);
// QuickDraw colours (VekMColor); tables for 8-bit colour arithmetic (VekMColorUtil);
// accessors of QuickDraw globals and ports (VekMCarbon); heap set-up hooks (VekMDebugUtil).
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "QuickDraw.h"
#include "VekYTextConvert.h"

struct TextTraitsRecord;
class VekMMouseTracker;
class VekMTextStyle;

class VekMBase {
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

  // Start-up and shut-down of the platform layer (platform/views). Initialize registers the
  // view classes, starts the mouse tracker, fills the colour tables and, unless the fraction
  // is negative, starts the paged canvas memory (VekMCanvas_VM::BeginUseCanvas) with its
  // temporary files in the product's private work folder. Finalize deletes the mouse tracker
  // and ends the paged canvas memory, removing its temporary files; every paged canvas must
  // be disposed of before. Main thread.
  static void Initialize(double memoryFraction, bool preferTemporaryMemory);
  static void Finalize();
  // Registers the layer's view classes with the class registrar by their identifiers.
  static void RegisterVekMClass();
  // The process-wide mouse tracker (platform/views), null when none runs. Begin answers the
  // running one or makes one and starts it repeating; End deletes it. Main thread.
  static VekMMouseTracker* s_mouseTracker;
  static VekMMouseTracker* BeginMouseTracker();
  static void EndMouseTracker();

  // Text measuring in the current port and text pictures (platform/text). Lines end at CR,
  // LF or CR LF; two-byte characters are stepped over.
  static int16_t GetTextHeight(bool withLeading);
  static int16_t GetTextHeight(const TextTraitsRecord& traits, bool withLeading);
  static int16_t GetTextHeight(int16_t traitsID, bool withLeading);
  static int32_t GetTextLength(const char* text);
  static int32_t GetLines(const char* text);
  static const char* GetNthLine(const char* text, int32_t n);
  static Rect CalcTextBounds(const char* text, bool withLeading);
  static PicHandle CreateNewTextImagePicture(const char* text, const VekMTextStyle* style, int16_t justification,
                                             bool withLeading);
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
