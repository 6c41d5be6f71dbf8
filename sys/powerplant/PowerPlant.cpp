/*
 * Runs an application framework on POSIX files and in-process state: big-endian streams, file
 * calls by reference number, periodic tasks, a resource map, and panes nested in views. The
 * streams' byte calls report a count and a status, and the block calls turn a failure or a short
 * count into an exception. Panes store a location within their superview, so port coordinates come
 * from walking up the tree and taking off each view's scroll position. The host sets key and mouse
 * state, which the event calls read back and the marquee loop follows. Files, periodic tasks,
 * resources and events each have their own lock.
 */
#include "PowerPlant.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "PosixStandIn.h"

namespace {
// Coordinates summed wide, held to the 16 bits of a QuickDraw point.
int16_t ClampToInt16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The system layer's one errno table answers every file call here.
OSErr FileErrorFromErrno(int e) { return sysposix::MacErrorFromErrno(e); }

// Open data forks by reference number.
std::mutex g_filesLock;
std::map<int16_t, int> g_files;
int16_t g_nextRefNum = 100;

// Answers -1 for an unknown number. The lock covers the lookup alone, so a number must not be
// closed while another thread is still using its descriptor.
int FdOfRefNum(int16_t refNum) {
  std::lock_guard<std::mutex> lock(g_filesLock);
  auto it = g_files.find(refNum);
  return it == g_files.end() ? -1 : it->second;
}

// Numbers run from 100 to 32000 and then start again, skipping those still open. That is 31901
// numbers, so 32000 tries reach each of them. The answer 0 means that none is free; 0 is never
// handed out, which lets LFile use it for "not open".
int16_t AddRefNum(int fd) {
  std::lock_guard<std::mutex> lock(g_filesLock);
  for (int i = 0; i < 32000; ++i) {
    int16_t n = g_nextRefNum;
    g_nextRefNum = int16_t(g_nextRefNum >= 32000 ? 100 : g_nextRefNum + 1);
    if (!g_files.count(n)) {
      g_files[n] = fd;
      return n;
    }
  }
  return 0;
}

// The write modes create a missing file but do not truncate an existing one; any other permission
// opens for reading and creates nothing.
int OpenFlags(int16_t permission) {
  switch (permission) {
    case fsWrPerm: return O_WRONLY | O_CREAT;
    case fsRdWrPerm: return O_RDWR | O_CREAT;
    default: return O_RDONLY;
  }
}

std::mutex g_periodicLock;
std::vector<LPeriodical*> g_idlers;
std::vector<LPeriodical*> g_repeaters;

void RemoveFrom(std::vector<LPeriodical*>& list, LPeriodical* p) {
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
}

// Gives time to the tasks registered when the pass begins; one added during the pass waits for the
// next.
void Pump(std::vector<LPeriodical*>& list, const EventRecord& event) {
  std::vector<LPeriodical*> copy;
  {
    std::lock_guard<std::mutex> lock(g_periodicLock);
    copy = list;
  }
  for (LPeriodical* p : copy) {
    bool still;
    {
      // An earlier task in this pass may have stopped or destroyed this one, so its pointer is
      // looked up again before use. The lock is let go before SpendTime, because a task that
      // starts or stops tasks takes the same lock, which is not recursive.
      std::lock_guard<std::mutex> lock(g_periodicLock);
      still = std::find(list.begin(), list.end(), p) != list.end();
    }
    if (still) p->SpendTime(event);
  }
}

LGrowZone* g_growZone = nullptr;

struct ResourceEntry {
  Handle handle;
  std::string name;
};
std::mutex g_resLock;
std::map<std::pair<ResType, int16_t>, ResourceEntry> g_resources;
// The outcome of the last resource call on this thread, so one thread's failure does not show up
// in another's ResError.
thread_local OSErr t_resError = noErr;

// Searches by handle from end to end; the caller must hold g_resLock. AddResource refuses a handle
// that is already in the map, so there is at most one match.
bool FindResource(Handle h, std::pair<ResType, int16_t>* key) {
  for (auto& [k, e] : g_resources) {
    if (e.handle == h) {
      *key = k;
      return true;
    }
  }
  return false;
}

// Guards the keys, the posted events and the mouse position here, and the mouse button and mouse
// script declared further down.
std::mutex g_eventLock;
KeyMap g_keys{};
std::vector<EventRecord> g_events;
Point g_mouse{0, 0};

}  // namespace

// The message is cut at 255 bytes, and a null one leaves the text empty.
LException::LException(ExceptionCode code, const char* message) : m_code(code) {
  if (message) m_message.assign(message, strnlen(message, 255));
}

// Text past 255 bytes is dropped so that the length fits the leading byte; null gives an empty
// string.
LStr255::LStr255(const char* text) {
  size_t n = text ? strnlen(text, 255) : 0;
  m_text[0] = uint8_t(n);
  if (n) std::memcpy(m_text + 1, text, n);
}
LStr255::LStr255(const unsigned char* pstr) {
  m_text[0] = pstr ? pstr[0] : 0;
  if (m_text[0]) std::memcpy(m_text + 1, pstr + 1, m_text[0]);
}
// The length bytes are compared first, and then only that many characters, so leftover bytes
// behind the text do not count.
bool LStr255::operator==(const LStr255& o) const {
  return m_text[0] == o.m_text[0] && std::memcmp(m_text + 1, o.m_text + 1, m_text[0]) == 0;
}

void ThrowIfOSErr_(OSErr err) {
  if (err != noErr) throw LException(err);
}
void ThrowIfNil_(const void* p) {
  if (!p) throw LException(kPPErrNilP);
}

// Holds the marker between 0 and the stream's length instead of failing: with length 10 and the
// marker at 4, moving 9 from the mark gives 13, which becomes 10. The sum is taken in 64 bits so
// that a large offset cannot wrap.
void LStream::SetMarker(int32_t offset, int16_t fromWhere) {
  int64_t base = fromWhere == fsFromLEOF ? GetLength() : (fromWhere == fsFromMark ? m_marker : 0);
  int64_t pos = base + offset;
  if (pos < 0) pos = 0;
  if (pos > GetLength()) pos = GetLength();
  m_marker = int32_t(pos);
}

// PutBytes changes n to the number of bytes it took. A short count without an error still throws,
// so returning normally means that the whole block was written.
void LStream::WriteBlock(const void* buffer, int32_t count) {
  int32_t n = count;
  OSErr err = PutBytes(buffer, n);
  if (err != noErr) throw LException(err);
  if (n != count) throw LException(ioErr);
}
// Throws on a short read too, but by then the bytes that were there may already be in the buffer
// and the marker may have moved.
void LStream::ReadBlock(void* buffer, int32_t count) {
  int32_t n = count;
  OSErr err = GetBytes(buffer, n);
  if (err != noErr) throw LException(err);
  if (n != count) throw LException(eofErr);
}
LStream& LStream::operator<<(int32_t v) { return *this << uint32_t(v); }
// Writes the high byte first whatever the machine's byte order: 0x01020304 goes out as 01 02 03
// 04. The signed form passes the same bits through here.
LStream& LStream::operator<<(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  WriteBlock(b, 4);
  return *this;
}
LStream& LStream::operator>>(int32_t& v) {
  uint32_t u;
  *this >> u;
  v = int32_t(u);
  return *this;
}
LStream& LStream::operator>>(uint32_t& v) {
  uint8_t b[4];
  ReadBlock(b, 4);
  v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return *this;
}

// The bytes are copied, so the caller's buffer need not outlive the stream.
LDataStream::LDataStream(const void* data, int32_t size) {
  if (data && size > 0) m_bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}
void LDataStream::SetLength(int32_t length) {
  m_bytes.resize(size_t(std::max(length, 0)));
  m_marker = std::min(m_marker, length);
}
// Overwrites from the marker on and grows the buffer only when the end is passed: with 10 bytes
// and the marker at 8, writing 4 makes it 12 long. A refused write sets the count to 0 and leaves
// data and marker as they were.
OSErr LDataStream::PutBytes(const void* buffer, int32_t& inOutCount) {
  if (inOutCount < 0) {
    inOutCount = 0;
    return paramErr;
  }
  size_t end = size_t(m_marker) + size_t(inOutCount);
  // The marker and the lengths are int32_t, so the stream may not grow past 0x7FFFFFFF bytes.
  if (end > 0x7FFFFFFF) {
    inOutCount = 0;
    return memFullErr;
  }
  if (end > m_bytes.size()) m_bytes.resize(end);
  if (inOutCount) std::memcpy(m_bytes.data() + m_marker, buffer, size_t(inOutCount));
  m_marker = int32_t(end);
  return noErr;
}
// Asking for more than is left copies what there is and answers eofErr: with 10 bytes and the
// marker at 8, a request for 4 gives 2 and leaves the marker at 10.
OSErr LDataStream::GetBytes(void* buffer, int32_t& inOutCount) {
  if (inOutCount < 0) {
    inOutCount = 0;
    return paramErr;
  }
  int32_t left = int32_t(m_bytes.size()) - m_marker;
  OSErr err = noErr;
  if (inOutCount > left) {
    inOutCount = left;
    err = eofErr;
  }
  if (inOutCount) std::memcpy(buffer, m_bytes.data() + m_marker, size_t(inOutCount));
  m_marker += inOutCount;
  return err;
}

LHandleStream::LHandleStream() : m_handle(NewHandle(0)) { ThrowIfNil_(m_handle); }
// Takes over the given handle, which the destructor disposes of; the caller must not dispose of it
// as well.
LHandleStream::LHandleStream(Handle adopt) : m_handle(adopt ? adopt : NewHandle(0)) { ThrowIfNil_(m_handle); }
LHandleStream::~LHandleStream() {
  if (m_handle) DisposeHandle(m_handle);
}
// Ownership of the data passes to the caller. The stream goes on with a fresh empty handle and its
// marker at 0, so it can be written again.
Handle LHandleStream::DetachDataHandle() {
  Handle h = m_handle;
  m_handle = NewHandle(0);
  m_marker = 0;
  return h;
}
void LHandleStream::SetLength(int32_t length) {
  SetHandleSize(m_handle, std::max(length, 0));
  // A failed resize throws here, before the marker is touched.
  ThrowIfOSErr_(MemError());
  m_marker = std::min(m_marker, GetLength());
}
OSErr LHandleStream::PutBytes(const void* buffer, int32_t& inOutCount) {
  if (inOutCount < 0) {
    inOutCount = 0;
    return paramErr;
  }
  int64_t end = int64_t(m_marker) + inOutCount;
  if (end > 0x7FFFFFFF) {
    inOutCount = 0;
    return memFullErr;
  }
  // The handle is resized before it is dereferenced for the copy, since growing it may move its
  // block; a pointer taken earlier could be stale.
  if (end > GetLength()) {
    SetHandleSize(m_handle, Size(end));
    if (MemError() != noErr) {
      inOutCount = 0;
      return MemError();
    }
  }
  if (inOutCount) std::memcpy(*m_handle + m_marker, buffer, size_t(inOutCount));
  m_marker = int32_t(end);
  return noErr;
}
OSErr LHandleStream::GetBytes(void* buffer, int32_t& inOutCount) {
  if (inOutCount < 0) {
    inOutCount = 0;
    return paramErr;
  }
  int32_t left = GetLength() - m_marker;
  OSErr err = noErr;
  if (inOutCount > left) {
    inOutCount = left;
    err = eofErr;
  }
  if (inOutCount) std::memcpy(buffer, *m_handle + m_marker, size_t(inOutCount));
  m_marker += inOutCount;
  return err;
}

// A failed open throws the translated errno, so a constructed stream has an open descriptor. A
// file created here gets mode 0644, less the process's umask.
LFileStream::LFileStream(const char* path, int16_t permission) : m_path(path) {
  m_fd = ::open(path, OpenFlags(permission) | O_CLOEXEC, 0644);
  if (m_fd < 0) throw LException(FileErrorFromErrno(errno));
}
LFileStream::~LFileStream() {
  if (m_fd >= 0) ::close(m_fd);
}
// Lengths above 0x7FFFFFFF are reported as that value, and a failed fstat as 0.
int32_t LFileStream::GetLength() const {
  struct stat st;
  if (fstat(m_fd, &st) != 0) return 0;
  return int32_t(std::min<off_t>(st.st_size, 0x7FFFFFFF));
}
void LFileStream::SetLength(int32_t length) {
  if (ftruncate(m_fd, std::max(length, 0)) != 0) throw LException(FileErrorFromErrno(errno));
  m_marker = std::min(m_marker, length);
}
// Writes at the stream's own marker with pwrite, so the descriptor's file position plays no part.
// The loop carries on after partial writes and interrupted calls. On an error the count and the
// marker still cover the bytes already written. A negative count is taken as 0.
OSErr LFileStream::PutBytes(const void* buffer, int32_t& inOutCount) {
  int32_t want = std::max(inOutCount, 0), done = 0;
  while (done < want) {
    ssize_t n = ::pwrite(m_fd, static_cast<const char*>(buffer) + done, size_t(want - done), off_t(m_marker) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      inOutCount = done;
      m_marker += done;
      return n < 0 ? FileErrorFromErrno(errno) : ioErr;
    }
    done += int32_t(n);
  }
  inOutCount = done;
  m_marker += done;
  return noErr;
}
// Reads like PutBytes writes, from the marker and in as many calls as it takes. A read of 0 bytes
// is the end of the file and gives eofErr, with the count holding what came before it.
OSErr LFileStream::GetBytes(void* buffer, int32_t& inOutCount) {
  int32_t want = std::max(inOutCount, 0), done = 0;
  while (done < want) {
    ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, size_t(want - done), off_t(m_marker) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      inOutCount = done;
      m_marker += done;
      return n < 0 ? FileErrorFromErrno(errno) : eofErr;
    }
    done += int32_t(n);
  }
  inOutCount = done;
  m_marker += done;
  return noErr;
}

// Reads from the descriptor's own position, the one SetFPos and GetFPos work on, and moves it
// along. The count goes in as the bytes wanted and comes out as the bytes read, also when the
// status is eofErr or another read error.
OSErr FSRead(int16_t refNum, int32_t* count, void* buffer) {
  int fd = FdOfRefNum(refNum);
  if (fd < 0) return rfNumErr;
  if (!count || *count < 0) return paramErr;
  int32_t want = *count, done = 0;
  while (done < want) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size_t(want - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *count = done;
      return n < 0 ? FileErrorFromErrno(errno) : eofErr;
    }
    done += int32_t(n);
  }
  *count = done;
  return noErr;
}
// Writes at the descriptor's current position, repeating after partial writes; on failure the
// count tells how much was written before it.
OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer) {
  int fd = FdOfRefNum(refNum);
  if (fd < 0) return rfNumErr;
  if (!count || *count < 0) return paramErr;
  int32_t want = *count, done = 0;
  while (done < want) {
    ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, size_t(want - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *count = done;
      return n < 0 ? FileErrorFromErrno(errno) : ioErr;
    }
    done += int32_t(n);
  }
  *count = done;
  return noErr;
}
// In a file of 100 bytes, -20 from the end gives position 80, while 150 from the start stops at
// 100 with eofErr. A target before the start answers posErr and keeps the old position.
OSErr SetFPos(int16_t refNum, int16_t mode, int32_t offset) {
  int fd = FdOfRefNum(refNum);
  if (fd < 0) return rfNumErr;
  int whence = mode == fsFromLEOF ? SEEK_END : (mode == fsFromMark || mode == fsAtMark ? SEEK_CUR : SEEK_SET);
  if (mode == fsAtMark) offset = 0;
  // Finding the end moves the descriptor there, so each way out below has to seek again; the
  // current position must be read first.
  off_t cur = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
  off_t base = whence == SEEK_END ? end : (whence == SEEK_CUR ? cur : 0);
  off_t target = base + offset;
  if (target < 0) {
    lseek(fd, cur, SEEK_SET);
    return posErr;
  }
  if (target > end) {
    lseek(fd, end, SEEK_SET);
    return eofErr;
  }
  lseek(fd, target, SEEK_SET);
  return noErr;
}
OSErr GetFPos(int16_t refNum, int32_t* offset) {
  int fd = FdOfRefNum(refNum);
  if (fd < 0) return rfNumErr;
  *offset = int32_t(lseek(fd, 0, SEEK_CUR));
  return noErr;
}
OSErr GetEOF(int16_t refNum, int32_t* length) {
  int fd = FdOfRefNum(refNum);
  if (fd < 0) return rfNumErr;
  struct stat st;
  if (fstat(fd, &st) != 0) return FileErrorFromErrno(errno);
  *length = int32_t(std::min<off_t>(st.st_size, 0x7FFFFFFF));
  return noErr;
}
// The number leaves the map under the lock before the descriptor is closed, so a second FSClose
// gets rfNumErr and cannot close a descriptor that the system has since given to another file.
OSErr FSClose(int16_t refNum) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(g_filesLock);
    auto it = g_files.find(refNum);
    if (it == g_files.end()) return rfNumErr;
    fd = it->second;
    g_files.erase(it);
  }
  return ::close(fd) == 0 ? noErr : FileErrorFromErrno(errno);
}

LFile::~LFile() { CloseDataFork(); }
int16_t LFile::OpenDataFork(int16_t permission) {
  // A fork that is already open keeps its number and its first permission, whatever is asked for
  // now.
  if (m_refNum) return m_refNum;
  int fd = ::open(m_path.c_str(), OpenFlags(permission) | O_CLOEXEC, 0644);
  if (fd < 0) throw LException(FileErrorFromErrno(errno));
  m_refNum = AddRefNum(fd);
  // No reference number was free, so nothing else knows this descriptor and it has to be closed
  // before the throw.
  if (!m_refNum) {
    ::close(fd);
    throw LException(-42);  // too many files open
  }
  return m_refNum;
}
void LFile::CloseDataFork() {
  if (m_refNum) FSClose(m_refNum);
  m_refNum = 0;
}
// Reads the whole fork from its start into a new handle that the caller owns. The fork is left
// open, with its position after the last byte read, until CloseDataFork or the destructor.
Handle LFile::ReadDataFork() {
  int16_t ref = OpenDataFork(fsRdPerm);
  int32_t length = 0;
  ThrowIfOSErr_(GetEOF(ref, &length));
  Handle h = NewHandle(length);
  ThrowIfNil_(h);
  ThrowIfOSErr_(SetFPos(ref, fsFromStart, 0));
  int32_t n = length;
  // If the file became shorter after its length was taken, this gives eofErr and the handle is
  // disposed of, so a partly filled one is not returned.
  OSErr err = FSRead(ref, &n, *h);
  if (err != noErr) {
    DisposeHandle(h);
    throw LException(err);
  }
  return h;
}

// Taking the task off both lists is what makes the second lookup in Pump miss it once it is
// destroyed.
LPeriodical::~LPeriodical() {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  RemoveFrom(g_idlers, this);
  RemoveFrom(g_repeaters, this);
}
// A task is listed once however often it is started, so a single StopIdling is enough to take it
// off.
void LPeriodical::StartIdling() {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  if (std::find(g_idlers.begin(), g_idlers.end(), this) == g_idlers.end()) g_idlers.push_back(this);
}
void LPeriodical::StopIdling() {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  RemoveFrom(g_idlers, this);
}
void LPeriodical::StartRepeating() {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  if (std::find(g_repeaters.begin(), g_repeaters.end(), this) == g_repeaters.end()) g_repeaters.push_back(this);
}
void LPeriodical::StopRepeating() {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  RemoveFrom(g_repeaters, this);
}
bool LPeriodical::IsIdling() const {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  return std::find(g_idlers.begin(), g_idlers.end(), this) != g_idlers.end();
}
bool LPeriodical::IsRepeating() const {
  std::lock_guard<std::mutex> lock(g_periodicLock);
  return std::find(g_repeaters.begin(), g_repeaters.end(), this) != g_repeaters.end();
}
void LPeriodical::DevoteTimeToIdlers(const EventRecord& event) { Pump(g_idlers, event); }
void LPeriodical::DevoteTimeToRepeaters(const EventRecord& event) { Pump(g_repeaters, event); }

// The newest grow zone becomes the current one. The destructor clears the pointer only if it still
// names this object, so an older zone going away does not unset a newer one.
LGrowZone::LGrowZone(int32_t reserveSize) : m_reserve(reserveSize) { g_growZone = this; }
LGrowZone::~LGrowZone() {
  if (g_growZone == this) g_growZone = nullptr;
}
void LGrowZone::SpendTime(const EventRecord&) { ++m_spent; }
LGrowZone* LGrowZone::GetGrowZone() { return g_growZone; }
void InitializeHeap(int16_t) {}

// Indexes count from 1, and one out of range is moved to the nearest end: with 3 items, index 9
// becomes 4, and with 4-byte items the data goes in at byte 12. The same item is copied count
// times, or zeros when item is null. The answer is the index actually used.
uint32_t LArray::InsertItemsAt(uint32_t count, uint32_t index, const void* item) {
  uint32_t n = GetCount();
  if (index < 1) index = 1;
  if (index > n + 1) index = n + 1;
  // The new items are built apart from the array, so item may point into the array's own data,
  // which the insertion can move.
  std::vector<uint8_t> items(size_t(count) * m_itemSize, 0);
  for (uint32_t i = 0; item && i < count; ++i) std::memcpy(items.data() + size_t(i) * m_itemSize, item, m_itemSize);
  m_data.insert(m_data.begin() + ptrdiff_t(size_t(index - 1) * m_itemSize), items.begin(), items.end());
  return index;
}
void LArray::RemoveItemsAt(uint32_t count, uint32_t index) {
  uint32_t n = GetCount();
  if (index < 1 || index > n) return;
  // The count is cut to what follows the index: removing 10 items from index 4 of 5 removes 2.
  count = std::min(count, n - index + 1);
  auto first = m_data.begin() + ptrdiff_t(size_t(index - 1) * m_itemSize);
  m_data.erase(first, first + ptrdiff_t(size_t(count) * m_itemSize));
}
bool LArray::FetchItemAt(uint32_t index, void* item) const {
  if (index < 1 || index > GetCount()) return false;
  std::memcpy(item, m_data.data() + size_t(index - 1) * m_itemSize, m_itemSize);
  return true;
}
// Writes the same item into each place and stops at the end of the array; it does not add items.
void LArray::AssignItemsAt(uint32_t count, uint32_t index, const void* item) {
  for (uint32_t i = 0; i < count; ++i) {
    if (index + i < 1 || index + i > GetCount()) return;
    std::memcpy(m_data.data() + size_t(index + i - 1) * m_itemSize, item, m_itemSize);
  }
}
// The pointer leads into the array's own storage and is good only until items are inserted or
// removed.
void* LArray::GetItemPtr(uint32_t index) {
  if (index < 1 || index > GetCount()) return nullptr;
  return m_data.data() + size_t(index - 1) * m_itemSize;
}

LPane::LPane(int32_t paneID, const SDimension16& size, const SPoint32& location, LPane* superView)
    : m_id(paneID), m_size(size), m_location(location), m_superView(superView), m_invalid(NewRgn()) {}
// Takes 16 big-endian bytes: the ID at 0, two 16-bit sizes at 4 and 6, and the location's h at 8
// and v at 12. LView reads its own data right after these.
LPane::LPane(LStream* stream) : m_superView(nullptr), m_invalid(nullptr) {
  ThrowIfNil_(stream);
  uint8_t b[16];
  stream->ReadBlock(b, 16);
  auto be32 = [&](int i) { return int32_t(uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]); };
  m_id = be32(0);
  m_size = SDimension16{int16_t(b[4] << 8 | b[5]), int16_t(b[6] << 8 | b[7])};
  m_location = SPoint32{be32(8), be32(12)};
  // Made only after the read: if ReadBlock throws, the destructor does not run, and a region made
  // earlier would be lost.
  m_invalid = NewRgn();
}
LPane::~LPane() {
  if (sLastPaneMoused == this) sLastPaneMoused = nullptr;
  // A pane can name a superview without being in its list, as the constructor only stores the
  // pointer; the flag tells whether there is an entry to take out.
  if (m_inSubPaneList && m_superView) m_superView->SubPaneGone(this);
  DisposeRgn(m_invalid);
}
int16_t LPane::sClickCount = 1;
LPane* LPane::sLastPaneMoused = nullptr;
void LPane::CalcLocalFrameRect(Rect& frame) const { frame = Rect{0, 0, m_size.height, m_size.width}; }
void LPane::CalcPortFrameRect(Rect& frame) const {
  // Locations come from view data: sums are taken wide and the result held to 16 bits.
  int64_t h = m_location.h, v = m_location.v;
  // Starts at the superview, so a view's own scroll position does not move its own frame. A pane
  // at h 10 in a view at h 100 that is scrolled by 30 has its left edge at 10 + 100 - 30 = 80.
  for (LPane* p = m_superView; p; p = p->m_superView) {
    h += p->m_location.h;
    v += p->m_location.v;
    // Subpanes of a view lie in its image and move as it scrolls.
    if (const LView* view = dynamic_cast<const LView*>(p)) {
      SPoint32 scroll;
      view->GetScrollPosition(scroll);
      h -= scroll.h;
      v -= scroll.v;
    }
  }
  frame = Rect{ClampToInt16(v), ClampToInt16(h), ClampToInt16(v + m_size.height), ClampToInt16(h + m_size.width)};
}
// Refreshes before and after the change, so that both the old and the new frame are marked for
// drawing; a size does not go below 0.
void LPane::ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh) {
  if (refresh) Refresh();
  m_size.width = int16_t(std::max(0, m_size.width + widthDelta));
  m_size.height = int16_t(std::max(0, m_size.height + heightDelta));
  if (refresh) Refresh();
}
void LPane::ValidateAll() {
  if (m_invalid) SetEmptyRgn(m_invalid);
}
// The port position is kept and the local one worked out anew, since the event may have come
// through a superview with other local coordinates.
void LPane::Click(SMouseDownEvent& event) {
  event.whereLocal = event.wherePort;
  PortToLocalPoint(event.whereLocal);
  ClickSelf(event);
}
void LPane::LocalToPortPoint(Point& pt) const {
  Rect f;
  CalcPortFrameRect(f);
  pt.h = int16_t(pt.h + f.left);
  pt.v = int16_t(pt.v + f.top);
}
void LPane::PortToLocalPoint(Point& pt) const {
  Rect f;
  CalcPortFrameRect(f);
  pt.h = int16_t(pt.h - f.left);
  pt.v = int16_t(pt.v - f.top);
}
// Uses the pane's own port or else that of the nearest superview that has one. False means that
// there is none, and Draw then leaves DrawSelf out.
bool LPane::FocusDraw() {
  CGrafPtr port = m_port;
  for (LPane* p = m_superView; !port && p; p = p->m_superView) port = p->m_port;
  if (!port) return false;
  SetGWorld(port, nullptr);
  return true;
}
void LPane::Draw(RgnHandle) {
  if (FocusDraw()) DrawSelf();
}
// Does nothing when the pane is already visible, so ShowSelf runs once for each change; Hide,
// Enable and Disable work the same way.
void LPane::Show() {
  if (m_visible) return;
  m_visible = true;
  Refresh();
  ShowSelf();
}
void LPane::Hide() {
  if (!m_visible) return;
  Refresh();
  m_visible = false;
  HideSelf();
}
void LPane::Enable() {
  if (m_enabled) return;
  m_enabled = true;
  EnableSelf();
}
void LPane::Disable() {
  if (!m_enabled) return;
  m_enabled = false;
  DisableSelf();
}
void LPane::InvalPortRgn(RgnHandle region) {
  if (region && m_invalid) UnionRgn(m_invalid, region, m_invalid);
}
void LPane::Refresh() {
  Rect frame;
  CalcPortFrameRect(frame);
  InvalPortRect(&frame);
}
// Adds the rectangle to this pane's own invalid region, where it gathers until ValidateAll empties
// it; the superview is not told.
void LPane::InvalPortRect(const Rect* r) {
  if (!r || !m_invalid) return;
  RgnHandle add = NewRgn();
  RectRgn(add, r);
  UnionRgn(m_invalid, add, m_invalid);
  DisposeRgn(add);
}

namespace {
thread_local bool t_resLoad = true;
}

// Hands out the map's own handle, not a copy, so changes to its data are seen by later callers and
// the caller must not dispose of it.
Handle Get1Resource(ResType type, int16_t id) {
  std::lock_guard<std::mutex> lock(g_resLock);
  auto it = g_resources.find({type, id});
  t_resError = it == g_resources.end() ? resNotFound : noErr;
  return it == g_resources.end() ? nullptr : it->second.handle;
}
Handle GetResource(ResType type, int16_t id) { return Get1Resource(type, id); }
// Refuses a null handle, a type and ID already in use, and a handle already filed under another
// key. Once added, the handle belongs to the map, and ClearResources disposes of it.
void AddResource(Handle h, ResType type, int16_t id, const unsigned char* name) {
  std::lock_guard<std::mutex> lock(g_resLock);
  if (!h || g_resources.count({type, id})) {
    t_resError = addResFailed;
    return;
  }
  std::pair<ResType, int16_t> key;
  if (FindResource(h, &key)) {
    t_resError = addResFailed;
    return;
  }
  std::string n;
  if (name) n.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  g_resources[{type, id}] = ResourceEntry{h, n};
  quickdraw::SetHandleResourceFlag(h, true);
  t_resError = noErr;
}
// Takes the entry out but does not dispose of the handle, which is the caller's again once its
// resource flag is cleared.
void RemoveResource(Handle h) {
  std::lock_guard<std::mutex> lock(g_resLock);
  std::pair<ResType, int16_t> key;
  if (!FindResource(h, &key)) {
    t_resError = resNotFound;
    return;
  }
  g_resources.erase(key);
  quickdraw::SetHandleResourceFlag(h, false);
  t_resError = noErr;
}
// The map keeps its handles: releasing leaves them in place (nothing is purged here).
void ReleaseResource(Handle h) { t_resError = h ? noErr : nilHandleErr; }
// Only the status is set: the map holds this very handle, so there is nothing to write back.
void ChangedResource(Handle h) { t_resError = h ? noErr : nilHandleErr; }
void SetResLoad(Boolean load) { t_resLoad = load; }
void ReadPartialResource(Handle h, int32_t offset, void* buffer, int32_t count) {
  if (!h) {
    t_resError = nilHandleErr;
    return;
  }
  Size size = GetHandleSize(h);
  // Comparing the count with size - offset avoids a sum that could overflow. With 10 bytes and
  // offset 8, a count of 4 is more than the 2 left and is refused with nothing copied.
  if (offset < 0 || count < 0 || offset > size || count > size - offset) {
    t_resError = -188;  // resource data outside the resource
    return;
  }
  std::memcpy(buffer, *h + offset, size_t(count));
  t_resError = noErr;
}
// Writes within the handle's present size only; it does not grow the resource.
void WritePartialResource(Handle h, int32_t offset, const void* buffer, int32_t count) {
  if (!h) {
    t_resError = nilHandleErr;
    return;
  }
  Size size = GetHandleSize(h);
  if (offset < 0 || count < 0 || offset > size || count > size - offset) {
    t_resError = -186;  // writing past the resource's end
    return;
  }
  std::memcpy(*h + offset, buffer, size_t(count));
  t_resError = noErr;
}
OSErr ResError() { return t_resError; }

namespace {
thread_local int16_t t_curResFile = 1;
}
int16_t CurResFile() { return t_curResFile; }
// The number is only remembered for CurResFile; lookups search the one map whatever it is.
void UseResFile(int16_t refNum) {
  t_curResFile = refNum;
  t_resError = noErr;
}

void GetKeys(KeyMap keys) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  std::memcpy(keys, g_keys, sizeof(KeyMap));
}
// Looks at the oldest event the mask admits and leaves it in the queue, so asking again gives the
// same one. An event whose what is 3 needs mask bit 8.
Boolean EventAvail(uint16_t mask, EventRecord* event) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  for (const EventRecord& e : g_events) {
    if (mask & (1u << e.what)) {
      if (event) *event = e;
      return true;
    }
  }
  // With no match the caller still gets a filled record, a null event at the current mouse
  // position.
  if (event) *event = EventRecord{nullEvent, 0, 0, g_mouse, 0};
  return false;
}
namespace {
bool g_mouseButton = false;
std::vector<Point> g_mouseScript;  // reversed: the next position last
}
void GetMouse(Point* pt) {
  {
    std::lock_guard<std::mutex> lock(g_eventLock);
    // Each call uses up one scripted position, and taking the last also lets the button go. With
    // two positions, StillDown is true after the first call and false after the second, which ends
    // a tracking loop.
    if (!g_mouseScript.empty()) {
      g_mouse = g_mouseScript.back();
      g_mouseScript.pop_back();
      if (g_mouseScript.empty()) g_mouseButton = false;
    }
    *pt = g_mouse;
  }
  // The stored position is global; the answer is in the coordinates of the current port, so the
  // caller has to focus first.
  GlobalToLocal(pt);
}
Boolean Button() {
  std::lock_guard<std::mutex> lock(g_eventLock);
  return g_mouseButton;
}
Boolean StillDown() { return Button(); }
uint32_t GetCaretTime() { return 32; }

namespace powerplant {
void SetKeyDown(uint8_t macKeyCode, bool down) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  // The map has 128 bits, one for each key code: code 56 is bit 0 of byte 7.
  if (macKeyCode >= 128) return;
  if (down) {
    g_keys[macKeyCode / 8] |= uint8_t(1u << (macKeyCode % 8));
  } else {
    g_keys[macKeyCode / 8] &= uint8_t(~(1u << (macKeyCode % 8)));
  }
}
// Drops the posted events along with the pressed keys.
void ClearKeys() {
  std::lock_guard<std::mutex> lock(g_eventLock);
  std::memset(g_keys, 0, sizeof g_keys);
  g_events.clear();
}
void PostKeyEvent(uint16_t what, uint8_t keyCode, uint16_t modifiers) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  // The key code goes into the second byte of the message, so code 0x24 gives 0x2400; the low
  // byte, for the character, stays 0.
  g_events.push_back(EventRecord{what, uint32_t(keyCode) << 8, 0, g_mouse, modifiers});
}
void SetGlobalMouse(int16_t h, int16_t v) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  g_mouse = Point{v, h};
}
// Setting the button by hand cancels what is left of a mouse script.
void SetMouseButton(bool down) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  g_mouseButton = down;
  g_mouseScript.clear();
}
// Stored back to front so that GetMouse can take the next position off the end. The button counts
// as down while positions remain, so an empty script releases it.
void SetMouseScript(const std::vector<Point>& positions) {
  std::lock_guard<std::mutex> lock(g_eventLock);
  g_mouseScript.assign(positions.rbegin(), positions.rend());
  g_mouseButton = !g_mouseScript.empty();
}
// Disposes of the handles themselves, so one obtained from GetResource earlier must not be used
// afterwards.
void ClearResources() {
  std::lock_guard<std::mutex> lock(g_resLock);
  for (auto& [k, e] : g_resources) DisposeHandle(e.handle);
  g_resources.clear();
}
}  // namespace powerplant

namespace {
int32_t ReadBE32(const uint8_t* b) {
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}
}  // namespace

LView::LView(int32_t paneID, const SDimension16& size, const SPoint32& location, LPane* superView)
    : LPane(paneID, size, location, superView) {}
// Reads 25 bytes after the pane's 16: image size, scroll position and scroll unit as pairs of
// 32-bit values, then a flag byte.
LView::LView(LStream* stream) : LPane(stream) {
  uint8_t b[25];
  stream->ReadBlock(b, sizeof b);
  const SDimension32 image{ReadBE32(b), ReadBE32(b + 4)};
  const SPoint32 scroll{ReadBE32(b + 8), ReadBE32(b + 12)};
  const SPoint32 unit{ReadBE32(b + 16), ReadBE32(b + 20)};
  SDimension16 frame;
  GetFrameSize(frame);
  // All values are checked before any is stored. The scroll position may equal the image size but
  // not exceed it, and a scroll unit must be at least 1.
  if (frame.width < 0 || frame.height < 0 || image.width < 0 || image.height < 0 || scroll.h < 0 || scroll.v < 0 || scroll.h > image.width ||
      scroll.v > image.height || unit.h < 1 || unit.v < 1) {
    throw LException(kPPErrAssert, "view data out of range");
  }
  m_imageSize = image;
  m_scrollPosition = scroll;
  m_scrollUnit = unit;
  m_reconcileOverhang = b[24] != 0;
}
LView::~LView() {
  // Each subpane's destructor would report itself gone; detach first.
  std::vector<LPane*> panes;
  // The list is emptied before any pane is deleted, so the loop runs over a copy that no
  // destructor can change.
  panes.swap(m_subPanes);
  for (LPane* pane : panes) {
    pane->m_inSubPaneList = false;
    pane->SetSuperView(nullptr);
    delete pane;
  }
}
void LView::ResizeImageTo(int32_t width, int32_t height, Boolean refresh) {
  m_imageSize = SDimension32{std::max(0, width), std::max(0, height)};
  if (refresh) Refresh();
}
// The sums are taken in 64 bits and held between 0 and INT32_MAX, so a large delta cannot wrap
// round.
void LView::ResizeImageBy(int32_t widthDelta, int32_t heightDelta, Boolean refresh) {
  ResizeImageTo(int32_t(std::clamp<int64_t>(int64_t(m_imageSize.width) + widthDelta, 0, INT32_MAX)),
                int32_t(std::clamp<int64_t>(int64_t(m_imageSize.height) + heightDelta, 0, INT32_MAX)), refresh);
}
// Turned into a distance from the present position, so that the change itself and the refresh are
// left to ScrollImageBy.
void LView::ScrollImageTo(int32_t left, int32_t top, Boolean refresh) {
  ScrollImageBy(int32_t(std::clamp<int64_t>(int64_t(left) - m_scrollPosition.h, INT32_MIN, INT32_MAX)),
                int32_t(std::clamp<int64_t>(int64_t(top) - m_scrollPosition.v, INT32_MIN, INT32_MAX)), refresh);
}
// Does not hold the position to the image, so it may go negative or past the end;
// ScrollPinnedImageBy is the bounded form.
void LView::ScrollImageBy(int32_t leftDelta, int32_t topDelta, Boolean refresh) {
  if (leftDelta == 0 && topDelta == 0) return;
  m_scrollPosition.h = int32_t(std::clamp<int64_t>(int64_t(m_scrollPosition.h) + leftDelta, INT32_MIN, INT32_MAX));
  m_scrollPosition.v = int32_t(std::clamp<int64_t>(int64_t(m_scrollPosition.v) + topDelta, INT32_MIN, INT32_MAX));
  if (refresh) Refresh();
}
Boolean LView::ScrollPinnedImageBy(int32_t leftDelta, int32_t topDelta, Boolean refresh) {
  SDimension16 frame;
  GetFrameSize(frame);
  // Works out how far one axis may really move. With an image of 500 and a frame of 200 the
  // highest position is 300, so 50 from 280 moves only 20. An image smaller than the frame has 0
  // as its only position.
  auto pin = [](int32_t position, int32_t delta, int32_t image, int32_t frameSize) {
    const int64_t highest = std::max<int64_t>(0, int64_t(image) - frameSize);
    int64_t target = std::clamp<int64_t>(int64_t(position) + delta, 0, highest);
    // A position already outside the bounds never moves against the asked direction.
    if ((delta > 0 && target < position) || (delta < 0 && target > position)) target = position;
    return int32_t(target - position);
  };
  const int32_t dh = pin(m_scrollPosition.h, leftDelta, m_imageSize.width, frame.width);
  const int32_t dv = pin(m_scrollPosition.v, topDelta, m_imageSize.height, frame.height);
  if (dh == 0 && dv == 0) return false;
  ScrollImageBy(dh, dv, refresh);
  return true;
}
// A view's local coordinates are its image coordinates, so no scroll is added here; going the
// other way only holds the values to 16 bits.
void LView::LocalToImagePoint(const Point& local, SPoint32& image) const { image = SPoint32{local.h, local.v}; }
void LView::ImageToLocalPoint(const SPoint32& image, Point& local) const {
  local = Point{ClampToInt16(image.v), ClampToInt16(image.h)};
}
// Gives the part of the image that shows in the frame: scrolled by 30 with a width of 200, it runs
// from 30 to 230.
void LView::CalcLocalFrameRect(Rect& frame) const {
  SDimension16 size;
  GetFrameSize(size);
  frame = Rect{ClampToInt16(m_scrollPosition.v), ClampToInt16(m_scrollPosition.h),
               ClampToInt16(int64_t(m_scrollPosition.v) + size.height),
               ClampToInt16(int64_t(m_scrollPosition.h) + size.width)};
}
// Image position 50 in a view scrolled by 30 with its left edge at 100 lies at 50 - 30 + 100 = 120
// in the port. PortToLocalPoint undoes this.
void LView::LocalToPortPoint(Point& pt) const {
  Rect port;
  CalcPortFrameRect(port);
  pt.h = ClampToInt16(int64_t(pt.h) - m_scrollPosition.h + port.left);
  pt.v = ClampToInt16(int64_t(pt.v) - m_scrollPosition.v + port.top);
}
void LView::PortToLocalPoint(Point& pt) const {
  Rect port;
  CalcPortFrameRect(port);
  pt.h = ClampToInt16(int64_t(pt.h) - port.left + m_scrollPosition.h);
  pt.v = ClampToInt16(int64_t(pt.v) - port.top + m_scrollPosition.v);
}
bool LView::FocusDraw() {
  if (!LPane::FocusDraw()) return false;
  Rect port;
  CalcPortFrameRect(port);
  // Scrolled by 30 with the frame's left edge at 100, the origin becomes -70, so that drawing at
  // local 30 lands on port position 100. The clip has to be set after this, since its rectangle is
  // in the new coordinates.
  SetOrigin(ClampToInt16(int64_t(m_scrollPosition.h) - port.left), ClampToInt16(int64_t(m_scrollPosition.v) - port.top));
  Rect local;
  CalcLocalFrameRect(local);
  ClipRect(&local);
  return true;
}
// The view draws first and its subpanes follow in list order, so later ones lie on top. A hidden
// view leaves out its whole subtree.
void LView::Draw(RgnHandle region) {
  if (!IsVisible()) return;
  LPane::Draw(region);
  for (LPane* pane : m_subPanes) {
    if (pane->IsVisible()) pane->Draw(region);
  }
}
// Goes through the subpanes from last to first, the reverse of drawing, so that the topmost
// visible one under the point gets the click. The view handles it itself when none is hit.
void LView::Click(SMouseDownEvent& event) {
  for (auto it = m_subPanes.rbegin(); it != m_subPanes.rend(); ++it) {
    Rect frame;
    (*it)->CalcPortFrameRect(frame);
    if ((*it)->IsVisible() && PtInRect(event.wherePort, &frame)) {
      (*it)->Click(event);
      return;
    }
  }
  LPane::Click(event);
}
// Goes down into nested views and answers the innermost visible pane. A view with no subpane under
// the point is itself the answer, and null means that nothing here was hit. A subpane scrolled out
// of its view's frame is not found, because that frame has to contain the point first.
LPane* LView::FindDeepSubPaneContaining(int32_t portH, int32_t portV) const {
  const Point pt{ClampToInt16(portV), ClampToInt16(portH)};
  for (auto it = m_subPanes.rbegin(); it != m_subPanes.rend(); ++it) {
    LPane* pane = *it;
    Rect frame;
    pane->CalcPortFrameRect(frame);
    if (!pane->IsVisible() || !PtInRect(pt, &frame)) continue;
    if (const LView* view = dynamic_cast<const LView*>(pane)) {
      if (LPane* deeper = view->FindDeepSubPaneContaining(portH, portV)) return deeper;
    }
    return pane;
  }
  return nullptr;
}
// The view takes ownership and deletes the pane in its destructor, so the pane must come from new.
// Adding one that is already listed does nothing.
void LView::AddSubPane(LPane* pane) {
  if (!pane || std::find(m_subPanes.begin(), m_subPanes.end(), pane) != m_subPanes.end()) return;
  pane->SetSuperView(this);
  pane->m_inSubPaneList = true;
  m_subPanes.push_back(pane);
}
// The pane is not deleted; it belongs to the caller from here on.
void LView::RemoveSubPane(LPane* pane) {
  auto it = std::find(m_subPanes.begin(), m_subPanes.end(), pane);
  if (it == m_subPanes.end()) return;
  m_subPanes.erase(it);
  pane->m_inSubPaneList = false;
  pane->SetSuperView(nullptr);
}
// Called from the pane's destructor, so the pointer is only compared and nothing is called on the
// pane.
void LView::SubPaneGone(LPane* pane) { m_subPanes.erase(std::remove(m_subPanes.begin(), m_subPanes.end(), pane), m_subPanes.end()); }

// Saves the pen and both colours of the current port for the destructor to put back, so the same
// port should be current when the object goes out of scope.
StColorPenState::StColorPenState() {
  GetPenState(&m_pen);
  GetForeColor(&m_fore);
  GetBackColor(&m_back);
}
StColorPenState::~StColorPenState() {
  SetPenState(&m_pen);
  RGBForeColor(&m_fore);
  RGBBackColor(&m_back);
}
void StColorPenState::Normalize() {
  PenNormal();
  ForeColor(33);
  BackColor(30);
}

// The anchor is kept in image coordinates so that it stays on the same content while the view
// scrolls. The rectangle starts empty at the point of the click.
LMarqueeTask::LMarqueeTask(LMarqueeReceiver& receiver, const SMouseDownEvent& event)
    : m_receiver(receiver), m_event(event) {
  if (LView* view = m_receiver.GetTargetView()) view->LocalToImagePoint(event.whereLocal, m_anchor);
  m_rect = Rect{event.whereLocal.v, event.whereLocal.h, event.whereLocal.v, event.whereLocal.h};
}
// The smaller coordinate becomes the left or top, so dragging in any direction gives a well-formed
// rectangle: anchor 20 and mouse 5 give 5 to 20.
Rect LMarqueeTask::RectTo(Point mouse) const {
  Point a{ClampToInt16(m_anchor.v), ClampToInt16(m_anchor.h)};
  if (LView* view = m_receiver.GetTargetView()) view->ImageToLocalPoint(m_anchor, a);
  return Rect{std::min(a.v, mouse.v), std::min(a.h, mouse.h), std::max(a.v, mouse.v), std::max(a.h, mouse.h)};
}
// The marquee's outline: a grey frame drawn by inverting, so that drawing it twice leaves
// what was under it.
void LMarqueeTask::DrawOutline(const Rect& rect) {
  PenState saved;
  // The pen is put back afterwards, so the receiver's drawing is not affected by the grey pattern
  // and the inverting mode.
  GetPenState(&saved);
  PenNormal();
  Pattern gray;
  PenPat(GetQDGlobalsGray(&gray));
  PenMode(patXor);
  FrameRect(&rect);
  SetPenState(&saved);
}

// Follows the mouse until the button is up, asking the receiver to accept each change and to
// update its selection. If it refuses, the rectangle and the outline stay as they are.
void LMarqueeTask::DoMarquee() {
  Point mouse = m_event.whereLocal;
  bool outlined = false;
  while (StillDown()) {
    // Must come before GetMouse, which answers in the coordinates of the current port.
    m_receiver.FocusMarqueeArea();
    GetMouse(&mouse);
    const bool scrolling = m_receiver.WantsToAutoscroll(mouse);
    const Rect next = RectTo(mouse);
    // While scrolling, a pass is made even if the rectangle is the same, because the content may
    // move under a mouse that stands still.
    if ((scrolling || !EqualRect(&next, &m_rect)) && m_receiver.CheckSelectionChanged(*this, m_rect, next)) {
      // The outline goes before the receiver draws or scrolls, and comes back after.
      if (outlined) DrawOutline(m_rect);
      const Rect old = m_rect;
      m_rect = next;
      m_receiver.UpdateSelection(*this, old, next);
      // UpdateSelection may have changed the port or scrolled, so the area is focused again before
      // the outline is drawn.
      m_receiver.FocusMarqueeArea();
      DrawOutline(m_rect);
      outlined = true;
    }
  }
  // Drawing the outline once more erases it, and this must use the rectangle it was last drawn
  // with, before m_rect is worked out anew. If none was drawn, a frame drawn here would stay on
  // the screen.
  if (outlined) {
    m_receiver.FocusMarqueeArea();
    DrawOutline(m_rect);
  }
  // The receiver may have scrolled on the last pass: the final rectangle is where the anchor
  // and the mouse are now.
  m_rect = RectTo(mouse);
}
