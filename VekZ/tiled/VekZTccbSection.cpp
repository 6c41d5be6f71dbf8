/*
 * Keeps an ordered list of tiled buffers over one paged store, saves the list as a small index
 * file, and merges pages of equal content. New buffers pass from NewTccb through Init or Dup to
 * Enter, which lists or deletes them; removal runs through DisposeTccb or DropAll. Create or Open
 * must name the section before its own index path means anything; Close writes the index and keeps
 * it, while Dispose deletes it. The list is guarded by m_Lock, which is recursive, so locked
 * methods call one another freely. Optimize changes block maps in place and leaves the comparing
 * of bytes to the store.
 */
#include "VekZTccbSection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <new>
#include <vector>

#include "VekZEndian.h"
#include "VekZMemVirtual.h"
#include "VekZMemVirtualFileIO.h"
#include "VekZString.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"

VekZTccbSection::VekZTccbSection(VekZMemVirtual* store) : m_pStore(store) {}

// An open section is disposed of together with its index file. After Close, m_bOpen is 0, so the
// other branch runs and the index stays on disk for a later Open.
VekZTccbSection::~VekZTccbSection() {
  if (m_bOpen)
    Dispose();
  else
    DropAll(false);
  m_pStore = nullptr;
}

// Takes the first element until the list is empty, so each pass must unlink one; both branches do.
// DisposeTccb locks again, which relies on the lock being recursive.
void VekZTccbSection::DropAll(bool keepPages) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  while (VekZListElement* e = m_Tccbs.GetFirst()) {
    auto* t = static_cast<VekZTccb*>(e);
    if (keepPages) {
      m_Tccbs.Remove(t);
      // Must come before the delete: a buffer without a section has no way to the store through
      // it.
      t->m_pSection = nullptr;  // the store is not told
      delete t;
    } else {
      DisposeTccb(t);
    }
  }
}

VekZTccb* VekZTccbSection::NewTccb(int32_t id, const char* name) { return new VekZTccb(this, id, name); }

// Owns tccb from here on: it is either listed and returned or deleted, so callers have nothing to
// clean up after a null result.
VekZTccb* VekZTccbSection::Enter(VekZTccb* tccb, int16_t status, int32_t position) {
  if (!tccb) return nullptr;
  if (status) {
    delete tccb;
    return nullptr;
  }
  // With three buffers listed, position 1 inserts before the end, while -1 and 3 both append.
  // Callers have already refused anything above the count.
  if (position < 0 || position >= m_Tccbs.GetNum()) {
    m_Tccbs.InsBottom(tccb);
  } else if (m_Tccbs.Ins(tccb, position) != 0) {
    delete tccb;
    return nullptr;
  }
  return tccb;
}

VekZTccb* VekZTccbSection::CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength,
                                      int32_t position, int32_t id, const char* name, int32_t sharePage) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  // Checked before the buffer is made, so a bad position costs no pages. The lock is held until
  // Enter, so the count cannot change in between.
  if (position > m_Tccbs.GetNum()) return nullptr;
  VekZTccb* tccb = NewTccb(id, name);
  // NewTccb is virtual and may give null; the 0 passed then is harmless because Enter tests the
  // pointer before the status.
  return Enter(tccb, tccb ? tccb->Init(bytesPerPixel, pattern, patternLength, sharePage) : 0, position);
}

VekZTccb* VekZTccbSection::DupTccb(VekZTccb* src, int32_t position, int32_t id, const char* name) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  // In an empty section GetTccb gives null, which the next test turns into a null result.
  if (!src) src = GetTccb(-1);
  if (!src || !Contains(src) || position > m_Tccbs.GetNum()) return nullptr;
  // ID and name are replaced as a pair: an ID of 7 with a null name yields src's ID as well as its
  // name.
  if (id <= 0 || !name) {
    id = src->m_ID;
    name = src->m_pName;
  }
  VekZTccb* tccb = NewTccb(id, name);
  if (!tccb) return nullptr;
  int16_t st;
  {
    // The source is locked after the section, as the lock order demands, and for no longer than
    // Dup needs to read it. Listing the copy needs just the section's lock.
    VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
    st = tccb->Dup(src);
  }
  return Enter(tccb, st, position);
}

VekZTccb* VekZTccbSection::DupTccb(const _VEKZRECT& rect, VekZTccb* src, uint8_t edgeFlag, int32_t position,
                                   int32_t id, const char* name) {
  // Same course as the whole-buffer copy above, except that Dup gets the rectangle and the edge
  // flag.
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!src) src = GetTccb(-1);
  if (!src || !Contains(src) || position > m_Tccbs.GetNum()) return nullptr;
  if (id <= 0 || !name) {
    id = src->m_ID;
    name = src->m_pName;
  }
  VekZTccb* tccb = NewTccb(id, name);
  if (!tccb) return nullptr;
  int16_t st;
  {
    VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
    st = tccb->Dup(src, rect, edgeFlag);
  }
  return Enter(tccb, st, position);
}

int16_t VekZTccbSection::DisposeTccb(VekZTccb* tccb) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  // Contains compares addresses without reading through tccb, so a pointer to a buffer of another
  // section is refused before anything is touched.
  if (!tccb || !Contains(tccb)) return VEKZ_ERR_TCCB_NOT_LISTED;
  m_Tccbs.Remove(tccb);
  delete tccb;
  return 0;
}

VekZTccb* VekZTccbSection::GetTccb(int32_t index) const {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t n = m_Tccbs.GetNum();
  // Any negative index means the last buffer. With no buffers this gives -1, which the next line
  // refuses.
  if (index < 0) index = n - 1;
  if (index < 0 || index >= n) return nullptr;
  return static_cast<VekZTccb*>(m_Tccbs.Get(index));
}

int32_t VekZTccbSection::GetTccbNum() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return m_Tccbs.GetNum();
}

// Takes no lock, so the caller must hold m_Lock during the walk.
bool VekZTccbSection::Contains(const VekZTccb* tccb) const {
  const VekZListElement* e = tccb;
  // Stops at the last element by comparing with GetLast, so it does not depend on what the last
  // m_pNext holds.
  for (VekZListElement* p = m_Tccbs.GetFirst(); p; p = (p == m_Tccbs.GetLast()) ? nullptr : p->m_pNext)
    if (p == e) return true;
  return false;
}

// A hint, not a reservation: nothing is allocated or written here, and the result is 0 either way.
int16_t VekZTccbSection::PrepareVirtualMemory(int32_t pages) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!m_pStore) return 0;
  VekZMemVirtualManager* manager = m_pStore->GetManager();
  // The pool's room: the frames it has or may still grow to, less the dirty pages.
  const int64_t room = static_cast<int64_t>(manager->GetFrameLimit()) - m_pStore->GetDirtyCount();
  // With a frame limit of 100 and 90 dirty pages the room is 10, so announcing 20 pages sets the
  // flag and announcing 10 does not.
  if (room < pages) manager->SetCleanFirst(1);
  return 0;
}

int16_t VekZTccbSection::PrepareVirtualMemory(const _VEKZRECT& rect, int32_t bytesPerPixel) {
  if (!m_pStore) return 0;
  // Widened before subtracting and multiplying, since 32 bits overflow quickly: 40000 x 40000
  // pixels of 4 bytes are 6.4 billion bytes.
  const int64_t bytes = (static_cast<int64_t>(rect.right) - rect.left) * (static_cast<int64_t>(rect.bottom) - rect.top) *
                        bytesPerPixel;
  // Whole pages are counted and a remainder is dropped: 300 x 300 pixels of 4 bytes are 360000
  // bytes, or 5 pages of 65536.
  const int64_t pages = bytes / m_pStore->GetPageSize();
  // Clamped before narrowing, so a huge rectangle becomes the largest count and not a negative
  // one.
  return PrepareVirtualMemory(static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX)));
}

// A buffer counts as temporary when it has a dispose callback.
int32_t VekZTccbSection::CountTemporaryTccb() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  int32_t n = 0;
  for (int32_t i = 0; i < m_Tccbs.GetNum(); ++i)
    if (static_cast<VekZTccb*>(m_Tccbs.Get(i))->m_pDisposeFunc) ++n;
  return n;
}

// Each pass picks the smallest priority not below lower and calls that buffer's callback. With
// priorities 5, 3 and 9, the 3 is asked first; if it refuses, lower becomes 4 and the 5 is next.
// The lock is held during the callback, which may still dispose of buffers on the same thread
// because the lock is recursive.
int16_t VekZTccbSection::RequestDisposeTccb() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t n = m_Tccbs.GetNum();
  uint64_t lower = 0;
  for (;;) {
    VekZTccb* oldest = nullptr;
    // A callback may change the list between passes: the first bound stops at the original count,
    // the second keeps the index valid if the list has shrunk.
    for (int32_t i = 0; i < n && i < m_Tccbs.GetNum(); ++i) {
      auto* t = static_cast<VekZTccb*>(m_Tccbs.Get(i));
      if (!t->m_pDisposeFunc || t->m_DisposePriority < lower) continue;
      if (!oldest || t->m_DisposePriority < oldest->m_DisposePriority) oldest = t;
    }
    if (!oldest) return 1;
    // Read before the call, because the callback may delete the buffer.
    const uint64_t priority = oldest->m_DisposePriority;
    if (oldest->m_pDisposeFunc(oldest->m_pDisposeUser, oldest) == 0) return 0;
    lower = priority + 1;
  }
}

int32_t VekZTccbSection::FlushDirtyBlock(int32_t count) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return m_pStore ? m_pStore->FlushDirtyBlock(count) : 0;
}

int32_t VekZTccbSection::SwapInBlock(int32_t count) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return m_pStore ? m_pStore->SwapInBlock(count) : 0;
}

int16_t VekZTccbSection::FlushFileBuffers() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return m_pStore ? m_pStore->FlushFileBuffers() : 0;
}

int16_t VekZTccbSection::RefreshFile() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return m_pStore ? m_pStore->RefreshFile() : 0;
}

// The order matters: if the store cannot write its pages, the index is not rewritten and the
// earlier index file stays as it was.
int16_t VekZTccbSection::FlushAll() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (m_pStore) {
    int16_t st = m_pStore->FlushAll();
    if (st) return st;
  }
  return WriteTCSFile(nullptr);
}

namespace {

void Put32(std::vector<unsigned char>& out, int32_t v) {
  unsigned char b[4];
  VekZEndian(0).Set(b, static_cast<uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// The whole file is built in memory first, so running out of memory leaves the old index
// untouched. One buffer with two rows of three handles takes 8 + 40 + 2 x (8 + 12) = 88 bytes.
int16_t VekZTccbSection::WriteTCSFile(const VekZFileSpecify* spec) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const VekZFileSpecify& target = spec ? *spec : m_TcsSpec;
  std::vector<unsigned char> out;
  try {
    Put32(out, 1);
    Put32(out, m_Tccbs.GetNum());
    for (int32_t i = 0; i < m_Tccbs.GetNum(); ++i) {
      auto* t = static_cast<VekZTccb*>(m_Tccbs.Get(i));
      // Held while this buffer's record and rows are copied, so that both describe the same state
      // of its map.
      VekZStBlock<VekZBlockSemaphore> tccbLock(t->GetLock());
      // The order of these ten words is the file format; ReadTCSFile picks them out by position,
      // so the two must change together.
      const VekZTccbBlock& map = t->GetBlockMap();
      for (int32_t v : {t->m_BytesPerPixel, t->m_BlockWidth, t->m_BlockHeight, t->m_DefaultPage, t->m_ValidRect.left,
                        t->m_ValidRect.top, t->m_ValidRect.right, t->m_ValidRect.bottom, map.m_FirstLine,
                        map.m_LineCount})
        Put32(out, v);
      for (int32_t r = 0; r < map.m_LineCount; ++r) {
        const VekZTccbBlockLine& line = map.m_pLines[r];
        Put32(out, line.m_First);
        Put32(out, line.m_Count);
        // Every negative handle is stored as -1, the mark for a block without a page.
        for (int32_t c = 0; c < line.m_Count; ++c) Put32(out, line.m_pHandles[c] < 0 ? -1 : line.m_pHandles[c]);
      }
    }
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
  // The write takes a 32-bit byte count, so a larger image would be cut by the cast below.
  if (out.size() >= (uint64_t{1} << 32)) return VEKZ_ERR_NO_MEMORY;
  VekZMemVirtualFileIO io;
  // The result is not looked at, as there may be no old file; Create's status decides.
  io.Delete(target);
  int16_t st = io.Create(target, 0);
  if (st) return st;
  st = io.Write(out.data(), static_cast<uint32_t>(out.size()), 0);
  // Closed even after a failed write. The write's status takes precedence, and a failure to close
  // is reported when the write succeeded.
  int16_t closed = io.Close();
  return st ? st : closed;
}

bool VekZTccbSection::IsValidName(const char* name) {
  if (!name || !name[0]) return false;
  const size_t n = std::strlen(name);
  // 511 bytes and the terminating zero exactly fill m_Name; SetNames copies without checking the
  // length again.
  if (n > 511) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

// Expects a name that passed IsValidName and does not point into m_Name, which is cleared first.
// That clearing also supplies the terminating zero, which the copy leaves out.
void VekZTccbSection::SetNames(const char* name, const VekZFileSpecify& spec) {
  std::memset(m_Name, 0, sizeof m_Name);
  std::memcpy(m_Name, name, std::strlen(name));
  // Copying spec keeps its location; then the file name alone is replaced. The index is named
  // after spec's file, not after name.
  m_TcsSpec = spec;
  VekZString base = spec.GetNameWithoutExtension();
  std::string tcs = std::string(static_cast<const char*>(base)) + ".tcs";
  m_TcsSpec.SetName(tcs.c_str());
}

int16_t VekZTccbSection::Create(const char* name, const VekZFileSpecify& spec) {
  if (!IsValidName(name)) return VEKZ_ERR_BAD_ARGUMENT;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  SetNames(name, spec);
  // No file is written yet; the index first appears when FlushAll or WriteTCSFile runs.
  m_bOpen = 1;
  return 0;
}

int16_t VekZTccbSection::Open(const char* name, const VekZFileSpecify& spec) {
  if (!IsValidName(name)) return VEKZ_ERR_BAD_ARGUMENT;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  SetNames(name, spec);
  int16_t st = ReadTCSFile();
  if (st) {
    // A bad index brings no buffers back; their pages stay recorded in the store.
    DropAll(true);
    return st;
  }
  // Set after the whole index has been read. If a section's first Open fails, its destructor
  // therefore takes the branch that leaves the index file alone.
  m_bOpen = 1;
  return 0;
}

// Treats the file as unreliable: each count is checked against the bytes left before it drives a
// loop. On failure the buffers read so far stay listed, and Open drops them.
int16_t VekZTccbSection::ReadTCSFile() {
  VekZMemVirtualFileIO io;
  int16_t st = io.Open(m_TcsSpec, ~uint64_t{0});
  if (st) return st;
  const uint64_t size = io.GetSize();
  uint64_t at = 0;
  // Reads n 32-bit words at the cursor, refusing to pass the end of the file.
  auto read = [&](int32_t* words, uint32_t n) -> int16_t {
    // The cursor never passes size, so the subtraction cannot wrap, and the product is formed in
    // 64 bits.
    if (size - at < uint64_t{n} * 4) return VEKZ_ERR_TCCB_INDEX_VERSION;
    // Room for ten words, so no call may ask for more than ten.
    unsigned char buf[40];
    int16_t s = io.Read(buf, n * 4, at);
    if (s) return s;
    at += uint64_t{n} * 4;
    for (uint32_t i = 0; i < n; ++i) words[i] = static_cast<int32_t>(VekZEndian(0).GetDWORD(buf + 4 * i));
    return 0;
  };
  // Without a store this is 0, and any buffer record is then refused below; an index of zero
  // buffers still loads.
  const uint32_t pageBytes = m_pStore ? m_pStore->GetPageSize() : 0;
  int32_t head[2];
  st = read(head, 2);
  // A buffer needs at least its 40-byte record. In a file of 88 bytes, 80 remain after the head,
  // so a count above 2 is refused.
  if (!st && (head[0] != 1 || head[1] < 0 || uint64_t(head[1]) > (size - at) / 40)) st = VEKZ_ERR_TCCB_INDEX_VERSION;
  for (int32_t i = 0; st == 0 && i < head[1]; ++i) {
    int32_t rec[10];
    st = read(rec, 10);
    if (st) break;
    const int32_t bpp = rec[0], rows = rec[9], firstRow = rec[8];
    int32_t w = 0, h = 0;
    // The block size is worked out again from this store's page size and must equal the recorded
    // one, which refuses an index made for a different block layout. The guard keeps bad values
    // away from CalcBlockSize.
    if (bpp > 0 && pageBytes && static_cast<uint32_t>(bpp) <= pageBytes) VekZTccb::CalcBlockSize(pageBytes, bpp, &w, &h);
    // A row takes at least 8 bytes, which bounds rows, and the last row number must still fit 32
    // bits because it is computed as firstRow + r later.
    if (bpp <= 0 || static_cast<uint32_t>(bpp) > pageBytes || rec[1] != w || rec[2] != h || rows < 0 ||
        uint64_t(rows) > (size - at) / 8 || static_cast<int64_t>(firstRow) + rows - 1 > INT32_MAX) {
      st = VEKZ_ERR_TCCB_INDEX_VERSION;
      break;
    }
    VekZTccb* t = NewTccb(0, nullptr);
    if (!t) {
      st = VEKZ_ERR_TCCB_CREATE;
      break;
    }
    // Listed before it is filled, so that if a later read fails the buffer is found and deleted by
    // Open's DropAll.
    m_Tccbs.InsBottom(t);
    t->m_BytesPerPixel = bpp;
    t->m_BlockWidth = w;
    t->m_BlockHeight = h;
    t->m_DefaultPage = rec[3];
    t->m_ValidRect = _VEKZRECT{rec[4], rec[5], rec[6], rec[7]};
    for (int32_t r = 0; st == 0 && r < rows; ++r) {
      int32_t rowHead[2];
      st = read(rowHead, 2);
      if (st) break;
      const int32_t firstCol = rowHead[0], count = rowHead[1];
      if (count < 0 || uint64_t(count) > (size - at) / 4 || static_cast<int64_t>(firstCol) + count - 1 > INT32_MAX) {
        st = VEKZ_ERR_TCCB_INDEX_VERSION;
        break;
      }
      // Handles are read in batches to fit the ten-word buffer: 23 of them arrive as 10, 10 and 3.
      for (int32_t c = 0; st == 0 && c < count; c += 10) {
        int32_t handles[10];
        const uint32_t n = static_cast<uint32_t>(std::min(10, count - c));
        st = read(handles, n);
        for (uint32_t k = 0; st == 0 && k < n; ++k)
          st = t->SetBlock(firstCol + c + static_cast<int32_t>(k), firstRow + r, handles[k] < 0 ? -1 : handles[k]);
      }
    }
  }
  int16_t closed = io.Close();
  return st ? st : closed;
}

// The index is written from the list, so flushing must precede the drop; the other way round it
// would record no buffers. The buffers go even when the flush failed, and its status is still
// returned.
int16_t VekZTccbSection::Close() {
  int16_t st = FlushAll();
  DropAll(false);
  m_bOpen = 0;
  return st;
}

int16_t VekZTccbSection::Dispose() {
  DropAll(false);
  VekZMemVirtualFileIO io;
  // A section that was never named has no index file to delete.
  if (m_Name[0]) io.Delete(m_TcsSpec);
  m_bOpen = 0;
  return 0;
}

VekZFileSpecify* VekZTccbSection::GetTCSPathName(VekZFileSpecify* spec) const {
  if (spec) *spec = m_TcsSpec;
  return spec;
}

namespace {

// A block position in tccb with the page handle it maps to. The handle repeats what the block map
// holds, so both must be updated together.
struct Candidate {
  int32_t bx, by, handle;
};

// The block range [c0, c1) x [r0, r1) covering a rectangle.
void BlockRange(const VekZTccb* t, const _VEKZRECT& r, int32_t* c0, int32_t* r0, int32_t* c1, int32_t* r1) {
  *c0 = VekZTccbFloorDiv(r.left, t->m_BlockWidth);
  *r0 = VekZTccbFloorDiv(r.top, t->m_BlockHeight);
  *c1 = VekZTccbFloorDiv(r.right - 1, t->m_BlockWidth) + 1;
  *r1 = VekZTccbFloorDiv(r.bottom - 1, t->m_BlockHeight) + 1;
}

// A page with a frame is in memory and can be compared without being read from the store's files.
bool Resident(VekZMemVirtual* store, int32_t handle) { return store->GetHandleInfo(handle).m_pFrame != nullptr; }

}  // namespace

// Works in up to two stages. Given second, blocks at matching positions are paired first, and
// those that found no match may go on as candidates; otherwise the candidates are the mapped
// blocks of the region. The second stage then compares the candidates with each other, directly
// when few, by check code when many.
int16_t VekZTccbSection::Optimize(VekZTccb* tccb, VekZTccb* second, const _VEKZRECT* rect, uint8_t collect,
                                  uint8_t load, const _VEKZPOINT* place, VekZTccbSaveTbl* saveTable) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = m_pStore;
  if (!tccb || !store) return 0;
  VekZStBlock<VekZBlockSemaphore> tccbLock(tccb->GetLock());
  try {
    std::vector<Candidate> cands;
    _VEKZRECT region = rect ? *rect : tccb->m_ValidRect;
    const bool hasRegion = !VekZTccb::IsEmptyValidRect(region);

    // Merges two pages; on success every block named by a candidate position takes the
    // survivor. The survivor, or a negative status.
    auto merge = [&](int32_t a, int32_t b) -> int32_t { return store->Optimize(a, b, load, saveTable); };

    if (second) {
      VekZStBlock<VekZBlockSemaphore> secondLock(second->GetLock());
      if (hasRegion) {
        _VEKZRECT region2 = region;
        // The second region has the same size as the first, moved so that its top-left corner is
        // at place.
        if (place) {
          const int64_t w = static_cast<int64_t>(region.right) - region.left;
          const int64_t h = static_cast<int64_t>(region.bottom) - region.top;
          region2 = _VEKZRECT{place->x, place->y, static_cast<int32_t>(place->x + w), static_cast<int32_t>(place->y + h)};
        }
        int32_t c0, r0, c1, r1, d0, s0, d1, s1;
        // Ranges are half open: with blocks 32 wide, left 10 and right 65 give columns 0 to 2,
        // while right 64 gives 0 and 1.
        BlockRange(tccb, region, &c0, &r0, &c1, &r1);
        BlockRange(second, region2, &d0, &s0, &d1, &s1);
        // Blocks pair by order within each range, and the ranges may differ in size. With blocks
        // 32 wide, columns 0 to 32 cover one block, but the same width placed at x = 10 covers
        // two; one pair is compared.
        const int32_t cols = std::min(c1 - c0, d1 - d0), rows = std::min(r1 - r0, s1 - s0);
        for (int32_t j = 0; j < rows; ++j)
          for (int32_t i = 0; i < cols; ++i) {
            const int32_t h1 = tccb->GetBlock(c0 + i, r0 + j), h2 = second->GetBlock(d0 + i, s0 + j);
            // Nothing to merge when either side has no page or both already share one.
            if (h1 < 0 || h2 < 0 || h1 == h2) continue;
            const int32_t kept = merge(h1, h2);
            if (kept >= 0) {
              // The survivor can be either page, so each side is redirected just when it held the
              // other one.
              if (h1 != kept) tccb->SetBlock(c0 + i, r0 + j, kept);
              if (h2 != kept) second->SetBlock(d0 + i, s0 + j, kept);
            } else if (collect && (load || Resident(store, h1))) {
              // Only tccb's block is kept, since the second stage redirects blocks of tccb alone.
              cands.push_back(Candidate{c0 + i, r0 + j, h1});
            }
          }
      }
      // Default pages belong to no block position, so they are paired separately, whatever the
      // region.
      if (tccb->m_DefaultPage >= 0 && second->m_DefaultPage >= 0 && tccb->m_DefaultPage != second->m_DefaultPage) {
        const int32_t kept = merge(tccb->m_DefaultPage, second->m_DefaultPage);
        if (kept >= 0) {
          tccb->m_DefaultPage = kept;
          second->m_DefaultPage = kept;
        }
      }
      if (!collect) return 0;
    } else if (hasRegion) {
      int32_t c0, r0, c1, r1;
      BlockRange(tccb, region, &c0, &r0, &c1, &r1);
      // Walks the rows and blocks that exist instead of every position of the region, so a large,
      // sparsely filled region stays cheap.
      const VekZTccbBlock& map = tccb->GetBlockMap();
      for (int32_t i = 0; i < map.m_LineCount; ++i) {
        const int64_t by = static_cast<int64_t>(map.m_FirstLine) + i;
        if (by < r0 || by >= r1) continue;
        const VekZTccbBlockLine& line = map.m_pLines[i];
        for (int32_t j = 0; j < line.m_Count; ++j) {
          const int64_t bx = static_cast<int64_t>(line.m_First) + j;
          const int32_t h = line.m_pHandles[j];
          if (bx < c0 || bx >= c1 || h < 0) continue;
          if (!load && !Resident(store, h)) continue;
          cands.push_back(Candidate{static_cast<int32_t>(bx), static_cast<int32_t>(by), h});
        }
      }
    }

    // Moves one block to the surviving page, in the candidate and in the block map, so later
    // comparisons use the current handle.
    auto take = [&](Candidate& c, int32_t kept) {
      if (c.handle == kept) return;
      c.handle = kept;
      tccb->SetBlock(c.bx, c.by, kept);
    };

    // At most 29 candidates make 406 pairs, few enough to try directly without computing check
    // codes.
    if (cands.size() < 30) {
      for (size_t i = 0; i < cands.size(); ++i)
        for (size_t j = i + 1; j < cands.size(); ++j) {
          // Earlier merges may have made these two equal, so the handles are compared afresh for
          // each pair.
          if (cands[i].handle == cands[j].handle) continue;
          const int32_t kept = merge(cands[i].handle, cands[j].handle);
          if (kept < 0) continue;
          take(cands[i], kept);
          take(cands[j], kept);
        }
      return 0;
    }

    // Candidates grouped by a fold of their check codes into 2048 buckets, buckets in
    // ascending order, each ordered by handle and then by position: a counting pass places
    // the positions bucket by bucket, then each bucket of two or more is sorted.
    constexpr uint32_t kBuckets = 2048;
    // The extra entry lets counts be stored one place up, so that the running sum turns them into
    // start positions. Bucket sizes 2, 0, 3 become starts 0, 2, 2, 5.
    std::vector<uint32_t> codes(cands.size()), starts(kBuckets + 1, 0);
    for (size_t i = 0; i < cands.size(); ++i) {
      const uint32_t c = store->GetCheckCode(cands[i].handle, 1, load);
      codes[i] = c;
      // The fold mixes the high half into the low bits: 0x00030005 gives 5 ^ 3 = 6, so bucket 6.
      // Equal codes share a bucket.
      ++starts[((c ^ (c >> 16)) & (kBuckets - 1)) + 1];
    }
    for (uint32_t k = 0; k < kBuckets; ++k) starts[k + 1] += starts[k];
    std::vector<size_t> order(cands.size());
    {
      // A copy serves as the write cursors, because starts is needed unchanged to find each bucket
      // below.
      std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
      for (size_t i = 0; i < cands.size(); ++i) {
        const uint32_t c = codes[i];
        order[next[(c ^ (c >> 16)) & (kBuckets - 1)]++] = i;
      }
    }
    // Pages do not change while they are merged: a page compared with every later candidate
    // once (as the first of a pair) needs no second round, and a page refused to the first
    // of a pair is refused again wherever it recurs in the bucket. Both are remembered, so
    // that pages sharing a check code without sharing bytes are compared once per pair of
    // pages, not once per pair of blocks.
    std::vector<size_t> b;
    std::unordered_set<int32_t> compared, refusedPages;
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
      if (starts[bucket + 1] - starts[bucket] < 2) continue;
      b.assign(order.begin() + starts[bucket], order.begin() + starts[bucket + 1]);
      // Brings blocks of the same page together; being stable, it keeps them in candidate order.
      std::stable_sort(b.begin(), b.end(), [&](size_t x, size_t y) { return cands[x].handle < cands[y].handle; });
      compared.clear();
      size_t i = 0;
      while (i < b.size()) {
        if (compared.count(cands[b[i]].handle)) {
          ++i;
          continue;
        }
        compared.insert(cands[b[i]].handle);
        // Refusals hold for the current first page, so they are forgotten when another takes its
        // place.
        refusedPages.clear();
        for (size_t j = i + 1; j < b.size(); ++j) {
          Candidate& ci = cands[b[i]];
          Candidate& cj = cands[b[j]];
          if (cj.handle == ci.handle || refusedPages.count(cj.handle)) continue;
          // Known check codes that differ: the store would refuse the pair, so it is not asked.
          // A merge keeps a page whose bytes, and so whose code, both candidates share.
          const uint32_t codeI = codes[b[i]], codeJ = codes[b[j]];
          const int32_t kept = codeI != 0 && codeJ != 0 && codeI != codeJ ? VEKZ_ERR_CHECK_CODE : merge(ci.handle, cj.handle);
          if (kept < 0) {
            refusedPages.insert(cj.handle);
            continue;
          }
          take(ci, kept);
          take(cj, kept);
          // The first block may now hold the other page and goes on comparing under it. If pages 4
          // and 7 merge into 7, both are marked, so 7 does not start a round of its own later.
          compared.insert(kept);
        }
        ++i;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // Merges made before the failure stay in place; nothing is rolled back.
    return VEKZ_ERR_NO_MEMORY;
  }
}
