// QuickDraw text and the Font Manager: measuring and drawing text in the current port with
// the port's font, face, size and transfer mode. Texts are bytes in the system encoding
// (CP932: a lead byte 0x81-0x9F or 0xE0-0xFC starts a two-byte character).
//
// Faces: bold draws each glyph twice one pixel apart and widens it by one pixel; italic
// slants it; underline draws a line one pixel below the baseline; condense and extend narrow
// and widen each character by one pixel; outline and shadow draw plain. Modes: 0 (source
// copy) fills each character cell with the background colour first, every other mode draws
// the glyph pixels alone. With anti-aliasing off glyph pixels are either drawn or not.
//
// The numer/denom fractions scale: h components the advances, v components the heights.
//
// Threads: the current port is per thread; the engine is shared and locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuickDraw.h"

struct FontInfo {
  int16_t ascent;
  int16_t descent;
  int16_t widMax;
  int16_t leading;
};

typedef int16_t JustStyleCode;
constexpr JustStyleCode onlyStyleRun = 0;
constexpr JustStyleCode leftStyleRun = 1;
constexpr JustStyleCode rightStyleRun = 2;
constexpr JustStyleCode middleStyleRun = 3;

constexpr int16_t systemFont = 0;
constexpr int16_t applFont = 1;

enum : int16_t {
  normal = 0,
  bold = 0x01,
  italic = 0x02,
  underline = 0x04,
  outline = 0x08,
  shadow = 0x10,
  condense = 0x20,
  extend = 0x40
};

extern "C" {
// The text state of a port.
int16_t GetPortTextFont(CGrafPtr port);
int16_t GetPortTextFace(CGrafPtr port);
int16_t GetPortTextSize(CGrafPtr port);
int16_t GetPortTextMode(CGrafPtr port);

// Font Manager. Names are length-prefixed (at most 255 bytes).
void GetFNum(const unsigned char* name, int16_t* familyID);  // 0 when unknown
void GetFontName(int16_t familyID, unsigned char* name);      // empty when unknown
int16_t GetSysFont();
int16_t GetAppFont();
int16_t GetDefFontSize();

// Text in the current port.
void GetFontInfo(FontInfo* info);
int16_t TextWidth(const void* text, int16_t first, int16_t count);
int16_t CharWidth(int16_t ch);
int16_t StringWidth(const unsigned char* s);
// Draws at the pen (the baseline's left end) and moves the pen past the text.
void DrawText(const void* text, int16_t first, int16_t count);
void DrawString(const unsigned char* s);
void DrawChar(int16_t ch);
// The pixel offset of the boundary before byte offset in the text; slop is spread over
// the spaces (16.16 pixels).
int16_t CharToPixel(const char* text, int32_t length, Fixed slop, int32_t offset, int16_t direction,
                    JustStyleCode styleRunPosition, Point numer, Point denom);
// The byte offset of the character boundary nearest to pixelWidth (16.16); leadingEdge is
// true when the pixel lies on the leading half of the character after that boundary.
// widthRemaining is the width left past the end of the text (0 inside it).
int16_t PixelToChar(const char* text, int32_t length, Fixed slop, Fixed pixelWidth, Boolean* leadingEdge,
                    Fixed* widthRemaining, JustStyleCode styleRunPosition, Point numer, Point denom);
void DrawJustified(const char* text, int32_t length, Fixed slop, JustStyleCode styleRunPosition, Point numer,
                   Point denom);
}

namespace fonts {

// One glyph in pixels, before faces are applied: coverage rows (0..255) with the left and
// top offsets of its box from the pen on the baseline (top is negative above it).
struct Glyph {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t rows = 0;
  std::vector<uint8_t> coverage;
};

struct Metrics {
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t widMax = 0;
  int32_t leading = 0;
};

// What the service asks of a font engine: metrics, advances (16.16 pixels) and glyphs of
// one character (its code in the system encoding: one byte, or lead byte << 8 | trail).
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Metrics GetMetrics(const std::string& family, int32_t size) = 0;
  virtual Fixed Advance(const std::string& family, int32_t size, uint32_t code) = 0;
  virtual void Render(const std::string& family, int32_t size, uint32_t code, bool antiAlias, Glyph* glyph) = 0;
};

// Fixed metrics for tests: ascent round(0.8 size), descent the rest of the size, widMax
// size, leading 0; a single-byte character is size / 2 wide, a two-byte one size; each
// glyph is its advance cell from ascent to baseline filled (spaces and controls are empty).
class FixedMetricsEngine : public Engine {
 public:
  Metrics GetMetrics(const std::string& family, int32_t size) override;
  Fixed Advance(const std::string& family, int32_t size, uint32_t code) override;
  void Render(const std::string& family, int32_t size, uint32_t code, bool antiAlias, Glyph* glyph) override;
};

// Installs the engine (not owned; null: the FreeType engine).
void SetEngine(Engine* engine);
// The family name of a font number; configured: 0 and 1 "DejaVu Sans", 16384 the Japanese
// family "IPAGothic". Unknown names get numbers from 1024 on in GetFNum.
std::string FamilyName(int16_t familyID);
void SetFamily(int16_t familyID, const std::string& name);
// The numbers GetSysFont and GetAppFont answer (0 and 1 unless set).
void SetSystemFontNumbers(int16_t systemID, int16_t applicationID);
void SetAntiAlias(bool on);
bool AntiAlias();
// True when the byte starts a two-byte character.
inline bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// The UTF-32 value of a character code (as Engine gets it); U+FFFD when it has none.
char32_t ToUnicode(uint32_t code);
// The family the FreeType engine would load for a name (fontconfig's best match); empty
// when fontconfig finds none.
std::string MatchedFile(const std::string& family, bool japanese);

}  // namespace fonts
