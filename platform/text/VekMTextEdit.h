// The document and layout model of a small styled text editor writing horizontally (lines
// top to bottom) or vertically (columns right to left): lines, caret and selection, line
// rectangles with justification, hits, regions that edits change, typing, line breaks,
// deletion, restyling and justification. It knows no events.
#pragma once

#include <cstdint>
#include <vector>

#include "VekMTextLine.h"

#pragma pack(push, 1)
struct STextDrawingOption {
  int32_t width;
  int32_t height;
  double zoom;
  bool vertical;
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(STextDrawingOption) == 18, "the drawing option is 18 bytes");

class VekMTextEdit {
 public:
  VekMTextEdit();
  explicit VekMTextEdit(const STextDrawingOption& option);
  // Reads the saved form; throws LException on short or bad data.
  explicit VekMTextEdit(LStream& stream);
  ~VekMTextEdit();
  VekMTextEdit(const VekMTextEdit&) = delete;
  VekMTextEdit& operator=(const VekMTextEdit& other);
  void Serialize(LStream& stream) const;

  void SetDrawingOption(const STextDrawingOption& option) { m_option = option; }
  const STextDrawingOption& GetDrawingOption() const { return m_option; }
  void EndInsertingLine();
  // Throws LException('asrt') for a line outside 1 to the line count.
  void SetCaretPos(const VekMTextPos& pos);
  const VekMTextPos& GetCaretPos() const { return m_caret; }
  void SetSelectEnd(const VekMTextPos& pos);
  const VekMTextPos& GetSelectEnd() const { return m_selectEnd; }
  void InvalidSelectEnd() { m_selectEnd.Invalidate(); }
  bool IsValidSelect() const { return m_selectEnd.IsValid() && m_selectEnd != m_caret; }
  VekMTextPos GetEndOfDocumentPos() const;
  VekMTextStyle GetStyle() const;
  EJustState GetJustState() const;

  void InsertChar(char c, RgnHandle region);
  void InsertText(const char* text, RgnHandle region);
  void InsertLineFeed(RgnHandle region);
  void Delete(RgnHandle region);
  void SetText(const char* text);
  void SetStyle(const VekMTextStyle& style, uint32_t flags);
  void SetJustState(EJustState justification);
  void GetText(char* buffer, int32_t& size) const;
  void InsertCharInternal(char c);
  void InsertTextInternal(const char* text);
  void InsertLineFeedInternal();
  void DeleteInternal();

  Rect CalcLineRect(int32_t line);
  Rect CalcCurrentLineRect() { return CalcLineRect(m_caret.m_line); }
  Rect JustificateRect(EJustState justification, const Rect& r) const;
  void CalcCaretPixel(const VekMTextPos& pos, int32_t& x, int32_t& y, int32_t& length);
  void CalcCaretPixel(int32_t& x, int32_t& y, int32_t& length) { CalcCaretPixel(m_caret, x, y, length); }
  Rect CalcCaretRect(const VekMTextPos& pos);
  Rect CalcCaretRect() { return CalcCaretRect(m_caret); }
  // New regions (the caller disposes of them).
  RgnHandle CalcRgn(const VekMTextPos& a, const VekMTextPos& b);
  RgnHandle CalcSelectRgn() { return CalcRgn(m_caret, m_selectEnd); }
  RgnHandle CalcTotalRgn(bool vertical, double zoom);
  void CalcMinimumRoundSize(int32_t& width, int32_t& height);
  void PixelToTextPosition(int32_t x, int32_t y, VekMTextPos& pos);
  VekMTextPos CalcPrevCharPos(const VekMTextPos& p) const;
  VekMTextPos CalcNextCharPos(const VekMTextPos& p) const;
  VekMTextPos CalcPrevLinePos(const VekMTextPos& p);
  VekMTextPos CalcNextLinePos(const VekMTextPos& p);
  VekMTextPos CalcUpPosFromCaret();
  VekMTextPos CalcDownPosFromCaret();
  VekMTextPos CalcLeftPosFromCaret();
  VekMTextPos CalcRightPosFromCaret();
  void Draw(int32_t x, int32_t y);

  int32_t GetLineCount() const { return int32_t(m_lines.size()); }
  // 1-based.
  VekMTextLine* GetLine(int32_t line) const {
    return line >= 1 && line <= GetLineCount() ? m_lines[size_t(line - 1)] : nullptr;
  }
  void SetLineSpacing(int32_t spacing) { m_lineSpacing = spacing; }

  std::vector<VekMTextLine*> m_lines;
  VekMTextPos m_caret;
  int32_t m_lineSpacing;
  VekMTextPos m_selectEnd;
  VekMTextLine* m_currentLine;
  STextDrawingOption m_option;

 private:
  void DisposeLines();
  // The typing region after an edit that started at caretBefore.
  void TypingRegion(const VekMTextPos& caretBefore, RgnHandle region);
  void UnionInto(RgnHandle region, RgnHandle a, RgnHandle b);
  void RemoveLine(int32_t line);
};

// Keeps an editor's drawing option for a scope and writes it back at its end.
class StTextDrawingOption {
 public:
  explicit StTextDrawingOption(VekMTextEdit* edit) : m_edit(edit), m_option(edit ? edit->GetDrawingOption() : STextDrawingOption{}) {}
  ~StTextDrawingOption() {
    if (m_edit) m_edit->SetDrawingOption(m_option);
  }
  StTextDrawingOption(const StTextDrawingOption&) = delete;
  StTextDrawingOption& operator=(const StTextDrawingOption&) = delete;

 private:
  VekMTextEdit* m_edit;
  STextDrawingOption m_option;
};
