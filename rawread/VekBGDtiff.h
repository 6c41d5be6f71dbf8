// The BG codec family: VekBGDtiffv34, a line-oriented TIFF reader that opens a file by its
// platform file specification and hands out rows as device-independent-bitmap rows (blue,
// green, red order; palettes for grey and palette images), and the family's bitmap helpers
// (VekBGBitMapInfoHeader, VekBGPalette, VekBGCodecPalettes).
//
// The reader reaches the file through the TIFF library's interface (libtiff), opened by path
// from the file specification (TIFFOpenByFSSpec). It delivers uncompressed and the library's
// compressions but LZW (5) and 32908, one sample of 1, 8, 12 or 16 bits or three of 8 or 16,
// white-is-zero, black-is-zero, RGB, colour-filter-array, palette and YCbCr images.
//
// Statuses are positive: 0 success, 1001 internal failure, 1002 bad argument, 1004 not
// open, 1005 not reading, 1007 already open, 1008 already reading, 1011 a kind of file the
// reader does not deliver, 1012 the TIFF access failed (open, field or row).
//
// Hostile files: a row of 2^31 bytes or more is 1011; Read1Line copies the smaller of the
// bitmap row and the file's scanline and zeroes the rest of the row; the maker note is never
// copied beyond its 64 KB buffer.
#pragma once

#include <cstdint>

#include "VekYMacTypes.h"
#include "VekZDIBHeader.h"

// The 40-byte bitmap information header.
class VekBGBitMapInfoHeader {
 public:
  VekBGBitMapInfoHeader() = default;
  explicit VekBGBitMapInfoHeader(const void* data) { Set(data); }
  explicit VekBGBitMapInfoHeader(const tagVEK_WBITMAPINFOHEADER& header) : m_Header(header) {}

  // Reads (writes) the 40 bytes, little-endian.
  void Set(const void* data);
  void Get(void* data) const;
  int32_t GetWidth() const { return m_Header.biWidth; }
  int32_t GetHeight() const { return m_Header.biHeight < 0 ? -m_Header.biHeight : m_Header.biHeight; }
  int32_t GetWidthBytes() const { return CalcWidthBytes(m_Header.biWidth, m_Header.biBitCount); }
  int32_t GetSizeImage() const { return CalcSizeImage(m_Header.biWidth, m_Header.biHeight, m_Header.biBitCount); }
  // Size 40, |width|, height as given, one plane, bits, compression 3 for 16 and 32 bits
  // (else 0), the image size, 3779 pixels a metre, no colours. Returns the image size.
  int32_t InitParam(int32_t width, int32_t height, int32_t bits);
  const tagVEK_WBITMAPINFOHEADER& GetHeader() const { return m_Header; }

  // (width x bits + 31) / 32 x 4, formed in 64 bits; 0 for a negative width or bit count or
  // a row of 2^31 bytes or more.
  static int32_t CalcWidthBytes(int32_t width, int32_t bits);
  // |height| rows of CalcWidthBytes; 0 beyond 2^31 - 1 bytes.
  static int32_t CalcSizeImage(int32_t width, int32_t height, int32_t bits);
  // 40 + 4 x colours, and 12 for the masks of 16 and 32 bits.
  static int32_t CalcHeaderSize(int32_t bits, int32_t colours);

 private:
  tagVEK_WBITMAPINFOHEADER m_Header = {};
};

// One palette entry: blue, green, red, reserved.
class VekBGPalette {
 public:
  VekBGPalette() = default;
  explicit VekBGPalette(const void* data) { Set(data); }
  VekBGPalette(uint8_t blue, uint8_t green, uint8_t red, uint8_t reserved) : m_Bytes{blue, green, red, reserved} {}
  void Set(const void* data);
  void Get(void* data) const;
  static int32_t GetBytes() { return 4; }
  uint8_t operator[](int32_t i) const { return m_Bytes[i]; }

 private:
  uint8_t m_Bytes[4] = {0, 0, 0, 0};
};

// An owned array of palette entries.
class VekBGCodecPalettes {
 public:
  VekBGCodecPalettes() = default;
  VekBGCodecPalettes(const VekBGCodecPalettes&) = delete;
  VekBGCodecPalettes& operator=(const VekBGCodecPalettes&) = delete;
  ~VekBGCodecPalettes() { Free(); }

  // count zeroed entries (none below 1), then entries copied when given. A failed
  // allocation leaves the array empty.
  void InitByCount(const VekBGPalette* entries, int32_t count);
  // bytes / 4 entries (none below 4 bytes) copied from data when given.
  void Init(const void* data, int32_t bytes);
  void CreateByCount(int32_t count) { InitByCount(nullptr, count); }
  void CreateByBytes(int32_t bytes) { Init(nullptr, bytes); }
  // Stores entry at an index below the count; other indices are ignored.
  void Set(const VekBGPalette& entry, int32_t index);
  // The entry's four bytes as one value (byte 0 lowest); 0 at or beyond the count.
  uint32_t Get(int32_t index) const;
  // Byte component (0 .. 3) of an entry; 0 beyond the count or for another component.
  uint8_t Get(int32_t index, int32_t component) const;
  // Byte offset mod 4 of entry offset / 4; 0 beyond.
  uint8_t GetByte(int32_t offset) const;
  // Copies every entry (GetBytes() bytes) to out.
  void Get(void* out) const;
  int32_t GetCount() const { return m_Count; }
  int32_t GetBytes() const { return 4 * m_Count; }

 private:
  void Free();
  VekBGPalette* m_Entries = nullptr;
  int32_t m_Count = 0;
};

// The family's interface. Objects are destroyed through their own class.
class VekBGCodecBase {
 public:
  enum ECompType : int32_t {
    CT_NONE = -1,
    CT_PLAIN = 0,  // one sample of 1 or 8 bits, or three of 8 bits
    CT_SEPARATED = 256,
    CT_YCBCR = 257,
    CT_GRAY16 = 263,
    CT_GRAY12 = 264,
    CT_RGB16 = 265,
  };
  virtual int32_t Open() = 0;
  virtual int32_t Close() = 0;
  virtual int32_t GetInfo(int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* bitsPerPixel, ECompType* type,
                          int32_t selector, int32_t index) = 0;
  virtual int32_t ReadBegin(int32_t selector, int32_t index) = 0;
  virtual int32_t ReadEnd() = 0;
  virtual int32_t Read1Line(void* row) = 0;

 protected:
  ~VekBGCodecBase() = default;
};

// The TIFF library's handle, opened for reading from the file specification's path; null
// when the file cannot be opened.
struct tiff;
tiff* TIFFOpenByFSSpec(const FSSpec* spec, const char* mode);

class VekBGDtiffv34 : public VekBGCodecBase {
 public:
  // Status codes of the family.
  static constexpr int32_t kInternal = 1001;
  static constexpr int32_t kBadArgument = 1002;
  static constexpr int32_t kNotOpen = 1004;
  static constexpr int32_t kNotReading = 1005;
  static constexpr int32_t kAlreadyOpen = 1007;
  static constexpr int32_t kAlreadyReading = 1008;
  static constexpr int32_t kUnsupported = 1011;
  static constexpr int32_t kTiffAccess = 1012;

  // Keeps a copy of the file specification (null: an empty one).
  explicit VekBGDtiffv34(const void* fileSpec);
  VekBGDtiffv34(const VekBGDtiffv34&) = delete;
  VekBGDtiffv34& operator=(const VekBGDtiffv34&) = delete;
  virtual ~VekBGDtiffv34();

  int32_t Open() override;
  int32_t Close() override;
  // selector 0 and index -3 .. 0 only (else 1002); row bytes are the bitmap row's.
  int32_t GetInfo(int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* bitsPerPixel, ECompType* type,
                  int32_t selector, int32_t index) override;
  int32_t ReadBegin(int32_t selector, int32_t index) override;
  int32_t ReadEnd() override;
  // The next row into row (the bitmap row's bytes): 1, 8, 12, 16 and 48 bits as stored, 24
  // bits turned to blue, green, red (YCbCr converted).
  int32_t Read1Line(void* row) override;

  // The palette built for grey and palette images (empty for the others).
  const VekBGCodecPalettes& GetPalettes() const { return m_Palettes; }
  int32_t GetPhotometric() const { return m_Photometric; }

  static void YCbCr2RGB(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t y, uint8_t cb, uint8_t cr);

 private:
  int32_t GetInfoFromFile();
  void InitReadVariable();
  void InitOpenVariable();
  int32_t OpenInternal();

  FSSpec m_FileSpec;
  tiff* m_TiffHandle = nullptr;
  uint8_t m_bOpen = 0;
  uint8_t m_bReading = 0;
  int32_t m_bInfo = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_BitsPerPixel = 0;
  ECompType m_CompType = CT_NONE;
  int32_t m_SamplesPerPixel = 0;
  int32_t m_BitsPerSample = 0;
  int32_t m_Line = 0;
  void* m_ScanLine = nullptr;
  int64_t m_ScanLineBytes = 0;
  VekBGCodecPalettes m_Palettes;
  int32_t m_Photometric = 0;
};
