// Text measuring in the current port and pictures of texts.
#include <algorithm>
#include <memory>

#include "VekMBaseText.h"
#include "VekMGWorld32.h"
#include "VekMText.h"

namespace {

// The bytes of the line starting at text: up to a zero, CR or LF, two-byte characters
// stepped over (a first byte just before the end counts alone).
int32_t BaseLineBytes(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t i = 0;
  while (p[i] != 0 && p[i] != '\r' && p[i] != '\n') {
    // A first byte at the very end moves on by 1 only, so the loop lands on the zero and stops; a
    // step of 2 would jump past the terminator.
    i += (VekMKanji::IsFirstByte(p[i]) && p[i + 1] != 0) ? 2 : 1;
  }
  return i;
}

// The start of the line after the one at text, or null at the text's end.
const char* BaseNextLine(const char* text) {
  const char* end = text + BaseLineBytes(text);
  if (*end == 0) return nullptr;
  // CR LF is one break, so "A\r\nB" has two lines. Reading end[1] stays in bounds: end[0] is CR,
  // so at least the closing zero follows it.
  if (end[0] == '\r' && end[1] == '\n') return end + 2;
  return end + 1;
}

// Measures whatever font the port holds, so callers set font, size and face first.
int16_t BaseLineHeight(bool withLeading) {
  FontInfo fi;
  GetFontInfo(&fi);
  return int16_t(fi.ascent + fi.descent + (withLeading ? fi.leading : 0));
}

int16_t BaseClamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The port's colours kept for a scope.
class StBaseColors {
 public:
  StBaseColors() {
    GetForeColor(&m_fore);
    GetBackColor(&m_back);
  }
  ~StBaseColors() {
    RGBForeColor(&m_fore);
    RGBBackColor(&m_back);
  }

 private:
  RGBColor m_fore;
  RGBColor m_back;
};

}  // namespace

int16_t VekMBaseText::GetTextHeight(bool withLeading) { return BaseLineHeight(withLeading); }

int16_t VekMBaseText::GetTextHeight(const TextTraitsRecord& traits, bool withLeading) {
  VekMGWorld32 world(10, 10, keepLocal);
  StGWorldDrawing drawing(world);
  UTextTraits::SetPortTextTraits(traits);
  return BaseLineHeight(withLeading);
}

int16_t VekMBaseText::GetTextHeight(int16_t traitsID, bool withLeading) {
  TextTraitsRecord traits;
  UTextTraits::LoadTextTraits(traits, traitsID);
  return GetTextHeight(traits, withLeading);
}

int32_t VekMBaseText::GetTextLength(const char* text) { return text ? BaseLineBytes(text) : 0; }

int32_t VekMBaseText::GetLines(const char* text) {
  if (!text || !*text) return 0;
  int32_t lines = 1;
  // A break at the end opens one more, empty line: BaseNextLine then returns a pointer to the
  // closing zero, not null, so "A\r" counts 2 just as "A\rB" does.
  for (const char* line = BaseNextLine(text); line; line = BaseNextLine(line)) ++lines;
  return lines;
}

const char* VekMBaseText::GetNthLine(const char* text, int32_t n) {
  // Lines are numbered from 0: for "A\rB", n = 1 gives the B and n = 2 gives null. The result
  // points into text and is not cut at the line's end; GetTextLength gives its bytes.
  if (!text || !*text || n < 0) return nullptr;
  const char* line = text;
  for (int32_t i = 0; i < n && line; ++i) line = BaseNextLine(line);
  return line;
}

Rect VekMBaseText::CalcTextBounds(const char* text, bool withLeading) {
  Rect r{0, 0, 0, 0};
  int32_t lines = GetLines(text);
  if (lines == 0) return r;
  int32_t widest = 0;
  for (const char* line = text; line; line = BaseNextLine(line)) {
    widest = std::max<int32_t>(widest, TextWidth(line, 0, BaseClamp16(BaseLineBytes(line))));
  }
  FontInfo fi;
  GetFontInfo(&fi);
  // Half the widest character is added as a margin: widest 100 and widMax 12 give 106.
  r.right = BaseClamp16(widest + fi.widMax / 2);
  r.bottom = BaseClamp16(lines * BaseLineHeight(withLeading));
  return r;
}

PicHandle VekMBaseText::CreateNewTextImagePicture(const char* text, const VekMTextStyle* style, int16_t justification,
                                              bool withLeading) {
  if (!text) return nullptr;
  StVekMPortTextState savedText;
  StBaseColors savedColors;
  if (style) {
    TextFont(style->m_style.tsFont);
    TextFace(style->m_style.tsFace);
    TextSize(style->m_style.tsSize);
  }
  TextMode(srcOr);
  ForeColor(33);
  BackColor(30);
  // Has to follow ForeColor, which would otherwise overwrite the style's colour.
  if (style) RGBForeColor(&style->m_style.tsColor);
  // The caller's port's settings, carried into the picture's world.
  VekMTextStyle drawStyle;
  drawStyle.GetFromPort();
  drawStyle.m_mode = srcOr;

  Rect bounds = CalcTextBounds(text, withLeading);
  int32_t widest = 0;
  for (const char* line = GetLines(text) ? text : nullptr; line; line = BaseNextLine(line)) {
    // Measured again because bounds.right includes the margin from CalcTextBounds; aligning to
    // that would shift the lines.
    widest = std::max<int32_t>(widest, TextWidth(line, 0, BaseClamp16(BaseLineBytes(line))));
  }
  FontInfo fi;
  GetFontInfo(&fi);
  int16_t lineHeight = BaseLineHeight(withLeading);

  std::unique_ptr<VekMGWorld32> world;
  try {
    world = std::make_unique<VekMGWorld32>(bounds, keepLocal);
  } catch (const LException&) {
    return nullptr;
  }
  if (!world->GetGWorld()) return nullptr;
  // Declared after savedText and savedColors, so it is destroyed before them and they restore the
  // caller's port, not the world's.
  StGWorldDrawing drawing(*world);
  drawStyle.SetToPort();
  OpenCPicParams params{bounds, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  if (!pic) return nullptr;
  int32_t i = 0;
  for (const char* line = GetLines(text) ? text : nullptr; line; line = BaseNextLine(line), ++i) {
    int32_t bytes = BaseLineBytes(line);
    int32_t width = TextWidth(line, 0, BaseClamp16(bytes));
    // With widest 100 and a line of 60, -1 gives x = 40 (right), 1 gives 20 (centred) and other
    // values give 0 (left).
    int32_t x = justification == -1 ? widest - width : (justification == 1 ? (widest - width) / 2 : 0);
    // y is a baseline: ascent 12 and line height 15 put the third line (i = 2) at 42.
    MoveTo(BaseClamp16(x), BaseClamp16(fi.ascent + i * lineHeight));
    DrawJustified(line, bytes, 0x10000, onlyStyleRun, Point{1, 1}, Point{1, 1});
  }
  SetPicFrame(pic, bounds);
  ClosePicture();
  return pic;
}
