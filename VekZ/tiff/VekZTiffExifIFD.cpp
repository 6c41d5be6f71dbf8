/*
 * Holds one TIFF directory as a list of tags and moves it between that list and a storage. Read
 * takes the entries, sorts them by number and then fetches the values stored outside them; Write
 * lays out entries and values in list order and records the new offsets in the tags. The flag
 * m_bInOrder belongs to the list: a change that may upset the order must update it, because
 * FindTag relies on it to search by halves. The typed getters look up their tag through FindTag,
 * and a pointer it returns lasts only until the list changes.
 */
#include "VekZTiffExifIFD.h"
#include "VekZTiffTagNumbers.h"

#include <algorithm>
#include <cstring>

#include "VekZMatrix3.h"
#include "VekZStorageMemory.h"
#include "VekZTypes.h"
#include "VekZVector2.h"

namespace {

// Starting size of the scratch buffer in Read and smallest size in Write, so that small values do
// not cause a new allocation one by one.
constexpr int32_t kScratch = 4096;

// Both types hold 32-bit values, so either may carry offsets.
bool IsLongOrIFD(int32_t type) {
  return type == VekZTiffExifTypeDefine::FT_LONG || type == VekZTiffExifTypeDefine::FT_IFD;
}

// The last value of a tag of an integer type, widened (0 when it has none).
uint32_t LastValue(const VekZTiffExifTag& tag) {
  VekZBuffer<uint32_t> values;
  if (tag.GetINT32U(&values) != 0 || values.GetCount() < 1) return 0;
  return values[values.GetCount() - 1];
}

}  // namespace

// Chooses only how Read sorts, not the result: a stable sort leaves a list that is already in
// order unchanged.
std::atomic<bool> VekZTiffExifIFD::s_bSortOnlyUnordered{true};
// Lets Read put the small values of an IFD into shared blocks instead of one allocation for each
// value.
bool VekZTiffExifIFD::s_bOneValueBlock = true;
// With this off, FindTag scans even an ordered list. Both ways find the same tag, the first of its
// number.
std::atomic<bool> VekZTiffExifIFD::s_bFindByHalves{true};

// Looks at the two neighbours of a valid position only. That is enough after a change at one
// place, provided the rest of the list was in order before, which is why callers combine it with
// the old flag.
bool VekZTiffExifIFD::InOrderAround(int32_t position) const {
  const size_t at = static_cast<size_t>(position);
  if (at > 0 && m_Tags[at - 1].GetTagNo() > m_Tags[at].GetTagNo()) return false;
  if (at + 1 < m_Tags.size() && m_Tags[at].GetTagNo() > m_Tags[at + 1].GetTagNo()) return false;
  return true;
}

int16_t VekZTiffExifIFD::GetTag(VekZTiffExifTag* tag, int32_t position) const {
  if (!tag || position < 0 || position >= GetTagCount()) return -1;
  *tag = m_Tags[static_cast<size_t>(position)];
  return 0;
}

// The new tag may have another number than the old one, so the order is checked again. A flag that
// is already false stays false, even if this change happens to restore the order.
int16_t VekZTiffExifIFD::SetTag(const VekZTiffExifTag& tag, int32_t position) {
  if (position < 0 || position >= GetTagCount()) return -1;
  m_Tags[static_cast<size_t>(position)] = tag;
  m_bInOrder = m_bInOrder && InOrderAround(position);
  return 0;
}

// Taking a tag out cannot break an ascending order, so the flag needs no update. Pointers to this
// tag or later ones are no longer valid.
int16_t VekZTiffExifIFD::DeleteTag(int32_t position) {
  if (position < 0 || position >= GetTagCount()) return -1;
  m_Tags.erase(m_Tags.begin() + position);
  return 0;
}

int16_t VekZTiffExifIFD::DeleteTagAll() {
  m_Tags.clear();
  // An empty list is in order by definition, so this also ends an earlier unordered state.
  m_bInOrder = true;
  return 0;
}

// The pointer leads into the list itself and must not be kept across an insertion or deletion.
const VekZTiffExifTag* VekZTiffExifIFD::GetConstTagPtr(int32_t position) const {
  if (position < 0 || position >= GetTagCount()) return nullptr;
  return &m_Tags[static_cast<size_t>(position)];
}

// A position of -2 means the place by number, -1 the end, and 0 .. count an exact index. Other
// positions and a full list fail without a change.
int16_t VekZTiffExifIFD::InsertTag(const VekZTiffExifTag& tag, int32_t position) {
  if (GetTagCount() >= kMaxTags) return -1;
  const int32_t n = GetTagCount();
  if (position == -2) {
    // Scans from the end and stops behind the first tag whose number is not greater, so an equal
    // number stays in front: 257 put into 256, 257, 274 lands at index 2.
    int32_t i = n;
    while (i > 0 && m_Tags[static_cast<size_t>(i - 1)].GetTagNo() > tag.GetTagNo()) --i;
    position = i;
  } else if (position == -1) {
    position = n;
  } else if (position < 0 || position > n) {
    return -1;
  }
  m_Tags.insert(m_Tags.begin() + position, tag);
  // An exact position or the end may break the order, so the flag is worked out for those as well
  // as for -2.
  m_bInOrder = m_bInOrder && InOrderAround(position);
  return 0;
}

// A tag of the same number is left untouched and also gives 0, so the result does not tell whether
// anything was inserted.
int16_t VekZTiffExifIFD::InsertIfNoneTag(const VekZTiffExifTag& tag) {
  if (FindTag(tag.GetTagNo())) return 0;
  return InsertTag(tag, -2);
}

// Replaces the first tag of that number where it stands. The number stays the same, so the order
// and its flag are not affected; only a new number goes through InsertTag.
int16_t VekZTiffExifIFD::InsertOrReplaceTag(const VekZTiffExifTag& tag) {
  for (auto& t : m_Tags) {
    if (t.GetTagNo() == tag.GetTagNo()) {
      t = tag;
      return 0;
    }
  }
  return InsertTag(tag, -2);
}

const VekZTiffExifTag* VekZTiffExifIFD::FindTag(uint16_t number) const {
  if (m_bInOrder && s_bFindByHalves.load(std::memory_order_relaxed)) {
    // The lower bound is the first tag whose number is not below the one sought, so among
    // duplicates it gives the same tag as the scan further down. It is valid only for an ascending
    // list.
    const auto it = std::lower_bound(m_Tags.begin(), m_Tags.end(), number,
                                     [](const VekZTiffExifTag& t, uint16_t n) { return t.GetTagNo() < n; });
    return it != m_Tags.end() && it->GetTagNo() == number ? &*it : nullptr;
  }
  for (const auto& t : m_Tags)
    if (t.GetTagNo() == number) return &t;
  return nullptr;
}

// Scans from the front whatever the flag says. Both outputs are optional, so the call can also
// serve to get only the position or only the answer.
int16_t VekZTiffExifIFD::SearchTag(VekZTiffExifTag* tag, uint16_t number, int32_t* position) const {
  for (size_t i = 0; i < m_Tags.size(); ++i) {
    if (m_Tags[i].GetTagNo() != number) continue;
    if (tag) *tag = m_Tags[i];
    if (position) *position = static_cast<int32_t>(i);
    return 0;
  }
  return -1;
}

// Removes just the first tag of that number; duplicates need further calls. An absent tag gives 1
// here and not the -1 of SearchTag.
int16_t VekZTiffExifIFD::SearchAndDeleteTag(uint16_t number) {
  for (size_t i = 0; i < m_Tags.size(); ++i) {
    if (m_Tags[i].GetTagNo() == number) {
      m_Tags.erase(m_Tags.begin() + static_cast<std::ptrdiff_t>(i));
      return 0;
    }
  }
  return 1;
}

// Reads the value at position 0 and passes on the tag's own status, so a failure may mean an
// absent tag or an unsuitable value.
int16_t VekZTiffExifIFD::SearchSingleValue(int32_t* out, uint16_t number) const {
  const VekZTiffExifTag* t = FindTag(number);
  return t ? t->GetSingleValue(out, 0) : -1;
}

int16_t VekZTiffExifIFD::SearchSingleValue(double* out, uint16_t number) const {
  const VekZTiffExifTag* t = FindTag(number);
  return t ? t->GetSingleValue(out, 0) : -1;
}

// Counts 2 bytes for the number of entries, 12 for each entry, 4 for the link to the next IFD and
// the values that do not fit in an entry. Two tags, one with 8 bytes outside, need 2 + 24 + 4 + 8
// = 38. A larger sum than 32 bits can hold is cut to INT32_MAX.
int32_t VekZTiffExifIFD::CalcWriteBytes() const {
  int64_t total = 2 + 12 * int64_t{GetTagCount()} + 4;
  for (const auto& t : m_Tags) {
    int32_t size = 0;
    if (t.IsNeedMakeWriteImageMemory(&size)) total += size;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Expects the storage to stand at the entry count. Offsets in the file count from origin, and
// shift is added to those of the values. With lenient set, entries that cannot be bound are
// dropped; otherwise the first one ends the reading with its status. Without readValues, values
// outside the entries are left unread.
int16_t VekZTiffExifIFD::Read(VekZStorage* storage, uint8_t bigEndian, int32_t origin, uint8_t lenient, int32_t shift,
                              uint8_t readValues) {
  if (!storage) return -1;
  const int64_t length = storage->GetLength();
  // Kept relative to origin, like the value offsets, because GetValidDataLangth compares the two.
  m_IFDOffset = TellStorage(storage) - origin;
  uint8_t head[2];
  int16_t status = ReadStorage(storage, head, 2);
  if (status != 0) return status;
  const uint16_t count = Cnv_ShortToINT16U(head, bigEndian);
  if (count == 0) return 0;
  const int32_t entriesAt = TellStorage(storage);
  // The entries must be there before memory is taken for them.
  if (entriesAt < 0 || int64_t{entriesAt} + 12 * int64_t{count} > length) return -1;
  std::vector<_VEKZTIFFEXIF_IFDENTRY> entries;
  try {
    entries.resize(count);
  } catch (...) {
    return -1;
  }
  // The entries are read straight into the array, which requires the entry struct to be exactly 12
  // bytes without padding.
  status = ReadStorage(storage, entries.data(), 12 * int32_t{count});
  if (status != 0) return status;
  const uint32_t entriesOffset = static_cast<uint32_t>(entriesAt - origin);

  m_Tags.clear();
  m_Tags.reserve(count);
  int16_t result = 0;
  // Values held in the entries are 4 bytes at most.
  VekZTiffExifTag::ValueArena inEntries(s_bOneValueBlock ? VekZTiffExifTag::ValueArena::Room(4) * count : 0);
  for (uint16_t i = 0; i < count; ++i) {
    VekZTiffExifTag tag;
    // Each entry is given its own offset from origin, which for entry i is the start of the table
    // plus 12 * i.
    status = tag.BindIFDEntry(&entries[i], entriesOffset + 12u * i, bigEndian, &inEntries);
    if (status == 0) {
      m_Tags.push_back(std::move(tag));
    } else if (!lenient) {
      // The tags bound so far stay in the list and are still sorted below, but their outside
      // values are not read.
      result = status;
      break;
    }
  }
  // Inserting each tag after the last one of a lower or equal number, starting from an
  // empty list, is a stable sort by number. A file's IFD is nearly always in that order
  // already, and the sort would move every tag through a buffer of its own even then.
  const auto byNumber = [](const VekZTiffExifTag& a, const VekZTiffExifTag& b) { return a.GetTagNo() < b.GetTagNo(); };
  if (!s_bSortOnlyUnordered.load(std::memory_order_relaxed) || !std::is_sorted(m_Tags.begin(), m_Tags.end(), byNumber))
    std::stable_sort(m_Tags.begin(), m_Tags.end(), byNumber);
  // True after either branch above, whatever the flag was before this read.
  m_bInOrder = true;
  if (result != 0 || !readValues) return result;

  // This is the place right after the entries, where the link to the next IFD stands. Fetching
  // values moves the storage, so the position is noted here and restored at the end for the caller
  // to go on from.
  const int32_t back = TellStorage(storage);
  if (back < 0) return -1;
  std::vector<uint8_t> scratch;
  try {
    scratch.resize(kScratch);
  } catch (...) {
    return -1;
  }
  // The block for the small values stored elsewhere holds only those that lie inside the
  // storage (the others fail the read below).
  size_t room = 0;
  for (const auto& tag : m_Tags) {
    uint32_t offset = 0, bytes = 0;
    // Must admit the same sizes as the BindMemory call below, so that the block has room for the
    // values sent to it.
    if (!s_bOneValueBlock || !tag.IsNeedBindMemory(&offset, &bytes) || bytes > kBlockValueBytes) continue;
    const int64_t at = int64_t{origin} + offset + shift;
    if (at >= 0 && at + bytes <= length) room += VekZTiffExifTag::ValueArena::Room(bytes);
  }
  VekZTiffExifTag::ValueArena stored(room);
  for (auto& tag : m_Tags) {
    uint32_t offset = 0, bytes = 0;
    if (!tag.IsNeedBindMemory(&offset, &bytes)) continue;
    // The value must lie inside the storage before anything is allocated for it.
    const int64_t at = int64_t{origin} + offset + shift;
    if (at < 0 || at + bytes > length) {
      result = -1;
      break;
    }
    // The buffer only grows, so one large value does not make later small ones allocate again. The
    // check above has already limited the size to the storage's length.
    if (bytes > scratch.size()) {
      try {
        scratch.resize(bytes);
      } catch (...) {
        result = -1;
        break;
      }
    }
    result = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (result == 0) result = ReadStorage(storage, scratch.data(), static_cast<int32_t>(bytes));
    // Larger values are given no block and so do not use up the room counted for the small ones.
    if (result == 0) result = tag.BindMemory(scratch.data(), bigEndian, bytes <= kBlockValueBytes ? &stored : nullptr);
    if (result != 0) break;
  }
  // Done after a failed value too, so the storage is put back in either case. The value's error
  // takes precedence over the result of this seek.
  int16_t seek = SeekStorage(storage, back, STORAGE_FROM_BEGIN);
  return result != 0 ? result : seek;
}

// Writes the count, the entries, the link and then the outside values, in the list's present
// order; nothing is sorted here. An empty list is refused. The tags themselves change, as they are
// given their new offsets.
int16_t VekZTiffExifIFD::Write(VekZStorage* storage, uint8_t bigEndian, int32_t origin, uint8_t isLast,
                               uint32_t nextGap) {
  if (!storage || m_Tags.empty()) return -1;
  const int32_t count = GetTagCount();
  uint8_t head[2];
  Cnv_INT16UToShort(head, static_cast<uint16_t>(count), bigEndian);
  int16_t status = WriteStorage(storage, head, 2);
  if (status != 0) return status;
  std::vector<_VEKZTIFFEXIF_IFDENTRY> entries;
  try {
    entries.resize(static_cast<size_t>(count));
  } catch (...) {
    return -1;
  }
  const int32_t p = TellStorage(storage);
  if (p < 0) return -1;
  // The first outside value follows the entries and the 4-byte link. With origin 0 and the IFD at
  // 8, the entries start at 10, and two of them put the first value at 10 + 24 + 4 = 38.
  int64_t data = int64_t{p} + 12 * int64_t{count} + 4 - origin;
  for (int32_t i = 0; i < count; ++i) {
    VekZTiffExifTag& tag = m_Tags[static_cast<size_t>(i)];
    status = tag.MakeWriteImageIFDEntry(&entries[static_cast<size_t>(i)], static_cast<int32_t>(data), bigEndian);
    if (status != 0) return status;
    int32_t size = 0;
    if (tag.IsNeedMakeWriteImageMemory(&size)) {
      tag.SetValueOffset(static_cast<uint32_t>(data));
      // The running offset must grow by the very size that is written later, or the entries after
      // this one would point to the wrong place.
      data += size;
    } else {
      // A value kept in its entry starts at byte 8 of it. With entries from 10 on, that of entry 1
      // lies at 10 + 12 + 8 = 30.
      tag.SetValueOffset(static_cast<uint32_t>(int64_t{p} - origin + 12 * int64_t{i} + 8));
    }
  }
  uint8_t next[4];
  // By now data is the end of the last value. The caller must place the next IFD nextGap bytes
  // after it; a link of 0 ends the chain.
  Cnv_INT32UToLong(next, isLast ? 0u : static_cast<uint32_t>(data + nextGap), bigEndian);
  status = WriteStorage(storage, entries.data(), 12 * count);
  if (status == 0) status = WriteStorage(storage, next, 4);
  if (status != 0) return status;
  std::vector<uint8_t> scratch;
  // Goes through the tags in the same order as the loop that gave out the offsets, so that each
  // value lands where its entry points.
  for (const auto& tag : m_Tags) {
    int32_t size = 0;
    if (!tag.IsNeedMakeWriteImageMemory(&size)) continue;
    try {
      scratch.resize(std::max<size_t>(static_cast<size_t>(size), kScratch));
    } catch (...) {
      return -1;
    }
    status = tag.MakeWriteImageMemory(scratch.data(), nullptr, bigEndian);
    if (status == 0) status = WriteStorage(storage, scratch.data(), size);
    if (status != 0) return status;
  }
  return 0;
}

// Runs the other Write into a memory storage and copies the result, so out is not touched if the
// writing fails.
int16_t VekZTiffExifIFD::Write(VekZBuffer<uint8_t>* out, uint8_t bigEndian, int32_t origin, uint8_t isLast,
                               uint32_t nextGap) {
  if (!out) return -1;
  VekZStorageMemoryWrite memory;
  memory.SetEstimateSize(65536);
  int16_t status = Write(&memory, bigEndian, origin, isLast, nextGap);
  if (status != 0) return status;
  const int32_t n = memory.GetLength();
  if (n < 1) return -1;
  uint8_t* p = out->Alloc(n);
  if (!p) return -1;
  std::memcpy(p, memory.GetPointer(), static_cast<size_t>(n));
  return 0;
}

// Finds the highest end among the directory, its outside values and the image data it refers to.
// An empty IFD without an offset gives -2, which sets it apart from the -1 for data that does not
// fit together.
int16_t VekZTiffExifIFD::GetValidDataLangth(int32_t* out) const {
  if (!out) return -1;
  int64_t end;
  if (m_Tags.empty()) {
    if (m_IFDOffset == 0) return -2;
    // Without entries the directory is just its 2-byte count and the 4-byte link.
    end = int64_t{m_IFDOffset} + 6;
  } else {
    end = int64_t{m_IFDOffset} + 2 + 12 * int64_t{GetTagCount()} + 4;
    for (const auto& t : m_Tags) {
      const int64_t bytes = t.CalcValueBytes();
      // Values of up to 4 bytes lie inside the entries, which are already counted, and only longer
      // ones can reach further.
      if (bytes > 4) end = std::max(end, int64_t{t.GetValueOffset()} + bytes);
    }
  }
  // Strips are judged by the last one alone: an offset of 8000 with 500 bytes gives an end of
  // 8500. Once offsets exist, missing counts, an unsuitable type or unequal numbers make the whole
  // call fail.
  if (const VekZTiffExifTag* offsets = FindTag(kTagStripOffsets)) {
    const int32_t type = offsets->GetFieldType();
    if (type != FT_SHORT && !IsLongOrIFD(type)) return -1;
    const VekZTiffExifTag* counts = FindTag(kTagStripByteCounts);
    if (!counts) return -1;
    const int32_t ctype = counts->GetFieldType();
    if (ctype != FT_SHORT && !IsLongOrIFD(ctype)) return -1;
    if (counts->GetCount() != offsets->GetCount()) return -1;
    end = std::max(end, int64_t{LastValue(*offsets)} + LastValue(*counts));
  }
  int32_t jpegOffset = 0, jpegLength = 0;
  // The JPEG data counts only if both tags are readable and positive; otherwise it is passed over
  // without an error.
  if (SearchSingleValue(&jpegOffset, kTagJpegOffset) == 0 && SearchSingleValue(&jpegLength, kTagJpegLength) == 0 &&
      jpegOffset > 0 && jpegLength > 0)
    end = std::max(end, int64_t{jpegOffset} + jpegLength);
  const VekZTiffExifTag* tiles = FindTag(kTagTileOffsets);
  const VekZTiffExifTag* tileCounts = FindTag(kTagTileByteCounts);
  // More forgiving than the strips: a missing table or an unsuitable type is passed over, and only
  // tables of unequal length fail. Here too the last tile stands for all of them.
  if (tiles && tileCounts && IsLongOrIFD(tiles->GetFieldType()) &&
      (tileCounts->GetFieldType() == FT_BYTE || tileCounts->GetFieldType() == FT_SHORT ||
       IsLongOrIFD(tileCounts->GetFieldType()))) {
    if (tiles->GetCount() != tileCounts->GetCount()) return -1;
    end = std::max(end, int64_t{LastValue(*tiles)} + LastValue(*tileCounts));
  }
  // The end is computed in 64 bits: one that does not fit a storage position is no end.
  if (end > INT32_MAX) return -1;
  *out = static_cast<int32_t>(end);
  return 0;
}

// --- typed getters of single fields ---

int16_t VekZTiffExifIFD::GetDNGBaselineExposure(double* out) const {
  const VekZTiffExifTag* t = FindTag(50730);
  if (!t) return -1;
  return t->GetSingleValue(out, 0);
}

// Two values are required, x first. If the second cannot be read, x has been written already, so
// out counts only when the status is 0.
int16_t VekZTiffExifIFD::GetDNGAsShotWhitexy(_VEKZVECTOR2* out) const {
  const VekZTiffExifTag* t = FindTag(50729);
  if (!t) return -1;
  if (!out || t->GetCount() != 2) return -1;
  int16_t status = t->GetSingleValue(&out->x, 0);
  return status != 0 ? status : t->GetSingleValue(&out->y, 1);
}

// Delivers the whole list and does not check its length; the caller must compare the count with
// the number of colours it expects.
int16_t VekZTiffExifIFD::GetDNGAsShotNeutral(VekZBuffer<double>* out) const {
  const VekZTiffExifTag* t = FindTag(50728);
  return t ? t->GetFLT64(out) : -1;
}
int16_t VekZTiffExifIFD::GetDNGAnalogBalance(VekZBuffer<double>* out) const {
  const VekZTiffExifTag* t = FindTag(50727);
  return t ? t->GetFLT64(out) : -1;
}

// Reads nine numbers row by row: k = 5 goes to row 1, column 2. A value that fails stops the loop
// with the earlier elements already written, so the matrix is complete only with status 0.
int16_t VekZTiffExifIFD::GetMatrix(uint16_t number, _VEKZMATRIX3* out) const {
  const VekZTiffExifTag* t = FindTag(number);
  if (!t) return -1;
  if (!out || t->GetCount() != 9) return -1;
  VekZMatrix3* m = static_cast<VekZMatrix3*>(out);
  for (int k = 0; k < 9; ++k) {
    double v;
    int16_t status = t->GetSingleValue(&v, static_cast<uint32_t>(k));
    if (status != 0) return status;
    (*m)(k / 3, k % 3) = v;
  }
  return 0;
}

int16_t VekZTiffExifIFD::GetDNGCameraCalibration2(_VEKZMATRIX3* out) const { return GetMatrix(50724, out); }
int16_t VekZTiffExifIFD::GetDNGCameraCalibration1(_VEKZMATRIX3* out) const { return GetMatrix(50723, out); }
int16_t VekZTiffExifIFD::GetDNGColorMatrix2(_VEKZMATRIX3* out) const { return GetMatrix(50722, out); }
int16_t VekZTiffExifIFD::GetDNGColorMatrix1(_VEKZMATRIX3* out) const { return GetMatrix(50721, out); }

// Both pointers are required and the tag must have exactly two values. If the second fails, the
// first has already been written.
int16_t VekZTiffExifIFD::GetPairLong(uint16_t number, int32_t* first, int32_t* second) const {
  const VekZTiffExifTag* t = FindTag(number);
  if (!t) return -1;
  if (!first || !second || t->GetCount() != 2) return -1;
  int16_t status = t->GetSingleValue(first, 0);
  return status != 0 ? status : t->GetSingleValue(second, 1);
}

int16_t VekZTiffExifIFD::GetDNGDefaultCropSize(int32_t* width, int32_t* height) const {
  return GetPairLong(50720, width, height);
}
int16_t VekZTiffExifIFD::GetDNGDefaultCropOrigin(int32_t* x, int32_t* y) const { return GetPairLong(50719, x, y); }

// The counterpart of GetPairLong for fractional values, with the same rules for null pointers and
// count.
int16_t VekZTiffExifIFD::GetDNGDefaultScale(double* horizontal, double* vertical) const {
  const VekZTiffExifTag* t = FindTag(50718);
  if (!t) return -1;
  if (!horizontal || !vertical || t->GetCount() != 2) return -1;
  int16_t status = t->GetSingleValue(horizontal, 0);
  return status != 0 ? status : t->GetSingleValue(vertical, 1);
}

int16_t VekZTiffExifIFD::GetDNGWhiteLevel(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(50717);
  return t ? t->GetINT32U(out) : -1;
}
int16_t VekZTiffExifIFD::GetDNGBlackLevelDeltaV(VekZBuffer<double>* out) const {
  const VekZTiffExifTag* t = FindTag(50716);
  return t ? t->GetFLT64(out) : -1;
}
int16_t VekZTiffExifIFD::GetDNGBlackLevelDeltaH(VekZBuffer<double>* out) const {
  const VekZTiffExifTag* t = FindTag(50715);
  return t ? t->GetFLT64(out) : -1;
}
int16_t VekZTiffExifIFD::GetDNGBlackLevel(VekZBuffer<double>* out) const {
  const VekZTiffExifTag* t = FindTag(50714);
  return t ? t->GetFLT64(out) : -1;
}

// Parameters are in stored order here, rows first, which is the reverse of GetCFARepeatPatternDim.
// Either pointer may be null.
int16_t VekZTiffExifIFD::GetDNGBlackLevelRepeatDim(int32_t* rows, int32_t* columns) const {
  const VekZTiffExifTag* t = FindTag(50713);
  if (!t) return -1;
  VekZBuffer<uint16_t> v;
  int16_t status = t->GetSHORT(&v);
  if (status != 0) return status;
  if (v.GetCount() != 2) return -1;
  if (rows) *rows = v[0];
  if (columns) *columns = v[1];
  return 0;
}

int16_t VekZTiffExifIFD::GetDNGLinearizationTable(VekZBuffer<uint16_t>* out) const {
  const VekZTiffExifTag* t = FindTag(50712);
  return t ? t->GetSHORT(out) : -1;
}
int16_t VekZTiffExifIFD::GetDNGCFAPlaneColor(VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* t = FindTag(50710);
  return t ? t->GetBYTE(out) : -1;
}

int16_t VekZTiffExifIFD::GetDNGActiveArea(_VEKZRECT* out) const {
  const VekZTiffExifTag* t = FindTag(50829);
  if (!t) return -1;
  if (!out || t->GetCount() != 4) return -1;
  VekZBuffer<uint32_t> v;
  if (t->GetFieldType() == FT_SHORT || IsLongOrIFD(t->GetFieldType())) {
    int16_t status = t->GetINT32U(&v);
    if (status != 0) return status;
    // The four numbers are stored as top, left, bottom, right: 16, 32, 3016, 4032 describes an
    // area 3000 high and 4000 wide.
    out->top = static_cast<int32_t>(v[0]);
    out->left = static_cast<int32_t>(v[1]);
    out->bottom = static_cast<int32_t>(v[2]);
    out->right = static_cast<int32_t>(v[3]);
  }
  return 0;
}

// Stored as rows, then columns, but handed out columns first, so the indices are crossed. Both
// pointers are required.
int16_t VekZTiffExifIFD::GetCFARepeatPatternDim(int32_t* columns, int32_t* rows) const {
  const VekZTiffExifTag* t = FindTag(33421);
  if (!t) return -1;
  VekZBuffer<uint16_t> v;
  int16_t status = t->GetSHORT(&v);
  if (status != 0) return status;
  if (v.GetCount() != 2 || !columns || !rows) return -1;
  *columns = v[1];
  *rows = v[0];
  return 0;
}

int16_t VekZTiffExifIFD::GetCFAPattern(VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* t = FindTag(33422);
  return t ? t->GetBYTE(out) : -1;
}

int16_t VekZTiffExifIFD::GetStripOffsets(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(kTagStripOffsets);
  return t ? t->GetLONG(out) : -1;
}
// Counts go through GetINT32U, the widening read that LastValue uses too, while the offsets above
// are asked for as LONG.
int16_t VekZTiffExifIFD::GetStripByteCounts(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(kTagStripByteCounts);
  return t ? t->GetINT32U(out) : -1;
}
int16_t VekZTiffExifIFD::GetTileOffsets(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(kTagTileOffsets);
  return t ? t->GetLONG(out) : -1;
}
int16_t VekZTiffExifIFD::GetTileByteCounts(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(kTagTileByteCounts);
  return t ? t->GetINT32U(out) : -1;
}
int16_t VekZTiffExifIFD::GetReferenceBlackWhite(VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* t = FindTag(532);
  return t ? t->GetLONG(out) : -1;
}
int16_t VekZTiffExifIFD::GetMinSampleValue(VekZBuffer<uint16_t>* out) const {
  const VekZTiffExifTag* t = FindTag(280);
  return t ? t->GetSHORT(out) : -1;
}
int16_t VekZTiffExifIFD::GetMaxSampleValue(VekZBuffer<uint16_t>* out) const {
  const VekZTiffExifTag* t = FindTag(281);
  return t ? t->GetSHORT(out) : -1;
}
int16_t VekZTiffExifIFD::GetMake(VekZString* out) const {
  const VekZTiffExifTag* t = FindTag(271);
  return t ? t->GetASCII(out) : -1;
}
int16_t VekZTiffExifIFD::GetModel(VekZString* out) const {
  const VekZTiffExifTag* t = FindTag(272);
  return t ? t->GetASCII(out) : -1;
}

double VekZTiffExifIFD::GetXResolution() const {
  double v = -10000000000.0;
  // The missing value is returned as a constant instead of v, so the result does not depend on
  // what a failed read left in v.
  if (SearchSingleValue(&v, 282) != 0) return -10000000000.0;
  return v;
}
double VekZTiffExifIFD::GetYResolution() const {
  double v = -10000000000.0;
  if (SearchSingleValue(&v, 283) != 0) return -10000000000.0;
  return v;
}

// The status of GetASCII is dropped, so an absent tag gives an empty text and no error.
VekZString VekZTiffExifIFD::GetDateTime() const {
  VekZString text;
  const VekZTiffExifTag* t = FindTag(kTagDateTime);
  if (t) t->GetASCII(&text);
  return text;
}
VekZString VekZTiffExifIFD::GetSoftware() const {
  VekZString text;
  const VekZTiffExifTag* t = FindTag(kTagSoftware);
  if (t) t->GetASCII(&text);
  return text;
}

// Matches the cells against all twelve patterns, so codes up to 11 are possible: cells 3, 4, 5, 1
// give 4. Only a 2 x 2 repeat can match; otherwise the result is -1.
int32_t VekZTiffExifIFD::GetCFATopLeftColor() const {
  static constexpr uint8_t kPatterns[12][4] = {
      {0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}, {3, 4, 5, 1}, {4, 3, 1, 5},
      {5, 1, 3, 4}, {1, 5, 4, 3}, {3, 5, 4, 1}, {5, 3, 1, 4}, {4, 1, 3, 5}, {1, 4, 5, 3},
  };
  int32_t columns = 0, rows = 0;
  if (GetCFARepeatPatternDim(&columns, &rows) != 0) return -1;
  VekZBuffer<uint8_t> pattern;
  if (GetCFAPattern(&pattern) != 0) return -1;
  if (columns != 2 || rows != 2) return -1;
  // A pattern of fewer than four values cannot describe a 2 x 2 cell.
  if (pattern.GetCount() < 4) return -1;
  for (int32_t code = 0; code < 12; ++code)
    if (std::memcmp(kPatterns[code], pattern.GetPtr(), 4) == 0) return code;
  return -1;
}

// Changes an existing orientation only; without the tag it returns 1 and inserts nothing. The
// value is narrowed to 16 bits and not checked, so the caller must pass a valid one.
int16_t VekZTiffExifIFD::ReplaceOrientation(int32_t orientation) {
  for (auto& t : m_Tags) {
    if (t.GetTagNo() != kTagOrientation) continue;
    // The offset is saved before the tag is set anew and put back afterwards, so the tag still
    // names the place recorded for its value.
    const uint32_t offset = t.GetValueOffset();
    if (t.SetSHORT(kTagOrientation, static_cast<uint16_t>(orientation)) != 0) return -1;
    t.SetValueOffset(offset);
    return 0;
  }
  return 1;
}

int16_t VekZTiffExifIFD::InsertOrReplaceSoftware(const char* text) {
  if (!text) return -1;
  VekZTiffExifTag tag;
  if (tag.SetASCII(kTagSoftware, text) != 0) return -1;
  return InsertOrReplaceTag(tag);
}

// A null text stands for the current time, while InsertOrReplaceSoftware treats it as an error.
// The tag is complete before the list is touched, so a failure leaves the old date in place.
int16_t VekZTiffExifIFD::InsertOrReplaceDateTime(const char* text) {
  VekZTiffExifTag tag;
  if (text) {
    if (tag.SetASCII(kTagDateTime, text) != 0) return -1;
  } else {
    int16_t status = tag.SetASCII_NowDateTime(kTagDateTime);
    if (status != 0) return status;
  }
  return InsertOrReplaceTag(tag);
}
