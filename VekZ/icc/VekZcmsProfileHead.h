// The fixed records of an ICC profile exactly as they lie in the file: the 128-byte header
// and the 12-byte tag-table entry. Each holds its raw big-endian bytes and decodes or
// encodes a field on every access, so a record is copied to or from a profile byte for byte.
#pragma once

#include <cstdint>

#include "VekZcmsTypes.h"
#include "VekZcmsValue.h"

class VekZcmsProfileHead {
 public:
  // All zero, then size 128 and the signature 'acsp'.
  VekZcmsProfileHead();
  // 128 bytes copied from bytes; null gives the default header.
  explicit VekZcmsProfileHead(const void* bytes);
  VekZcmsProfileHead(const VekZcmsProfileHead&) = default;
  VekZcmsProfileHead& operator=(const VekZcmsProfileHead&) = default;
  ~VekZcmsProfileHead() = default;

  void init();

  uint32_t Size() const { return get(0); }
  uint32_t CmmID() const { return get(4); }
  uint32_t Version() const { return get(8); }
  icProfileClassSignature DeviceClass() const { return get(12); }
  icColorSpaceSignature ColorSpace() const { return get(16); }
  icColorSpaceSignature Pcs() const { return get(20); }
  // Views on the header's own bytes.
  VekZcmsValueDateTime& Date() { return *reinterpret_cast<VekZcmsValueDateTime*>(m_bytes + 24); }
  const VekZcmsValueDateTime& Date() const { return *reinterpret_cast<const VekZcmsValueDateTime*>(m_bytes + 24); }
  uint32_t Magic() const { return get(36); }
  icPlatformSignature Platform() const { return get(40); }
  uint32_t Flags() const { return get(44); }
  uint32_t Manufacturer() const { return get(48); }
  uint32_t Model() const { return get(52); }
  uint32_t AttributesH() const { return get(56); }
  uint32_t AttributesL() const { return get(60); }
  uint32_t RenderingIntent() const { return get(64); }
  VekZcmsXYZNumber& Illuminant() { return *reinterpret_cast<VekZcmsXYZNumber*>(m_bytes + 68); }
  const VekZcmsXYZNumber& Illuminant() const { return *reinterpret_cast<const VekZcmsXYZNumber*>(m_bytes + 68); }
  uint32_t Creator() const { return get(80); }
  // The 16 bytes of the profile ID (the MD5 of the profile; all zero when not computed).
  const uint8_t* ProfileID() const { return m_bytes + 84; }

  void SetSize(uint32_t v) { set(0, v); }
  void SetCmmID(uint32_t v) { set(4, v); }
  void SetVersion(uint32_t v) { set(8, v); }
  void SetDeviceClass(icProfileClassSignature v) { set(12, v); }
  void SetColorSpace(icColorSpaceSignature v) { set(16, v); }
  void SetPcs(icColorSpaceSignature v) { set(20, v); }
  void SetDate(const VekZcmsValueDateTime& d);
  void MakeCurrentLocalTime();
  void SetMagic(uint32_t v) { set(36, v); }
  void SetPlatform(icPlatformSignature v) { set(40, v); }
  void SetFlags(uint32_t v) { set(44, v); }
  void SetManufacturer(uint32_t v) { set(48, v); }
  void SetModel(uint32_t v) { set(52, v); }
  void SetAttribute(uint32_t high, uint32_t low) {
    set(56, high);
    set(60, low);
  }
  void SetRenderingIntent(uint32_t v) { set(64, v); }
  void SetIlluminant(const VekZcmsXYZNumber& xyz);
  void SetCreator(uint32_t v) { set(80, v); }
  void SetProfileID(const uint8_t id[16]);

  const uint8_t* bytes() const { return m_bytes; }

 private:
  uint32_t get(int offset) const;
  void set(int offset, uint32_t v);

  alignas(4) uint8_t m_bytes[128];
};
static_assert(sizeof(VekZcmsProfileHead) == 128);

class VekZcmsValueTag {
 public:
  explicit VekZcmsValueTag(icTagSignature sig = 0);

  icTagSignature Signature() const;
  uint32_t Offset() const;
  uint32_t Size() const;
  void Signature(icTagSignature v);
  void Offset(uint32_t v);
  void Size(uint32_t v);
  // The entry's own 12 bytes.
  operator const icTag*() const { return reinterpret_cast<const icTag*>(m_bytes); }

 private:
  uint8_t m_bytes[12];
};
static_assert(sizeof(VekZcmsValueTag) == 12);
