// CIFF heaps: entries, heaps, the file, its reading and its dump.
#include "VekZCiff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "VekZFile.h"
#include "VekZStorage.h"

namespace {
using TD = VekZTiffExifBasicFunctions;
// A heap is read from its end: the pointer in its last 4 bytes leads to the table, and the whole
// table is sorted into the list before any value or sub-heap is loaded. A table of more than 100
// entries fails before its array is allocated.
constexpr int32_t kMaxHeapEntries = 100;
constexpr int32_t kScratchBytes = 4096;
constexpr int32_t kDumpValueBytes = 400;

// A linear search up to the row with tag 0, so rows may stand in any order but the end row is
// required. Code 0 is not found, and a null table finds nothing.
const char* TableName(const TD::_TAG_STRING_TBL* table, uint16_t code) {
  for (const TD::_TAG_STRING_TBL* row = table; row && row->tag != 0; ++row)
    if (row->tag == code) return row->name;
  return nullptr;
}
}  // namespace

// The codes stand here without the 0x4000 bit, since FormatStr looks up a code from 0x4000 on a
// second time with 0x4000 taken off.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZCiffTag::s_TagStringTbl[] = {
    {0x2005, "RawData"},          {0x2007, "ScreennailJPEG"},     {0x2008, "ThumbnailJPEG"},
    {0x080A, "MakeModel"},        {0x102C, "WB(G2)"},             {0x0032, "WB(D30)"},
    {0x0805, "ImageType#0"},      {0x080B, "FirmwareVersion"},    {0x080C, "Component"},
    {0x080D, "ROM OP Mode"},      {0x0810, "OwnerName"},          {0x0815, "ImageType#1"},
    {0x0816, "RawFileName"},      {0x0817, "ThumbnailFileName"},  {0x100A, "TargetImage"},
    {0x1010, "SR-RelMeth?"},      {0x1011, "SR-RelTime?"},        {0x1016, "Release?"},
    {0x101C, "BodySence"},        {0x1029, "FocalInfo"},          {0x102A, "ExposureInfo"},
    {0x102D, "ShotInfo"},         {0x1030, "CensorInfo"},         {0x1031, "CensorProperty"},
    {0x1033, "CustomFunction"},   {0x10A8, "WB ColorTempList"},   {0x10A9, "White Balance"},
    {0x10AE, "CostomColorTemp."}, {0x10AF, "GainBase"},           {0x10B4, "ColorSpace"},
    {0x1803, "ImageFormat"},      {0x1804, "RecoredID"},          {0x1806, "SelfTimer"},
    {0x1807, "SR-TargetDst?"},    {0x180B, "CameraBodyID"},       {0x180E, "DateTime"},
    {0x1810, "ImageSpec"},        {0x1813, "SR-EF?"},             {0x1814, "Measured EV?"},
    {0x1817, "SerialNo."},        {0x1818, "SR-Exposure?"},       {0x1834, "CameraInfo"},
    {0x1835, "DecorderTable"},    {0x2804, "ImageDescription"},   {0x2807, "CameraObject"},
    {0x3002, "ShootingRecourd"},  {0x3003, "MeasuredInfo."},      {0x3004, "CameraSpec."},
    {0x300A, "ImageProperties"},  {0x300B, "CanonRawProperties"}, {0, ""},
};

VekZCiffReadLimits VekZCiffReadLimits::ForStorage(const VekZStorage* storage) {
  VekZCiffReadLimits limits;
  limits.storageLength = storage ? storage->GetLength() : 0;
  limits.bytesLeft = limits.storageLength;
  return limits;
}

// ---- VekZCiffTag ----

VekZCiffTag::VekZCiffTag(const VekZCiffTag& other) { *this = other; }

VekZCiffTag::~VekZCiffTag() { DeleteSubIFD(); }

// Deep copy: value bytes and the whole sub-heap tree are duplicated, because each tag deletes its
// own sub-heap. The copy constructor comes through here too and relies on the members' default
// values. No status is returned: after a failed allocation the copy has code, size and offset but
// lacks the value or sub-heap.
VekZCiffTag& VekZCiffTag::operator=(const VekZCiffTag& other) {
  if (this == &other) return *this;
  m_Code = other.m_Code;
  m_Size = other.m_Size;
  m_Offset = other.m_Offset;
  if (other.m_Value.GetCount() > 0 && m_Value.Alloc(other.m_Value.GetCount()))
    std::memcpy(m_Value.GetPtr(), other.m_Value.GetPtr(), static_cast<size_t>(other.m_Value.GetCount()));
  else
    m_Value.Alloc(0);
  if (other.m_pSubIFD) {
    VekZCiffIFD* sub = NewSubIFD();
    if (sub) *sub = *other.m_pSubIFD;
  } else {
    DeleteSubIFD();
  }
  return *this;
}

bool VekZCiffTag::IsSubIFD(uint32_t* size, uint32_t* offset) const {
  if (!IsSubIFDCode(m_Code)) return false;
  if (size) *size = m_Size;
  if (offset) *offset = m_Offset;
  return true;
}

// The tag owns the heap it returns. The previous one is deleted first, so pointers taken from
// GetSubIFD earlier become invalid; null means no memory.
VekZCiffIFD* VekZCiffTag::NewSubIFD() {
  DeleteSubIFD();
  m_pSubIFD = new (std::nothrow) VekZCiffIFD();
  return m_pSubIFD;
}

void VekZCiffTag::DeleteSubIFD() {
  delete m_pSubIFD;
  m_pSubIFD = nullptr;
}

int16_t VekZCiffTag::ReadSubIFD(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length) {
  VekZCiffReadLimits limits = VekZCiffReadLimits::ForStorage(storage);
  return ReadSubIFD(storage, bigEndian, start, length, &limits);
}

// Each attempt starts with an empty heap, but both draw on the same limits: what a failed attempt
// has used is not given back. After two failures the second heap stays attached.
int16_t VekZCiffTag::ReadSubIFD(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length,
                                VekZCiffReadLimits* limits) {
  int16_t status = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    VekZCiffIFD* sub = NewSubIFD();
    if (!sub) return -1;
    status = sub->Read(storage, bigEndian, start, length, limits);
    if (status == 0) break;
  }
  return status;
}

int16_t VekZCiffTag::BindIFDEntry(const _VEKZCIFF_IFDENTRY& entry, int32_t position, uint8_t bigEndian) {
  m_Code = TD::Cnv_ShortToINT16U(entry.code, bigEndian);
  // These codes keep their value in the entry itself, in the 8 bytes behind the code where other
  // entries hold size and offset. An entry at position 132 gets offset 134 and size 8, ending at
  // 142 with the entry. Range check and loading then need no special case.
  if (IsReferDirect(m_Code)) {
    m_Size = 8;
    m_Offset = static_cast<uint32_t>(position + 2);
  } else {
    m_Size = TD::Cnv_LongToINT32U(entry.size, bigEndian);
    m_Offset = TD::Cnv_LongToINT32U(entry.offset, bigEndian);
  }
  return 0;
}

bool VekZCiffTag::IsNeedBindMemory(uint32_t* offset, uint32_t* size) const {
  if (m_Size == 0) {
    if (offset) *offset = 0;
    if (size) *size = 0;
    return false;
  }
  if (m_Value.GetCount() > 0 || IsImageTag(m_Code)) return false;
  if (offset) *offset = m_Offset;
  if (size) *size = m_Size;
  return true;
}

int16_t VekZCiffTag::BindMemory(const void* bytes, uint8_t) {
  // A tag is bound once: a second call fails and keeps the first bytes. The upper bound keeps the
  // size valid as the signed count that Alloc takes. The caller must supply at least m_Size bytes.
  if (!bytes || m_Value.GetCount() > 0 || IsImageTag(m_Code) || m_Size == 0 || m_Size > 0x7FFFFFFFu) return -1;
  if (!m_Value.Alloc(static_cast<int32_t>(m_Size))) return -1;
  std::memcpy(m_Value.GetPtr(), bytes, m_Size);
  return 0;
}

int16_t VekZCiffTag::GetValue(VekZBuffer<uint8_t>* out) const {
  if (!out || m_Value.GetCount() <= 0) return -1;
  if (!out->Alloc(m_Value.GetCount())) return -1;
  std::memcpy(out->GetPtr(), m_Value.GetPtr(), static_cast<size_t>(m_Value.GetCount()));
  return 0;
}

// The text is rebuilt from empty, so out may be reused between calls. Sub-heaps recurse with one
// more tab per level, and a sub-heap code prints its heading even when no heap is attached.
int16_t VekZCiffTag::FormatStr(VekZString* out, const TD::_TAG_STRING_TBL* table, int32_t depth) const {
  if (!out) return -1;
  if (!table) table = s_TagStringTbl;
  *out = VekZString();
  for (int32_t i = 0; i < depth; ++i) *out += '\t';
  VekZString line;
  line.Format("(0x%04x)[0x%08x] ", m_Code, m_Offset);
  *out += line;
  if (IsSubIFDCode(m_Code)) {
    *out += "SUB-IFD: ";
    if (const char* name = TableName(table, m_Code)) *out += name;
    *out += "\n";
    if (m_pSubIFD) {
      for (int32_t i = 0; i < m_pSubIFD->GetTagCount(); ++i) {
        VekZString sub;
        if (const VekZCiffTag* tag = m_pSubIFD->GetTagPtr(i)) tag->FormatStr(&sub, table, depth + 1);
        *out += sub;
      }
    }
    return 0;
  }
  const char* name = TableName(table, m_Code);
  // For example, 0x5029 has no row of its own in the built-in table and is found as 0x1029,
  // "FocalInfo".
  if (!name && m_Code >= 0x4000) name = TableName(table, static_cast<uint16_t>(m_Code - 0x4000));
  *out += name ? name : "UNKNOWN";
  *out += ":";
  line.Format("Value[%d] = ", static_cast<int>(m_Size));
  *out += line;
  if (m_Value.GetCount() <= 0) {
    *out += "No Data\n";
    return 0;
  }
  // The count of held bytes is part of the minimum because SetSize can change m_Size without
  // touching the value.
  const int32_t n = std::min<int64_t>({m_Size, kDumpValueBytes, m_Value.GetCount()});
  const uint8_t* p = m_Value.GetPtr();
  // Masking off the top two bits gives values held in the entry the format of their plain codes:
  // 0x5029 yields 0x1000 and prints as 16-bit words.
  const uint16_t kind = m_Code & 0x3F00;
  if (kind == 0x1000 || m_Code == 0x0032) {
    // A leftover byte is not printed: with n = 5 the words at 0 and 2 appear, and the loop ends at
    // 4.
    for (int32_t i = 0; i + 2 <= n; i += 2) {
      line.Format(" %04x", TD::Cnv_ShortToINT16U(p + i, 0));
      *out += line;
    }
  } else if (kind == 0x1800) {
    const uint16_t low = m_Code & 0x1FFF;
    const bool real = low == 0x1813 || low == 0x1814 || low == 0x1818;
    for (int32_t i = 0; i + 4 <= n; i += 4) {
      if (real)
        line.Format(" %f", static_cast<double>(TD::Cnv_FloatToFLT32(p + i, 0)));
      else
        line.Format(" %08x", TD::Cnv_LongToINT32U(p + i, 0));
      *out += line;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      line.Format(" %02x", p[i]);
      *out += line;
    }
  }
  *out += "\n";
  return 0;
}

// ---- VekZCiffIFD ----

VekZCiffIFD::VekZCiffIFD(const VekZCiffIFD& other) { *this = other; }

VekZCiffIFD::~VekZCiffIFD() { DeleteTagAll(); }

VekZCiffIFD& VekZCiffIFD::operator=(const VekZCiffIFD& other) {
  if (this == &other) return *this;
  DeleteTagAll();
  for (int32_t i = 0; i < other.m_TagCount; ++i)
    if (const VekZCiffTag* tag = other.GetTagPtr(i)) InsertTag(*tag, -1);
  m_HeapBase = other.m_HeapBase;
  return *this;
}

int16_t VekZCiffIFD::DeleteTagAll() {
  m_Tags.DelAll();
  m_TagCount = 0;
  return 0;
}

int16_t VekZCiffIFD::InsertTag(const VekZCiffTag& tag, int32_t position) {
  // The count is 16 bits wide, so one more insert at 65535 would wrap it to 0.
  if (position < -2 || position > m_TagCount || m_TagCount == 0xFFFF) return -1;
  try {
    if (position == -1 || position == m_TagCount) {
      m_Tags.InsBottom(tag);
    } else {
      int32_t at = position;
      // The search passes codes up to and including the new one: adding 0x1029 to 0x1029, 0x1031
      // gives index 1, behind its equal. FindTag therefore returns the entry that came first in
      // the file.
      if (position == -2) {
        at = 0;
        while (at < m_TagCount && m_Tags.GetValue(at)->GetCode() <= tag.GetCode()) ++at;
      }
      if (at == m_TagCount)
        m_Tags.InsBottom(tag);
      else if (m_Tags.Ins(tag, at) != 0)
        return -1;
    }
  } catch (...) {
    return -1;
  }
  ++m_TagCount;
  return 0;
}

const VekZCiffTag* VekZCiffIFD::FindTag(uint16_t code) const {
  for (int32_t i = 0; i < m_TagCount; ++i) {
    const VekZCiffTag* tag = m_Tags.GetValue(i);
    if (tag && tag->GetCode() == code) return tag;
  }
  return nullptr;
}

int16_t VekZCiffIFD::SearchTag(VekZCiffTag* out, uint16_t code, int32_t* index) const {
  for (int32_t i = 0; i < m_TagCount; ++i) {
    const VekZCiffTag* tag = m_Tags.GetValue(i);
    if (!tag || tag->GetCode() != code) continue;
    if (out) *out = *tag;
    if (index) *index = i;
    return 0;
  }
  return -1;
}

// After this heap's own entries the search goes depth first, through the first sub-heap to its
// bottom before the second. The pointer refers into the tree, so it must not be kept across a new
// read or an assignment.
const VekZCiffTag* VekZCiffIFD::FindTagRecursive(uint16_t code) const {
  if (const VekZCiffTag* tag = FindTag(code)) return tag;
  for (int32_t i = 0; i < m_TagCount; ++i) {
    const VekZCiffTag* tag = m_Tags.GetValue(i);
    if (tag && tag->GetSubIFD())
      if (const VekZCiffTag* found = tag->GetSubIFD()->FindTagRecursive(code)) return found;
  }
  return nullptr;
}

int16_t VekZCiffIFD::SearchTagRecursive(VekZCiffTag* out, uint16_t code) const {
  const VekZCiffTag* tag = FindTagRecursive(code);
  if (!tag) return -1;
  if (out) *out = *tag;
  return 0;
}

int16_t VekZCiffIFD::GetTag(VekZCiffTag* out, int32_t index) const {
  if (index < 0 || index >= m_TagCount) return -1;
  if (out) *out = *m_Tags.GetValue(index);
  return 0;
}

// For the root of a tree, as it starts fresh limits. Nested heaps have to use the overload with
// limits, or each would get a full budget again.
int16_t VekZCiffIFD::Read(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length) {
  VekZCiffReadLimits limits = VekZCiffReadLimits::ForStorage(storage);
  return Read(storage, bigEndian, start, length, &limits);
}

int16_t VekZCiffIFD::Read(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length,
                          VekZCiffReadLimits* limits) {
  if (!storage || !limits) return -1;
  m_HeapBase = start;
  // The heap lies inside the storage and holds at least its table pointer.
  if (start < 0 || length < 6 || int64_t{start} + length > limits->storageLength) return -1;
  // The root is read at depth 0, so depths 0 to 15 pass and 16 is refused. This also ends the
  // descent when a heap names itself as its sub-heap.
  if (limits->depth >= VekZCiffReadLimits::kMaxDepth) return -1;
  uint8_t word[4];
  int16_t status = VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(start), static_cast<uint32_t>(length - 4));
  if (status == 0) status = VekZStorageTools::ReadStorage(storage, word, 4);
  if (status != 0) return status;
  const uint32_t table = TD::Cnv_LongToINT32U(word, bigEndian);
  // The 2-byte count must end before the pointer: in a heap of 100 bytes the table may start at 94
  // at the latest. The sum is taken in 64 bits because table can be close to the 32-bit maximum.
  if (uint64_t{table} + 2 > static_cast<uint64_t>(length) - 4) return -1;
  status = VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(start), table);
  if (status == 0) status = VekZStorageTools::ReadStorage(storage, word, 2);
  if (status != 0) return status;
  const int32_t count = TD::Cnv_ShortToINT16U(word, bigEndian);
  if (count == 0) return 0;
  if (count > kMaxHeapEntries) return -1;
  // The table lies in front of the pointer; the whole tree's entries are limited.
  const int64_t position = int64_t{table} + 2;
  // With length 100 and 3 entries, the table may start at 64 at the latest: 66 + 30 = 96.
  if (position + int64_t{10} * count > int64_t{length} - 4) return -1;
  if (count > limits->entriesLeft) return -1;
  limits->entriesLeft -= count;
  std::unique_ptr<_VEKZCIFF_IFDENTRY[]> raw(new (std::nothrow) _VEKZCIFF_IFDENTRY[static_cast<size_t>(count)]);
  if (!raw) return -1;
  // There is no seek here because reading the count left the storage at the first entry. Another
  // seek or read in between would shift the table.
  status = VekZStorageTools::ReadStorage(storage, raw.get(), 10 * count);
  if (status != 0) return status;
  // Old entries go only once the new table is in memory. From here on a failure leaves the heap
  // partly filled.
  DeleteTagAll();
  for (int32_t j = 0; j < count; ++j) {
    VekZCiffTag tag;
    tag.BindIFDEntry(raw[j], static_cast<int32_t>(position + 10 * j), bigEndian);
    if (InsertTag(tag, -2) != 0) return -1;
  }
  VekZBuffer<uint8_t> scratch;
  if (!scratch.Alloc(kScratchBytes)) return -1;
  for (int32_t i = 0; i < m_TagCount; ++i) {
    VekZCiffTag* tag = m_Tags.GetValue(i);
    // Every value, loaded or not, and every sub-heap lies inside this heap.
    if (uint64_t{tag->GetOffset()} + tag->GetSize() > static_cast<uint64_t>(length)) return -1;
    uint32_t size = 0;
    uint32_t offset = 0;
    if (tag->IsSubIFD(&size, &offset)) {
      // The depth is lowered again before the status is checked, so a failed sub-heap leaves it
      // correct for the repeated read one level up.
      ++limits->depth;
      status = tag->ReadSubIFD(storage, bigEndian, static_cast<int32_t>(start + int64_t{offset}),
                               static_cast<int32_t>(size), limits);
      --limits->depth;
      if (status != 0) return status;
    } else if (tag->IsNeedBindMemory(&offset, &size)) {
      // Entries may overlap, so the range check alone does not bound the total: 100 entries could
      // all name the same large block. The budget shared by the tree stops this at the storage's
      // length.
      if (size > limits->bytesLeft) return -1;
      limits->bytesLeft -= size;
      if (size > static_cast<uint32_t>(scratch.GetCount()) && !scratch.Alloc(static_cast<int32_t>(size))) return -1;
      status = VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(start), offset);
      if (status == 0) status = VekZStorageTools::ReadStorage(storage, scratch.GetPtr(), static_cast<int32_t>(size));
      if (status == 0) status = tag->BindMemory(scratch.GetPtr(), bigEndian);
      if (status != 0) return status;
    }
  }
  return 0;
}

// ---- VekZCRW ----

VekZCRW::VekZCRW(const VekZCRW& other)
    : VekZObjContents(other),
      m_bIndeanBig(other.m_bIndeanBig),
      m_RootIFD(other.m_RootIFD),
      m_CameraModelID(other.m_CameraModelID) {}

VekZCRW::~VekZCRW() = default;

VekZCRW& VekZCRW::operator=(const VekZCRW& other) {
  if (this == &other) return *this;
  m_bIndeanBig = other.m_bIndeanBig;
  m_RootIFD = other.m_RootIFD;
  m_CameraModelID = other.m_CameraModelID;
  return *this;
}

VekZCRW* VekZCRW::Dup() const { return new (std::nothrow) VekZCRW(*this); }

void VekZCRW::DumpPuts(const char* text, DumpPutsFunc func, void* context) const {
  if (func) func(text, context);
}

// Reads from the storage's current position, so the caller seeks to 0 first. The layout is byte
// order (2 bytes), header length (4) and signature (8); the byte order must be settled before the
// length can be decoded.
int16_t VekZCRW::ReadHeader(VekZStorage* storage, int32_t* headerLength) {
  uint8_t header[14];
  int16_t status = VekZStorageTools::ReadStorage(storage, header, 14);
  if (status != 0) return status;
  if (header[0] == 'I' && header[1] == 'I')
    m_bIndeanBig = 0;
  else if (header[0] == 'M' && header[1] == 'M')
    m_bIndeanBig = 1;
  else
    return -1;
  if (std::memcmp(header + 6, "HEAPCCDR", 8) != 0) return -1;
  const uint32_t h = TD::Cnv_LongToINT32U(header + 2, m_bIndeanBig);
  if (h > 0x7FFFFFFFu) return -1;
  *headerLength = static_cast<int32_t>(h);
  return 0;
}

int16_t VekZCRW::Read(VekZStorage* storage) {
  if (!storage) return -1;
  const int32_t length = storage->GetLength();
  int16_t status = VekZStorageTools::SeekStorage(storage, 0, STORAGE_FROM_BEGIN);
  int32_t h = 0;
  if (status == 0) status = ReadHeader(storage, &h);
  if (status != 0) return status;
  // The header covers at least the 14 bytes just read and must leave something behind it. With a
  // file of 1000 bytes and h = 26, the root heap has 974 bytes.
  if (h < 14 || h >= length) return -1;
  return m_RootIFD.Read(storage, m_bIndeanBig, h, length - h);
}

int16_t VekZCRW::ReadFile(const tOSXFileSpec* file) {
  std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(file));
  if (!storage) return -1;
  if (storage->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  // The status is held back so that the storage is closed after a failed read too.
  const int16_t status = Read(storage.get());
  storage->Close();
  return status;
}

// A null func prints nothing and still gives 0. Each root entry goes out as one string that
// already contains the lines of its sub-heaps.
int16_t VekZCRW::Dump(DumpPutsFunc func, void* context) const {
  DumpPuts(m_bIndeanBig ? "Indean = Big\n" : "Indean = Little\n", func, context);
  VekZString line;
  line.Format("IFD (Tag Count = %d)\n", m_RootIFD.GetTagCount());
  DumpPuts(static_cast<const char*>(line), func, context);
  for (int32_t i = 0; i < m_RootIFD.GetTagCount(); ++i) {
    if (const VekZCiffTag* tag = m_RootIFD.GetTagPtr(i)) {
      tag->FormatStr(&line, nullptr, 0);
      DumpPuts(static_cast<const char*>(line), func, context);
    }
  }
  return 0;
}
