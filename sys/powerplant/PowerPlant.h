// The few class-library services the platform layer expects: the exception with its code
// and message, streams over files, memory and handles, files with their data fork, idle and
// repeat queues the host pumps, a plain array, panes, resources by type and id, and the key
// map and mouse the host (or a test) feeds. Knows none of the system's classes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Attachments.h"
#include "QuickDraw.h"

typedef uint32_t ResType;
typedef uint32_t OSType;
typedef int32_t ExceptionCode;
typedef uint8_t KeyMap[16];


// Four-character codes of the class library's exceptions.
constexpr ExceptionCode kPPErrNilP = 0x6E696C50;    // 'nilP'
constexpr ExceptionCode kPPErrAssert = 0x61737274;  // 'asrt'

// An error thrown by the class library and the code on it: a code (a platform error or a
// four-character code) and a message of up to 255 characters.
class LException {
 public:
  explicit LException(ExceptionCode code, const char* message = nullptr);
  virtual ~LException() = default;
  ExceptionCode GetErrorCode() const { return m_code; }
  const char* GetErrorString() const { return m_message.c_str(); }

 private:
  ExceptionCode m_code;
  std::string m_message;
};

// A length-prefixed string of up to 255 characters (longer text is cut).
class LStr255 {
 public:
  // Constant: a table of empty texts in static storage needs no code and no memory touched
  // at program start.
  constexpr LStr255() : m_text{} {}
  LStr255(const char* text);
  LStr255(const unsigned char* pstr);
  uint8_t Length() const { return m_text[0]; }
  const char* TextPtr() const { return reinterpret_cast<const char*>(m_text + 1); }
  operator const unsigned char*() const { return m_text; }
  bool operator==(const LStr255& o) const;

 private:
  unsigned char m_text[256];
};

// Throws LException(err) when err is not noErr.
void ThrowIfOSErr_(OSErr err);
// Throws LException('nilP') for a null pointer.
void ThrowIfNil_(const void* p);

// A byte stream with a marker. Numbers are written big-endian (the class library's byte
// order). Reads past the end throw eofErr after taking what was there.
class LStream {
 public:
  virtual ~LStream() = default;
  virtual int32_t GetMarker() const { return m_marker; }
  virtual void SetMarker(int32_t offset, int16_t fromWhere);  // 1 start, 2 end, 3 mark
  virtual int32_t GetLength() const = 0;
  virtual void SetLength(int32_t length) = 0;
  // Bytes moved; inOutCount becomes the count done. Errors are answered, not thrown.
  virtual OSErr PutBytes(const void* buffer, int32_t& inOutCount) = 0;
  virtual OSErr GetBytes(void* buffer, int32_t& inOutCount) = 0;
  // Throwing forms.
  void WriteBlock(const void* buffer, int32_t count);
  void ReadBlock(void* buffer, int32_t count);
  LStream& operator<<(int32_t v);
  LStream& operator<<(uint32_t v);
  LStream& operator>>(int32_t& v);
  LStream& operator>>(uint32_t& v);

 protected:
  int32_t m_marker = 0;
};

// A stream over bytes in memory, growing as it is written.
class LDataStream : public LStream {
 public:
  LDataStream() = default;
  LDataStream(const void* data, int32_t size);
  int32_t GetLength() const override { return int32_t(m_bytes.size()); }
  void SetLength(int32_t length) override;
  OSErr PutBytes(const void* buffer, int32_t& inOutCount) override;
  OSErr GetBytes(void* buffer, int32_t& inOutCount) override;
  const std::vector<uint8_t>& GetBytesVector() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// A stream over a handle (owned unless detached).
class LHandleStream : public LStream {
 public:
  LHandleStream();
  explicit LHandleStream(Handle adopt);
  ~LHandleStream() override;
  int32_t GetLength() const override { return GetHandleSize(m_handle); }
  void SetLength(int32_t length) override;
  OSErr PutBytes(const void* buffer, int32_t& inOutCount) override;
  OSErr GetBytes(void* buffer, int32_t& inOutCount) override;
  Handle GetDataHandle() const { return m_handle; }
  Handle DetachDataHandle();

 private:
  Handle m_handle;
};

// A stream over an open file.
class LFileStream : public LStream {
 public:
  // Opens the file at path: permission 1 read, 2 write, 3 both (created when asked to write).
  // Throws LException with the file result code on failure.
  LFileStream(const char* path, int16_t permission);
  ~LFileStream() override;
  // The path the stream was opened with.
  const std::string& GetPath() const { return m_path; }
  int32_t GetLength() const override;
  void SetLength(int32_t length) override;
  OSErr PutBytes(const void* buffer, int32_t& inOutCount) override;
  OSErr GetBytes(void* buffer, int32_t& inOutCount) override;

 private:
  int m_fd = -1;
  std::string m_path;
};

// File Manager calls on reference numbers (the open data forks of LFile).
OSErr FSRead(int16_t refNum, int32_t* count, void* buffer);
OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer);
OSErr SetFPos(int16_t refNum, int16_t mode, int32_t offset);  // 1 start, 2 end, 3 mark
OSErr GetFPos(int16_t refNum, int32_t* offset);
OSErr GetEOF(int16_t refNum, int32_t* length);
OSErr FSClose(int16_t refNum);
constexpr int16_t fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3;
constexpr int16_t fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3;

// A file and its data fork.
class LFile {
 public:
  explicit LFile(const char* path) : m_path(path) {}
  virtual ~LFile();
  // The data fork's reference number; throws LException with the file result code.
  int16_t OpenDataFork(int16_t permission);
  void CloseDataFork();
  int16_t GetDataForkRefNum() const { return m_refNum; }
  // The whole data fork in a new handle (the caller owns it).
  Handle ReadDataFork();
  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_path;
  int16_t m_refNum = 0;
};

struct EventRecord {
  uint16_t what;
  uint32_t message;
  uint32_t when;
  Point where;
  uint16_t modifiers;
};
constexpr uint16_t nullEvent = 0, keyDown = 3, autoKey = 5;
constexpr uint16_t cmdKey = 0x0100, shiftKey = 0x0200, optionKey = 0x0800;
constexpr uint16_t keyDownMask = 0x0008, autoKeyMask = 0x0020;

// Objects that get time from the host: idlers on each DevoteTimeToIdlers, repeaters on each
// DevoteTimeToRepeaters (the host's pumps). Queues are per process, for the main thread.
class LPeriodical {
 public:
  LPeriodical() = default;
  virtual ~LPeriodical();
  virtual void SpendTime(const EventRecord& event) = 0;
  void StartIdling();
  void StopIdling();
  void StartRepeating();
  void StopRepeating();
  bool IsIdling() const;
  bool IsRepeating() const;
  static void DevoteTimeToIdlers(const EventRecord& event);
  static void DevoteTimeToRepeaters(const EventRecord& event);
};

// A grow zone: the heap's reserve, given time by the host.
class LGrowZone : public LPeriodical {
 public:
  explicit LGrowZone(int32_t reserveSize);
  ~LGrowZone() override;
  void SpendTime(const EventRecord& event) override;
  static LGrowZone* GetGrowZone();
  int32_t GetReserveSize() const { return m_reserve; }
  int32_t GetSpendCount() const { return m_spent; }

 private:
  int32_t m_reserve;
  int32_t m_spent = 0;
};
void InitializeHeap(int16_t masterBlocks);

// An array of fixed-size items, 1-based as the class library counts.
class LArray {
 public:
  explicit LArray(uint32_t itemSize) : m_itemSize(itemSize) {}
  virtual ~LArray() = default;
  uint32_t GetCount() const { return m_itemSize ? uint32_t(m_data.size() / m_itemSize) : 0; }
  // Inserts count copies of the item at index (clamped to 1 .. count + 1); the index used.
  uint32_t InsertItemsAt(uint32_t count, uint32_t index, const void* item);
  void RemoveItemsAt(uint32_t count, uint32_t index);
  // False for an index outside 1 .. count.
  bool FetchItemAt(uint32_t index, void* item) const;
  void AssignItemsAt(uint32_t count, uint32_t index, const void* item);
  void* GetItemPtr(uint32_t index);
  void RemoveAllItems() { m_data.clear(); }

 private:
  uint32_t m_itemSize;
  std::vector<uint8_t> m_data;
};

// A typed array of plain values over LArray, 1-based.
template <typename T>
class TArray : public LArray {
 public:
  TArray() : LArray(sizeof(T)) {}
  void AddItem(const T& item) { InsertItemsAt(1, GetCount() + 1, &item); }
  // The index of the first item equal to item, 0 when there is none.
  uint32_t FetchIndexOf(const T& item) const {
    for (uint32_t i = 1; i <= GetCount(); ++i) {
      T v;
      if (FetchItemAt(i, &v) && v == item) return i;
    }
    return 0;
  }
  // Removes the first item equal to item, if any.
  void Remove(const T& item) {
    if (uint32_t i = FetchIndexOf(item)) RemoveItemsAt(1, i);
  }
  // The item at index; a value-initialised T outside 1 .. count.
  T operator[](uint32_t index) const {
    T v{};
    FetchItemAt(index, &v);
    return v;
  }
};

struct SPoint32 {
  int32_t h;
  int32_t v;
};
struct SDimension16 {
  int16_t width;
  int16_t height;
};
struct SDimension32 {
  int32_t width;
  int32_t height;
};

// A mouse-down as panes get it: the point in port and in local coordinates and the event.
struct SMouseDownEvent {
  Point wherePort;
  Point whereLocal;
  EventRecord macEvent;
  bool delaySelect;
};

// A pane: a rectangle of a port at a place in its superview. It carries attachments.
class LPane : public virtual LAttachable {
 public:
  LPane(int32_t paneID, const SDimension16& size, const SPoint32& location, LPane* superView = nullptr);
  // From a view resource's pane data, big-endian: pane ID (4 bytes), width and height (2
  // each), left and top in the super view (4 each). Throws eofErr when the data are short.
  explicit LPane(LStream* stream);
  virtual ~LPane();
  LPane(const LPane&) = delete;
  LPane& operator=(const LPane&) = delete;
  int32_t GetPaneID() const { return m_id; }
  // Panes start visible; hiding and showing mark the frame to be drawn again.
  bool IsVisible() const { return m_visible; }
  virtual void Show();
  virtual void Hide();
  // Panes start enabled.
  bool IsEnabled() const { return m_enabled; }
  virtual void Enable();
  virtual void Disable();
  LPane* GetSuperView() const { return m_superView; }
  void SetSuperView(LPane* view) { m_superView = view; }
  CGrafPtr GetMacPort() const { return m_port; }
  void SetMacPort(CGrafPtr port) { m_port = port; }
  // The frame in the pane's local coordinates: for a pane (0, 0) to its size; a view puts
  // its image origin at local (0, 0).
  virtual void CalcLocalFrameRect(Rect& frame) const;
  // The frame in port coordinates.
  void CalcPortFrameRect(Rect& frame) const;
  virtual void LocalToPortPoint(Point& pt) const;
  virtual void PortToLocalPoint(Point& pt) const;
  void GetFrameSize(SDimension16& size) const { size = m_size; }
  void GetFrameLocation(SPoint32& location) const { location = m_location; }
  // Grows or shrinks the frame; with refresh both the old and the new frame are invalidated.
  virtual void ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh);
  // Makes the pane's port current; false without a port.
  virtual bool FocusDraw();
  // Draws the pane (Draw with a null region calls DrawSelf).
  virtual void Draw(RgnHandle region);
  virtual void DrawSelf() {}
  // Adds a port rectangle to the pane's invalid area.
  void InvalPortRect(const Rect* r);
  // Marks the whole frame to be drawn again.
  void Refresh();
  RgnHandle GetInvalidRegion() const { return m_invalid; }
  // Empties the invalid area (after the host has drawn it).
  void ValidateAll();

  // A mouse-down at event.wherePort: fills whereLocal and calls ClickSelf.
  virtual void Click(SMouseDownEvent& event);
  virtual void ClickSelf(const SMouseDownEvent&) {}
  // The click count of the current mouse-down (2 for a double click), set by the host.
  static int16_t sClickCount;

  // Adds a region in port coordinates to the pane's invalid area.
  void InvalPortRgn(RgnHandle region);
  // The mouse (port coordinates) entering, resting in and leaving the pane, and the cursor
  // while it is over the pane (AdjustMouse calls AdjustMouseSelf).
  virtual void MouseEnter(Point, const EventRecord&) {}
  virtual void MouseWithin(Point, const EventRecord&) {}
  virtual void MouseLeave() {}
  virtual void AdjustMouse(Point portPt, const EventRecord& event, RgnHandle mouseRgn) {
    AdjustMouseSelf(portPt, event, mouseRgn);
  }
  virtual void AdjustMouseSelf(Point, const EventRecord&, RgnHandle) {}
  // The pane the mouse was last over (the mouse tracker keeps it); a pane that goes away
  // leaves null behind.
  static LPane* sLastPaneMoused;

 protected:
  // A subpane of this pane is going away (views forget it).
  virtual void SubPaneGone(LPane*) {}
  // Hooks of Show, Hide, Enable and Disable, called after the state changed.
  virtual void ShowSelf() {}
  virtual void HideSelf() {}
  virtual void EnableSelf() {}
  virtual void DisableSelf() {}

 private:
  friend class LView;
  bool m_inSubPaneList = false;  // held by a view's subpane list, which must hear of its end
  int32_t m_id;
  SDimension16 m_size;
  SPoint32 m_location;
  LPane* m_superView;
  CGrafPtr m_port = nullptr;
  RgnHandle m_invalid;
  bool m_visible = true;
  bool m_enabled = true;
};

// A pane with a scrollable image, holding other panes. Local coordinates are image
// coordinates (the image's top-left corner is local (0, 0), kept within 16 bits); the frame
// shows the image from the scroll position on. Subpanes lie at image positions, so they move
// with the image; the view owns the subpanes added to it and deletes them with itself.
class LView : public LPane {
 public:
  LView(int32_t paneID, const SDimension16& size, const SPoint32& location, LPane* superView = nullptr);
  // From view data: the pane data, then big-endian image width and height, scroll position
  // h and v, scroll unit h and v (4 bytes each) and the reconcile-overhang flag (1 byte).
  // Throws eofErr when the data are short and 'asrt' for a negative frame or image size, a
  // scroll position outside the image or a scroll unit below 1.
  explicit LView(LStream* stream);
  ~LView() override;

  void GetImageSize(SDimension32& size) const { size = m_imageSize; }
  void GetScrollPosition(SPoint32& position) const { position = m_scrollPosition; }
  void GetScrollUnit(SPoint32& unit) const { unit = m_scrollUnit; }
  // Units below 1 are taken as 1.
  void SetScrollUnit(const SPoint32& unit) { m_scrollUnit = SPoint32{unit.h < 1 ? 1 : unit.h, unit.v < 1 ? 1 : unit.v}; }
  bool GetReconcileOverhang() const { return m_reconcileOverhang; }
  // Negative sizes are taken as 0.
  virtual void ResizeImageTo(int32_t width, int32_t height, Boolean refresh);
  virtual void ResizeImageBy(int32_t widthDelta, int32_t heightDelta, Boolean refresh);
  virtual void ScrollImageTo(int32_t left, int32_t top, Boolean refresh);
  virtual void ScrollImageBy(int32_t leftDelta, int32_t topDelta, Boolean refresh);
  // Scrolls by no more than keeps the frame inside the image (a frame larger than the image
  // stays at 0); true when the image moved.
  virtual Boolean ScrollPinnedImageBy(int32_t leftDelta, int32_t topDelta, Boolean refresh);
  void LocalToImagePoint(const Point& local, SPoint32& image) const;
  // Image points beyond 16 bits are held at the edge of the local range.
  void ImageToLocalPoint(const SPoint32& image, Point& local) const;

  void CalcLocalFrameRect(Rect& frame) const override;
  void LocalToPortPoint(Point& pt) const override;
  void PortToLocalPoint(Point& pt) const override;
  // Makes the port current with its origin and clip set so that drawing in local
  // coordinates lands in the frame.
  bool FocusDraw() override;
  // Draws the view, then its visible subpanes.
  void Draw(RgnHandle region) override;
  // A visible subpane under the point takes the click, else ClickSelf.
  void Click(SMouseDownEvent& event) override;
  // The deepest visible subpane whose frame holds the port point; null when none does.
  LPane* FindDeepSubPaneContaining(int32_t portH, int32_t portV) const;

  // The view takes ownership; the pane's super view becomes this view.
  void AddSubPane(LPane* pane);
  // Gives a subpane back to the caller (who then owns it).
  void RemoveSubPane(LPane* pane);
  const std::vector<LPane*>& GetSubPanes() const { return m_subPanes; }

 protected:
  void SubPaneGone(LPane* pane) override;

 private:
  SDimension32 m_imageSize{0, 0};
  SPoint32 m_scrollPosition{0, 0};
  SPoint32 m_scrollUnit{1, 1};
  bool m_reconcileOverhang = false;
  std::vector<LPane*> m_subPanes;
};

// Saves the current port's pen state and its fore and back colours; restores them on leaving.
class StColorPenState {
 public:
  StColorPenState();
  ~StColorPenState();
  StColorPenState(const StColorPenState&) = delete;
  StColorPenState& operator=(const StColorPenState&) = delete;
  // The normal pen (1 x 1, copy mode, black pattern), black on white.
  static void Normalize();

 private:
  PenState m_pen;
  RGBColor m_fore;
  RGBColor m_back;
};

class LMarqueeTask;

// What a view gives the marquee task while the user drags a selection rectangle.
// Rectangles are in the target view's local coordinates.
class LMarqueeReceiver {
 public:
  virtual ~LMarqueeReceiver() = default;
  // Whether the move from the old to the new rectangle changes the selection.
  virtual bool CheckSelectionChanged(const LMarqueeTask& task, const Rect& oldRect, const Rect& newRect) = 0;
  virtual void UpdateSelection(const LMarqueeTask& task, const Rect& oldRect, const Rect& newRect) = 0;
  // Whether the mouse at the local point asks for scrolling (the receiver scrolls in
  // UpdateSelection); the task then updates on every pass even while the mouse rests.
  virtual bool WantsToAutoscroll(Point localPoint) = 0;
  virtual void FocusMarqueeArea() = 0;
  virtual LView* GetTargetView() = 0;
};

// Tracks a selection rectangle from a mouse-down until the button is released. The anchor is
// kept in image coordinates, so it stays with the image when the receiver scrolls. While the
// button is down the rectangle shows as a grey outline in the receiver's focused area; it is
// gone when the task ends.
class LMarqueeTask {
 public:
  LMarqueeTask(LMarqueeReceiver& receiver, const SMouseDownEvent& event);
  // Runs until the button is up: each pass reads the mouse and, when the rectangle changed
  // (or the receiver wants to scroll) and the receiver agrees, calls UpdateSelection.
  void DoMarquee();
  // The rectangle from the anchor to the last mouse position, in local coordinates.
  void GetMarqueeRect(Rect& rect) const { rect = m_rect; }
  const SMouseDownEvent& GetMouseDown() const { return m_event; }

 private:
  Rect RectTo(Point mouse) const;
  static void DrawOutline(const Rect& rect);

  LMarqueeReceiver& m_receiver;
  SMouseDownEvent m_event;
  SPoint32 m_anchor{0, 0};
  Rect m_rect{0, 0, 0, 0};
};

// The views that scroll another view inside them.
class LScroller : public LView {
 public:
  using LView::LView;
};
class LScrollerView : public LView {
 public:
  using LView::LView;
};

// Resources: one in-process resource map by type and id (the current resource file).
Handle Get1Resource(ResType type, int16_t id);
Handle GetResource(ResType type, int16_t id);
void AddResource(Handle h, ResType type, int16_t id, const unsigned char* name);
void RemoveResource(Handle h);
void ReleaseResource(Handle h);
void ChangedResource(Handle h);
void SetResLoad(Boolean load);
void ReadPartialResource(Handle h, int32_t offset, void* buffer, int32_t count);
void WritePartialResource(Handle h, int32_t offset, const void* buffer, int32_t count);
OSErr ResError();
// The current resource file. There is one map here: the number is kept for callers that save
// and restore it (1, the application's, at start).
int16_t CurResFile();
void UseResFile(int16_t refNum);

// Events: the key map and the mouse, fed by the host or a test.
void GetKeys(KeyMap keys);
Boolean EventAvail(uint16_t mask, EventRecord* event);
void GetMouse(Point* pt);  // local coordinates of the current port
// Whether the mouse button is down (StillDown: down since the click, the same here).
Boolean Button();
Boolean StillDown();
uint32_t GetCaretTime();

namespace powerplant {
void SetKeyDown(uint8_t macKeyCode, bool down);
void ClearKeys();
void PostKeyEvent(uint16_t what, uint8_t keyCode, uint16_t modifiers);
void SetGlobalMouse(int16_t h, int16_t v);
void SetMouseButton(bool down);
// A scripted drag: the button goes down and each GetMouse takes the next position (global);
// once the last one is taken the button is up. An empty script releases at once.
void SetMouseScript(const std::vector<Point>& positions);
// Removes every resource (tests start from an empty map).
void ClearResources();
}  // namespace powerplant
