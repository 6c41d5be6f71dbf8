/*
 * Holds one TIFF tag: its number, field type, element count and value, with the value kept as
 * bytes in host byte order. Reading starts with BindIFDEntry, which decodes a directory entry and
 * takes a value of up to 4 bytes at once; for a longer one IsNeedBindMemory reports where it lies,
 * and BindMemory takes its bytes. The typed setters go through Assign, and the getters check type
 * and held size before they copy out. Writing runs the other way through MakeWriteImageMemory and
 * MakeWriteImageIFDEntry. Value blocks are reference counted and may be shared between copies or
 * cut from an arena.
 */
#include "VekZTiffExifTag.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "VekZDateTime.h"
#include "VekZString.h"

namespace {

// Bytes per element, indexed by the TIFF field type. Types start at 1, so entry 0 only fills the
// place.
constexpr int32_t kFieldBytes[14] = {-1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// The unsigned types that fit a uint32_t without loss. Signed types are left out, since GetINT32U
// could not hold their negative values.
bool IsIntegerWide(int32_t type) {
  return type == VekZTiffExifTypeDefine::FT_BYTE || type == VekZTiffExifTypeDefine::FT_SHORT ||
         type == VekZTiffExifTypeDefine::FT_LONG || type == VekZTiffExifTypeDefine::FT_IFD;
}

}  // namespace

// When true, copying a tag copies only a reference to its bytes. This relies on held bytes not
// being edited in place: Assign and BindMemory fill a new block, so other copies keep the old one.
bool VekZTiffExifTag::s_bShareValues = true;

// Reserves one block from which many small values are cut. If memory is short, m_Room stays as it
// was and there is no block; Take then returns null and ValueBlock::Alloc makes a block of its
// own.
VekZTiffExifTag::ValueArena::ValueArena(size_t room) {
  if (room == 0) return;
  try {
    m_Block = std::make_shared_for_overwrite<uint8_t[]>(room);
  } catch (...) {
    return;
  }
  m_Room = room;
}

std::shared_ptr<uint8_t[]> VekZTiffExifTag::ValueArena::Take(int32_t n) {
  // The free room is found by subtraction, which cannot wrap because m_Used does not pass m_Room.
  if (!m_Block || n <= 0 || Room(n) > m_Room - m_Used) return nullptr;
  // The part points into the arena's block but shares its reference count. The whole block
  // therefore lives until the last value cut from it is gone, even if the arena itself ends
  // earlier.
  std::shared_ptr<uint8_t[]> part(m_Block, m_Block.get() + m_Used);
  m_Used += Room(n);
  return part;
}

// Drops the held block and gives a new one, uninitialised, from the arena if it has room and
// otherwise from the heap. A null result leaves the value empty. The new block is taken even when
// the size is unchanged, which protects copies that share the old one.
uint8_t* VekZTiffExifTag::ValueBlock::Alloc(int32_t n, ValueArena* arena) {
  DeleteFunc();
  if (n <= 0) return nullptr;
  if (arena) {
    m_Block = arena->Take(n);
    if (m_Block) {
      m_Count = n;
      return m_Block.get();
    }
  }
  try {
    // One allocation for the bytes and their count; the bytes are written by the caller.
    m_Block = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
  } catch (...) {
    return nullptr;
  }
  m_Count = n;
  return m_Block.get();
}

// Takes over the reference, or makes a private copy when sharing is off. If memory for a private
// copy runs out, the value ends up empty.
void VekZTiffExifTag::ValueBlock::CopyFrom(const ValueBlock& other) {
  if (s_bShareValues || !other.m_Block) {
    m_Block = other.m_Block;
    m_Count = other.m_Count;
    return;
  }
  // Alloc drops the held block first, so with sharing off the source must not be this same object.
  uint8_t* p = Alloc(other.m_Count);
  if (p) std::memcpy(p, other.m_Block.get(), static_cast<size_t>(other.m_Count));
}

VekZTiffExifTag::VekZTiffExifTag(const VekZTiffExifTag& other)
    : VekZTiffExifBasicFunctions(other),
      m_TagNo(other.m_TagNo),
      m_FieldType(other.m_FieldType),
      m_Count(other.m_Count),
      m_ValueOffset(other.m_ValueOffset),
      m_Value(other.m_Value) {}

// The source gives its value away but keeps its number, type and count, so afterwards it describes
// a value that it no longer holds.
VekZTiffExifTag::VekZTiffExifTag(VekZTiffExifTag&& other) noexcept
    : VekZTiffExifBasicFunctions(other),
      m_TagNo(other.m_TagNo),
      m_FieldType(other.m_FieldType),
      m_Count(other.m_Count),
      m_ValueOffset(other.m_ValueOffset) {
  m_Value.Swap(other.m_Value);
}

VekZTiffExifTag& VekZTiffExifTag::operator=(VekZTiffExifTag&& other) noexcept {
  if (this != &other) {
    m_TagNo = other.m_TagNo;
    m_FieldType = other.m_FieldType;
    m_Count = other.m_Count;
    m_ValueOffset = other.m_ValueOffset;
    // A swap, so the old value of this tag goes to the source and is released when the source lets
    // go of it.
    m_Value.Swap(other.m_Value);
  }
  return *this;
}

VekZTiffExifTag& VekZTiffExifTag::operator=(const VekZTiffExifTag& other) {
  m_TagNo = other.m_TagNo;
  m_FieldType = other.m_FieldType;
  m_Count = other.m_Count;
  m_ValueOffset = other.m_ValueOffset;
  // The guard keeps a self-assignment from dropping the block it is about to copy.
  if (this != &other) m_Value = other.m_Value;
  return *this;
}

int32_t VekZTiffExifTag::GetFieldBytes(int32_t type) {
  if (type < 1 || type > 13) return -1;
  return kFieldBytes[type];
}

// Size by type and count, not the bytes actually held. It is made in 64 bits, as 2^32 - 1 elements
// of 8 bytes do not fit in 32. An unknown type gives -1, which callers must test.
int64_t VekZTiffExifTag::CalcValueBytes() const {
  int32_t size = GetFieldBytes(m_FieldType);
  if (size < 0) return -1;
  return int64_t{m_Count} * size;
}

// Common end of the setters. The old value is dropped before the new one is copied, so values must
// not point into a block that only this tag holds. With a null values pointer and a positive
// count, the block is reserved but left unfilled.
int16_t VekZTiffExifTag::Assign(uint16_t tag, int32_t type, const void* values, int64_t count) {
  const int64_t bytes = count * GetFieldBytes(type);
  uint8_t* p = nullptr;
  if (count > 0 && bytes <= INT32_MAX)
    p = m_Value.Alloc(static_cast<int32_t>(bytes));
  else
    m_Value.DeleteFunc();
  if (!p) {
    // After a failure the tag is empty: the old value is gone and the count is 0, while number and
    // type remain.
    m_Count = 0;
    return -1;
  }
  m_TagNo = tag;
  m_FieldType = type;
  m_Count = static_cast<uint32_t>(count);
  if (values) std::memcpy(p, values, static_cast<size_t>(bytes));
  return 0;
}

int16_t VekZTiffExifTag::SetBYTE(uint16_t tag, uint8_t value) { return Assign(tag, FT_BYTE, &value, 1); }
int16_t VekZTiffExifTag::SetBYTE(uint16_t tag, const uint8_t* values, int32_t count) {
  // A null pointer is passed on as count 0, so Assign fails and empties the tag.
  return Assign(tag, FT_BYTE, values, values ? count : 0);
}
int16_t VekZTiffExifTag::SetBYTE(uint16_t tag, const VekZBuffer<uint8_t>& values) {
  // Unlike a null pointer in the overload above, a buffer without memory returns before Assign,
  // and the tag keeps its old value.
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_BYTE, values.GetPtr(), values.GetCount());
}

int16_t VekZTiffExifTag::SetASCII(uint16_t tag, const char* text) {
  // A null text is stored like an empty one, as a single zero byte. The count includes the
  // terminator, so "abc" is stored with count 4.
  if (!text) text = "";
  return Assign(tag, FT_ASCII, text, int64_t(std::strlen(text)) + 1);
}
int16_t VekZTiffExifTag::SetASCII(uint16_t tag, const VekZString& text) {
  // A private copy, so that the text is read once under the string's own lock.
  VekZString copy(text);
  return SetASCII(tag, static_cast<const char*>(copy));
}

int16_t VekZTiffExifTag::SetASCII_NowDateTime(uint16_t tag) {
  VekZDateTime now;
  int16_t status = now.SetNow();
  if (status != 0) return status;
  int32_t year, month, day, hour, minute, second;
  status = now.GetTime(&year, &month, &day, &hour, &minute, &second);
  if (status != 0) return status;
  char text[64];
  // The Exif form of a date, with colons in the date part too: 19 characters, 20 with the
  // terminator. If the clock cannot be read, the tag is left as it was.
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return SetASCII(tag, text);
}

int16_t VekZTiffExifTag::SetSHORT(uint16_t tag, uint16_t value) { return Assign(tag, FT_SHORT, &value, 1); }
int16_t VekZTiffExifTag::SetSHORT(uint16_t tag, const uint16_t* values, int32_t count) {
  return Assign(tag, FT_SHORT, values, values ? count : 0);
}
int16_t VekZTiffExifTag::SetSHORT(uint16_t tag, const VekZBuffer<uint16_t>& values) {
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_SHORT, values.GetPtr(), values.GetCount());
}
int16_t VekZTiffExifTag::SetLONG(uint16_t tag, uint32_t value) { return Assign(tag, FT_LONG, &value, 1); }
int16_t VekZTiffExifTag::SetLONG(uint16_t tag, const uint32_t* values, int32_t count) {
  return Assign(tag, FT_LONG, values, values ? count : 0);
}
int16_t VekZTiffExifTag::SetLONG(uint16_t tag, const VekZBuffer<uint32_t>& values) {
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_LONG, values.GetPtr(), values.GetCount());
}
int16_t VekZTiffExifTag::SetRATIONAL(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  // The pair is stored as two 32-bit words, numerator first; byte swapping in BindMemory and
  // MakeWriteImageMemory relies on that layout. A denominator of 0 is stored as given, and the
  // getters deal with it.
  VekZTiffExifRational r{numerator, denominator};
  return Assign(tag, FT_RATIONAL, &r, 1);
}
int16_t VekZTiffExifTag::SetRATIONAL(uint16_t tag, const VekZBuffer<VekZTiffExifRational>& values) {
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_RATIONAL, values.GetPtr(), values.GetCount());
}
int16_t VekZTiffExifTag::SetUNDEFINED(uint16_t tag, const void* bytes, int32_t count) {
  return Assign(tag, FT_UNDEFINED, bytes, bytes ? count : 0);
}
int16_t VekZTiffExifTag::SetUNDEFINED(uint16_t tag, const VekZBuffer<uint8_t>& bytes) {
  if (!bytes.GetPtr()) return -1;
  return Assign(tag, FT_UNDEFINED, bytes.GetPtr(), bytes.GetCount());
}
int16_t VekZTiffExifTag::SetSSHORT(uint16_t tag, int16_t value) { return Assign(tag, FT_SSHORT, &value, 1); }
int16_t VekZTiffExifTag::SetSSHORT(uint16_t tag, const int16_t* values, int32_t count) {
  return Assign(tag, FT_SSHORT, values, values ? count : 0);
}
int16_t VekZTiffExifTag::SetSSHORT(uint16_t tag, const VekZBuffer<int16_t>& values) {
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_SSHORT, values.GetPtr(), values.GetCount());
}
int16_t VekZTiffExifTag::SetSRATIONAL(uint16_t tag, int32_t numerator, int32_t denominator) {
  VekZTiffExifSrational r{numerator, denominator};
  return Assign(tag, FT_SRATIONAL, &r, 1);
}
int16_t VekZTiffExifTag::SetSRATIONAL(uint16_t tag, const VekZBuffer<VekZTiffExifSrational>& values) {
  if (!values.GetPtr()) return -1;
  return Assign(tag, FT_SRATIONAL, values.GetPtr(), values.GetCount());
}

// Reads element n out of the raw bytes. The copy avoids a typed pointer into a byte block, whose
// alignment need not suit T. Nothing is checked here: the caller must know that n lies within the
// held bytes.
template <class T>
T VekZTiffExifTag::Element(uint32_t n) const {
  T value;
  std::memcpy(&value, m_Value.GetPtr() + size_t{n} * sizeof(T), sizeof(T));
  return value;
}

// Copies the whole value into the caller's buffer. T must have the width of the field type, which
// the getters ensure by testing the type first. The size test covers a tag whose count promises
// more than the block holds.
template <class T>
int16_t VekZTiffExifTag::CopyOut(VekZBuffer<T>* out) const {
  if (!out || !HasValue() || CalcValueBytes() > m_Value.GetCount()) return -1;
  T* p = out->Alloc(static_cast<int32_t>(m_Count));
  if (!p) return -1;
  std::memcpy(p, m_Value.GetPtr(), size_t{m_Count} * sizeof(T));
  return 0;
}

int16_t VekZTiffExifTag::GetBYTE(VekZBuffer<uint8_t>* out) const { return m_FieldType == FT_BYTE ? CopyOut(out) : -1; }
int16_t VekZTiffExifTag::GetSBYTE(VekZBuffer<int8_t>* out) const { return m_FieldType == FT_SBYTE ? CopyOut(out) : -1; }
int16_t VekZTiffExifTag::GetUNDEFINED(VekZBuffer<uint8_t>* out) const {
  return m_FieldType == FT_UNDEFINED ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetSHORT(VekZBuffer<uint16_t>* out) const {
  return m_FieldType == FT_SHORT ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetSSHORT(VekZBuffer<int16_t>* out) const {
  return m_FieldType == FT_SSHORT ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetLONG(VekZBuffer<uint32_t>* out) const {
  // IFD offsets have the same width as LONG, and the Sub IFD reading takes its offsets through
  // this getter in either type.
  return (m_FieldType == FT_LONG || m_FieldType == FT_IFD) ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetSLONG(VekZBuffer<int32_t>* out) const {
  return m_FieldType == FT_SLONG ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetRATIONAL(VekZBuffer<VekZTiffExifRational>* out) const {
  return m_FieldType == FT_RATIONAL ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetSRATIONAL(VekZBuffer<VekZTiffExifSrational>* out) const {
  return m_FieldType == FT_SRATIONAL ? CopyOut(out) : -1;
}
int16_t VekZTiffExifTag::GetFLOAT(VekZBuffer<float>* out) const { return m_FieldType == FT_FLOAT ? CopyOut(out) : -1; }
int16_t VekZTiffExifTag::GetDOUBLE(VekZBuffer<double>* out) const {
  return m_FieldType == FT_DOUBLE ? CopyOut(out) : -1;
}

// Widens unsigned elements to 32 bits whatever their stored width, so callers need not care
// whether a size was written as SHORT or LONG.
int16_t VekZTiffExifTag::GetINT32U(VekZBuffer<uint32_t>* out) const {
  if (!out || !HasValue() || !IsIntegerWide(m_FieldType) || CalcValueBytes() > m_Value.GetCount()) return -1;
  uint32_t* p = out->Alloc(static_cast<int32_t>(m_Count));
  if (!p) return -1;
  for (uint32_t i = 0; i < m_Count; ++i) {
    switch (m_FieldType) {
      case FT_BYTE:
        p[i] = m_Value[static_cast<int32_t>(i)];
        break;
      case FT_SHORT:
        p[i] = Element<uint16_t>(i);
        break;
      default:
        p[i] = Element<uint32_t>(i);
        break;
    }
  }
  return 0;
}

int16_t VekZTiffExifTag::GetFLT64(VekZBuffer<double>* out) const {
  if (!out || !HasValue() || CalcValueBytes() > m_Value.GetCount()) return -1;
  // FLOAT, DOUBLE and the signed integer types are refused here; GetSingleValue does read them.
  if (!IsIntegerWide(m_FieldType) && m_FieldType != FT_RATIONAL && m_FieldType != FT_SRATIONAL) return -1;
  double* p = out->Alloc(static_cast<int32_t>(m_Count));
  if (!p) return -1;
  for (uint32_t i = 0; i < m_Count; ++i) {
    switch (m_FieldType) {
      case FT_BYTE:
        p[i] = m_Value[static_cast<int32_t>(i)];
        break;
      case FT_SHORT:
        p[i] = Element<uint16_t>(i);
        break;
      case FT_RATIONAL: {
        auto r = Element<VekZTiffExifRational>(i);
        // A denominator of 0 is not caught: the result is infinity, or NaN for 0/0. GetSingleValue
        // handles this case differently.
        p[i] = double(r.numerator) / double(r.denominator);
        break;
      }
      case FT_SRATIONAL: {
        auto r = Element<VekZTiffExifSrational>(i);
        p[i] = double(r.numerator) / double(r.denominator);
        break;
      }
      default:
        p[i] = Element<uint32_t>(i);
        break;
    }
  }
  return 0;
}

int16_t VekZTiffExifTag::GetASCII(VekZString* out) const {
  if (!out || !HasValue() || m_FieldType != FT_ASCII) return -1;
  out->SetString(reinterpret_cast<const char*>(m_Value.GetPtr()), m_Value.GetCount());
  return 0;
}

// Gives element n, counted from 0, as an int32_t. Fractions are cut toward zero, so 7/2 gives 3.
// Type 13, IFD, is refused, and out is untouched when the result is -1.
int16_t VekZTiffExifTag::GetSingleValue(int32_t* out, uint32_t n) const {
  if (!out || !HasValue() || n >= m_Count || m_FieldType < 1 || m_FieldType > 12) return -1;
  // n is below m_Count at this point, so n + 1 cannot wrap round in 32 bits.
  if (int64_t{n + 1} * GetFieldBytes(m_FieldType) > m_Value.GetCount()) return -1;
  switch (m_FieldType) {
    case FT_BYTE:
    case FT_ASCII:
    case FT_UNDEFINED:
      *out = m_Value[static_cast<int32_t>(n)];
      return 0;
    case FT_SBYTE:
      *out = static_cast<int8_t>(m_Value[static_cast<int32_t>(n)]);
      return 0;
    case FT_SHORT:
      *out = Element<uint16_t>(n);
      return 0;
    case FT_SSHORT:
      *out = Element<int16_t>(n);
      return 0;
    // A LONG above 2147483647 comes out negative: 4294967295 gives -1. Callers that need the full
    // range cast the result back to uint32_t.
    case FT_LONG:
    case FT_SLONG:
      *out = Element<int32_t>(n);
      return 0;
    case FT_RATIONAL: {
      auto r = Element<VekZTiffExifRational>(n);
      if (r.denominator == 0) return -1;  // never divided by zero
      *out = static_cast<int32_t>(r.numerator / r.denominator);
      return 0;
    }
    case FT_SRATIONAL: {
      auto r = Element<VekZTiffExifSrational>(n);
      if (r.denominator == 0) return -1;
      // Only -2147483648 / -1 exceeds the range, giving 2147483648, which is then held at
      // INT32_MAX.
      int64_t q = int64_t{r.numerator} / r.denominator;  // -2^31 / -1 does not overflow here
      *out = q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
      return 0;
    }
    case FT_FLOAT:
    case FT_DOUBLE: {
      double v = m_FieldType == FT_FLOAT ? double(Element<float>(n)) : Element<double>(n);
      // Cut toward zero, so -2.7 gives -2. NaN, infinities and values outside the range become
      // INT32_MIN, because casting them to an integer is undefined.
      double t = std::trunc(v);
      *out = (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0) ? INT32_MIN : static_cast<int32_t>(t);
      return 0;
    }
    default:
      return -1;
  }
}

int16_t VekZTiffExifTag::GetSingleValue(double* out, uint32_t n) const {
  if (!out || !HasValue() || n >= m_Count || m_FieldType < 1 || m_FieldType > 12) return -1;
  if (int64_t{n + 1} * GetFieldBytes(m_FieldType) > m_Value.GetCount()) return -1;
  switch (m_FieldType) {
    case FT_BYTE:
    case FT_ASCII:
    case FT_UNDEFINED:
      *out = m_Value[static_cast<int32_t>(n)];
      return 0;
    case FT_SBYTE:
      *out = static_cast<int8_t>(m_Value[static_cast<int32_t>(n)]);
      return 0;
    case FT_SHORT:
      *out = Element<uint16_t>(n);
      return 0;
    case FT_SSHORT:
      *out = Element<int16_t>(n);
      return 0;
    case FT_LONG:
      *out = Element<uint32_t>(n);
      return 0;
    case FT_SLONG:
      *out = Element<int32_t>(n);
      return 0;
    case FT_RATIONAL: {
      auto r = Element<VekZTiffExifRational>(n);
      if (r.denominator == 0)
        *out = -10000000000.0;
      else if (r.numerator / r.denominator > 999999999u)
        *out = 1000000000.0;
      else
        *out = double(r.numerator) / double(r.denominator);
      return 0;
    }
    case FT_SRATIONAL: {
      auto r = Element<VekZTiffExifSrational>(n);
      if (r.denominator == 0) {
        *out = -10000000000.0;
        return 0;
      }
      int64_t q = int64_t{r.numerator} / r.denominator;  // exact, truncated toward zero
      if (q > 999999999)
        *out = 1000000000.0;
      else if (q <= -1000000000)
        *out = -1000000000.0;
      else
        *out = double(r.numerator) / double(r.denominator);
      return 0;
    }
    case FT_FLOAT:
      *out = Element<float>(n);
      return 0;
    case FT_DOUBLE:
      *out = Element<double>(n);
      return 0;
    default:
      return -1;
  }
}

// Decodes one 12-byte directory entry found at entryOffset. A result of 0 does not mean that the
// value is held: for more than 4 bytes only its offset is kept, and the caller has to fetch the
// bytes and pass them to BindMemory. A count of 0 is accepted as a tag without a value.
int16_t VekZTiffExifTag::BindIFDEntry(const _VEKZTIFFEXIF_IFDENTRY* entry, uint32_t entryOffset, uint8_t bigEndian,
                                      ValueArena* arena) {
  if (!entry) return -1;
  // Must come first, because BindMemory refuses a tag that already holds a value.
  m_Value.DeleteFunc();
  m_TagNo = Cnv_ShortToINT16U(entry->tag, bigEndian);
  m_FieldType = Cnv_ShortToINT16U(entry->type, bigEndian);
  m_Count = Cnv_LongToINT32U(entry->count, bigEndian);
  m_ValueOffset = Cnv_LongToINT32U(entry->value, bigEndian);
  if (m_Count == 0) return 0;
  const int64_t bytes = CalcValueBytes();
  if (bytes < 0) return -1;
  // A value that could never be held (its byte size does not fit in 32 bits) is refused.
  if (bytes > INT32_MAX) return -1;
  if (bytes > 4) return 0;
  // A short value sits in the entry itself, behind 2 bytes of tag, 2 of type and 4 of count. Two
  // SHORTs in an entry at 100 are at 108; three SHORTs need 6 bytes and lie elsewhere.
  m_ValueOffset = entryOffset + 8;
  return BindMemory(entry->value, bigEndian, arena);
}

// Takes the value's bytes from the file and turns them into host byte order. Number, type and
// count must be set already, and bytes must hold as many bytes as CalcValueBytes gives.
int16_t VekZTiffExifTag::BindMemory(const void* bytes, uint8_t bigEndian, ValueArena* arena) {
  if (!bytes || HasValue() || m_Count == 0) return -1;
  const int32_t size = GetFieldBytes(m_FieldType);
  const int64_t total = CalcValueBytes();
  if (size < 0 || total > INT32_MAX) return -1;
  uint8_t* p = m_Value.Alloc(static_cast<int32_t>(total), arena);
  if (!p) return -1;
  const auto* src = static_cast<const uint8_t*>(bytes);
  // IPTC data is a byte stream even when its type says LONG, so it is kept in file order.
  // MakeWriteImageMemory makes the same exception; changing only one of the two would scramble the
  // record.
  if (m_TagNo == kTagIPTC || size == 1) {
    std::memcpy(p, src, static_cast<size_t>(total));
    return 0;
  }
  if (size == 2) {
    for (uint32_t i = 0; i < m_Count; ++i) {
      uint16_t v = Cnv_ShortToINT16U(src + 2 * size_t{i}, bigEndian);
      std::memcpy(p + 2 * size_t{i}, &v, 2);
    }
  } else if (m_FieldType == FT_DOUBLE) {
    for (uint32_t i = 0; i < m_Count; ++i) {
      // A DOUBLE is converted as one 8-byte unit. Converted as two words, its halves would stay in
      // file order.
      double v = Cnv_DoubleToFLT64(src + 8 * size_t{i}, bigEndian);
      std::memcpy(p + 8 * size_t{i}, &v, 8);
    }
  } else {
    // LONG, SLONG, IFD and FLOAT elements, and rationals as pairs of 32-bit words: a FLOAT
    // is the same four bytes as its bit pattern read as a 32-bit word.
    const size_t words = static_cast<size_t>(total / 4);
    // Three RATIONALs are 24 bytes, so six words are converted.
    for (size_t i = 0; i < words; ++i) {
      uint32_t v = Cnv_LongToINT32U(src + 4 * i, bigEndian);
      std::memcpy(p + 4 * i, &v, 4);
    }
  }
  return 0;
}

// Tells whether the value still has to be fetched, with its offset and size. When the value is
// already held, neither output is written, so a caller may read them only after true or a count of
// 0.
bool VekZTiffExifTag::IsNeedBindMemory(uint32_t* valueOffset, uint32_t* byteCount) const {
  if (m_Count == 0) {
    if (valueOffset) *valueOffset = 0;
    if (byteCount) *byteCount = 0;
    return false;
  }
  if (HasValue()) return false;
  const int64_t bytes = CalcValueBytes();
  if (valueOffset) *valueOffset = m_ValueOffset;
  if (byteCount) *byteCount = bytes < 0 || bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
  return true;
}

// Writes the value in the wanted byte order. Called with a null destination it only reports the
// size, which a caller needs first, as the destination must have room for the rounded size and not
// just for the value.
int16_t VekZTiffExifTag::MakeWriteImageMemory(void* destination, int32_t* size, uint8_t bigEndian) const {
  const int64_t bytes = CalcValueBytes();
  // Rounded up to an even size, as TIFF values start on even offsets: 5 bytes take 6, and 6 stay
  // 6.
  const int64_t even = bytes < 0 ? 0 : (bytes + 1) & ~int64_t{1};
  if (size) *size = even > INT32_MAX ? INT32_MAX : static_cast<int32_t>(even);
  if (!destination) return 0;
  // The size is reported before this test, so a tag whose value was not fetched still tells how
  // much room it needs, though it cannot be written.
  if (bytes < 0 || bytes > m_Value.GetCount() || (bytes > 0 && !HasValue())) return -1;
  auto* dst = static_cast<uint8_t*>(destination);
  const uint8_t* src = m_Value.GetPtr();
  const int32_t elementSize = GetFieldBytes(m_FieldType);
  if (m_TagNo == kTagIPTC || elementSize == 1) {
    if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
  } else if (elementSize == 2) {
    for (uint32_t i = 0; i < m_Count; ++i) Cnv_INT16UToShort(dst + 2 * size_t{i}, Element<uint16_t>(i), bigEndian);
  } else if (m_FieldType == FT_DOUBLE) {
    for (uint32_t i = 0; i < m_Count; ++i) Cnv_FLT64ToDouble(dst + 8 * size_t{i}, Element<double>(i), bigEndian);
  } else {
    const size_t words = static_cast<size_t>(bytes / 4);
    for (size_t i = 0; i < words; ++i) {
      uint32_t v;
      std::memcpy(&v, src + 4 * i, 4);
      Cnv_INT32UToLong(dst + 4 * i, v, bigEndian);
    }
  }
  // The filler byte is set to 0, so no leftover memory goes into the file.
  if (even != bytes) dst[bytes] = 0;
  return 0;
}

bool VekZTiffExifTag::IsNeedMakeWriteImageMemory(int32_t* size) const {
  int32_t even = 0;
  if (MakeWriteImageMemory(nullptr, &even, 0) != 0) even = 0;
  if (size) *size = even;
  // True when the value needs room outside the directory entry. Rounding does not move the limit:
  // 3 bytes become 4 and still fit, 5 become 6 and do not.
  return even > 4;
}

// Writes the 12-byte directory entry. valueOffset is used only for values of more than 4 bytes,
// and the caller must write those bytes there with MakeWriteImageMemory. Tags with no elements or
// an unknown type are refused before the entry is touched.
int16_t VekZTiffExifTag::MakeWriteImageIFDEntry(_VEKZTIFFEXIF_IFDENTRY* entry, int32_t valueOffset,
                                                uint8_t bigEndian) const {
  if (!entry || m_Count == 0 || GetFieldBytes(m_FieldType) < 0) return -1;
  Cnv_INT16UToShort(entry->tag, m_TagNo, bigEndian);
  Cnv_INT16UToShort(entry->type, static_cast<uint16_t>(m_FieldType), bigEndian);
  Cnv_INT32UToLong(entry->count, m_Count, bigEndian);
  if (CalcValueBytes() <= 4) {
    // A short value fills the field from the left. A single SHORT uses 2 bytes, and the clearing
    // makes the other 2 zero.
    std::memset(entry->value, 0, 4);
    return MakeWriteImageMemory(entry->value, nullptr, bigEndian);
  }
  Cnv_INT32UToLong(entry->value, static_cast<uint32_t>(valueOffset), bigEndian);
  return 0;
}
