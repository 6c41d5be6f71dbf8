// VekEImageServerInputTiffBase: reads the main image of a TIFF file described by one IFD:
// strips of uncompressed samples (bilevel, 8-bit grey, 8- and 16-bit RGB), LZW-compressed
// 8- and 16-bit RGB strips (VekZDecompressorLZWTiff) and Kodak-compressed 12-bit YCbCr data
// (VekZDecompressorKodak, delivered as grey from its luminance). Lines come as 8-bit BGRA
// (32), 16-bit BGR scaled to the maximum (48) or 16-bit BGRA (64). Uncompressed and LZW RGB
// files can be read at a pyramid factor by taking every P-th pixel of every P-th row.
//
// The image is described first (SetTiffInfo with an IFD, or the long form with the values
// themselves); Open then reads it from a storage. Derived classes add layouts through
// IsEnableFormat and GetLineInternalSub.
//
// The image may also be a JPEG stream inside the file (JPEGInterchangeFormat, old-style JPEG
// or JPEG-compressed YCbCr strips, or SetJpegInfo): then the JPEG input base opens, reads and
// closes it from the stream's offset, with its pyramid factors (1, 2, 4, 8) and its colour-space
// check (SetIgnoreColorSpace lets grey, RGB or CMYK streams open). The plain TIFF input
// (object type 1110) refuses JPEG-compressed (compression 7) strips.
//
// Statuses: -1 for what the layout cannot give (see the .cpp: a layout the class does not
// read, a requested format it cannot deliver, a pyramid factor above 1 for other layouts,
// strips the file's tables do not describe), otherwise the failing storage, decompressor or
// hook status passed on unchanged.
// Threads: as every storage input (one thread reads lines at a time).
#pragma once

#include <cstdint>

#include "VekEISInputJpegBase.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZTiffExifTypeDefine.h"

class VekZDecompressorKodak;
class VekZDecompressorLZWTiff;

class VekEImageServerInputTiffBase : public VekEImageServerInputJpegBase {
 public:
  typedef VekZTiffExifTypeDefine::_COMPRESSION _COMPRESSION;
  typedef VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION _PHOTOMETRICINTERPRETATION;

  // Layout codes (pixel format II).
  enum : int32_t {
    PF2_BILEVEL = 1,
    PF2_GREY8 = 8,
    PF2_RGB8 = 25,
    PF2_RGB16 = 49,
    PF2_KODAK_YCC12 = 54,
  };

  static const int32_t PyramidAblityArrary[17];    // 1 to 16, then 0
  static const int32_t PyramidAblityOnlyOrgSize[2];  // 1, then 0
  static const uint8_t s_BitMask[8];                  // the bit of pixel x within its byte

  VekEImageServerInputTiffBase();
  ~VekEImageServerInputTiffBase() override;

  int32_t GetObjectType() const override;  // 1100
  // A JPEG stream: the JPEG input base's. Otherwise refused with -1 when the pyramid factor
  // is not 1 unless the layout is 8- or 16-bit RGB at format 32, else the storage input's.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  // A JPEG stream: 1, 2, 4, 8. Otherwise 1 to 16 for 8- and 16-bit RGB at format 32 (and
  // before a layout is known), else only 1.
  const int32_t* GetPyramidAbility() const override;
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;

  // ---- added operations, in slot order ----
  // The image is the JPEG stream at offset of the storage: -1 for a negative offset, else 0.
  virtual int16_t SetJpegInfo(int32_t offset);
  // Stores a description: layout, rectangle, value range, rows per strip, strip offsets
  // (the base offset added), compression, photometric, byte order and the strip byte counts
  // (null: none; then Kodak compression is refused with -1 and nothing is stored). 0.
  virtual int16_t SetTiffInfo(_PIXEL_FORMAT format, int32_t formatII, const _VEKZRECT& rect,
                              const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum, int32_t rowsPerStrip,
                              const VekZBuffer<uint32_t>& offsets, _COMPRESSION compression,
                              _PHOTOMETRICINTERPRETATION photometric, unsigned char bigEndian,
                              const VekZBuffer<uint32_t>* byteCounts);
  // Describes the image of one IFD whose TIFF header lies at baseOffset of the storage. 0,
  // or -1 for a null IFD, an empty image, a layout not read here, missing strip offsets.
  virtual int16_t SetTiffInfo(const VekZTiffExifIFD* ifd, int32_t baseOffset, unsigned char bigEndian);
  // Hook for layouts this class does not know: -1 here; a derived class fills the outputs
  // and returns 0.
  virtual int16_t IsEnableFormat(const int32_t& bitsPerSample, const int32_t& samplesPerPixel,
                                 const _COMPRESSION& compression, _VEKZPIXEL64& maximum, _PIXEL_FORMAT& format,
                                 int32_t& formatII, int32_t& photometric);
  // Hook that reads one line of a derived layout as 8-bit BGRA: -1 here.
  virtual int16_t GetLineInternalSub(const int32_t& formatII, VekZBuffer<unsigned char>& lineBuffer,
                                     VekZStorage* storage, const VekZBuffer<uint32_t>& offsets,
                                     const int32_t& strip, const _VEKZRECT& storedRect, const int32_t& rowInStrip,
                                     const VekZRect& seqRect, const VekZRect& imageRect, const int32_t& pyramid,
                                     const int32_t& count, _VEKZPIXEL32* dst, const _VEKZPIXEL64& maximum);

  // Reads and decodes LZW strip `strip` unless the decompressor holds it. -1 without a
  // decompressor, without byte counts, or for a strip outside the tables; else the storage's
  // or the decompressor's status.
  int16_t DecodeLZWBuffer(VekZStorage* storage, int32_t strip);

  // ---- description ----
  _VEKZRECT m_StoredRect{0, 0, 0, 0};
  _VEKZRECT m_OutputRect{0, 0, 0, 0};
  _PIXEL_FORMAT m_TiffPixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  int32_t m_PixelFormatII = -1;
  _VEKZPIXEL64 m_Minimum{0, 0, 0, 0};
  _VEKZPIXEL64 m_Maximum{0, 0, 0, 0};
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  VekZBuffer<uint32_t> m_StripByteCounts;
  int32_t m_Compression = -1;
  int32_t m_Photometric = -1;
  VekZBuffer<unsigned char> m_LineBuffer;
  uint8_t m_bBigEndian = 0;
  int32_t m_JpegOffset = -1;
  VekZObjContainer<VekZDecompressorKodak> m_Kodak;
  VekZObjContainer<VekZDecompressorLZWTiff> m_LZW;

 private:
  // The layout can be read at a pyramid factor above 1.
  bool IsPyramidLayout() const;
  int16_t ReadAt(VekZStorage* storage, int64_t offset, int32_t n);
};
