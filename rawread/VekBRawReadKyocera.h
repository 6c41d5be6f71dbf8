// VekBRawReadKyocera (format codes 70 and 74, GetType 70): Kyocera raw files of 12-bit
// samples packed as pairs in three bytes (d0 d1 d2: d0 x 16 + d1 / 16, then (d1 & 15) x 256
// + d2), behind a 2,048-byte header and one skipped row; 2046 rows of 3072 samples. Each line
// is the row moved right by one sample, its edges repeating the nearest sample of their
// colour. Its develop defaults are the host's (the base's MakeUpDevelopParam).
//
// GetHeaderData fills the line developer's header record from the header kept at Open; the
// static helpers turn header values into display texts and decode the header's big-endian
// rationals and reversed texts.
//
// Statuses: 0, -1 the reader's own failures (a trimming rectangle, a file shorter than its
// header, a failed seek over the skipped row), storage statuses from SkipLine; ReadLine null when the row
// cannot be read whole (the line then not counted).
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"

struct _VekFDevelopKyoceraHeader;

class VekBRawReadKyocera : public VekBRawReadBase {
 public:
  static constexpr int32_t kHeaderBytes = 2048;
  static constexpr int32_t kWidth = 3072;
  static constexpr int32_t kHeight = 2046;
  static constexpr int32_t kRowBytes = 4608;

  // Where GetHeaderData puts each value in the 152-byte header record (the developer reads
  // the sensitivity index at 56 and the exposure time at 60; the rest is this reader's):
  // four texts, the sensitivity byte, the shutter time, the red and blue gains and the green
  // gain, the tone mode and two further bytes, four rationals, two more texts.
  enum _HEADER_OFFSET : int32_t {
    HO_TEXT1 = 0,  // 10 characters and a zero
    HO_TEXT2 = 11,
    HO_TEXT3 = 23,
    HO_TEXT4 = 35,  // 20 characters and a zero
    HO_SENSITIVITY = 56,
    HO_SHUTTER_TIME = 60,
    HO_WB_GAIN_R = 68,
    HO_WB_GAIN_B = 76,
    HO_GAIN_G = 84,
    HO_TONE_MODE = 92,
    HO_BYTE83 = 93,
    HO_BYTE87 = 94,
    HO_RATIONAL88 = 96,
    HO_SRATIONAL96 = 104,
    HO_RATIONAL104 = 112,
    HO_RATIONAL112 = 120,
    HO_TEXT5 = 128,  // 15 characters and a zero
    HO_TEXT6 = 144,  // 6 characters and a zero
  };

  VekBRawReadKyocera() = default;
  ~VekBRawReadKyocera() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  // Seeks count rows forward without reading them: the storage's status; the line counter
  // grows only on success.
  int16_t SkipLine(int32_t count) override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 70; }

  // Fills the header record from the header of the last successful Open. 0; -1 for null.
  int16_t GetHeaderData(_VekFDevelopKyoceraHeader* header) const;
  int32_t GetLineNumber() const { return m_Line; }

  // The ISO speed of a sensitivity index 1 .. 33; -1 for 0 and any other index.
  static int32_t IsoSens2ISO(int32_t index);
  // The label of the shutter table's row nearest seconds (text: at least 8 bytes). 0.
  static int16_t ShutterSpeed2String(char* text, double seconds);
  // The label of the aperture table's row nearest the f-number 2^(apex / 2) (text: at least
  // 5 bytes). 0.
  static int16_t Aperture2String(char* text, double apex);
  // The big-endian rational at data (unsigned, and both halves signed) as a double; a zero
  // denominator gives the division's infinity or NaN.
  static double RatinalBigToFLT64(const void* data);
  static double SratinalBigToFLT64(const void* data);
  // The first length - 1 bytes of data reversed (in order), then a zero at length - 1.
  // Nothing for length < 1.
  static void RevASCIIToASCIIZ(char* text, const uint8_t* data, int32_t length);
  static void ASCIIToASCIIZ(char* text, const uint8_t* data, int32_t length);

 private:
  void FreeKyoceraBuffers();

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RawBuf = nullptr;
  int32_t m_Width = kWidth;
  int32_t m_Height = kHeight;
  int32_t m_Line = 0;
  int32_t m_RowBytes = kRowBytes;
  uint8_t m_Header[kHeaderBytes] = {};
};
