// Caret positions in a multi-line text, and text lines: ordered styled runs with a
// justification that measure, draw, hit-test, restyle and delete across runs and take typed
// bytes through an inserting run.
#pragma once

#include <cstdint>
#include <vector>

#include "VekMText.h"

class VekMTextPos {
 public:
  VekMTextPos() : m_line(0), m_offset(0), m_leadingEdge(false) {}
  VekMTextPos(int32_t line, uint32_t offset, bool leadingEdge) : m_line(line), m_offset(offset), m_leadingEdge(leadingEdge) {}
  VekMTextPos(const VekMTextPos&) = default;
  // Reads the 12-byte saved form; throws LException when it is short.
  explicit VekMTextPos(LStream& stream);
  VekMTextPos& operator=(const VekMTextPos&) = default;

  void Invalidate() { m_line = 0, m_offset = 0, m_leadingEdge = false; }
  bool IsValid() const { return m_line != 0; }
  bool operator==(const VekMTextPos& o) const { return Key() == o.Key(); }
  bool EqualPos(const VekMTextPos& o) const { return *this == o; }
  bool operator!=(const VekMTextPos& o) const { return !(*this == o); }
  bool operator<(const VekMTextPos& o) const { return Key() < o.Key(); }
  bool operator<=(const VekMTextPos& o) const { return Key() <= o.Key(); }
  bool operator>(const VekMTextPos& o) const { return Key() > o.Key(); }
  bool operator>=(const VekMTextPos& o) const { return Key() >= o.Key(); }
  // The characters before the position.
  uint32_t CharsBefore() const { return m_offset + (m_leadingEdge ? 0 : 1); }
  LStr255 GetDebugStr() const;
  void Serialize(LStream& stream) const;

  int32_t m_line;
  uint32_t m_offset;
  bool m_leadingEdge;

 private:
  std::pair<int32_t, uint64_t> Key() const { return {m_line, 2 * uint64_t(m_offset) + (m_leadingEdge ? 0 : 2)}; }
};

enum EJustState : int32_t { kJustStart = 0, kJustEnd = 1, kJustCenter = 2 };

class VekMTextLine {
 public:
  explicit VekMTextLine(EJustState justification = kJustStart, const VekMTextStyle* style = nullptr);
  VekMTextLine(const VekMTextLine& other);
  // Reads the saved form; throws LException on short or bad data.
  explicit VekMTextLine(LStream& stream);
  ~VekMTextLine();
  VekMTextLine& operator=(const VekMTextLine&) = delete;

  void Dispose();
  int32_t GetCharLength() const;
  // 1-based run index and the offset in it of the character at offset; (0, 0) past the end.
  void CharOffsetToIndexAndCharOffset(int32_t offset, int32_t& index, int32_t& offsetInRun) const;

  void BeginInserting(int32_t offset, bool leadingEdge);
  bool IsInserting() const { return m_insertingIndex != 0; }
  VekMText* GetInsertingText() const;
  int32_t InsertText(const char* text);
  int32_t InsertChar(char c);
  void EndInserting();
  void Optimize();
  VekMTextLine& operator+=(const VekMTextLine& other);
  void ChangeStyle(const VekMTextStyle& style, uint32_t flags, int32_t a, int32_t b);
  void DeleteChars(int32_t a, int32_t b);

  SDimension32 CalcDrawSizeAndAscent(bool vertical, double zoom, int32_t& ascent);
  SDimension32 CalcDrawSize(bool vertical, double zoom);
  Rect CalcDrawRect(bool vertical, double zoom);
  Rect CalcDrawRectAndAscent(bool vertical, double zoom, int32_t& ascent);
  void Draw(bool vertical, int32_t x, int32_t y, double zoom);
  int32_t PixelToCharOffset(bool vertical, int32_t pixel, bool& leadingEdge, double zoom);
  int32_t CharOffsetToPixel(bool vertical, int32_t offset, bool leadingEdge, double zoom);
  void Serialize(LStream& stream) const;

  int32_t GetCount() const { return int32_t(m_runs.size()); }
  // 1-based.
  VekMText* GetRun(int32_t index) const {
    return index >= 1 && index <= GetCount() ? m_runs[size_t(index - 1)] : nullptr;
  }
  EJustState GetJustification() const { return m_justification; }
  void SetJustification(EJustState j) { m_justification = j; }

  std::vector<VekMText*> m_runs;
  EJustState m_justification;
  int32_t m_insertingIndex;
  int32_t m_insertingStart;

 private:
  void InsertRunAt(int32_t index, VekMText* run);  // 1-based; owned from here
  void RemoveRunAt(int32_t index);
};
