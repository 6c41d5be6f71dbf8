// VekEISInputBayerCanonRawTiff: the Bayer input of the raw TIFF files of the EOS-1D family
// (models whose name begins "Canon EOS-1D"), whose sensor data is a lossless JPEG stream
// inside the TIFF structure. The CRW input's metadata logic stands as it is; the sensor data
// are read forward, line by line, through the JPEG codec's lossless decoder. Object type
// 2050. Threads: as the storage input; the decoder belongs to the open sequential read.
#pragma once

#include <cstdint>
#include <memory>

#include "VekEISInputBayerCRW.h"

class VekBHJLossLessDecoder;

class VekEISInputBayerCanonRawTiff : public VekEISInputBayerCRW {
 public:
  enum : int32_t { OT_INPUT_BAYER_CANON_RAW_TIFF = 2050 };

  VekEISInputBayerCanonRawTiff();
  ~VekEISInputBayerCanonRawTiff() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_CANON_RAW_TIFF; }
  // The storage input's sequential read with a lossless decoder (decode type 0) at the raw
  // data: the seek's status, -1 when the decoder refuses the data.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  VekEImageServerInput* NewMySelf() const override;

  // Rows only forward: -1 without a decoder or line buffer, for a row already passed or a
  // decoder failure (data that end early included).
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Raw TIFF: the thumbnail kinds give IFD0, the preview kinds nothing. A CR2 file: the
  // thumbnail kinds give IFD1, the preview kinds IFD0. Orientation from IFD0.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 512; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  // True for a Canon EOS-1D model (the first 12 characters, any case) with a readable
  // white-balance table, whose raw stream and preview JPEG decode to their ends inside the
  // file; the valid length is the data's end rounded up to a multiple of 16, which must lie
  // inside the file.
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;
  // Whether a model name passes the family test.
  static bool IsEOS1DModel(const VekZString& model);

 protected:
  // Reads the next decoder line into dst from column first, count samples (null dst: the
  // line is skipped). False on a decoder failure; exceptions of the codec stop here.
  bool ReadDecoderLine(uint16_t* dst, int32_t first, int32_t count);
  // The line rule of the raw TIFF input (also the CR2 input's for cameras read by lines).
  int16_t GetLineFromDecoder(void* dst, const VekZRect& imageRect, const VekZRect& seqRect, int32_t line);

  std::unique_ptr<VekBHJLossLessDecoder> m_Decoder;
};
