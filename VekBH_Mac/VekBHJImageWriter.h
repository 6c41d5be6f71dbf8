// Decoder outputs: the image writers at the end of the decoding chain.
//
// A coefficient writer hands an image writer MCU-sized planes of samples (one per
// component, 4 x (pixel - 128), chroma already on the MCU's full grid); the writer turns
// them into pixels. The line-pull writers (bitmap lines, 8-bit planar YCbCr, 16-bit YCbCr)
// buffer one MCU row and hand it out with LRead; the tiled writer writes a tiled buffer
// (blue, green, red, alpha); the dummy writer drops everything. One decoding thread uses a
// writer; the tiled writer locks pages only through the tiled buffer's own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VekBHJIDCT.h"
#include "VekBHJpegTypes.h"
#include "VekZRect.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"

class VekBHJImageWriter {
 public:
  // password: copied (null or empty: none).
  explicit VekBHJImageWriter(const char* password = nullptr);
  virtual ~VekBHJImageWriter();
  VekBHJImageWriter(const VekBHJImageWriter&) = delete;
  VekBHJImageWriter& operator=(const VekBHJImageWriter&) = delete;

  // A rectangle of samples: planes[c] holds w x h samples of component c, rows w apart.
  virtual void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) = 0;
  // One MCU of a baseline line buffer; by default the same as PutImage.
  virtual void PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
    PutImage(x, y, w, h, planes);
  }
  // A 16 x 8 YCbCr unit from the blocks Y0, Y1, Cb, Cr.
  virtual void PutImageUnit422(int32_t x, int32_t y, const int32_t (*blocks)[64]) {}
  virtual bool IsEnabledPutImageUnit422() { return false; }
  // A 16 x 16 YCbCr unit of 4:2:0 from the blocks Y0, Y1 (top), Y2, Y3 (bottom), Cb, Cr.
  virtual void PutImageUnit420(int32_t x, int32_t y, const int32_t (*blocks)[64]) {}
  virtual bool IsEnabledPutImageUnit420() { return false; }
  virtual void PutImageUnit411(int32_t x, int32_t y, const int32_t (*blocks)[64]) {}
  virtual bool IsEnabledPutImageUnit411() { return false; }
  // True: the decoder pauses after every MCU row so that lines can be pulled.
  virtual bool UseLRead() { return false; }
  // Copies the next buffered line (null: skips it); false when none is left.
  virtual bool LRead(uint8_t* dst) { return false; }
  virtual bool IsNextLineReady() { return false; }
  // The line LRead would copy next, where it lies in the writer (valid until the next unit
  // is put); null when none is ready or the writer only hands out copies.
  virtual const uint8_t* NextLine() { return nullptr; }
  // The MCU grid (columns, rows, MCU width and height in blocks).
  virtual void SetMCUInfo(int32_t columns, int32_t rows, int32_t width, int32_t height);

  int32_t m_mcuColumns = -1;
  int32_t m_mcuRows = -1;
  int32_t m_mcuPixelWidth = -1;
  int32_t m_mcuPixelHeight = -1;
  int32_t* m_pXferTable = nullptr;  // owned (new[])
  bool m_hasPassword = false;

 protected:
  std::string GetPassword();
  VekZSemaphore m_passwordLock;  // guards m_password
  std::string m_password;
};

// Lines of 24-bit blue, green, red pixels, buffered one MCU row at a time.
class VekBHJDIBWriter : public VekBHJImageWriter {
 public:
  // The output size is the information's outputWidth x outputHeight (width x height when
  // those are 0). The information may get its colour kind decided; it is not kept.
  explicit VekBHJDIBWriter(VEKBHJIMAGEINFO* info);

  void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override {
    PutImageUnit(x, y, w, h, planes);
  }
  void PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override;
  void PutImageUnit422(int32_t x, int32_t y, const int32_t (*blocks)[64]) override;
  bool IsEnabledPutImageUnit422() override { return m_colorKind == kVekBHColorYCbCr; }
  // The chroma widened in registers where the processor has the vector colour conversion.
  void PutImageUnit420(int32_t x, int32_t y, const int32_t (*blocks)[64]) override;
  bool IsEnabledPutImageUnit420() override;
  bool UseLRead() override { return true; }
  bool LRead(uint8_t* dst) override;
  bool IsNextLineReady() override { return m_linesReady > 0; }
  const uint8_t* NextLine() override;

  // Whether 4:2:0 units come as blocks (true) or as planes with the chroma upsampled first
  // (false, the former way): the same bytes.
  bool m_unit420 = true;
  // Whether 4:2:0 units wholly inside the image are converted in one call (true) or two rows
  // a call (false, the former way): the same bytes.
  bool m_wholeUnits = true;
  int32_t m_width;
  int32_t m_height;
  int32_t m_pitch;       // (width rounded up to 16) x 3 + 4
  int32_t m_lineLength;  // width x 3
  int32_t m_linesReady = 0;
  int32_t m_nextLine = 0;

 private:
  void EnsureRows(int32_t rows);
  std::vector<uint8_t> m_rows;  // 16 rows, more when a unit is taller
  int32_t m_rowCapacity = 0;
  int32_t m_colorKind;
  VekBHJCompToRGB m_toRGB;
};

// Lines of planar 8-bit Y, Cb, Cr (A bytes of Y, then Cb, then Cr). Only YCbCr images with
// chroma factors 1 or 2 are written; for others every unit is dropped.
class VekBHJYCbCrWriter : public VekBHJImageWriter {
 public:
  explicit VekBHJYCbCrWriter(const VEKBHJIMAGEINFO* info);
  void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override {
    PutImageUnit(x, y, w, h, planes);
  }
  void PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override;
  bool UseLRead() override { return true; }
  bool LRead(uint8_t* dst) override;
  bool IsNextLineReady() override { return m_linesReady > 0; }

  int32_t m_width;
  int32_t m_height;
  int32_t m_cbH = 1, m_cbV = 1, m_crH = 1, m_crV = 1;
  int32_t m_lineLength = 0;
  int32_t m_cbOffset = 0;
  int32_t m_crOffset = 0;
  int32_t m_linesReady = 0;
  int32_t m_nextLine = 0;
  bool m_supported = false;

 private:
  std::vector<uint8_t> m_rows;
  int32_t m_rowCapacity = 0;
};

// Lines of interleaved signed 16-bit Y + 512, Cb, Cr (native byte order).
class VekBHJYCbCr16Writer : public VekBHJImageWriter {
 public:
  explicit VekBHJYCbCr16Writer(const VEKBHJIMAGEINFO* info);
  void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override {
    PutImageUnit(x, y, w, h, planes);
  }
  void PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override;
  bool UseLRead() override { return true; }
  bool LRead(uint8_t* dst) override;
  bool IsNextLineReady() override { return m_linesReady > 0; }

  int32_t m_width;
  int32_t m_height;
  int32_t m_lineLength;
  int32_t m_linesReady = 0;
  int32_t m_nextLine = 0;
  bool m_supported;

 private:
  std::vector<uint8_t> m_rows;
  int32_t m_rowCapacity = 0;
};

// Pixels of blue, green, red, alpha in a tiled buffer, at a position.
class VekBHJTccbWriter : public VekBHJImageWriter {
 public:
  // Error 4100 for a null information or tiled buffer. Neither is owned; position null:
  // (0, 0).
  VekBHJTccbWriter(VEKBHJIMAGEINFO* info, VekZTccb* tccb, const char* password = nullptr,
                   const _VEKZPOINT* position = nullptr);
  ~VekBHJTccbWriter() override;

  // Whole rectangles through sequential write access, alpha 255.
  void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override;
  // MCU units straight into the block memory; the block stays locked until a unit lands in
  // another block or End runs.
  void PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override;
  void SetMCUInfo(int32_t columns, int32_t rows, int32_t width, int32_t height) override;
  // Releases the held block, widens the valid rectangle; the updated rectangle.
  VekZRect End();
  // 0 while every unit reached the buffer, else the first failure of a block write (a
  // store's status, such as a store with no page left for a written block, or -1): the
  // decode into the buffer is then incomplete. Read it after End.
  int16_t Status() const { return m_failure; }

  VEKBHJIMAGEINFO* m_info;
  VekZTccb* m_tccb;
  int32_t m_blockWidth;
  int32_t m_blockHeight;
  int32_t m_blockRowBytes;
  VekBHJCompToRGB m_toRGB;
  VekZTccbPixelBlock m_block;
  int32_t m_heldX = -1;
  int32_t m_heldY = -1;
  _VEKZRECT m_updateRect{0, 0, 0, 0};
  int32_t m_offsetX = 0;
  int32_t m_offsetY = 0;
  int16_t m_lastStatus = 0;

 private:
  int16_t m_failure = 0;  // the first failed block write
  static VEKBHJIMAGEINFO* CheckedInfo(VEKBHJIMAGEINFO* info, VekZTccb* tccb);
  void ReleaseBlock();
  void KeepFailure(int16_t status) {
    if (status && !m_failure) m_failure = status;
  }
  void ConvertRow(uint8_t* dst, int32_t count, const int32_t* const* rowPlanes, bool setAlpha);
};

// Takes every unit and writes nothing.
class VekBHJDummyWriter : public VekBHJImageWriter {
 public:
  void PutImage(int32_t, int32_t, int32_t, int32_t, const int32_t* const*) override {}
};
