// One TIFF directory entry held in memory: tag number, field type, count, the offset its
// value had in (or went to in) the TIFF data, and the value itself.
//
// Values are held as host values whatever the file's byte order; the byte order is applied
// only when a tag is bound from file bytes and when it is written. Tag 33723 (IPTC-NAA) is
// the exception: its bytes are held and written exactly as they stood in the file.
//
// A value's bytes are written once, when the value is set or bound, and never changed in
// place: every setter takes a new block. Copies of a tag therefore hold one block in common
// (s_bShareValues, on by default; off, every copy takes its own block at once, as before)
// and a later change to either copy never shows through the other.
//
// Statuses: 0 success, -1 failure. No locks: the owner of the container serialises access.
// A block held in common is counted atomically, so copies may live on different threads.
#pragma once

#include <cstdint>
#include <memory>

#include "VekZBuffer.h"
#include "VekZTiffExifTypeDefine.h"

class VekZString;

class VekZTiffExifTag : public VekZTiffExifBasicFunctions {
 public:
  // The tag whose bytes are held as stored in the file.
  static constexpr uint16_t kTagIPTC = 33723;
  // Copies hold the source's value block in common (true, the default) or take their own
  // block at once (false, the former form). Set only while no tag is being copied.
  static bool s_bShareValues;

  VekZTiffExifTag() = default;
  VekZTiffExifTag(const VekZTiffExifTag& other);
  // Takes the other's value over.
  VekZTiffExifTag(VekZTiffExifTag&& other) noexcept;
  VekZTiffExifTag& operator=(VekZTiffExifTag&& other) noexcept;
  virtual ~VekZTiffExifTag() = default;
  virtual VekZTiffExifTag& operator=(const VekZTiffExifTag& other);

  // Bytes per element of a field type (1 to 13); -1 for 0 and any code above 13.
  static int32_t GetFieldBytes(int32_t type);

  uint16_t GetTagNo() const { return m_TagNo; }
  int32_t GetFieldType() const { return m_FieldType; }
  uint32_t GetCount() const { return m_Count; }
  // Where the value lies relative to the TIFF header, as bound or last written.
  uint32_t GetValueOffset() const { return m_ValueOffset; }
  void SetValueOffset(uint32_t offset) { m_ValueOffset = offset; }
  // The held value bytes (host order), or null; their number.
  const uint8_t* GetValuePtr() const { return m_Value.GetPtr(); }
  int32_t GetValueBytes() const { return m_Value.GetCount(); }
  bool HasValue() const { return m_Value.GetPtr() != nullptr; }
  // count x element size in 64 bits; -1 for a type without size.
  int64_t CalcValueBytes() const;

  // Setters: the tag becomes a tag of the named type holding the values. On a failed
  // allocation the count becomes 0 (tag number and type unchanged) and -1 is returned; the
  // buffer forms return -1 at once, changing nothing, for an empty buffer.
  int16_t SetBYTE(uint16_t tag, uint8_t value);
  int16_t SetBYTE(uint16_t tag, const uint8_t* values, int32_t count);
  int16_t SetBYTE(uint16_t tag, const VekZBuffer<uint8_t>& values);
  int16_t SetASCII(uint16_t tag, const char* text);
  int16_t SetASCII(uint16_t tag, const VekZString& text);
  // The current local date and time as "YYYY:MM:DD hh:mm:ss" (count 20); a failure of the
  // clock is returned unchanged and the tag is not touched.
  int16_t SetASCII_NowDateTime(uint16_t tag);
  int16_t SetSHORT(uint16_t tag, uint16_t value);
  int16_t SetSHORT(uint16_t tag, const uint16_t* values, int32_t count);
  int16_t SetSHORT(uint16_t tag, const VekZBuffer<uint16_t>& values);
  int16_t SetLONG(uint16_t tag, uint32_t value);
  int16_t SetLONG(uint16_t tag, const uint32_t* values, int32_t count);
  int16_t SetLONG(uint16_t tag, const VekZBuffer<uint32_t>& values);
  int16_t SetRATIONAL(uint16_t tag, uint32_t numerator, uint32_t denominator);
  int16_t SetRATIONAL(uint16_t tag, const VekZBuffer<VekZTiffExifRational>& values);
  int16_t SetUNDEFINED(uint16_t tag, const void* bytes, int32_t count);
  int16_t SetUNDEFINED(uint16_t tag, const VekZBuffer<uint8_t>& bytes);
  int16_t SetSSHORT(uint16_t tag, int16_t value);
  int16_t SetSSHORT(uint16_t tag, const int16_t* values, int32_t count);
  int16_t SetSSHORT(uint16_t tag, const VekZBuffer<int16_t>& values);
  int16_t SetSRATIONAL(uint16_t tag, int32_t numerator, int32_t denominator);
  int16_t SetSRATIONAL(uint16_t tag, const VekZBuffer<VekZTiffExifSrational>& values);

  // Typed getters: -1 (destination untouched) without value or for another type; else the
  // destination is reallocated to count elements and filled.
  int16_t GetBYTE(VekZBuffer<uint8_t>* out) const;
  int16_t GetSBYTE(VekZBuffer<int8_t>* out) const;
  int16_t GetUNDEFINED(VekZBuffer<uint8_t>* out) const;
  int16_t GetSHORT(VekZBuffer<uint16_t>* out) const;
  int16_t GetSSHORT(VekZBuffer<int16_t>* out) const;
  // LONG and IFD.
  int16_t GetLONG(VekZBuffer<uint32_t>* out) const;
  int16_t GetSLONG(VekZBuffer<int32_t>* out) const;
  int16_t GetRATIONAL(VekZBuffer<VekZTiffExifRational>* out) const;
  int16_t GetSRATIONAL(VekZBuffer<VekZTiffExifSrational>* out) const;
  int16_t GetFLOAT(VekZBuffer<float>* out) const;
  int16_t GetDOUBLE(VekZBuffer<double>* out) const;
  // BYTE, SHORT, LONG and IFD widened to 32 bits.
  int16_t GetINT32U(VekZBuffer<uint32_t>* out) const;
  // BYTE, SHORT, LONG, IFD, RATIONAL and SRATIONAL as doubles.
  int16_t GetFLT64(VekZBuffer<double>* out) const;
  // At most count characters of an ASCII value.
  int16_t GetASCII(VekZString* out) const;

  // Element n as one number; -1 (result untouched) without value, for n not below the
  // count, or for type 0 or above 12 (IFD-typed tags are refused here).
  int16_t GetSingleValue(int32_t* out, uint32_t n) const;
  int16_t GetSingleValue(double* out, uint32_t n) const;

  // Builds the tag from a file entry at entryOffset (relative to the TIFF header): values of
  // 4 bytes or less are bound at once, larger ones keep their file offset and stay unread.
  // Count 0 gives a tag without value (0); an unknown type with a count above 0, or a value
  // whose byte size does not fit in 32 bits, gives -1.
  class ValueArena;
  int16_t BindIFDEntry(const _VEKZTIFFEXIF_IFDENTRY* entry, uint32_t entryOffset, uint8_t bigEndian,
                       ValueArena* arena = nullptr);
  // Fills the value from count x element size file bytes. -1 when a value is held already,
  // the count is 0, the type has no size or memory cannot be had. With an arena the value
  // takes its bytes from the arena's block when they fit there.
  int16_t BindMemory(const void* bytes, uint8_t bigEndian, ValueArena* arena = nullptr);

  // One block whose bytes the values of many tags take in turn (the values of an IFD as it
  // is read), so that they cost one allocation; the block lives until its last value is let
  // go. A value that does not fit takes a block of its own.
  class ValueArena {
   public:
    // Bytes each value takes from the block (its size rounded up to 8, so every value
    // starts 8-aligned).
    static size_t Room(int64_t bytes) { return static_cast<size_t>((bytes + 7) & ~int64_t{7}); }
    // A block of room bytes; none for 0 or when memory is short (every value then alone).
    explicit ValueArena(size_t room);
    // n bytes of the block, held in common with it; null when they do not fit.
    std::shared_ptr<uint8_t[]> Take(int32_t n);

   private:
    std::shared_ptr<uint8_t[]> m_Block;
    size_t m_Room = 0;
    size_t m_Used = 0;
  };
  // True when the tag has no value and a count above 0; reports the value offset and the
  // byte count through the pointers given. Count 0 reports 0 and 0.
  bool IsNeedBindMemory(uint32_t* valueOffset, uint32_t* byteCount) const;

  // The value in file bytes: size = count x element size rounded up to even (reported
  // through size when given); with a destination the value is written there followed by a
  // zero byte when the size was odd. -1 with a destination for an unknown type or when the
  // value is not held.
  int16_t MakeWriteImageMemory(void* destination, int32_t* size, uint8_t bigEndian) const;
  // True when the even value size exceeds 4 bytes; reports it (0 when it cannot be had).
  bool IsNeedMakeWriteImageMemory(int32_t* size) const;
  // The tag's dump line: number, value offset, name from the table (the default table
  // without one), type, count and values. 0.
  int16_t FormatStr(VekZString* out, const _TAG_STRING_TBL* table) const;
  // The default names, ended by a row of tag 0.
  static const _TAG_STRING_TBL s_TagStringTbl[155];
  // Fills a 12-byte entry; valueOffset is used when the value goes out of line. -1 for
  // count 0 or an unknown type (nothing written).
  int16_t MakeWriteImageIFDEntry(_VEKZTIFFEXIF_IFDENTRY* entry, int32_t valueOffset, uint8_t bigEndian) const;

 private:
  // Allocates the value for count elements of the type; on success sets number, type and
  // count. On failure count 0 and -1.
  int16_t Assign(uint16_t tag, int32_t type, const void* values, int64_t count);
  template <class T>
  int16_t CopyOut(VekZBuffer<T>* out) const;
  template <class T>
  T Element(uint32_t n) const;

  uint16_t m_TagNo = 0;
  int32_t m_FieldType = 0;
  uint32_t m_Count = 0;
  uint32_t m_ValueOffset = 0;

  // The value's bytes, never changed once written after Alloc; copies share the block
  // (s_bShareValues) or copy it.
  class ValueBlock {
   public:
    ValueBlock() = default;
    ValueBlock(const ValueBlock& other) { CopyFrom(other); }
    ValueBlock& operator=(const ValueBlock& other) {
      if (this != &other) CopyFrom(other);
      return *this;
    }
    // A new block of n bytes for the caller to fill at once (the former one let go); null
    // for n <= 0 and on allocation failure, the value then empty.
    uint8_t* Alloc(int32_t n, ValueArena* arena = nullptr);
    void DeleteFunc() {
      m_Block.reset();
      m_Count = 0;
    }
    void Swap(ValueBlock& other) noexcept {
      m_Block.swap(other.m_Block);
      std::swap(m_Count, other.m_Count);
    }
    const uint8_t* GetPtr() const { return m_Block.get(); }
    int32_t GetCount() const { return m_Count; }
    uint8_t operator[](int32_t i) const { return m_Block[static_cast<size_t>(i)]; }

   private:
    void CopyFrom(const ValueBlock& other);

    std::shared_ptr<uint8_t[]> m_Block;
    int32_t m_Count = 0;
  };
  ValueBlock m_Value;
};
