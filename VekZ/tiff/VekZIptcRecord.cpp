/*
 * Turns a packed IPTC block into a list of elements and back again. The record walks the block and
 * lets each element parse itself at the current offset; the byte count an element returns is the
 * step to the next one. Writing sums the elements' sizes and has each write itself at the running
 * offset, so an element's TotalLength and WriteToMemory must agree to the byte. Sizes are added in
 * 64 bits and clamped, which makes INT32_MAX the sign of a record too large to write.
 */
#include "VekZIptcRecord.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

int32_t IptcSaturate(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

// --- one dataset ---

VekZIptcElem::VekZIptcElem(const VekZIptcElem& other)
    : VekZContainer(other), m_RecordNo(other.m_RecordNo), m_DataSetNo(other.m_DataSetNo) {}

VekZIptcElem& VekZIptcElem::operator=(const VekZIptcElem& other) {
  VekZContainer::operator=(other);
  m_RecordNo = other.m_RecordNo;
  m_DataSetNo = other.m_DataSetNo;
  return *this;
}

VekZContainer* VekZIptcElem::Dup() const {
  VekZIptcElem* copy = new (std::nothrow) VekZIptcElem(*this);
  // A constructor has no status to return, so a length that differs from the source's is the sign
  // that the value was not copied; the incomplete copy is dropped.
  if (copy && copy->GetLength() != GetLength()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int32_t VekZIptcElem::BytesOfSize() const {
  const uint32_t n = static_cast<uint32_t>(m_Length);
  // 32767 stays in the short word, 32768 takes 2 length bytes and 65536 takes 3. The result is not
  // 1, since a value that small uses the short form.
  if (m_Length <= kMaxShortLength) return 0;
  if (n <= 0xFFFF) return 2;
  if (n <= 0xFFFFFF) return 3;
  return 4;
}

int32_t VekZIptcElem::TotalLength() const { return IptcSaturate(int64_t{m_Length} + 5 + BytesOfSize()); }

int32_t VekZIptcElem::ReadFromMemory(const uint8_t* p, int32_t avail) {
  if (!p || avail < 5 || p[0] != kTagMarker) return 0;
  const uint32_t word = (uint32_t{p[3]} << 8) | p[4];
  int64_t head = 5;
  uint64_t length = word;
  if (word & 0x8000) {
    // Extended form: N length bytes follow. More than 4 cannot describe a value that fits.
    const uint32_t n = word & 0x7FFF;
    // n is tested before its bytes are read. The bytes 80 02 9C 40 give n = 2 and length 40000,
    // with the value at offset 7; n = 0 passes and gives an empty value.
    if (n > 4 || head + n > avail) return 0;
    length = 0;
    for (uint32_t i = 0; i < n; ++i) length = (length << 8) | p[5 + i];
    head += n;
  }
  // Compared in 64 bits, so a 4-byte length above INT32_MAX is refused before the narrowing cast
  // below.
  if (length > static_cast<uint64_t>(avail - head)) return 0;
  // The value is stored before the two numbers, so a failed SetData leaves those as they were.
  if (SetData(p + head, static_cast<int32_t>(length)) != 0) return 0;
  m_RecordNo = p[1];
  m_DataSetNo = p[2];
  return static_cast<int32_t>(head + static_cast<int64_t>(length));
}

int32_t VekZIptcElem::WriteToMemory(uint8_t* dest, int32_t capacity) const {
  const int32_t total = TotalLength();
  if (!dest || (capacity != 0 && capacity < total)) return -1;
  dest[0] = kTagMarker;
  dest[1] = m_RecordNo;
  dest[2] = m_DataSetNo;
  const int32_t n = BytesOfSize();
  uint8_t* p = dest + 5;
  if (n == 0) {
    dest[3] = static_cast<uint8_t>(m_Length >> 8);
    dest[4] = static_cast<uint8_t>(m_Length);
  } else {
    dest[3] = static_cast<uint8_t>((n >> 8) | 0x80);
    dest[4] = static_cast<uint8_t>(n);
    // High byte first: 70000 bytes are written as 80 03 01 11 70, and p ends at dest + 8, where
    // the value goes.
    for (int32_t i = n - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(static_cast<uint32_t>(m_Length) >> (8 * i));
  }
  if (m_Length > 0) std::memcpy(p, m_pData, static_cast<size_t>(m_Length));
  return total;
}

int16_t VekZIptcElem::SetString(const char* text) {
  return SetData(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

int16_t VekZIptcElem::SetWord(uint16_t w) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
  return SetData(bytes, 2);
}

// --- the record ---

VekZIptcRecord* VekZIptcRecord::Dup() const {
  std::unique_ptr<VekZIptcRecord> copy(new (std::nothrow) VekZIptcRecord);
  if (!copy || copy->AppendCopies(*this) != 0) return nullptr;
  return copy.release();
}

int32_t VekZIptcRecord::ReadFromMemory(const uint8_t* bytes, int32_t size) {
  // Cleared before the arguments are tested, so a null or empty block also leaves the record
  // empty.
  RemoveAll();
  if (!bytes || size <= 0) return 0;
  int32_t offset = 0;
  while (offset < size) {
    std::unique_ptr<VekZIptcElem> elem(new (std::nothrow) VekZIptcElem);
    const int32_t used = elem ? elem->ReadFromMemory(bytes + offset, size - offset) : 0;
    if (used == 0 || Add(elem.release()) < 0) return GetSize() > 0 ? 0 : -1;
    offset += used;
  }
  return 0;
}

int16_t VekZIptcRecord::ReadFrom(const VekZBuffer<uint8_t>& bytes) {
  return static_cast<int16_t>(ReadFromMemory(bytes.GetPtr(), bytes.GetCount()));
}

int16_t VekZIptcRecord::ReadFrom(const VekZBuffer<uint32_t>& words) {
  if (words.GetCount() > INT32_MAX / 4) {
    RemoveAll();
    return -1;
  }
  return static_cast<int16_t>(
      ReadFromMemory(reinterpret_cast<const uint8_t*>(words.GetPtr()), words.GetCount() * 4));
}

int32_t VekZIptcRecord::SearchPos(uint8_t record, uint8_t dataset, int32_t after) const {
  // Passing the last hit as after walks through repeated datasets: hits at 2 and 5 come from after
  // = -1 and then after = 2.
  for (int32_t i = after + 1 < 0 ? 0 : after + 1; i < GetSize(); ++i) {
    const VekZIptcElem* e = NthTag(i);
    if (e->GetRecordNo() == record && e->GetDataSetNo() == dataset) return i;
  }
  return -1;
}

VekZIptcElem* VekZIptcRecord::Search(uint8_t record, uint8_t dataset) {
  return NthTag(SearchPos(record, dataset, -1));
}

const VekZIptcElem* VekZIptcRecord::Search(uint8_t record, uint8_t dataset) const {
  return NthTag(SearchPos(record, dataset, -1));
}

int32_t VekZIptcRecord::TotalLength() const {
  int64_t sum = 0;
  for (int32_t i = 0; i < GetSize(); ++i) sum += NthTag(i)->TotalLength();
  return IptcSaturate(sum);
}

int32_t VekZIptcRecord::WriteToMemory(uint8_t* dest, int32_t capacity) const {
  int64_t sum = 0;
  for (int32_t i = 0; i < GetSize(); ++i) {
    const VekZIptcElem* e = NthTag(i);
    const int32_t size = e->TotalLength();
    if (capacity > 0 && size > capacity - sum) break;
    // The element gets capacity 0 because the room was tested just above or the caller waived the
    // test.
    if (!dest || e->WriteToMemory(dest + sum, 0) < 0) break;
    sum += size;
  }
  // An early break leaves sum short of the total, which is how a partial write becomes -1. An
  // empty record compares 0 with 0 and succeeds even with a null dest.
  return sum == TotalLength() ? 0 : -1;
}

int16_t VekZIptcRecord::WriteTo(VekZBuffer<uint8_t>& out) const {
  const int32_t total = TotalLength();
  // A saturated total is not the real size and cannot size a buffer.
  if (total == INT32_MAX) return -1;
  if (total == 0) {
    out.Alloc(0);
    return 0;
  }
  uint8_t* p = out.Alloc(total);
  if (!p) return -1;
  return static_cast<int16_t>(WriteToMemory(p, total));
}

int16_t VekZIptcRecord::WriteTo(VekZBuffer<uint32_t>& out) const {
  const int32_t total = TotalLength();
  // Keeps total + 3 within 32 bits and catches the saturated total as well.
  if (total > INT32_MAX - 3) return -1;
  const int32_t words = (total + 3) / 4;
  if (words == 0) {
    out.Alloc(0);
    return 0;
  }
  uint32_t* p = out.Alloc(words);
  if (!p) return -1;
  std::memset(p, 0, static_cast<size_t>(words) * 4);
  return static_cast<int16_t>(WriteToMemory(reinterpret_cast<uint8_t*>(p), total));
}
