// VekBRawReadMamiya1 (format code 51): a Mamiya TIFF whose IFD 0 holds one plane of 16-bit
// samples in at most 3072 strips, delivered strip by strip, one row a line, untrimmed. The
// samples are little-endian words whatever order the TIFF header declares. Its develop
// defaults are the host's (the base's MakeUpDevelopParam).
//
// The trimmed Mamiya line readers: headerless files of big-endian 12-bit samples held in
// 16-bit words, of a fixed sensor size. VekBRawReadMamiya2 (format code 52, 4008 x 5344)
// delivers each row's samples in place; VekBRawReadMamiya3 (code 53, 4032 x 5360) moves them
// right by one between a zero first and a zero last sample. Words above 4095 read as 4095.
//
// Open takes an optional trimming rectangle: it is clipped to the sensor (a rectangle that
// leaves nothing is -1) and the reader reports where the delivered area lies. Each line is
// read from its own position in the file, so a file need only hold the rows asked for.
//
// MakeUpDevelopParam fills the line developer's block itself: the caller's record adjusted
// to the camera's defaults (white balance 1.07 and 1.7, the camera's colour matrix, smart
// sharpening), fixed develop settings (BV0 demosaic, curves through (32, 0) and the
// maximum level W: 4095 for Mamiya2, 3855 for Mamiya3), then the adjusted record's
// SetToVekFDevelopParam, whose status it returns.
//
// Statuses: 0, -1 the reader's own failures, -10001 without a storage; ReadLine gives null
// (the row not counted) when its seek or read fails.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekZMatrix3.h"

// What the strip reader keeps of the file.
struct _VekBRawReadMamiyaInfo {
  static constexpr int32_t kMaxStrips = 3072;
  int32_t Width;
  int32_t Height;
  int32_t RowsPerStrip;
  int32_t StripCount;
  uint32_t StripOffsets[kMaxStrips];  // entries past StripCount are not read
  double WBR;
  double WBB;
  _VEKZMATRIX3 ColorMatrix;
  uint16_t OBCorrect[4];
  uint16_t ToneMode;
};

class VekBRawReadMamiya1 : public VekBRawReadBase {
 public:
  VekBRawReadMamiya1();
  ~VekBRawReadMamiya1() override;

  // A trimming rectangle is -1. The TIFF container's status when it cannot read the file;
  // -1 for an image that is not one plane of 16-bit samples, more than 3072 strips, no size,
  // rows per strip or strip offsets, a row of 2^31 bytes or more, or a failed seek to the
  // first strip. The reader is closed after any failure.
  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  // The next row; null when closed, after the image's height, when the strips end (also on
  // every later call) or when a seek or read fails (the row is then not counted).
  uint16_t* ReadLine() override;
  // Width and height of the file; -1 when closed.
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 51; }
  // Copies the whole record (zero size and tone mode 1 before any Open). 0.
  int16_t GetHeaderData(_VekBRawReadMamiyaInfo* info) const;
  // Lines returned since Open.
  int32_t GetLineNumber() const { return m_Line; }

 private:
  void FreeStripBuffers();

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RawBuf = nullptr;
  int32_t m_Line = 0;
  int32_t m_RowBytes = 0;
  int32_t m_Strip = 0;
  int32_t m_StripLine = 0;
  _VekBRawReadMamiyaInfo m_Info;
};

class VekBRawReadMamiya2 : public VekBRawReadBase {
 public:
  VekBRawReadMamiya2() : VekBRawReadMamiya2(4008, 5344, 52, 4095, false) {}
  ~VekBRawReadMamiya2() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  // The sensor size (not the trimmed one); -1 when closed.
  int16_t GetSize(int32_t* width, int32_t* height) override;
  // The whole size recorded at Open; -1 when closed.
  int16_t GetWholeSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return m_Type; }
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  // The camera's colour matrix S (the transpose of the maker's table), rebuilt on each call.
  static VekZMatrix3 CameraMatrix();
  // The delivered area (right and bottom exclusive) and the file row of the next line.
  void GetArea(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const;
  int32_t GetRow() const { return m_Row; }

 protected:
  VekBRawReadMamiya2(int32_t sensorWidth, int32_t sensorHeight, int32_t type, int32_t maxLevel, bool shifted);

 private:
  void FreeMamiyaBuffers();

  const int32_t m_SensorWidth;
  const int32_t m_SensorHeight;
  const int32_t m_Type;
  const int32_t m_MaxLevel;
  const bool m_Shifted;  // Mamiya3: the row moves right by one between zero edges
  uint16_t* m_LineBuf = nullptr;
  uint16_t* m_RawBuf = nullptr;  // Mamiya3 only
  int32_t m_WholeWidth = 0;
  int32_t m_WholeHeight = 0;
  int32_t m_Row = 0;
  int32_t m_Left = 0;
  int32_t m_Top = 0;
  int32_t m_Right = 0;
  int32_t m_Bottom = 0;
};

class VekBRawReadMamiya3 : public VekBRawReadMamiya2 {
 public:
  VekBRawReadMamiya3() : VekBRawReadMamiya2(4032, 5360, 53, 3855, true) {}
};
