// The styled-text run of the platform: measures, draws and hit-tests a `VekZStyledText` with
// the text service of the current port. Each drawing records the run as a picture at the
// scale (72 dots per inch, the style's font, face, size and colour) and draws that picture;
// vertical drawing turns the horizontal image by 90 degrees clockwise. Drawing into a tiled
// buffer renders black on white and writes the style's colour in B, G, R with the coverage
// (255 minus the rendered blue) in alpha, replacing what the rectangle held.
//
// The platform works in 16 bits. The scale reaches it as a ratio of 16-bit integers
// (scale × 1000 over 1000, with coarser denominators past 32.767; a scale beyond 32767 or not
// positive is refused: measured 0, not drawn); a width past the 16-bit range is taken from the
// one-tenth measurement; heights are computed in 32 bits; a rectangle outside the 16-bit
// range, or a point size above 32767, is refused (nothing drawn, the buffer unchanged).
//
// Threads: everything goes through the current port of the calling thread; each operation
// saves the port's pen, colour and text state and gives it back.
#pragma once

#include <cstdint>

#include "QuickDraw.h"
#include "VekZStyledText.h"
#include "VekZStyledTextCreator.h"

class VekMStyledText : public VekZStyledText {
 public:
  VekMStyledText() = default;
  VekMStyledText(const VekMStyledText& other) = default;
  explicit VekMStyledText(const VekZStyledText& other) : VekZStyledText(other) {}
  VekMStyledText& operator=(const VekMStyledText& other) = default;
  ~VekMStyledText() override = default;

  // Makes the current port draw in the style (colour, face bits 0-6, size, font by name).
  void SetStyleToCurrentPort(const VekZTextStyle& style) const;
  // The run as a picture (horizontal whatever the flag; black on white when monochrome), or
  // null when it cannot be made. The caller frees it (KillPicture).
  PicHandle CreateNewPicture(uint8_t vertical, uint8_t monochrome, double scale) const;

  Size GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const override;
  // Into the current port, the picture fitted to the rectangle (the port is not used).
  void Draw(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port) const override;
  // Into the rectangle of the buffer, replacing its pixels; null buffer or empty rectangle:
  // nothing.
  void Draw(const VekZRect& rect, uint8_t vertical, double scale, VekZTccb* tccb) const override;
  int32_t PixelOffsetToCharOffset(int32_t pixel, uint8_t vertical, double scale,
                                  uint8_t* leadingEdge) const override;
  int32_t CharOffsetToPixelOffset(int32_t charIndex, uint8_t vertical, double scale) const override;
  // Diagnosis: fills the rectangle in the next debug colour and draws the baseline in grey.
  void DebugFill(const VekZRect& rect, uint8_t vertical, double scale) const;

  // Both Draw operations call DebugFill first when set.
  static bool ms_bDebugFill;
  static int32_t ms_debugColorIndex;

  // The scale as the platform's ratio: false when no 16-bit ratio can carry it.
  static bool ScaleRatio(double scale, Point* numer, Point* denom);
  // Turns the world's image 90 degrees clockwise into target (its width the source's height
  // and its height the source's width): source (x, y) becomes target (H - 1 - y, x).
  static void TurnClockwise(const class VekMGWorld32& source, VekMGWorld32& target);

 private:
  // Records the picture into the current port's state; the caller has normalised it.
  PicHandle RecordPicture(uint8_t monochrome, double scale) const;
  // Draws the picture into rect of the current port, turned when vertical.
  void DrawPictureTurned(PicHandle picture, const Rect& rect, uint8_t vertical) const;
  bool StyleFits() const;
};
