// One line of a styled-text document: an ordered list of runs, each with its own style, and
// the line's alignment (0 left or top, 1 centred, 2 right or bottom). The line maps character
// offsets of the line to runs, splits runs, opens the run that receives typed text, deletes
// ranges, merges neighbours of equal style, measures itself and draws itself run by run
// (vertically in groups of one byte width). Runs are made through the creator functions the
// document hands over, so that every run can measure and draw on the platform.
//
// Stored form (VekZStorage typed values, little-endian, no header): alignment (4, unsigned),
// run count (4, signed), then each run's stored form. A read refuses a count that the bytes
// left cannot hold before it allocates anything, and a read that fails leaves the line as it
// was.
#pragma once

#include <cstdint>

#include "VekZPtrArray.h"
#include "VekZRect.h"
#include "VekZStyledText.h"

class VekZStorage;
class VekZTccb;
struct CGrafPort;

class VekZStyledTextLine {
 public:
  typedef VekZStyledText* (*CreateFunc)();
  typedef VekZStyledText* (*CopyCreateFunc)(const VekZStyledText& source);

  enum : uint32_t { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2 };

  VekZStyledTextLine() = default;
  VekZStyledTextLine(const VekZStyledTextLine&) = delete;
  VekZStyledTextLine& operator=(const VekZStyledTextLine&) = delete;
  virtual ~VekZStyledTextLine();

  VekZStyledTextLine& InitializeMembers();
  // Either may be null: plain runs are made then.
  VekZStyledTextLine& SetCreatorFunc(CreateFunc create, CopyCreateFunc copyCreate);
  VekZStyledTextLine& SetAlignment(uint32_t alignment);
  uint32_t GetAlignment() const { return m_Alignment; }
  // Frees every run; alignment 0.
  VekZStyledTextLine& Dispose();
  // A new empty run or a copy of a run, made by the creators; the caller owns it.
  VekZStyledText* NewStyledText() const;
  VekZStyledText* NewStyledText(const VekZStyledText& source) const;

  int32_t CountStyledText() const { return m_Runs.GetSize(); }
  bool IsValidStyledTextIndex(int32_t index) const { return index >= 0 && index < CountStyledText(); }
  // Still owned by the line; null outside the runs.
  VekZStyledText* GetStyledText(int32_t index) const;
  // Before the index (at the end for the count); the line takes the run. An index outside
  // 0 .. count inserts nothing and frees the run.
  void InsertStyledText(VekZStyledText* run, int32_t index);
  void RemoveStyledTextByIndex(int32_t index);
  void RemoveStyledTextByInstance(const VekZStyledText* run);
  // Appends copies of the other line's runs.
  void Add(const VekZStyledTextLine& other);

  int32_t GetCharLength() const;
  // Characters of the runs up to and including run (the whole line when it is not found).
  int32_t CalcCharLength(const VekZStyledText* run) const;
  bool IsEmpty() const { return GetCharLength() == 0; }
  // The run holding a character offset (a boundary belongs to the later run); -1 without runs.
  int32_t FindStyledTextIndexByCharOffset(int32_t charOffset, int32_t* offsetInRun) const;
  VekZStyledText* FindStyledTextByCharOffset(int32_t charOffset, int32_t* offsetInRun) const;
  VekZString GetMiddleString(int32_t a, int32_t b) const;
  VekZString GetLeftString(int32_t last) const { return GetMiddleString(0, last); }
  VekZString GetRightString(int32_t first) const { return GetMiddleString(first, GetCharLength() - 1); }
  VekZString GetString() const { return GetMiddleString(0, GetCharLength() - 1); }

  // The empty run that receives text typed at the offset; null beyond the line.
  VekZStyledText* NewInsertText(int32_t charOffset);
  // A run boundary at the offset.
  void Divide(int32_t charOffset);
  // Fills left and right with the text before and from the offset (a line feed).
  void Divide(int32_t charOffset, VekZStyledTextLine& left, VekZStyledTextLine& right) const;
  void DeleteChars(int32_t a, int32_t b);
  void Empty() { DeleteChars(0, GetCharLength() - 1); }
  // Removes empty runs and merges neighbours of equal style in one forward pass.
  void Optimize();

  VekZStyledText::Size GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const;
  int32_t CharOffsetToPixelOffset(int32_t charOffset, uint8_t vertical, double scale) const;
  int32_t PixelOffsetToCharOffset(int32_t pixel, uint8_t vertical, double scale, uint8_t* leadingEdge) const;
  void Draw(const VekZRect& rect, uint8_t vertical, double scale, VekZTccb* tccb) const;
  void Draw(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port) const;
  void DrawInternal(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port, VekZTccb* tccb) const;

  int16_t Serialize(VekZStorage& storage) const;
  // Inserts the runs read at positions 0, 1, ...; the line changes only when the whole form
  // was read.
  int16_t Reconstruction(VekZStorage& storage);

 private:
  // The group of a vertical run is set upright (0) only for single-byte text whose style
  // forces horizontal drawing.
  static uint8_t GroupVertical(uint8_t doubleByte, const VekZTextStyle& style);
  // Extent of a run along the writing direction.
  static int32_t Extent(const VekZStyledText& run, uint8_t vertical, double scale);
  VekZStyledText* Detach(int32_t index);
  // The run of the character at the offset, stepping over empty runs at the boundary.
  int32_t RunHoldingChar(int32_t charOffset, int32_t* offsetInRun) const;

  VekZPtrArray m_Runs;
  uint32_t m_Alignment = 0;
  CreateFunc m_pCreate = nullptr;
  CopyCreateFunc m_pCopyCreate = nullptr;
};
