// Tags whose fields lie at fixed offsets or follow from counts in the tag: 'XYZ ', 'view',
// 'meas', 'sig ', 'dtim', 'scrn', 'bfd ', 'crdi' and 'ncl2'. Thin accessors over the held
// bytes; a field that a count places outside them answers 0, null or an empty text. One
// thread at a time.
#pragma once

#include <cstdint>

#include "VekZcmsElement.h"
#include "VekZcmsValue.h"

class VekZcmsElementXYZ : public VekZcmsElement {
 public:
  // Null: 20 zero bytes of type 'XYZ '. Taken when size is exactly 20; otherwise empty.
  VekZcmsElementXYZ(unsigned char* data = nullptr, uint32_t size = 0);

  icTagTypeSignature TagType() const override { return VekZcmsSig('X', 'Y', 'Z', ' '); }
  bool DumpTo(VekZString& str) const override;
  // The XYZNumber at byte 8; null without data.
  VekZcmsXYZNumber* data() const;
  double X() const;
  double Y() const;
  double Z() const;
  uint32_t Xdirect() const;
  uint32_t Ydirect() const;
  uint32_t Zdirect() const;
  void SetX(double v);
  void SetY(double v);
  void SetZ(double v);
  void SetXdirect(uint32_t v);
  void SetYdirect(uint32_t v);
  void SetZdirect(uint32_t v);
  VekZcmsElementXYZ& operator=(const VekZcmsXYZNumber& xyz);
};

class VekZcmsElementView : public VekZcmsElement {
 public:
  // Taken when size is exactly 36; otherwise 36 zero bytes of type 'view' of its own.
  VekZcmsElementView(unsigned char* data = nullptr, uint32_t size = 0);

  bool DumpTo(VekZString& str) const override;
  VekZcmsXYZNumber* Iluminant() const;
  VekZcmsXYZNumber* Surround() const;
  icIlluminant StdIluminant() const { return dword(32); }
  void SetIluminant(const VekZcmsXYZNumber& xyz);
  void SetSurround(const VekZcmsXYZNumber& xyz);
  void SetStdIluminant(icIlluminant v);
};

class VekZcmsElementMeasurement : public VekZcmsElement {
 public:
  // Taken when size is exactly 36; otherwise 36 zero bytes of type 'meas' of its own.
  VekZcmsElementMeasurement(unsigned char* data = nullptr, uint32_t size = 0);

  bool DumpTo(VekZString& str) const override;
  icStandardObserver StdObserver() const { return dword(8); }
  VekZcmsXYZNumber* Backing() const;
  icMeasurementGeometry Geometry() const { return dword(24); }
  // The raw u16Fixed16 word.
  uint32_t Flare() const { return dword(28); }
  icIlluminant Illuminant() const { return dword(32); }
  void SetStdObserver(icStandardObserver v);
  void SetBacking(const VekZcmsXYZNumber& xyz);
  void SetGeometry(icMeasurementGeometry v);
  void SetFlare(uint32_t raw);
  void SetIlluminant(icIlluminant v);
};

class VekZcmsElementSignature : public VekZcmsElement {
 public:
  // Taken when size is exactly 12; otherwise 12 zero bytes of type 'sig ' of its own.
  VekZcmsElementSignature(unsigned char* data = nullptr, uint32_t size = 0);

  bool DumpTo(VekZString& str) const override;
  uint32_t GetSignature() const { return dword(8); }
  void SetSignature(uint32_t v);
};

class VekZcmsElementDateTime : public VekZcmsElement {
 public:
  // Taken when size is exactly 20; otherwise 20 zero bytes of type 'dtim' of its own.
  VekZcmsElementDateTime(unsigned char* data = nullptr, uint32_t size = 0);
  // Own bytes holding the other's date-time.
  VekZcmsElementDateTime(const VekZcmsElementDateTime& other);
  VekZcmsElementDateTime& operator=(const VekZcmsElementDateTime& other);

  VekZcmsValueDateTime* data() const;
  uint16_t Year() const { return word(8); }
  uint16_t Month() const { return word(10); }
  uint16_t Day() const { return word(12); }
  uint16_t Hours() const { return word(14); }
  uint16_t Minutes() const { return word(16); }
  uint16_t Seconds() const { return word(18); }
  void Year(uint16_t v) { setWord(8, v); }
  void Month(uint16_t v) { setWord(10, v); }
  void Day(uint16_t v) { setWord(12, v); }
  void Hours(uint16_t v) { setWord(14, v); }
  void Minutes(uint16_t v) { setWord(16, v); }
  void Seconds(uint16_t v) { setWord(18, v); }
  void SetDateTime(const VekZcmsValueDateTime& dt);

 private:
  void setWord(uint32_t offset, uint16_t v);
};

class VekZcmsElementScreening : public VekZcmsElement {
 public:
  // Taken when size is above 28; otherwise empty.
  VekZcmsElementScreening(unsigned char* data, uint32_t size);

  unsigned char* data() const { return m_pData ? m_pData + 8 : nullptr; }
  uint32_t ScreeningFlag() const { return dword(8); }
  uint32_t Channels() const { return dword(12); }
  uint32_t _Channels() const { return dword(12); }
  // Record index (12 bytes: frequency, angle, spot shape); null when the index is not
  // below Channels or the record lies outside the bytes.
  const unsigned char* ScreeningData(uint32_t index) const;
};

class VekZcmsElementUcrBg : public VekZcmsElement {
 public:
  // Taken when size is above 16; otherwise empty.
  VekZcmsElementUcrBg(unsigned char* data, uint32_t size);

  uint32_t GetUcrNum() const { return dword(8); }
  uint32_t _GetUcrNum() const { return dword(8); }
  uint16_t GetUcr(uint32_t index) const;
  uint32_t GetBgNum() const { return dword(bgCountOffset()); }
  uint32_t _GetBgNum() const { return GetBgNum(); }
  uint16_t GetBg(uint32_t index) const;
  // The description text; null when it does not lie inside the bytes or no zero ends it.
  const char* GetDescription() const;

 private:
  uint64_t bgCountOffset() const { return 12 + 2 * uint64_t{_GetUcrNum()}; }
};

class VekZcmsElementCrdInfo : public VekZcmsElement {
 public:
  // Taken when size is 28 or more; otherwise empty (four null names).
  VekZcmsElementCrdInfo(unsigned char* data, uint32_t size);

  // The CRD name record of rendering intent 0 to 3 (its 32-bit count, then its
  // characters); null for an intent above 3 or a record that passes the end of the bytes.
  const unsigned char* Name(uint32_t intent) const;

  const unsigned char* m_pCrdName[4];
};

// Colour entries take the ICC.1 layout: a 32-byte root name, three PCS words, m device
// words (38 + 2m bytes), from byte 84.
class VekZcmsElementNamedColor2 : public VekZcmsElement {
 public:
  // Taken when size is above 88; otherwise empty.
  VekZcmsElementNamedColor2(unsigned char* data, uint32_t size);

  unsigned char* data() const { return m_pData ? m_pData + 8 : nullptr; }
  uint32_t VendorFlag() const { return dword(8); }
  uint32_t GetCount() const { return dword(12); }
  uint32_t _GetCount() const { return dword(12); }
  uint32_t GetDeviceCoordinates() const { return dword(16); }
  uint32_t _GetDeviceCoordinates() const { return dword(16); }
  // The 32-byte texts; an empty text without data or when no zero ends them.
  const char* Prefix() const;
  const char* Suffix() const;
  // Entry index; null when the index is not below the count or the entry passes the end.
  const unsigned char* topOf(uint32_t index) const;
  const char* ColorName(uint32_t index) const;
  // PCS coordinate 0 to 2, device coordinate below m; 0 outside.
  uint16_t PCSCoords(uint32_t index, uint32_t coordinate) const;
  uint16_t DeviceCoords(uint32_t index, uint32_t coordinate) const;

 private:
  uint64_t entryBytes() const { return 38 + 2 * uint64_t{GetDeviceCoordinates()}; }
  const char* name32(const unsigned char* p) const;
};
