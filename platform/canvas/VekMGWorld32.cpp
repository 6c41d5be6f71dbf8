/*
 * Keeps a 32-bit offscreen QuickDraw world, moves runs of pixels in and out of it in four byte
 * orders, copies or rotates it into other ports, and saves it as a fixed header followed by its
 * rows. The pixel address is valid only while the world is locked, so the code that touches pixels
 * holds a StGWorldLocker, and code that draws into the world holds a StGWorldDrawing, which also
 * makes it the current port. Both put back the state they found when their scope ends. Each Init
 * replaces the world, which invalidates addresses taken before.
 */
#include "VekMGWorld32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "VekMBaseCanvas.h"
#include "VekZEndian.h"
#include "tOSXFileSpec.h"

namespace {

// The saved form is written in this machine's byte order: little-endian.
const VekZEndian kGWorldSavedOrder(0);

// The stride is the distance in bytes between saved rows; it may be larger than width * 4 when the
// rows were padded.
struct SavedHeaderFields {
  int32_t stride;
  Rect bounds;
};

// The checks of a saved header; false for anything a world cannot be made from.
bool ParseSavedHeader(const uint8_t* h, SavedHeaderFields* out) {
  // The top two bits of a PixMap's rowBytes are flags and not part of the length: a stored 0x8190
  // gives a stride of 0x190 = 400.
  out->stride = kGWorldSavedOrder.GetWORD(h + 4) & 0x3FFF;
  // Rect takes top, left, bottom, right, the order in which MakeSavedHeader stores them. The casts
  // bring back negative coordinates: 0xFFF6 becomes -10.
  out->bounds = Rect{int16_t(kGWorldSavedOrder.GetWORD(h + 6)), int16_t(kGWorldSavedOrder.GetWORD(h + 8)),
                     int16_t(kGWorldSavedOrder.GetWORD(h + 10)), int16_t(kGWorldSavedOrder.GetWORD(h + 12))};
  // The offsets are those at which MakeSavedHeader puts version, pixel type, pixel size, component
  // count and component size. Only direct 32-bit pixels with three components of 8 bits pass, the
  // one layout the row copies can handle.
  if (kGWorldSavedOrder.GetWORD(h + 14) != 1 || kGWorldSavedOrder.GetWORD(h + 30) != 16 ||
      kGWorldSavedOrder.GetWORD(h + 32) != 32 || kGWorldSavedOrder.GetWORD(h + 34) != 3 ||
      kGWorldSavedOrder.GetWORD(h + 36) != 8) {
    return false;
  }
  // A negative size, or rows shorter than their pixels, would make the rows overlap or run
  // past the data.
  int32_t width = out->bounds.right - out->bounds.left, rows = out->bounds.bottom - out->bounds.top;
  if (width < 0 || rows < 0) return false;
  if (out->stride < width * 4) return false;
  return true;
}

}  // namespace

VekMGWorld32::VekMGWorld32() = default;
VekMGWorld32::VekMGWorld32(const Rect& bounds, GWorldFlags flags) { Init(bounds, flags); }
VekMGWorld32::VekMGWorld32(int16_t width, int16_t height, GWorldFlags flags) { Init(width, height, flags); }
VekMGWorld32::VekMGWorld32(const VekMGWorld32& other) { *this = other; }

// Makes a new world with the other's bounds and draws the other into it. Self-assignment has to
// return first, because Init would dispose of the source.
VekMGWorld32& VekMGWorld32::operator=(const VekMGWorld32& other) {
  if (this == &other) return *this;
  Init(other.m_bounds, keepLocal);
  StGWorldDrawing drawing(*this);
  other.CopyImage(m_world, other.m_bounds, srcCopy, nullptr, 0);
  return *this;
}

// While true, Init skips the erase. The flag guards no other data, so a relaxed read is enough.
std::atomic<bool> VekMGWorld32::s_bNewWorldsLeftUnerased{true};

VekMGWorld32::~VekMGWorld32() { Empty(); }

// The old world goes first, so a failed NewGWorld leaves this object empty. m_world has to be set
// before StGWorldDrawing is made, which takes the port from it.
void VekMGWorld32::Init(const Rect& bounds, GWorldFlags flags) {
  Empty();
  GWorldPtr world = nullptr;
  OSErr err = NewGWorld(&world, 32, &bounds, nullptr, nullptr, flags);
  if (err != noErr) throw LException(err);
  m_world = world;
  m_bounds = bounds;
  StGWorldDrawing drawing(*this);
  // Puts the port's origin at the top left corner of bounds, so that drawing into the world uses
  // the coordinates of m_bounds even when they do not start at 0.
  SetOrigin(bounds.left, bounds.top);
  // A new world is white and its background colour is white: erasing it writes the bytes it
  // holds.
  if (!s_bNewWorldsLeftUnerased.load(std::memory_order_relaxed)) EraseRect(&bounds);
}

void VekMGWorld32::Init(int16_t width, int16_t height, GWorldFlags flags) {
  // Rect wants height before width: 640 x 480 becomes {0, 0, 480, 640}.
  Init(Rect{0, 0, height, width}, flags);
}

// Loads a picture file by drawing it into a new world of the picture's frame size. The handle
// belongs to this method and is disposed of on success as well as on a failed read or drawing.
void VekMGWorld32::Init(const tOSXFileSpec& file, GWorldFlags flags) {
  LFile f(file.GetFullPathUTF8String().c_str());
  int16_t ref = f.OpenDataFork(fsRdPerm);
  int32_t length = 0;
  ThrowIfOSErr_(GetEOF(ref, &length));
  // The picture follows a 512-byte file header and starts with a 2-byte size and an 8-byte frame,
  // so at least 10 more bytes are needed to read the frame.
  if (length < 512 + 10) throw LException(eofErr);
  ThrowIfOSErr_(SetFPos(ref, fsFromStart, 512));
  int32_t size = length - 512;
  Handle h = NewHandle(size);
  if (!h) throw LException(memFullErr);
  // FSRead gets the bare pointer *h, which stays valid only while the block cannot move.
  HLock(h);
  OSErr err = FSRead(ref, &size, *h);
  if (err != noErr) {
    DisposeHandle(h);
    throw LException(err);
  }
  try {
    Rect frame = VekMBaseCanvas::GetPicFrame(reinterpret_cast<PicHandle>(h));
    Init(frame, flags);
    StGWorldDrawing drawing(*this);
    // The target rectangle is the picture's own frame, so nothing is scaled. DrawPicture returns
    // no status, hence the QDError call after it.
    DrawPicture(reinterpret_cast<PicHandle>(h), &frame);
    if (QDError() != noErr) throw LException(kPPErrAssert);
  } catch (...) {
    DisposeHandle(h);
    throw;
  }
  DisposeHandle(h);
}

void VekMGWorld32::Empty() {
  // Unlock uses the world's pixel map, so it has to come before DisposeGWorld. m_bounds keeps its
  // last value.
  if (IsLocked()) Unlock();
  if (m_world) DisposeGWorld(m_world);
  m_world = nullptr;
  m_pixMap = nullptr;
  m_baseAddr = nullptr;
}

// Locks are not counted: a second call returns true without another LockPixels, and a single
// Unlock then releases the pixels for all holders. StGWorldLocker exists to keep nested users from
// doing that to each other.
bool VekMGWorld32::Lock(bool) const {
  if (!m_world) return false;
  if (IsLocked()) return true;
  PixMapHandle pm = GetGWorldPixMap(m_world);
  if (!LockPixels(pm)) return false;
  m_pixMap = pm;
  m_baseAddr = GetPixBaseAddr(pm);
  m_rowBytes = GetPixRowBytes(pm);
  return true;
}

void VekMGWorld32::Unlock(bool) const {
  if (!IsLocked()) return;
  UnlockPixels(m_pixMap);
  m_pixMap = nullptr;
  m_baseAddr = nullptr;
}

// Here x and y count from the first pixel in memory, not from m_bounds, and nothing is clipped, so
// the caller keeps the run inside the world. With 64 bytes per row, x = 2 and y = 1 start at byte
// 64 + 8 = 72. World pixels are bytes A, R, G, B; the 3-byte forms store alpha 0.
void VekMGWorld32::SetPixels(int32_t x, int32_t y, int32_t count, const void* source, ETransType type) {
  StGWorldLocker locker(*this);
  auto* d = reinterpret_cast<uint8_t*>(m_baseAddr) + int64_t(y) * m_rowBytes + int64_t(x) * 4;
  const auto* s = static_cast<const uint8_t*>(source);
  switch (type) {
    case kTransType_ARGB:
      // A negative count would turn into a huge size_t; the loops below stop by themselves.
      std::memcpy(d, s, size_t(std::max(count, 0)) * 4);
      break;
    case kTransType_RGB:
      for (int32_t i = 0; i < count; ++i, d += 4, s += 3) d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
      break;
    case kTransType_BGR:
      for (int32_t i = 0; i < count; ++i, d += 4, s += 3) d[0] = 0, d[1] = s[2], d[2] = s[1], d[3] = s[0];
      break;
    case kTransType_BGRA:
      for (int32_t i = 0; i < count; ++i, d += 4, s += 4) d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
      break;
  }
}

// The reverse of SetPixels, with the same coordinates and the same duty on the caller. The 3-byte
// forms drop alpha, so a trip out and back in through them leaves it 0.
void VekMGWorld32::GetPixels(int32_t x, int32_t y, int32_t count, void* destination, ETransType type) const {
  StGWorldLocker locker(*this);
  const auto* s = reinterpret_cast<const uint8_t*>(m_baseAddr) + int64_t(y) * m_rowBytes + int64_t(x) * 4;
  auto* d = static_cast<uint8_t*>(destination);
  switch (type) {
    case kTransType_ARGB:
      std::memcpy(d, s, size_t(std::max(count, 0)) * 4);
      break;
    case kTransType_RGB:
      for (int32_t i = 0; i < count; ++i, s += 4, d += 3) d[0] = s[1], d[1] = s[2], d[2] = s[3];
      break;
    case kTransType_BGR:
      for (int32_t i = 0; i < count; ++i, s += 4, d += 3) d[0] = s[3], d[1] = s[2], d[2] = s[1];
      break;
    case kTransType_BGRA:
      for (int32_t i = 0; i < count; ++i, s += 4, d += 4) d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
      break;
  }
}

void VekMGWorld32::CopyImage(CGrafPtr port, const Rect& destination, int16_t mode, RgnHandle mask,
                             int16_t flags) const {
  if (IsEmpty()) return;
  StGWorldLocker locker(*this);
  const BitMap* src = GetPortBitMapForCopyBits(m_world);
  // Bit 0 of flags calls the port's own bits procedure, or StdBits, in place of CopyBits. These
  // draw into the current port, so the port is switched for the call and put back afterwards.
  if (flags & 1) {
    GrafPtr saved;
    GetPort(&saved);
    if (port) SetPort(port);
    GrafPtr current;
    GetPort(&current);
    CQDProcs* procs = GetPortGrafProcs(current);
    if (procs && procs->bitsProc) {
      procs->bitsProc(src, &m_bounds, &destination, mode, mask);
    } else {
      StdBits(src, &m_bounds, &destination, mode, mask);
    }
    SetPort(saved);
  } else {
    CGrafPtr target = port;
    // A null port means the current one.
    if (!target) GetPort(&target);
    CopyBits(src, GetPortBitMapForCopyBits(target), &m_bounds, &destination, mode, mask);
  }
}

// r serves as source and destination alike, so it is read in the world's coordinates and in the
// screen's: the part lands at the same coordinates on the screen.
void VekMGWorld32::DrawToScreen(const Rect& r) const {
  if (IsEmpty()) return;
  StGWorldLocker locker(*this);
  CopyBits(GetPortBitMapForCopyBits(m_world), GetPortBitMapForCopyBits(quickdraw::ScreenPort()), &r, &r, srcCopy,
           nullptr);
}

PicHandle VekMGWorld32::CreatePicture() const {
  if (IsEmpty()) return nullptr;
  PicHandle pic = nullptr;
  try {
    StGWorldDrawing drawing(*this);
    PixMapHandle pm = GetGWorldPixMap(m_world);
    OpenCPicParams params{m_bounds, pm->hRes, pm->vRes, -2, 0, 0};
    pic = OpenCPicture(&params);
    if (!pic) return nullptr;
    // Copying the world onto itself leaves its pixels as they are, but while the picture is open
    // the copy is recorded in it. The caller owns the returned handle.
    CopyImage(m_world, m_bounds, srcCopy, nullptr, 0);
    ClosePicture();
    VekMBaseCanvas::SetPicFrame(pic, m_bounds);
  } catch (...) {
  }
  return pic;
}

namespace {

// The matrix includes the shift that brings the result's top left corner to 0, 0; the extents are
// those before the shift, so only their differences give the size.
struct RotationPlan {
  MatrixRecord matrix;
  double minX, minY, maxX, maxY;
};

// Scales and mirrors, then rotates, and follows the four corners to find the upright rectangle
// around the result. A 100 x 50 world turned by 90 degrees at scale 1 gives extents of 50 x 100.
RotationPlan PlanRotation(const Rect& bounds, int32_t angle, double scale, bool mirrorH, bool mirrorV) {
  RotationPlan plan;
  int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  FixedPoint corners[4] = {{0, 0}, {IntToFixed(w), IntToFixed(h)}, {IntToFixed(w), 0}, {0, IntToFixed(h)}};
  SetIdentityMatrix(&plan.matrix);
  Fixed s = DoubleToFixed(scale);
  // A negative scale mirrors about 0 and so moves the image to negative coordinates; the
  // translation at the end brings it back.
  ScaleMatrix(&plan.matrix, mirrorH ? -s : s, mirrorV ? -s : s, 0, 0);
  // Brings the angle into 0 to 360: 450 gives 90, -90 gives 270, and -360 gives 360, a full turn.
  int32_t degrees = angle >= 0 ? angle % 360 : 360 - ((-angle) % 360);
  RotateMatrix(&plan.matrix, IntToFixed(degrees), 0, 0);
  TransformFixedPoints(&plan.matrix, corners, 4);
  plan.minX = plan.minY = 1e18;
  plan.maxX = plan.maxY = -1e18;
  for (const FixedPoint& p : corners) {
    plan.minX = std::min(plan.minX, FixedToDouble(p.x));
    plan.maxX = std::max(plan.maxX, FixedToDouble(p.x));
    plan.minY = std::min(plan.minY, FixedToDouble(p.y));
    plan.maxY = std::max(plan.maxY, FixedToDouble(p.y));
  }
  TranslateMatrix(&plan.matrix, DoubleToFixed(-plan.minX), DoubleToFixed(-plan.minY));
  return plan;
}

// Depends on the current port, so callers set their target port first. The standard procedures are
// fetched once, on the first call that needs them.
QDMatrixBitsProcPtr MatrixProcOfCurrentPort() {
  GrafPtr port;
  GetPort(&port);
  CQDProcs* procs = GetPortGrafProcs(port);
  if (procs && procs->newProc1) return procs->newProc1;
  static CQDProcs s_std = [] {
    CQDProcs p{};
    SetStdCProcs(&p);
    return p;
  }();
  return s_std.newProc1;
}

}  // namespace

bool VekMGWorld32::RotateCopy(VekMGWorld32& destination, int32_t angle, double scale, bool mirrorH,
                              bool mirrorV) const {
  // The destination must be another world, since its Init below would dispose of the source
  // pixels.
  if (IsEmpty() || &destination == this) return false;
  try {
    RotationPlan plan = PlanRotation(m_bounds, angle, scale, mirrorH, mirrorV);
    // Rounds to the nearest pixel: an extent of 70.4 gives 70, 70.5 gives 71.
    int16_t w = int16_t(std::floor(plan.maxX - plan.minX + 0.5)), h = int16_t(std::floor(plan.maxY - plan.minY + 0.5));
    destination.Init(w, h, keepLocal);
    StGWorldDrawing drawing(destination);
    StGWorldLocker locker(*this);
    MatrixProcOfCurrentPort()(GetGWorldPixMap(m_world), &m_bounds, &plan.matrix, ditherCopy, nullptr, nullptr,
                              &destination.GetBounds(), 3);
    return true;
  } catch (...) {
    // By now the destination may have lost its earlier contents, as Init empties it before making
    // the new world.
    return false;
  }
}

bool VekMGWorld32::RotateCopy(CGrafPtr port, int16_t mode, int16_t h, int16_t v, RgnHandle mask, int32_t angle,
                              double scale, bool mirrorH, bool mirrorV) const {
  if (!VekMBaseCanvas::IsColorPort(port) || IsEmpty()) return false;
  try {
    RotationPlan plan = PlanRotation(m_bounds, angle, scale, mirrorH, mirrorV);
    // PlanRotation leaves the upright rectangle at 0, 0, so this shift puts its top left corner at
    // h, v of the port.
    TranslateMatrix(&plan.matrix, IntToFixed(h), IntToFixed(v));
    GrafPtr saved;
    GetPort(&saved);
    SetPort(port);
    StGWorldLocker locker(*this);
    MatrixProcOfCurrentPort()(GetGWorldPixMap(m_world), &m_bounds, &plan.matrix, mode, mask, nullptr, nullptr, 3);
    SetPort(saved);
    return true;
  } catch (...) {
    return false;
  }
}

// Needs a world, which the writers check. The casts fix the width of each field: packType at 16
// takes two bytes and packSize at 18 four, so hRes starts at 22. Offsets changed here have to
// change in ParseSavedHeader too.
void VekMGWorld32::MakeSavedHeader(uint8_t header[kSavedHeaderSize]) const {
  PixMapHandle pm = GetGWorldPixMap(m_world);
  std::memset(header, 0, kSavedHeaderSize);
  // The base address and the handles are pointers of this process: written as 0.
  kGWorldSavedOrder.Set(header + 4, uint16_t(pm->rowBytes));
  kGWorldSavedOrder.Set(header + 6, uint16_t(m_bounds.top));
  kGWorldSavedOrder.Set(header + 8, uint16_t(m_bounds.left));
  kGWorldSavedOrder.Set(header + 10, uint16_t(m_bounds.bottom));
  kGWorldSavedOrder.Set(header + 12, uint16_t(m_bounds.right));
  kGWorldSavedOrder.Set(header + 14, uint16_t(pm->pmVersion));
  kGWorldSavedOrder.Set(header + 16, uint16_t(pm->packType));
  kGWorldSavedOrder.Set(header + 18, uint32_t(pm->packSize));
  kGWorldSavedOrder.Set(header + 22, uint32_t(pm->hRes));
  kGWorldSavedOrder.Set(header + 26, uint32_t(pm->vRes));
  kGWorldSavedOrder.Set(header + 30, uint16_t(pm->pixelType));
  kGWorldSavedOrder.Set(header + 32, uint16_t(pm->pixelSize));
  kGWorldSavedOrder.Set(header + 34, uint16_t(pm->cmpCount));
  kGWorldSavedOrder.Set(header + 36, uint16_t(pm->cmpSize));
  kGWorldSavedOrder.Set(header + 38, pm->pixelFormat);
}

void VekMGWorld32::WriteToResource(ResType type, int16_t id, const unsigned char* name) const {
  if (IsEmpty()) throw LException(kPPErrNilP);
  // The record keeps 14 bits of stride: a wider world has no saved form.
  if (GetPixRowBytes(GetGWorldPixMap(m_world)) > 0x3FFF) throw LException(kPPErrAssert);
  // With loading off, Get1Resource returns the handle without reading the old data, which is about
  // to be replaced. The setting is global to the Resource Manager, so it is turned on again at
  // once.
  SetResLoad(false);
  Handle h = Get1Resource(type, id);
  SetResLoad(true);
  if (!h) {
    h = NewHandle(0);
    if (!h) throw LException(kPPErrNilP);
    AddResource(h, type, id, name);
    if (ResError() != noErr) {
      OSErr err = ResError();
      // AddResource failed, so the handle is still an ordinary one and is freed here; after a
      // success it belongs to the resource file.
      DisposeHandle(h);
      throw LException(err);
    }
  }
  HNoPurge(h);
  StGWorldLocker locker(*this);
  int32_t rows = std::max(GetHeight(), 0), stride = m_rowBytes;
  SetHandleSize(h, kSavedHeaderSize + rows * stride);
  ThrowIfOSErr_(MemError());
  uint8_t header[kSavedHeaderSize];
  MakeSavedHeader(header);
  WritePartialResource(h, 0, header, kSavedHeaderSize);
  ThrowIfOSErr_(ResError());
  for (int32_t i = 0; i < rows; ++i) {
    // Rows are saved with their padding, so the stride in the header holds for the data: with a
    // stride of 400, row 2 starts 800 bytes after the header.
    WritePartialResource(h, kSavedHeaderSize + i * stride, m_baseAddr + int64_t(i) * stride, stride);
    ThrowIfOSErr_(ResError());
  }
  ChangedResource(h);
  VekMBaseCanvas::FreeHandle(h);
}

void VekMGWorld32::ReadFromResource(ResType type, int16_t id) {
  SetResLoad(false);
  Handle h = Get1Resource(type, id);
  SetResLoad(true);
  // A resource that is not there can leave ResError at noErr, so that case gets its own code.
  if (!h) throw LException(ResError() != noErr ? ResError() : resNotFound);
  uint8_t header[kSavedHeaderSize];
  ReadPartialResource(h, 0, header, kSavedHeaderSize);
  ThrowIfOSErr_(ResError());
  SavedHeaderFields f;
  if (!ParseSavedHeader(header, &f)) throw LException(1);
  // The last row needs only its pixels, not its padding: two rows of width 100 with stride 416
  // need 416 + 400 bytes after the header.
  int32_t width = f.bounds.right - f.bounds.left, rows = f.bounds.bottom - f.bounds.top;
  // The rows must lie inside the resource before a world is made for them.
  if (rows > 0 && int64_t(kSavedHeaderSize) + int64_t(rows - 1) * f.stride + int64_t(width) * 4 > GetHandleSize(h)) {
    throw LException(-188);
  }
  // The header and size checks come before this, so a resource they reject leaves the present
  // world untouched.
  Init(f.bounds, keepLocal);
  StGWorldLocker locker(*this);
  for (int32_t i = 0; i < rows; ++i) {
    // The saved stride and the new world's row length may differ, so each row is placed separately
    // and only its pixels are read.
    ReadPartialResource(h, kSavedHeaderSize + i * f.stride, m_baseAddr + int64_t(i) * m_rowBytes, width * 4);
    ThrowIfOSErr_(ResError());
  }
}

// Writes at the file's current position, header first, then all rows with their padding in one
// block. ReadFromDataFork expects the same order.
void VekMGWorld32::WriteToDataFork(int16_t refNum) const {
  if (IsEmpty()) throw LException(kPPErrNilP);
  if (GetPixRowBytes(GetGWorldPixMap(m_world)) > 0x3FFF) throw LException(kPPErrAssert);
  StGWorldLocker locker(*this);
  uint8_t header[kSavedHeaderSize];
  MakeSavedHeader(header);
  int32_t count = kSavedHeaderSize;
  ThrowIfOSErr_(FSWrite(refNum, &count, header));
  count = std::max(GetHeight(), 0) * m_rowBytes;
  ThrowIfOSErr_(FSWrite(refNum, &count, m_baseAddr));
}

void VekMGWorld32::ReadFromDataFork(int16_t refNum) {
  // Unlike ReadFromResource, this gives up the old world before anything is read, so a bad header
  // leaves the object empty.
  Empty();
  uint8_t header[kSavedHeaderSize];
  int32_t count = kSavedHeaderSize;
  ThrowIfOSErr_(FSRead(refNum, &count, header));
  SavedHeaderFields f;
  if (!ParseSavedHeader(header, &f)) throw LException(kPPErrAssert);
  Init(f.bounds, keepLocal);
  StGWorldLocker locker(*this);
  int32_t width = f.bounds.right - f.bounds.left, rows = f.bounds.bottom - f.bounds.top;
  for (int32_t i = 0; i < rows; ++i) {
    count = width * 4;
    // Data that ends early is no error here: the rows read so far stay, and the loop stops.
    if (FSRead(refNum, &count, m_baseAddr + int64_t(i) * m_rowBytes) != noErr) break;
    // Steps over the padding of the saved row: stride 416 and width 100 skip 16 bytes.
    if (f.stride != width * 4 && SetFPos(refNum, fsFromMark, f.stride - width * 4) != noErr) break;
  }
}

// Notes whether the world was locked before it locks, so that an inner locker leaves an outer
// one's lock in place.
StGWorldLocker::StGWorldLocker(const VekMGWorld32& world, bool lockNow)
    : m_world(world), m_wasLocked(world.IsLocked()) {
  if (lockNow && !m_wasLocked) m_world.Lock();
}
StGWorldLocker::~StGWorldLocker() { Resume(); }
void StGWorldLocker::Lock() {
  if (!m_world.IsLocked()) m_world.Lock();
}
void StGWorldLocker::Unlock() {
  if (m_world.IsLocked()) m_world.Unlock();
}
// Returns to the noted state whatever Lock and Unlock did in between. Repeating it changes
// nothing, as the world's own calls return early when already in that state.
void StGWorldLocker::Resume() {
  if (m_wasLocked) {
    m_world.Lock();
  } else {
    m_world.Unlock();
  }
}

// The base notes the lock state and locks before Begin runs, so Begin's own lock matters only when
// the drawing was made with beginNow false.
StGWorldDrawing::StGWorldDrawing(const VekMGWorld32& world, bool beginNow) : StGWorldLocker(world, beginNow) {
  // The port as it is: none set stays none (the screen's turn), and the screen is not made
  // for a drawing that does not go there.
  m_savedPort = m_savedWorld = quickdraw::CurrentPortIfSet();
  m_savedDevice = nullptr;
  if (beginNow) Begin();
}
// Runs before the base destructor, whose second Resume then finds nothing left to do.
StGWorldDrawing::~StGWorldDrawing() { End(); }
void StGWorldDrawing::Begin() {
  if (m_active) return;
  SetGWorld(m_world.GetGWorld(), nullptr);
  if (!m_world.IsLocked()) m_world.Lock();
  m_active = true;
}
// Gives back the lock state first, then the port saved at construction. Begin may follow again,
// and the next End returns to that same port.
void StGWorldDrawing::End() {
  if (!m_active) return;
  Resume();
  SetGWorld(m_savedWorld, m_savedDevice);
  SetPort(m_savedPort);
  m_active = false;
}
