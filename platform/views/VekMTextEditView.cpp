/*
 * Shows and edits styled text, horizontal or vertical, and takes input-method text through Apple
 * events. m_edit holds text, caret and selection; the view keeps the displayed state beside it:
 * selection region, caret blink and inline input. Key, style and inline changes erase the caret,
 * change m_edit, adjust the image size and then invalidate what changed. Selections are drawn by
 * inversion, so m_selectRgn must match the screen whenever it is drawn over or cleared. The event
 * handlers are installed once and find their view by its document's reference value. The mouse
 * tracker at the end sends enter, leave and within calls to panes.
 */
#include "VekMTextEditView.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "CarbonStandIn.h"
#include "TextTraits.h"
#include "VekYTextConvert.h"
#include "Windows.h"

namespace {

constexpr AEEventClass kTextServiceClass = 0x74737663;  // 'tsvc'
constexpr AEEventID kUpdateActiveInputArea = 0x75706474;  // 'updt'
constexpr AEEventID kPos2Offset = 0x70327374;             // 'p2st'
constexpr AEEventID kOffset2Pos = 0x73743270;             // 'st2p'
constexpr AEKeyword keyRefCon = 0x72656663;               // 'refc'
constexpr AEKeyword keyErrorNumber = 0x6572726E;          // 'errn'
constexpr AEKeyword keyText = 0x6B646174;                 // 'kdat'
constexpr AEKeyword keyFixLength = 0x6669786C;             // 'fixl'
constexpr AEKeyword keyHiliteRange = 0x68726E67;          // 'hrng'
constexpr AEKeyword keyCurrentPoint = 0x63706F73;         // 'cpos'
constexpr AEKeyword keyOffset = 0x6F667374;               // 'ofst'
constexpr AEKeyword keyRegionClass = 0x72676E63;          // 'rgnc'
constexpr AEKeyword keyLeadingEdge = 0x6B6C6566;          // 'klef'
constexpr AEKeyword keyPoint = 0x67706F73;                // 'gpos'
constexpr AEKeyword keyTextFont = 0x70747866;             // 'ptxf'
constexpr AEKeyword keyTextPointSize = 0x70747073;        // 'ptps'
constexpr AEKeyword keyLineHeight = 0x6B746C68;           // 'ktlh'
constexpr AEKeyword keyLineAscent = 0x6B746173;           // 'ktas'
constexpr AEKeyword keyTextAngle = 0x6B616E67;            // 'kang'
constexpr int16_t kOutsideOfBody = 1, kInsideOfBody = 2, kInsideOfActiveInputArea = 3;
constexpr uint16_t kHighLevelEvent = 23;

// The system's highlight colour: selected text shows it in place of the background.
constexpr RGBColor kTextEditHiliteColor{0xB5B5, 0xD5D5, 0xFFFF};

// QuickDraw coordinates have 16 bits: 40000 is held at 32767 here, where a plain cast would wrap
// it to -25536.
int16_t TextEditClamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Views by the reference value of their text-service document.
std::map<int32_t, VekMTextEditView*>& TextEditViews() {
  static std::map<int32_t, VekMTextEditView*> views;
  return views;
}
// Counting starts at 1, so 0 can mean that no reference value was given out yet, which the stream
// constructor's cleanup relies on.
int32_t g_nextTextEditRefCon = 1;

// Characters wholly within the first bytes of a run's text (bytes held to the text).
int32_t TextEditCharsOfBytes(const VekMText& text, int64_t bytes) {
  // Offsets from the input method may lie outside the text: for a text of 4 bytes, 9 counts as 4
  // and -1 as 0.
  const int32_t n = int32_t(std::clamp<int64_t>(bytes, 0, text.GetByteLength()));
  return text.GetText() ? VekMKanji::ByteToChar(text.GetText(), n) : 0;
}

// The pixel of a character offset along a run, its end for an offset at or past the last
// character.
int32_t TextEditRunPixel(VekMText& run, int32_t chars, bool vertical, double zoom) {
  const int32_t n = run.GetCharLength();
  // No character starts at or behind the end, so the run's full drawn size stands in for the
  // position there.
  if (chars >= n) {
    const SDimension32 size = run.CalcDrawSize(vertical, zoom);
    return vertical ? size.height : size.width;
  }
  return run.CharOffsetToPixel(vertical, std::max(chars, 0), true, zoom);
}

// Reads a fixed-size parameter; throws the Apple event error, or errAECoercionFail when the
// parameter does not hold the whole value.
template <typename T>
T TextEditGetParam(const AppleEvent* event, AEKeyword keyword, DescType type) {
  T value{};
  int32_t size = 0;
  ThrowIfOSErr_(AEGetParamPtr(event, keyword, type, nullptr, &value, int32_t(sizeof value), &size));
  // The size reported is that of the stored value, which may be shorter or longer than T; either
  // way the value would be incomplete.
  if (size != int32_t(sizeof value)) throw LException(errAECoercionFail);
  return value;
}

template <typename T>
void TextEditPutParam(AppleEvent* reply, AEKeyword keyword, DescType type, const T& value) {
  // Without a reply record there is nobody to answer, and the value is dropped.
  if (reply) ThrowIfOSErr_(AEPutParamPtr(reply, keyword, type, &value, int32_t(sizeof value)));
}

// A region in the port, disposed of at the end of the scope.
class StTextEditRgn {
 public:
  StTextEditRgn() : m_rgn(NewRgn()) {}
  // Takes over the handle and disposes of it later, so the caller must not; a null handle is
  // replaced by an empty region.
  explicit StTextEditRgn(RgnHandle adopt) : m_rgn(adopt ? adopt : NewRgn()) {}
  ~StTextEditRgn() { DisposeRgn(m_rgn); }
  StTextEditRgn(const StTextEditRgn&) = delete;
  StTextEditRgn& operator=(const StTextEditRgn&) = delete;
  operator RgnHandle() const { return m_rgn; }

 private:
  RgnHandle m_rgn;
};

// The region minus the region shrunk by one pixel on every side: its outline.
void TextEditOutline(RgnHandle region, RgnHandle outline) {
  StTextEditRgn inner, moved;
  CopyRgn(region, inner);
  // Intersecting the region with its four shifted copies keeps the pixels whose four neighbours
  // are inside as well. A square of 5 by 5 leaves 3 by 3, and the outline is the remaining 16
  // pixels.
  const int16_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& step : steps) {
    CopyRgn(region, moved);
    OffsetRgn(moved, step[0], step[1]);
    SectRgn(inner, moved, inner);
  }
  DiffRgn(region, inner, outline);
}

// Inverts the region in the current port. In highlight mode the background colour and the
// highlight colour trade places and other colours stay.
void TextEditInvertRgn(RgnHandle region, bool hilite) {
  StTextEditRgn drawn;
  // The region is first cut to the clip, which keeps the pixel loops below from visiting points
  // that could not be drawn.
  GetClip(drawn);
  SectRgn(drawn, region, drawn);
  // The first call only counts the rectangles, the second fills the array made to that size.
  const int32_t count = GetRegionRects(drawn, nullptr, 0);
  std::vector<Rect> rects(size_t(std::max(count, 0)));
  if (count > 0) GetRegionRects(drawn, rects.data(), count);
  RGBColor back;
  GetBackColor(&back);
  auto same = [](const RGBColor& a, const RGBColor& b) {
    // Only the high byte of each channel counts, so a pixel read back as 0xB500 still matches
    // 0xB5B5.
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
  };
  for (const Rect& r : rects) {
    if (!hilite) {
      InvertRect(&r);
      continue;
    }
    // The swap is its own inverse: doing it again over the same region brings the old pixels back.
    // ClearSelectRgn and ClickSelf take a shown selection off the screen this way.
    for (int16_t v = r.top; v < r.bottom; ++v) {
      for (int16_t h = r.left; h < r.right; ++h) {
        RGBColor c;
        GetCPixel(h, v, &c);
        if (same(c, back)) {
          SetCPixel(h, v, &kTextEditHiliteColor);
        } else if (same(c, kTextEditHiliteColor)) {
          SetCPixel(h, v, &back);
        }
      }
    }
  }
}

// The flags of the view data: one skipped byte, then a big-endian 32-bit value.
bool TextEditReadFlag(LStream* stream) {
  uint8_t b[5];
  stream->ReadBlock(b, sizeof b);
  // The first byte is read but not used; any bit set in the other four means true, so 00 00 00 00
  // 01 is on.
  return (b[1] | b[2] | b[3] | b[4]) != 0;
}

}  // namespace

bool VekMTextEditView::s_initAEHandlers = false;

VekMTextEditView::VekMTextEditView(int32_t paneID, const SDimension16& size, const SPoint32& location, bool vertical,
                                   bool hilite, int16_t textTraitsID, bool multiLine, bool autoSize, bool fourthFlag,
                                   LPane* superView, LCommander* superCommander)
    : LView(paneID, size, location, superView),
      LCommander(superCommander),
      m_selectRgn(NewRgn()),
      m_hilite(hilite),
      m_multiLine(multiLine),
      m_autoSize(autoSize),
      m_fourthFlag(fourthFlag) {
  // The image starts as large as the frame.
  ResizeImageTo(size.width, size.height, false);
  InitializeInternal(vertical, textTraitsID);
}

VekMTextEditView::VekMTextEditView(LStream* stream) : LView(stream), m_selectRgn(NewRgn()) {
  // The destructor does not run when a constructor throws, so the region, the map entry and the
  // text-service document are released here.
  try {
    // The order of the reads is the layout of the view data behind LView's own: two flags, a
    // two-byte traits ID, then three flags, 27 bytes together.
    const bool vertical = TextEditReadFlag(stream);
    m_hilite = TextEditReadFlag(stream);
    uint8_t id[2];
    stream->ReadBlock(id, sizeof id);
    const int16_t textTraitsID = int16_t(uint16_t(id[0] << 8 | id[1]));
    m_multiLine = TextEditReadFlag(stream);
    m_autoSize = TextEditReadFlag(stream);
    m_fourthFlag = TextEditReadFlag(stream);
    InitializeInternal(vertical, textTraitsID);
  } catch (...) {
    DisposeRgn(m_selectRgn);
    if (m_refCon) TextEditViews().erase(m_refCon);
    if (m_tsmDocument) DeleteTSMDocument(m_tsmDocument);
    throw;
  }
}

VekMTextEditView::~VekMTextEditView() {
  // Leaves the map first, so an event that still carries this reference value finds no view rather
  // than a dead one.
  TextEditViews().erase(m_refCon);
  if (m_tsmDocument) DeleteTSMDocument(m_tsmDocument);
  DisposeRgn(m_selectRgn);
}

void* VekMTextEditView::CreateFromStream(LStream* stream) { return new VekMTextEditView(stream); }

void VekMTextEditView::RegisterClass() { URegistrar::RegisterClass(class_ID, CreateFromStream); }

void VekMTextEditView::InitializeInternal(bool vertical, int16_t textTraitsID) {
  STextDrawingOption option = m_edit.GetDrawingOption();
  option.zoom = 1.0;
  option.vertical = vertical;
  m_edit.SetDrawingOption(option);

  m_caretShown = false;
  m_nextBlink = 0;
  m_cursorShown = true;

  // The handlers come before the document, so they are in place when the first event for it
  // arrives.
  InitAppleEventHandlers();

  m_inlineActive = false;
  m_refCon = g_nextTextEditRefCon++;
  const OSType interfaceType = kTextServiceClass;
  // The reference value handed over here comes back in the events as their keyRefCon parameter,
  // and ViewOfEvent looks it up. The view enters the map only once the document exists.
  ThrowIfOSErr_(NewTSMDocument(1, &interfaceType, &m_tsmDocument, m_refCon));
  TextEditViews()[m_refCon] = this;

  TextTraitsRecord traits;
  UTextTraits::LoadTextTraits(traits, textTraitsID);
  m_edit.SetStyle(VekMTextStyle(traits), kVekMStyleAll);
  // The traits use the TextEdit values: -1 is right, which becomes the end of the line, 1 is
  // centre, and other values fall back to the start.
  m_edit.SetJustState(traits.justification == -1 ? kJustEnd : traits.justification == 1 ? kJustCenter : kJustStart);
}

void VekMTextEditView::InitAppleEventHandlers() {
  if (s_initAEHandlers) return;
  ThrowIfOSErr_(AEInstallEventHandler(kTextServiceClass, kUpdateActiveInputArea, TSMUpdate, 0, false));
  ThrowIfOSErr_(AEInstallEventHandler(kTextServiceClass, kPos2Offset, TSMPos2Offset, 0, false));
  ThrowIfOSErr_(AEInstallEventHandler(kTextServiceClass, kOffset2Pos, TSMOffset2Pos, 0, false));
  // Set only after the three installations succeeded; if one throws, the next view made tries them
  // again.
  s_initAEHandlers = true;
}

void VekMTextEditView::FinishCreate() {
  // A view of fixed size lays its text out in the frame. With auto-size the extent comes from the
  // text instead, in AdjustDocAndImageSize.
  if (!m_autoSize) {
    SDimension16 frame;
    GetFrameSize(frame);
    STextDrawingOption option = m_edit.GetDrawingOption();
    option.width = frame.width;
    option.height = frame.height;
    m_edit.SetDrawingOption(option);
  }
}

unsigned char* VekMTextEditView::GetDescriptor(unsigned char* outDescriptor) const {
  // A Pascal length byte states at most 255, so longer text is not returned whole; outDescriptor
  // needs room for 256 bytes.
  char text[255];
  int32_t size = 255;
  m_edit.GetText(text, size);
  outDescriptor[0] = uint8_t(size);
  std::memcpy(outDescriptor + 1, text, size_t(size));
  return outDescriptor;
}

void VekMTextEditView::SetDescriptor(const unsigned char* descriptor) {
  // A null descriptor empties the text. The copy supplies the terminating zero that a Pascal
  // string lacks.
  const std::string text = descriptor ? std::string(reinterpret_cast<const char*>(descriptor + 1), descriptor[0]) : "";
  m_edit.SetText(text.c_str());
  // The new text has no selection: nothing may stay shown as selected.
  RecalcSelectRgn();
  Refresh();
}

void VekMTextEditView::SetTextEdit(const VekMTextEdit& edit) {
  m_edit = edit;
  // Only the selection region follows the new contents here; the image size is not adjusted and
  // nothing is invalidated.
  RecalcSelectRgn();
}

void VekMTextEditView::RecalcSelectRgn() {
  // The region from CalcSelectRgn is owned here and disposed of at the end; its shape is copied,
  // so m_selectRgn keeps the same handle for the life of the view.
  StTextEditRgn selection(m_edit.CalcSelectRgn());
  CopyRgn(selection, m_selectRgn);
}

void VekMTextEditView::SetStyle(const VekMTextStyle& style, uint32_t flags, bool refresh) {
  // The caret's rectangle is worked out from the current layout, so it must be invalidated before
  // the style changes that layout.
  EraseCaret();
  m_edit.SetStyle(style, flags);
  AdjustDocAndImageSize(false);
  if (m_edit.IsValidSelect()) RecalcSelectRgn();
  if (refresh) Refresh();
}

void VekMTextEditView::SetJustState(EJustState justification, bool refresh) {
  EraseCaret();
  m_edit.SetJustState(justification);
  AdjustDocAndImageSize(false);
  if (m_edit.IsValidSelect()) RecalcSelectRgn();
  if (refresh) Refresh();
}

void VekMTextEditView::SetVertical(bool vertical, bool refresh) {
  STextDrawingOption option = m_edit.GetDrawingOption();
  // Returning early avoids a new layout and a redraw when the direction stays the same.
  if (option.vertical == vertical) return;
  option.vertical = vertical;
  m_edit.SetDrawingOption(option);
  AdjustDocAndImageSize(false);
  RecalcSelectRgn();
  if (refresh) Refresh();
}

void VekMTextEditView::SetZoom(double zoom, bool refresh) {
  STextDrawingOption option = m_edit.GetDrawingOption();
  if (option.zoom == zoom) return;
  option.zoom = zoom;
  m_edit.SetDrawingOption(option);
  AdjustDocAndImageSize(false);
  // The region is in zoomed pixels, so it is measured again after the zoom and the size are in
  // place.
  RecalcSelectRgn();
  if (refresh) Refresh();
}

bool VekMTextEditView::AdjustDocAndImageSize(bool redraw) {
  if (!m_autoSize) return false;
  int32_t width = 0, height = 0;
  m_edit.CalcMinimumRoundSize(width, height);
  STextDrawingOption option = m_edit.GetDrawingOption();
  // False tells the caller that nothing was resized. HandleKeyPress then invalidates the touched
  // region itself, while after true with redraw the whole view has already been refreshed.
  if (option.width == width && option.height == height) return false;
  option.width = width;
  option.height = height;
  m_edit.SetDrawingOption(option);
  // The layout extent in m_edit and the view's image must stay equal, so both are changed before
  // the message goes out and listeners see matching sizes.
  ResizeImageTo(width, height, false);
  if (redraw) Refresh();
  BroadcastMessage(msg_ImageResized, this);
  return true;
}

bool VekMTextEditView::ObeyCommand(CommandT command, void* param) {
  switch (command) {
    case cmd_SelectAll:
    case cmd_SelectAllAlias:
      // A disabled view leaves the command to the super commander through the call at the end.
      if (!IsEnabled()) break;
      m_edit.SetCaretPos(VekMTextPos(1, 0, true));
      // In an empty document the start and the end are the same position, and no selection is
      // made.
      if (m_edit.GetEndOfDocumentPos() != m_edit.GetCaretPos()) {
        m_edit.SetSelectEnd(m_edit.GetEndOfDocumentPos());
        RecalcSelectRgn();
        Refresh();
      }
      return true;
    case 12: case 13: case 14: case 15: case 20: case 22: case 24: case 25: case 26:
      // Claims these commands without acting on them, so they do not travel on up the chain of
      // commanders.
      return true;
    default:
      break;
  }
  return LCommander::ObeyCommand(command, param);
}

void VekMTextEditView::BeTarget() {
  ActivateTSMDocument(m_tsmDocument);
  BroadcastMessage(msg_BecameTarget, this);
  // Idle time drives SpendTime, which blinks the caret and brings the hidden cursor back;
  // DontBeTarget stops it again.
  StartIdling();
}

void VekMTextEditView::DontBeTarget() {
  EraseCaret();
  // Open inline input is confirmed while the document is still active, before it is deactivated
  // below.
  if (m_inlineActive) FixTSMDocument(m_tsmDocument);
  // HideCursor calls are counted by the system, so the one made while typing must be balanced
  // here, as SpendTime will no longer be called to do it.
  if (!m_cursorShown) {
    ShowCursor();
    m_cursorShown = true;
  }
  DeactivateTSMDocument(m_tsmDocument);
  BroadcastMessage(msg_StoppedBeingTarget, this);
  StopIdling();
}

void VekMTextEditView::HideSelf() {
  // A view that cannot be seen must not go on receiving keys, so the target moves to the super
  // commander.
  if (IsOnDuty()) SwitchTarget(GetSuperCommander());
}

void VekMTextEditView::DisableSelf() {
  if (IsOnDuty()) SwitchTarget(GetSuperCommander());
}

const Cursor& VekMTextEditView::GetVerticalIBeamCursor() {
  // Built on the first call and kept, so the returned reference and the address given to SetCursor
  // stay valid.
  static const Cursor cursor = [] {
    Cursor c{};
    c.data[6] = c.data[7] = 0x0180;
    c.data[8] = 0x0240;
    c.data[9] = 0xFC3F;
    c.data[10] = 0x0240;
    c.data[11] = c.data[12] = 0x0180;
    c.hotSpot = Point{9, 6};
    return c;
  }();
  return cursor;
}

void VekMTextEditView::AdjustMouseSelf(Point, const EventRecord&, RgnHandle) {
  if (IsVertical()) {
    SetCursor(&GetVerticalIBeamCursor());
  } else {
    UCursor::SetIBeam();
  }
}

// ---- drawing

void VekMTextEditView::DrawSelf() {
  if (!FocusDraw()) return;
  StColorPenState saved;
  StColorPenState::Normalize();
  // The order matters: the text and the underline are painted first, because the selection works
  // by changing the pixels already there.
  m_edit.Draw(0, 0);
  DrawFepUnderline();
  DrawSelectRgn(m_selectRgn, IsTarget());
}

void VekMTextEditView::DrawSelectRgn(RgnHandle region, bool active) {
  // An empty region is the normal case without a selection and costs no drawing.
  if (!region || EmptyRgn(region)) return;
  if (!FocusDraw()) return;
  StColorPenState saved;
  StColorPenState::Normalize();
  // Drawing the same region twice with the same active value removes it again. An inactive
  // selection shows only its outline, so it must also be removed with active false.
  if (active) {
    TextEditInvertRgn(region, m_hilite);
  } else {
    StTextEditRgn outline;
    TextEditOutline(region, outline);
    TextEditInvertRgn(outline, m_hilite);
  }
}

void VekMTextEditView::ForceDraw(RgnHandle region) {
  if (!region) return;
  StTextEditRgn port;
  CopyRgn(region, port);
  // Local and port coordinates differ by a shift, found by converting the point 0, 0: if it lands
  // at h 10, v 30, the region moves by 10 and 30. The copy leaves the caller's region as it was.
  Point origin{0, 0};
  LocalToPortPoint(origin);
  OffsetRgn(port, origin.h, origin.v);
  // Nothing is painted now; the area is drawn with the next update.
  InvalPortRgn(port);
}

void VekMTextEditView::ForceDrawRect(const Rect& r) {
  StTextEditRgn region;
  RectRgn(region, &r);
  ForceDraw(region);
}

void VekMTextEditView::DrawCaret() {
  if (!FocusDraw()) return;
  StColorPenState saved;
  StColorPenState::Normalize();
  int32_t x = 0, y = 0, length = 0;
  m_edit.CalcCaretPixel(ShownCaret(), x, y, length);
  SDimension32 image;
  GetImageSize(image);
  if (!IsVertical()) {
    // Keeps the line inside the image, where it would otherwise be clipped at either edge: in an
    // image 200 wide, x = 0 becomes 1 and x = 200 becomes 199.
    x = std::max(1, std::min(x, image.width - 1));
    MoveTo(TextEditClamp16(x), TextEditClamp16(y));
    LineTo(TextEditClamp16(x), TextEditClamp16(int64_t(y) + length));
  } else {
    y = std::max(1, std::min(y, image.height - 1));
    MoveTo(TextEditClamp16(x), TextEditClamp16(y));
    LineTo(TextEditClamp16(int64_t(x) + length), TextEditClamp16(y));
  }
}

void VekMTextEditView::EraseCaret() {
  Rect r = m_edit.CalcCaretRect(ShownCaret());
  // The caret is not inverted away; its area is invalidated and drawn again. The margin of one
  // pixel covers the shift that DrawCaret makes at the image's edges.
  r = Rect{TextEditClamp16(r.top - 1), TextEditClamp16(r.left - 1), TextEditClamp16(r.bottom + 1),
           TextEditClamp16(r.right + 1)};
  ForceDrawRect(r);
}

void VekMTextEditView::ResetBlink() {
  // With the caret marked as not shown and the time at 0, the next SpendTime draws it at once
  // instead of waiting out the old interval.
  m_caretShown = false;
  m_nextBlink = 0;
}

void VekMTextEditView::ClearSelectRgn() {
  // Takes the selection off the screen by inverting it a second time, which fits only a selection
  // shown as active. The region is then emptied, so that a later DrawSelf does not bring it back.
  DrawSelectRgn(m_selectRgn, true);
  SetEmptyRgn(m_selectRgn);
}

void VekMTextEditView::SpendTime(const EventRecord&) {
  // The caret blinks only in the target and only without a selection. With a caret time of 32, a
  // change at tick 1000 is followed by the next at 1032 or later.
  if (IsTarget() && !m_edit.IsValidSelect() && TickCount() >= m_nextBlink) {
    if (m_caretShown) {
      EraseCaret();
    } else {
      DrawCaret();
    }
    m_caretShown = !m_caretShown;
    m_nextBlink = TickCount() + GetCaretTime();
  }
  if (!m_cursorShown) {
    // Focusing first makes GetMouse answer in this view's coordinates, the same ones
    // HandleKeyPress used for m_savedMouse.
    FocusDraw();
    Point mouse;
    GetMouse(&mouse);
    if (mouse.h != m_savedMouse.h || mouse.v != m_savedMouse.v) {
      ShowCursor();
      m_cursorShown = true;
    }
  }
}

// ---- mouse and keys

void VekMTextEditView::ClickSelf(const SMouseDownEvent& event) {
  // While inline input is open its start position must stay valid, so a click may not move the
  // caret.
  if (m_inlineActive) return;
  EraseCaret();
  ResetBlink();
  // The selection was shown as the view's state was before the click.
  const bool wasActive = IsTarget();
  SwitchTarget(this);
  FocusDraw();
  // Removes the old selection in the form it was drawn in, filled or outlined; SwitchTarget has
  // changed the state since, hence the saved value.
  DrawSelectRgn(m_selectRgn, wasActive);
  SetEmptyRgn(m_selectRgn);

  // Without Shift the click sets a new anchor. With Shift the earlier one stays and only the end
  // of the selection moves.
  if ((event.macEvent.modifiers & shiftKey) == 0) {
    VekMTextPos anchor;
    m_edit.PixelToTextPosition(event.whereLocal.h, event.whereLocal.v, anchor);
    m_edit.SetCaretPos(anchor);
  }
  // The point of the click counts as the first position of the drag, so a Shift-click that
  // is released at once still extends the selection.
  StTextEditRgn shown, change;
  Point mouse = event.whereLocal;
  bool first = true;
  while (first || StillDown()) {
    if (!first) {
      FocusDraw();
      GetMouse(&mouse);
    }
    first = false;
    VekMTextPos hit;
    m_edit.PixelToTextPosition(mouse.h, mouse.v, hit);
    m_edit.SetSelectEnd(hit);
    RecalcSelectRgn();
    if (!EqualRgn(m_selectRgn, shown)) {
      // Only the difference from what is on screen is inverted, which avoids flicker: when
      // characters 3 to 5 grow to 3 to 8, just 6 to 8 change.
      XorRgn(m_selectRgn, shown, change);
      DrawSelectRgn(change, true);
      CopyRgn(m_selectRgn, shown);
    }
  }
  // A plain click selects nothing, and the region is emptied so that DrawSelf shows no selection.
  if (!m_edit.IsValidSelect()) SetEmptyRgn(m_selectRgn);
  BroadcastMessage(msg_ClickEnded, this);
}

bool VekMTextEditView::HandleKeyPress(const EventRecord& event) {
  // Command keys and other events are declined, which leaves them for the caller to treat as menu
  // shortcuts or otherwise.
  if ((event.what != keyDown && event.what != autoKey) || (event.modifiers & cmdKey) != 0) return false;
  EraseCaret();
  ResetBlink();
  // The selection is taken off the screen before the edit moves the text beneath it; m_edit still
  // knows the selected range, and the cases below use it.
  ClearSelectRgn();

  // The key code is in bits 8 to 15 of the message and the character in bits 0 to 7: 0x240D is key
  // 36 with character 13.
  const uint8_t keyCode = uint8_t(event.message >> 8);
  const char character = char(event.message & 0xFF);
  StTextEditRgn deleted, typed;
  VekMTextPos target;
  bool hasTarget = false;
  switch (keyCode) {
    case 36:  // Return
    case 76:  // Enter
      // In a single-line view Return and Enter count as handled but change nothing.
      if (m_multiLine) {
        if (m_edit.IsValidSelect()) m_edit.Delete(deleted);
        m_edit.InsertLineFeed(typed);
      }
      break;
    case 48:  // Tab
      // Tab is not inserted; it goes up the chain of commanders, where it can move the target to
      // another field.
      return LCommander::HandleKeyPress(event);
    case 51:  // Delete
      m_edit.Delete(deleted);
      break;
    case 53: case 71: case 114: case 115: case 116: case 117: case 119: case 121:
      break;  // Escape, Clear, Help, Home, Page Up, Forward Delete, End, Page Down
    case 123:
      target = m_edit.CalcLeftPosFromCaret(), hasTarget = true;
      break;
    case 124:
      target = m_edit.CalcRightPosFromCaret(), hasTarget = true;
      break;
    case 125:
      target = m_edit.CalcDownPosFromCaret(), hasTarget = true;
      break;
    case 126:
      target = m_edit.CalcUpPosFromCaret(), hasTarget = true;
      break;
    default:
      // A typed character replaces the selection: first the delete, then the insertion at the
      // caret left behind.
      if (m_edit.IsValidSelect()) m_edit.Delete(deleted);
      m_edit.InsertChar(character, typed);
      break;
  }
  if (hasTarget) m_edit.SetCaretPos(target);
  // A change of size has already refreshed the whole view. Otherwise only the areas of the removed
  // and the inserted text are drawn again, joined in deleted.
  if (!AdjustDocAndImageSize(true)) {
    UnionRgn(deleted, typed, deleted);
    ForceDraw(deleted);
  }
  if (m_cursorShown) {
    FocusDraw();
    // The position is kept so that SpendTime shows the cursor again only once the mouse has really
    // moved.
    GetMouse(&m_savedMouse);
    HideCursor();
    m_cursorShown = false;
  }
  BroadcastMessage(msg_KeyHandled, this);
  return true;
}

// ---- inline input

void VekMTextEditView::ClearTextRagneAndFepText() {
  m_inputRanges.RemoveAllItems();
  m_inlineText.SetText("");
}

void VekMTextEditView::AEDescToTextRangeArray(const AEDesc& desc) {
  // Without data the earlier ranges stay.
  if (!desc.dataHandle) return;
  const Size size = GetHandleSize(desc.dataHandle);
  int16_t count = 0;
  if (size < Size(sizeof count)) throw LException(kPPErrAssert, "text range array without its count");
  std::memcpy(&count, *desc.dataHandle, sizeof count);
  // The count comes from the input method: the ranges it names must all be there.
  if (count < 0 || int64_t(count) * int64_t(sizeof(TextRange)) > int64_t(size) - int64_t(sizeof count)) {
    throw LException(kPPErrAssert, "text range count beyond the data");
  }
  m_inputRanges.RemoveAllItems();
  for (int16_t i = 0; i < count; ++i) {
    TextRange range;
    // Copied byte by byte, as a record behind the two-byte count need not be aligned for direct
    // access.
    std::memcpy(&range, *desc.dataHandle + sizeof count + size_t(i) * sizeof(TextRange), sizeof range);
    m_inputRanges.AddItem(range);
  }
}

Rect VekMTextEditView::CalcActiveInputAreaRect() {
  Rect empty{0, 0, 0, 0};
  if (!m_inlineActive) return empty;
  // The area is that of the run being inserted, placed at the pixel where the input began. Without
  // input or run it is empty, and no point lies in it.
  VekMText* run = m_edit.m_currentLine ? m_edit.m_currentLine->GetInsertingText() : nullptr;
  if (!run) return empty;
  const SDimension32 size = run->CalcDrawSize(IsVertical(), GetZoom());
  int32_t x = 0, y = 0, length = 0;
  m_edit.CalcCaretPixel(m_inlineStart, x, y, length);
  return Rect{TextEditClamp16(y), TextEditClamp16(x), TextEditClamp16(int64_t(y) + size.height),
              TextEditClamp16(int64_t(x) + size.width)};
}

void VekMTextEditView::DrawFepUnderline() {
  VekMTextLine* line = m_edit.m_currentLine;
  if (!line || m_inputRanges.GetCount() == 0) return;
  if (!FocusDraw()) return;
  StColorPenState saved;
  const bool vertical = IsVertical();
  const double zoom = GetZoom();
  const Rect lineRect = m_edit.CalcCurrentLineRect();
  for (uint32_t i = 1; i <= m_inputRanges.GetCount(); ++i) {
    const TextRange range = m_inputRanges[i];
    // The ranges count bytes while the line measures characters, so both ends are converted
    // against the inline text.
    const int32_t start = TextEditCharsOfBytes(m_inlineText, range.fStart);
    const int32_t end = TextEditCharsOfBytes(m_inlineText, range.fEnd);
    // Resets the pen for the range at hand, so the thick or gray pen of a selected one does not
    // carry over.
    StColorPenState::Normalize();
    switch (range.fHiliteStyle) {
      case kCaretPosition:
        // This range draws nothing; it tells where the caret belongs within the inline text,
        // counted from the start of the input.
        m_inlineCaret = m_inlineStart;
        m_inlineCaret.m_offset += uint32_t(start);
        continue;
      case kRawText:
      case kConvertedText:
        break;
      case kSelectedRawText: {
        m_selectedInlineCopy = m_inlineText;
        Pattern gray;
        PenPat(GetQDGlobalsGray(&gray));
        PenSize(2, 2);
        break;
      }
      case kSelectedConvertedText:
        PenSize(2, 2);
        break;
      default:
        continue;
    }
    const int32_t base = int32_t(m_inlineStart.m_offset);
    // One pixel is left out at either end, so neighbouring clauses stay apart: where two meet at
    // pixel 40, one line ends at 39 and the next begins at 41.
    const int32_t from = line->CharOffsetToPixel(vertical, base + start, m_inlineStart.m_leadingEdge, zoom) + 1;
    const int32_t to = line->CharOffsetToPixel(vertical, base + end, m_inlineStart.m_leadingEdge, zoom) - 1;
    if (!vertical) {
      // Two pixels above the bottom edge, a pen of height 2 still lies within the line.
      const int16_t y = TextEditClamp16(int32_t(lineRect.bottom) - 2);
      MoveTo(TextEditClamp16(int64_t(lineRect.left) + from), y);
      LineTo(TextEditClamp16(int64_t(lineRect.left) + to), y);
    } else {
      const int16_t x = TextEditClamp16(int32_t(lineRect.right) - 2);
      MoveTo(x, TextEditClamp16(int64_t(lineRect.top) + from));
      LineTo(x, TextEditClamp16(int64_t(lineRect.top) + to));
    }
  }
}

// An update brings the inline text anew, and it replaces what the last one inserted. A fixed
// length of 0 keeps the input open, a positive one inserts the text and closes it, and a negative
// one leaves the document text alone. Without ranges or text the input closes in any case.
void VekMTextEditView::TSMUpdateSelf(const AppleEvent* event, AppleEvent*) {
  // 1. The new inline text (up to its first zero byte).
  AEDesc textDesc{0, nullptr};
  ThrowIfOSErr_(AEGetParamDesc(event, keyText, typeChar, &textDesc));
  const Size textSize = GetHandleSize(textDesc.dataHandle);
  std::string text;
  if (textSize > 0) text.assign(*textDesc.dataHandle, size_t(textSize));
  AEDisposeDesc(&textDesc);
  text.resize(std::strlen(text.c_str()));
  const int32_t previousChars = m_inlineText.GetCharLength();
  m_inlineText.SetText(text.c_str());
  // A shorter text would leave the end of the old one and its underline behind, so the whole line
  // is drawn again.
  if (m_inlineText.GetCharLength() < previousChars) ForceDrawRect(m_edit.CalcCurrentLineRect());

  // 2. The fixed length and the ranges.
  const int32_t fixedLength = TextEditGetParam<int32_t>(event, keyFixLength, typeLongInteger);
  AEDesc rangesDesc{0, nullptr};
  // The ranges are optional; when the parameter is absent, those of the previous update stay in
  // force.
  const bool rangesCame = AEGetParamDesc(event, keyHiliteRange, typeTextRangeArray, &rangesDesc) == noErr;
  if (rangesCame) {
    try {
      AEDescToTextRangeArray(rangesDesc);
    } catch (...) {
      AEDisposeDesc(&rangesDesc);
      throw;
    }
    AEDisposeDesc(&rangesDesc);
  }
  EraseCaret();
  ResetBlink();

  // 3. Opening: the selection makes room for the input.
  StTextEditRgn selectionRgn, deletedRgn, insertedRgn;
  if (!m_inlineActive) {
    ClearSelectRgn();
    if (m_edit.IsValidSelect()) m_edit.Delete(selectionRgn);
    // Style and start are taken after the selection was deleted, because the deletion moves the
    // caret. They stay fixed until the input closes.
    m_inlineStyle = m_edit.GetStyle();
    m_inlineStart = m_edit.GetCaretPos();
    m_inlineCaret = m_inlineStart;
    m_selectedInlineCopy = rangesCame ? VekMText() : m_inlineText;
    m_inlineActive = true;
  }

  // 4. The inline text shown before gives way to the new one.
  if (fixedLength >= 0) {
    // After an insertion the caret is behind the inline text, so a selection from there back to
    // the start covers just the old text. On the first update both positions are equal and nothing
    // is deleted.
    if (m_edit.GetCaretPos() != m_inlineStart) {
      m_edit.SetSelectEnd(m_inlineStart);
      m_edit.Delete(deletedRgn);
    }
    // The replacement goes in with the style the input began with, whatever the deletion left at
    // the caret.
    m_edit.SetStyle(m_inlineStyle, kVekMStyleAll);
    m_edit.InsertText(m_inlineText.GetText(), insertedRgn);
    if (fixedLength > 0) m_inlineActive = false;
  }

  // 5. What to draw again.
  AdjustDocAndImageSize(true);
  StTextEditRgn region;
  // In centred or end-aligned text an insertion shifts the whole line, so the line is drawn again
  // and not just the new part.
  if (m_edit.GetJustState() != kJustStart) {
    const Rect lineRect = m_edit.CalcCurrentLineRect();
    RectRgn(region, &lineRect);
  } else {
    UnionRgn(deletedRgn, insertedRgn, region);
  }
  UnionRgn(region, selectionRgn, region);
  ForceDraw(region);

  // 6. Closing.
  if (m_inputRanges.GetCount() == 0 || m_inlineText.GetCharLength() == 0) m_inlineActive = false;
  if (m_inlineActive) {
    DrawFepUnderline();
  } else {
    if (fixedLength != 0) BroadcastMessage(msg_InlineFixed, this);
    ClearTextRagneAndFepText();
    // Drawn once more, now without ranges, so that the underline disappears.
    ForceDraw(region);
  }
}

void VekMTextEditView::TSMPos2OffsetSelf(const AppleEvent* event, AppleEvent* reply) {
  Point pt = TextEditGetParam<Point>(event, keyCurrentPoint, typeQDPoint);
  // Global to port: through the window the view lies in, when it lies in one.
  for (LPane* p = this; p; p = p->GetSuperView()) {
    if (const LWindow* window = dynamic_cast<const LWindow*>(p)) {
      window->GlobalToPortPoint(pt);
      break;
    }
  }
  // The frame test below works in port coordinates and the input area in local ones, so both forms
  // of the point are kept.
  Point portPt = pt;
  PortToLocalPoint(pt);

  int32_t offset = 0;
  int16_t regionClass = kOutsideOfBody;
  Boolean leadingEdge = false;
  const Rect input = CalcActiveInputAreaRect();
  if (m_inlineActive && PtInRect(pt, &input)) {
    ThrowIfNil_(m_edit.m_currentLine);
    VekMText* run = m_edit.m_currentLine->GetInsertingText();
    ThrowIfNil_(run);
    bool leading = true;
    // Only the distance along the writing direction matters: down the column for vertical text,
    // from the left otherwise.
    const int32_t pixel = IsVertical() ? pt.v - input.top : pt.h - input.left;
    const int32_t chars = run->PixelToCharOffset(IsVertical(), pixel, leading, GetZoom());
    // The text service counts bytes: a position behind two double-byte characters is reported as
    // 4.
    offset = run->GetText() ? VekMKanji::CharToByte(run->GetText(), chars) : 0;
    regionClass = kInsideOfActiveInputArea;
    leadingEdge = leading;
  } else {
    Rect frame;
    CalcPortFrameRect(frame);
    regionClass = PtInRect(portPt, &frame) ? kInsideOfBody : kOutsideOfBody;
  }
  TextEditPutParam(reply, keyOffset, typeLongInteger, offset);
  TextEditPutParam(reply, keyRegionClass, typeShortInteger, regionClass);
  TextEditPutParam(reply, keyLeadingEdge, typeBoolean, leadingEdge);
}

void VekMTextEditView::TSMOffset2PosSelf(const AppleEvent* event, AppleEvent* reply) {
  const int32_t offset = TextEditGetParam<int32_t>(event, keyOffset, typeLongInteger);
  ThrowIfNil_(m_edit.m_currentLine);
  VekMText* run = m_edit.m_currentLine->GetInsertingText();
  ThrowIfNil_(run);
  // An offset equal to the length is valid and means the position behind the last character.
  if (offset < 0 || uint32_t(offset) > run->GetByteLength()) throw LException(errOffsetInvalid);

  const bool vertical = IsVertical();
  const int32_t pixel = TextEditRunPixel(*run, TextEditCharsOfBytes(*run, offset), vertical, GetZoom());
  const Rect input = CalcActiveInputAreaRect();
  // The point lies on the edge of the input area: with left 20, bottom 40 and pixel 35 it is h 55,
  // v 40 in horizontal text. In vertical text it lies on the left edge, moved down from the top.
  Point pt = vertical ? Point{TextEditClamp16(int64_t(input.top) + pixel), input.left}
                      : Point{input.bottom, TextEditClamp16(int64_t(input.left) + pixel)};
  LocalToPortPoint(pt);
  for (LPane* p = this; p; p = p->GetSuperView()) {
    if (const LWindow* window = dynamic_cast<const LWindow*>(p)) {
      window->PortToGlobalPoint(pt);
      break;
    }
  }
  const TextStyle& style = run->GetStyle().m_style;
  // The extent runs across the writing direction: the column width in vertical text, the line
  // height in horizontal text.
  const int16_t extent = vertical ? int16_t(input.right - input.left) : int16_t(input.bottom - input.top);
  TextEditPutParam(reply, keyPoint, typeQDPoint, pt);
  TextEditPutParam(reply, keyTextFont, typeLongInteger, int32_t(style.tsFont));
  TextEditPutParam(reply, keyTextPointSize, typeFixed, Fixed(IntToFixed(style.tsSize)));
  TextEditPutParam(reply, keyLineHeight, typeShortInteger, extent);
  TextEditPutParam(reply, keyLineAscent, typeShortInteger, extent);
  // Angles are 16.16 fixed-point numbers: 0x005A0000 is 90 degrees for horizontal text and
  // 0x00B40000 is 180 for vertical.
  TextEditPutParam(reply, keyTextAngle, typeFixed, Fixed(vertical ? 0x00B40000 : 0x005A0000));
}

VekMTextEditView* VekMTextEditView::ViewOfEvent(const AppleEvent* event) {
  const int32_t refCon = TextEditGetParam<int32_t>(event, keyRefCon, typeLongInteger);
  auto it = TextEditViews().find(refCon);
  // The reference value names a view of this process only while that view lives.
  if (it == TextEditViews().end()) throw LException(kPPErrNilP, "no view for the reference value");
  return it->second;
}

void VekMTextEditView::TSMUpdate(const AppleEvent* event, AppleEvent* reply, int32_t) {
  ViewOfEvent(event)->TSMUpdateSelf(event, reply);
  // Reached only when the view handled the event; an exception from the lookup or the update skips
  // this zero.
  TextEditPutParam(reply, keyErrorNumber, typeShortInteger, int16_t(0));
}

void VekMTextEditView::TSMPos2Offset(const AppleEvent* event, AppleEvent* reply, int32_t) {
  ViewOfEvent(event)->TSMPos2OffsetSelf(event, reply);
  TextEditPutParam(reply, keyErrorNumber, typeShortInteger, int16_t(0));
}

void VekMTextEditView::TSMOffset2Pos(const AppleEvent* event, AppleEvent* reply, int32_t) {
  ViewOfEvent(event)->TSMOffset2PosSelf(event, reply);
  TextEditPutParam(reply, keyErrorNumber, typeShortInteger, int16_t(0));
}

// ---- mouse tracking

void VekMMouseTracker::SpendTime(const EventRecord& event) {
  // In a high-level event the where field holds part of the event's identity, not a mouse
  // position.
  if (event.what == kHighLevelEvent) return;
  WindowPtr window = nullptr;
  const int16_t part = FindWindow(event.where, &window);
  LPane* current = nullptr;
  Point portPt = event.where;
  // Over a title bar, another program or the desktop there is no current pane, so the last one is
  // told that the mouse left.
  if (part == inContent || part == inGrow) {
    if (LWindow* w = LWindow::FetchWindowObject(window)) {
      w->GlobalToPortPoint(portPt);
      current = w->FindDeepSubPaneContaining(portPt.h, portPt.v);
    }
  }
  void* param = const_cast<EventRecord*>(&event);
  LPane* last = LPane::sLastPaneMoused;
  if (current != last) {
    // The old pane hears of the leaving before the new one hears of the entry, and the shared
    // record changes after both calls.
    if (last) {
      last->ExecuteAttachments(msg_MouseLeft, param);
      last->MouseLeave();
    }
    if (current) {
      current->ExecuteAttachments(msg_MouseEntered, param);
      current->MouseEnter(portPt, event);
    }
    LPane::sLastPaneMoused = current;
  } else if (current) {
    current->ExecuteAttachments(msg_MouseWithin, param);
    current->MouseWithin(portPt, event);
  }
}
