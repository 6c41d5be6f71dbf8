/*
 * Turns a section of 8BIM blocks into a list of elements and back. Reading loads the whole section
 * into a temporary buffer, then lets one element after another parse itself; the bytes each
 * reports as used are the step to the next. Writing goes over the list twice, first to add up the
 * sizes for the allocation, then to fill it, so TotalLength and WriteToMemory must agree on every
 * block's size. The IPTC record travels as the data of one block.
 */
#include "VekZPSImageResource.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekZEndian.h"
#include "VekZIptcRecord.h"
#include "VekZStorage.h"

namespace {

constexpr uint8_t kPSSignature[4] = {'8', 'B', 'I', 'M'};

// A block's true size is even, so for one block the odd INT32_MAX can only mean a size too large
// to hold, which its WriteToMemory refuses.
int32_t PSSaturate(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

const char VekZPSImageResource::s_JpegHeader[14] = "Photoshop 3.0";

// --- one block ---

VekZPSImageResourceElem::VekZPSImageResourceElem(const VekZPSImageResourceElem& other)
    : VekZContainer(other), m_Name(other.m_Name), m_ID(other.m_ID) {}

VekZPSImageResourceElem& VekZPSImageResourceElem::operator=(const VekZPSImageResourceElem& other) {
  VekZContainer::operator=(other);
  m_Name = other.m_Name;
  m_ID = other.m_ID;
  return *this;
}

// The copy constructor has no status to return, so a copy that lacks its data shows only by its
// length; it is deleted and the caller gets null.
VekZContainer* VekZPSImageResourceElem::Dup() const {
  VekZPSImageResourceElem* copy = new (std::nothrow) VekZPSImageResourceElem(*this);
  if (copy && copy->GetLength() != GetLength()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int32_t VekZPSImageResourceElem::TotalLength() const {
  // Header plus data can pass INT32_MAX, hence 64 bits. The header is even, so only odd data add a
  // pad byte: no name and 5 bytes give 12 + 5 = 17, rounded to 18.
  const int64_t n = int64_t{HeaderLength()} + m_Length;
  return PSSaturate(n + (n & 1));
}

int32_t VekZPSImageResourceElem::ReadFromMemory(const uint8_t* p, uint32_t avail) {
  if (!p || avail <= 6 || avail < uint32_t{p[6]} + 10) return 0;
  if (std::memcmp(p, kPSSignature, 4) != 0) return 0;
  const uint16_t id = VekZEndianBig::GetWORD(p + 4);
  // The name's characters lie inside the block: avail >= n + 10 was checked above.
  VekZString name(reinterpret_cast<const char*>(p + 7), p[6]);
  const uint32_t nameBytes = static_cast<uint32_t>(lengthOfString(name));
  // Padding can push the size field past what was checked: a 4-character name passed with 14
  // bytes, but takes 6 with its padding, so the size field ends at 16.
  if (avail < uint64_t{nameBytes} + 10) return 0;
  const uint32_t size = VekZEndianBig::GetDWORD(p + 6 + nameBytes);
  if (uint64_t{avail} < uint64_t{nameBytes} + size + 10 || size > INT32_MAX - 12 - nameBytes) return 0;
  // Setting the data can fail, so the id and name are changed only after it has succeeded.
  if (SetData(p + 10 + nameBytes, static_cast<int32_t>(size)) != 0) return 0;
  m_ID = id;
  m_Name = name;
  // Adding 11 rather than 10 before clearing the low bit rounds up: 2 name bytes with 5 of data
  // give 18, with 4 of data 16.
  return static_cast<int32_t>((uint64_t{nameBytes} + size + 11) & ~uint64_t{1});
}

int32_t VekZPSImageResourceElem::WriteToMemory(uint8_t* dest, int32_t capacity) const {
  const int32_t total = TotalLength();
  if (!dest || total == INT32_MAX || capacity < total) return -1;
  // Clearing the block first supplies an empty name's length byte and the pad bytes, which nothing
  // below writes.
  std::memset(dest, 0, static_cast<size_t>(total));
  std::memcpy(dest, kPSSignature, 4);
  VekZEndianBig::Set(dest + 4, m_ID);
  const int32_t n = m_Name.GetLength();
  if (n > 0) {
    dest[6] = static_cast<uint8_t>(n);
    std::memcpy(dest + 7, static_cast<const char*>(m_Name), static_cast<size_t>(n));
  }
  const int32_t head = HeaderLength();
  VekZEndianBig::Set(dest + head - 4, static_cast<uint32_t>(m_Length));
  if (m_Length > 0) std::memcpy(dest + head, m_pData, static_cast<size_t>(m_Length));
  return 0;
}

// --- the set ---

int32_t VekZPSImageResource::ReadFromMemory(const uint8_t* bytes, int32_t size) {
  RemoveAll();
  if (!bytes || size <= 0) return 0;
  int32_t offset = 0;
  while (offset < size) {
    std::unique_ptr<VekZPSImageResourceElem> elem(new (std::nothrow) VekZPSImageResourceElem);
    const int32_t used = elem ? elem->ReadFromMemory(bytes + offset, static_cast<uint32_t>(size - offset)) : 0;
    if (used == 0 || Add(elem.release()) < 0) return GetSize() > 0 ? 0 : -1;
    // A last block whose pad byte is missing ends one past the section: the loop ends.
    if (used > size - offset) break;
    offset += used;
  }
  return 0;
}

int16_t VekZPSImageResource::Read(VekZStorage* storage, int32_t len) {
  if (len == 0) {
    RemoveAll();
    return 0;
  }
  if (!storage || len < 0) return -1;
  // The section is priced against what the storage holds before memory is taken for it.
  if (int64_t{len} > int64_t{storage->GetLength()} - storage->GetMarker()) return -1;
  // The old blocks stay until ReadFromMemory runs, so a failed allocation or read leaves the set
  // as it was.
  VekZBuffer<uint8_t> bytes;
  if (!bytes.Alloc(len)) return -1;
  const int16_t status = VekZStorageTools::ReadStorage(storage, bytes.GetPtr(), len);
  if (status != 0) return status;
  return static_cast<int16_t>(ReadFromMemory(bytes.GetPtr(), len));
}

int32_t VekZPSImageResource::SearchPos(uint16_t id, int32_t after) const {
  for (int32_t i = after + 1 < 0 ? 0 : after + 1; i < GetSize(); ++i)
    if (NthResource(i)->GetID() == id) return i;
  return -1;
}

VekZPSImageResourceElem* VekZPSImageResource::Search(uint16_t id) { return NthResource(SearchPos(id, -1)); }

const VekZPSImageResourceElem* VekZPSImageResource::Search(uint16_t id) const {
  return NthResource(SearchPos(id, -1));
}

int32_t VekZPSImageResource::TotalLength() const {
  int64_t sum = 0;
  for (int32_t i = 0; i < GetSize(); ++i) sum += NthResource(i)->TotalLength();
  return PSSaturate(sum);
}

int32_t VekZPSImageResource::WriteToMemory(uint8_t* dest, int32_t capacity) const {
  int64_t sum = 0;
  int32_t status = 0;
  for (int32_t i = 0; i < GetSize(); ++i) {
    const VekZPSImageResourceElem* e = NthResource(i);
    // sum counts only blocks that fitted, so the capacity passed on is the room left behind them.
    status = e->WriteToMemory(dest + sum, PSSaturate(capacity - sum));
    if (status != 0) break;
    sum += e->TotalLength();
  }
  return status;
}

int16_t VekZPSImageResource::WriteToBuffer(VekZBuffer<uint8_t>* out, int32_t headerBytes) const {
  const int32_t total = TotalLength();
  if (!out || total <= 0 || total > INT32_MAX - headerBytes) return -1;
  uint8_t* p = out->Alloc(total + headerBytes);
  if (!p) return -1;
  if (headerBytes > 0) std::memcpy(p, s_JpegHeader, static_cast<size_t>(headerBytes));
  const int32_t status = WriteToMemory(p + headerBytes, total);
  if (status != 0) {
    out->DeleteFunc();
    return static_cast<int16_t>(status);
  }
  return 0;
}

int16_t VekZPSImageResource::WriteToMemory(VekZBuffer<uint8_t>* out) const { return WriteToBuffer(out, 0); }

int16_t VekZPSImageResource::WriteToMemoryJpeg(VekZBuffer<uint8_t>* out) const {
  // sizeof counts the terminating zero, 13 + 1 = 14 bytes; a string length would leave it out of
  // the payload.
  return WriteToBuffer(out, static_cast<int32_t>(sizeof(s_JpegHeader)));
}

VekZIptcRecord* VekZPSImageResource::GetIptcRecord() const {
  const VekZPSImageResourceElem* block = Search(VekZPSImageResourceElem::kIdIPTC);
  if (!block) return nullptr;
  VekZIptcRecord* record = new (std::nothrow) VekZIptcRecord;
  // Data without a dataset still give a record, an empty one.
  if (record) record->ReadFromMemory(block->GetData(), block->GetLength());
  return record;
}

int16_t VekZPSImageResource::SetIptcRecord(const VekZIptcRecord* record) {
  RemoveAt(SearchPos(VekZPSImageResourceElem::kIdIPTC, -1));
  if (!record) return 0;
  std::unique_ptr<VekZPSImageResourceElem> block(new (std::nothrow) VekZPSImageResourceElem);
  const int32_t size = record->TotalLength();
  // INT32_MAX is taken as a size too large to hold. Until release, each early return frees the
  // block.
  if (!block || size == INT32_MAX || block->allocBuf(size) != 0) return -1;
  block->SetID(VekZPSImageResourceElem::kIdIPTC);
  if (record->WriteToMemory(block->GetData(), size) != 0) return -1;
  return Add(block.release()) < 0 ? -1 : 0;
}
