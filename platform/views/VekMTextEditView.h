// The on-screen pane of the styled text editor: draws the text, the selection and a blinking
// caret, takes clicks, drags and keys, switches between horizontal and vertical writing and
// zoom, and shows an input method's unconfirmed text underlined inside the document (inline
// input). It is a view, a periodical (the caret blinks while the view is the keyboard
// target), a commander and a broadcaster; listeners hear of user actions by the messages
// below, with the view as the parameter.
//
// The input method's requests arrive as Apple events of class 'tsvc' at the three static
// handlers, which the host calls: 'updt' (TSMUpdate), 'p2st' (TSMPos2Offset) and 'st2p'
// (TSMOffset2Pos). Their 'refc' parameter is the reference value of the view's text-service
// document (GetTSMRefCon), which names a live view. Handlers throw what the view throws:
// LException('nilP') when there is no inserting run, errOffsetInvalid for an offset outside
// the inline text, and the Apple event error when a needed parameter is missing.
//
// View resource data after the view's (see LView): the vertical flag, the hilite flag, the
// text-traits ID (2 bytes, big-endian), the multi-line flag, the auto-size flag and a fourth
// flag; each flag is one byte that is skipped and a big-endian 32-bit value, true when not 0.
// The class identifier is 'MTEV'. Main thread only.
//
// VekMMouseTracker: a periodical that tells panes of the class library's windows when the
// mouse enters, rests in and leaves them.
#pragma once

#include <cstdint>

#include "Commanders.h"
#include "PowerPlant.h"
#include "TextServices.h"
#include "VekMTextEdit.h"

class VekMTextEditView : public LView, public LPeriodical, public LCommander, public LBroadcaster {
 public:
  enum : ClassIDT { class_ID = 0x4D544556 };  // 'MTEV'
  enum : MessageT {
    msg_ClickEnded = 0x4D544500,
    msg_KeyHandled = 0x4D544501,
    msg_BecameTarget = 0x4D544502,
    msg_StoppedBeingTarget = 0x4D544503,
    msg_InlineFixed = 0x4D544504,
    msg_ImageResized = 0x4D544505
  };
  // Commands the view obeys: select all (and its alias); the others it claims and ignores.
  enum : CommandT { cmd_SelectAll = 16, cmd_SelectAllAlias = 201 };

  VekMTextEditView(int32_t paneID, const SDimension16& size, const SPoint32& location, bool vertical, bool hilite,
                   int16_t textTraitsID, bool multiLine, bool autoSize, bool fourthFlag, LPane* superView = nullptr,
                   LCommander* superCommander = nullptr);
  // Throws eofErr when the data are short and 'asrt' when the view data are out of range.
  explicit VekMTextEditView(LStream* stream);
  ~VekMTextEditView() override;
  // For the registrar.
  static void* CreateFromStream(LStream* stream);
  // Registers the class identifier with the registrar.
  static void RegisterClass();

  // Without the auto-size flag the editor's drawing frame becomes the view's frame size.
  virtual void FinishCreate();

  // At most 255 bytes of the text, lines joined by CR.
  virtual unsigned char* GetDescriptor(unsigned char* outDescriptor) const;
  virtual void SetDescriptor(const unsigned char* descriptor);
  void SetTextEdit(const VekMTextEdit& edit);
  VekMTextEdit& GetTextEdit() { return m_edit; }
  VekMTextStyle GetStyle() const { return m_edit.GetStyle(); }
  EJustState GetJustState() const { return m_edit.GetJustState(); }
  bool IsVertical() const { return m_edit.GetDrawingOption().vertical; }
  double GetZoom() const { return m_edit.GetDrawingOption().zoom; }
  void SetStyle(const VekMTextStyle& style, uint32_t flags, bool refresh);
  void SetJustState(EJustState justification, bool refresh);
  void SetVertical(bool vertical, bool refresh);
  void SetZoom(double zoom, bool refresh);
  // With the auto-size flag, follows the text's minimum size; true when the size changed.
  bool AdjustDocAndImageSize(bool redraw);

  bool ObeyCommand(CommandT command, void* param) override;
  bool HandleKeyPress(const EventRecord& event) override;
  void SpendTime(const EventRecord& event) override;
  void ClickSelf(const SMouseDownEvent& event) override;
  void DrawSelf() override;
  void AdjustMouseSelf(Point portPt, const EventRecord& event, RgnHandle mouseRgn) override;

  void DrawCaret();
  void EraseCaret();
  // Shows or hides the region as selected: inverted while active, else its outline only.
  void DrawSelectRgn(RgnHandle region, bool active);
  void DrawFepUnderline();
  // Invalidates the region (local coordinates) in the port.
  void ForceDraw(RgnHandle region);

  // The inline input.
  void ClearTextRagneAndFepText();
  // Replaces the input ranges with a text-range array (a 16-bit count, then 10-byte ranges);
  // a null data handle leaves them. Throws 'asrt' when the count exceeds the data.
  void AEDescToTextRangeArray(const AEDesc& desc);
  // The active input area in local coordinates; empty without inline input.
  Rect CalcActiveInputAreaRect();
  void DebugOut_TextRange(const TextRange*, int32_t) {}
  virtual void TSMUpdateSelf(const AppleEvent* event, AppleEvent* reply);
  virtual void TSMPos2OffsetSelf(const AppleEvent* event, AppleEvent* reply);
  virtual void TSMOffset2PosSelf(const AppleEvent* event, AppleEvent* reply);
  static void TSMUpdate(const AppleEvent* event, AppleEvent* reply, int32_t handlerRefCon);
  static void TSMPos2Offset(const AppleEvent* event, AppleEvent* reply, int32_t handlerRefCon);
  static void TSMOffset2Pos(const AppleEvent* event, AppleEvent* reply, int32_t handlerRefCon);
  // Installs the three handlers once per process.
  static void InitAppleEventHandlers();

  TSMDocumentID GetTSMDocument() const { return m_tsmDocument; }
  // The reference value of the view's document, which names the view in 'refc'.
  int32_t GetTSMRefCon() const { return m_refCon; }
  bool IsInlineActive() const { return m_inlineActive; }
  const VekMTextPos& GetInlineStart() const { return m_inlineStart; }
  const VekMTextPos& GetInlineCaret() const { return m_inlineCaret; }
  const VekMText& GetInlineText() const { return m_inlineText; }
  const VekMText& GetSelectedInlineCopy() const { return m_selectedInlineCopy; }
  const TArray<TextRange>& GetInputRanges() const { return m_inputRanges; }
  RgnHandle GetSelectRegion() const { return m_selectRgn; }
  bool IsCaretShown() const { return m_caretShown; }
  bool IsCursorShown() const { return m_cursorShown; }
  bool IsMultiLine() const { return m_multiLine; }
  bool IsAutoSize() const { return m_autoSize; }
  bool IsHilite() const { return m_hilite; }
  bool GetFourthFlag() const { return m_fourthFlag; }

  // The vertical I-beam: 16 x 16, an empty mask, hot spot at row 9, column 6.
  static const Cursor& GetVerticalIBeamCursor();
  static bool s_initAEHandlers;

 protected:
  void BeTarget() override;
  void DontBeTarget() override;
  void HideSelf() override;
  void DisableSelf() override;

 private:
  void InitializeInternal(bool vertical, int16_t textTraitsID);
  // The selection region recomputed from the editor.
  void RecalcSelectRgn();
  void ResetBlink();
  // Un-highlights the shown selection and empties its region.
  void ClearSelectRgn();
  // The caret shown: the inline caret while inline input is open.
  const VekMTextPos& ShownCaret() const { return m_inlineActive ? m_inlineCaret : m_edit.GetCaretPos(); }
  void ForceDrawRect(const Rect& r);
  static VekMTextEditView* ViewOfEvent(const AppleEvent* event);

  VekMTextEdit m_edit;
  bool m_caretShown = false;
  uint32_t m_nextBlink = 0;
  Point m_savedMouse{0, 0};
  bool m_cursorShown = true;
  RgnHandle m_selectRgn;
  bool m_hilite = false;
  bool m_multiLine = false;
  bool m_autoSize = false;
  bool m_fourthFlag = false;
  TSMDocumentID m_tsmDocument = 0;
  bool m_inlineActive = false;
  VekMTextPos m_inlineStart;
  VekMTextStyle m_inlineStyle;
  VekMTextPos m_inlineCaret;
  VekMText m_selectedInlineCopy;
  TArray<TextRange> m_inputRanges;
  VekMText m_inlineText;
  int32_t m_refCon = 0;
};

class VekMMouseTracker : public LPeriodical {
 public:
  enum : MessageT { msg_MouseLeft = 0x4D4C6576, msg_MouseEntered = 0x4D456E74, msg_MouseWithin = 0x4D57496E };
  // The pane under event.where (global) against the last one moused: leave and enter, or
  // within. High-level events are ignored.
  void SpendTime(const EventRecord& event) override;
};
