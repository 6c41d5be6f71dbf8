// A block of styled text with its editing state: an ordered list of lines, each a list of runs
// with their own styles, and a caret or a selection between two text positions. Editing works
// like a small text editor (place the caret, select, type, split lines, delete); style queries
// and changes act on the caret's run or on every selected run. Layout, hit testing, cursor
// moves, drawing and text extraction are measured afresh from the lines on every call.
//
// Positions handed in from outside (the caret, a selection, a range) are validated against
// the lines before any line is looked up, so that no position outside the document reaches a
// line.
//
// Stored form (VekZStorage typed values, little-endian, no header): the anchor (9 bytes), the
// selection end (9 bytes), the line count (4, signed), then each line's stored form. A read
// refuses a count the bytes left cannot hold before it makes a line, and a read that fails
// leaves the document as it was.
#pragma once

#include <cstdint>

#include "VekZPtrArray.h"
#include "VekZRect.h"
#include "VekZStyledTextLine.h"
#include "VekZTextPosition.h"

class VekZMapping2;
class VekZRectList;
class VekZStorage;
class VekZStringList;
class VekZTccb;
struct CGrafPort;

class VekZStyledTextDocument {
 public:
  typedef VekZStyledTextLine::CreateFunc CreateFunc;
  typedef VekZStyledTextLine::CopyCreateFunc CopyCreateFunc;

  enum : int32_t { STATE_IDLE = 0, STATE_SELECT = 1, STATE_CARET = 2, STATE_STYLE_CHANGE = 3 };
  // Results of the style and alignment getters.
  enum : int32_t { STYLE_NONE = 0, STYLE_CLEAR = 1, STYLE_SET = 2, STYLE_COMMON = 3, STYLE_MIXED = 4 };

  VekZStyledTextDocument() = default;
  VekZStyledTextDocument(const VekZStyledTextDocument& other);
  // Takes the other's creator functions, then its content through the stored form; when the
  // other cannot be stored the content stays.
  VekZStyledTextDocument& operator=(const VekZStyledTextDocument& other);
  virtual ~VekZStyledTextDocument();

  // Idle, both positions invalid, no caret run, edit line or creators; the lines stay.
  VekZStyledTextDocument& InitializeMembers();
  // Frees every line and goes idle; the creator functions stay.
  VekZStyledTextDocument& Dispose();
  VekZStyledTextDocument& SetCreatorFunc(CreateFunc create, CopyCreateFunc copyCreate);
  // A new empty line carrying the document's creators; the caller owns it.
  VekZStyledTextLine* NewStyledTextLine() const;

  int32_t CountStyledTextLine() const { return m_Lines.GetSize(); }
  bool IsValidStyledTextLineIndex(int32_t index) const { return index >= 0 && index < CountStyledTextLine(); }
  VekZStyledTextLine* GetStyledTextLine(int32_t index) const;
  // Before the index (at the end for the count); the document takes the line. An index
  // outside 0 .. count frees it.
  void InsertStyledTextLine(VekZStyledTextLine* line, int32_t index);
  void RemoveStyledTextLine(int32_t index);
  // An index outside the lines does nothing and leaves the new line with the caller.
  void ReplaceStyledTextLine(VekZStyledTextLine* line, int32_t index);

  int32_t GetState() const { return m_State; }
  void SetCaretPosition(const VekZTextPosition& position, const VekZTextStyle* style = nullptr);
  // Stored as given (unordered); every use validates them against the lines.
  void SetSelect(const VekZTextPosition& a, const VekZTextPosition& b);
  void GetSelect(VekZTextPosition& anchor, VekZTextPosition& end) const;
  void Unselect();
  void SelectAll();
  VekZTextPosition GetTailPosition() const;
  // The nearest position inside the document; the invalid position when it has no lines.
  VekZTextPosition ValidatePosition(const VekZTextPosition& position) const;
  void ValidatePosition(VekZTextPosition& a, VekZTextPosition& b) const;
  void OptimizeSelected();
  void OptimizeCurrentEditLineAndForget();

  // Typing, line feeds and deletion. When the caret has lost its run (after Unselect or the
  // removal of its line) these set the caret again where it stands first.
  void InsertString(const char* text);
  int32_t InsertString(const VekZStringList& lines);
  void InsertLineFeed();
  void Delete();

  int32_t GetFontName(VekZString& name) const;
  int32_t GetPoint(uint32_t& point) const;
  int32_t GetBold() const { return GetBit(VekZTextStyle::STYLE_BOLD); }
  int32_t GetItalic() const { return GetBit(VekZTextStyle::STYLE_ITALIC); }
  int32_t GetUnderline() const { return GetBit(VekZTextStyle::STYLE_UNDERLINE); }
  int32_t GetOutline() const { return GetBit(VekZTextStyle::STYLE_OUTLINE); }
  int32_t GetShadow() const { return GetBit(VekZTextStyle::STYLE_SHADOW); }
  int32_t GetCondense() const { return GetBit(VekZTextStyle::STYLE_CONDENSE); }
  int32_t GetExtend() const { return GetBit(VekZTextStyle::STYLE_EXTEND); }
  int32_t GetColor(uint16_t& red, uint16_t& green, uint16_t& blue) const;
  void SetFontName(const char* name);
  void SetPoint(uint32_t point);
  void SetBold(uint8_t on);
  void SetItalic(uint8_t on);
  void SetUnderline(uint8_t on);
  void SetOutline(uint8_t on);
  void SetShadow(uint8_t on);
  void SetCondense(uint8_t on);
  void SetExtend(uint8_t on);
  void SetColor(uint16_t red, uint16_t green, uint16_t blue);
  void SetStyle(const VekZTextStyle& style);
  int32_t GetAlignment(uint32_t& alignment) const;
  void SetAlignment(uint32_t alignment);
  // Appends the runs of the selection (from the lesser end up to, not including, the greater),
  // splitting runs at both ends.
  void GetSelectedText(VekZPtrArray& runs) const;
  void BeginSelectedTextStyleChange(VekZPtrArray& runs);
  void EndSelectedTextStyleChange();

  int16_t Serialize(VekZStorage& storage) const;
  int16_t Reconstruction(VekZStorage& storage);

  // Layout. The mapping's factor is the scale and its whole-pixel offset moves every
  // rectangle; extent is the box lines are aligned in (width, or height when vertical).
  VekZRect GetSize(const VekZMapping2& mapping, uint8_t vertical) const;
  VekZRect CalcLineBounds(int32_t index, const VekZMapping2& mapping, uint8_t vertical, int32_t extent) const;
  void GetCaretBounds(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, VekZRect& caret) const;
  void GetRegion(const VekZTextPosition& a, const VekZTextPosition& b, const VekZMapping2& mapping,
                 uint8_t vertical, int32_t extent, VekZRectList& region) const;
  void GetSelectedRegion(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, VekZRectList& region) const;
  // The invalid position for a document without lines.
  VekZTextPosition PixelToTextPosition(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, int32_t x,
                                       int32_t y) const;
  VekZTextPosition GetNextCharTextPosition(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                           const VekZTextPosition& position) const;
  VekZTextPosition GetPreviousCharTextPosition(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                               const VekZTextPosition& position) const;
  VekZTextPosition GetNextLineTextPosition(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                           const VekZTextPosition& position) const;
  VekZTextPosition GetPreviousLineTextPosition(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                               const VekZTextPosition& position) const;
  void Draw(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, VekZTccb* tccb) const;
  void Draw(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, CGrafPort* port) const;
  // One string per line touched, from a up to, not including, b (the tail takes the whole
  // last line).
  void GetString(const VekZTextPosition& a, const VekZTextPosition& b, VekZStringList& strings) const;
  void GetSelectedString(VekZStringList& strings) const { GetString(m_Anchor, m_SelectEnd, strings); }
  void GetAllString(VekZStringList& strings) const;

 private:
  friend class VekZStTextStyleSetter;

  int32_t GetBit(uint32_t bit) const;
  template <class Same, class Out>
  int32_t GetValue(Same same, Out out) const;
  template <class Change>
  void ChangeStyle(Change change);
  void ForgetEditLine();
  void EnsureCaretRun();
  VekZTextPosition LineMove(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                            const VekZTextPosition& position, int32_t step) const;
  VekZStyledText* CaretRun() const { return m_pCaretRun; }

  VekZPtrArray m_Lines;
  int32_t m_State = STATE_IDLE;
  VekZTextPosition m_Anchor;
  VekZTextPosition m_SelectEnd;
  VekZStyledText* m_pCaretRun = nullptr;
  VekZStyledTextLine* m_pEditLine = nullptr;
  CreateFunc m_pCreate = nullptr;
  CopyCreateFunc m_pCopyCreate = nullptr;
};

// Collects the runs a style change acts on: in the selection state the selected runs (the
// document is in the style-change state while the guard lives), in the caret state the
// caret's run.
class VekZStTextStyleSetter {
 public:
  explicit VekZStTextStyleSetter(VekZStyledTextDocument& document);
  VekZStTextStyleSetter(const VekZStTextStyleSetter&) = delete;
  VekZStTextStyleSetter& operator=(const VekZStTextStyleSetter&) = delete;
  ~VekZStTextStyleSetter();

  int32_t CountStyle() const;
  bool GetStyle(int32_t index, VekZTextStyle& style) const;
  void SetStyle(int32_t index, const VekZTextStyle& style);

 private:
  VekZPtrArray m_Runs;
  VekZStyledTextDocument& m_Document;
  int32_t m_State;
};
