// The few class-library services the platform layer expects: the exception with its code
// and message, streams over files, memory and handles, files with their data fork, idle and
// repeat queues the host pumps, a plain array, panes, resources by type and id, and the key
// map and mouse the host (or a test) feeds. Knows none of the system's classes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
  LStr255() { m_text[0] = 0; }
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

 private:
  uint32_t m_itemSize;
  std::vector<uint8_t> m_data;
};

struct SPoint32 {
  int32_t h;
  int32_t v;
};
struct SDimension16 {
  int16_t width;
  int16_t height;
};

// A pane: a rectangle of a port at a place in its superview.
class LPane {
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
  LPane* GetSuperView() const { return m_superView; }
  void SetSuperView(LPane* view) { m_superView = view; }
  CGrafPtr GetMacPort() const { return m_port; }
  void SetMacPort(CGrafPtr port) { m_port = port; }
  // The frame in the pane's own coordinates: (0, 0) to its size.
  void CalcLocalFrameRect(Rect& frame) const;
  // The frame in port coordinates.
  void CalcPortFrameRect(Rect& frame) const;
  void LocalToPortPoint(Point& pt) const;
  void PortToLocalPoint(Point& pt) const;
  // Makes the pane's port current with the origin at the pane; false without a port.
  virtual bool FocusDraw();
  // Draws the pane (Draw with a null region calls DrawSelf).
  virtual void Draw(RgnHandle region);
  virtual void DrawSelf() {}
  // Adds a port rectangle to the pane's invalid area.
  void InvalPortRect(const Rect* r);
  // Marks the whole frame to be drawn again.
  void Refresh();
  RgnHandle GetInvalidRegion() const { return m_invalid; }

 private:
  int32_t m_id;
  SDimension16 m_size;
  SPoint32 m_location;
  LPane* m_superView;
  CGrafPtr m_port = nullptr;
  RgnHandle m_invalid;
  bool m_visible = true;
};

// A pane that holds other panes (its subpanes name it as their super view).
class LView : public LPane {
 public:
  using LPane::LPane;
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
// Removes every resource (tests start from an empty map).
void ClearResources();
}  // namespace powerplant
