// Coefficient writers: the sinks of the decoder's quantised coefficient blocks.
//
// A writer dequantises and inverse-transforms the blocks (one VekBHJIDCT per component),
// brings every component to the MCU's full grid and hands MCU-sized sample planes to an
// image writer. VekBHJCoefWriter converts every MCU it is given; VekBHJCoefWriteBuffer keeps
// all coefficients of the image (progressive streams) until Flush; VekBHJCoefWriteLineBuffer
// keeps one MCU row (baseline streams); VekBHJCoefWriteShrinkBuffer keeps only the DC
// values and delivers the 1/8-size image. The frame information and the image writer are the
// caller's and must outlive the writer; the decoder guarantees that block counts, factors and
// MCU indexes agree with the frame (at most 10 blocks and a 10-block MCU area).
#pragma once

#include <cstdint>

#include "VekBHJIDCT.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegTypes.h"

class VekBHJCoefWriterBase {
 public:
  typedef VEKBHJPEGINFO::MCUINFO MCUINFO;

  VekBHJCoefWriterBase(VEKBHJPEGINFO* info, VekBHJImageWriter* writer) : m_pInfo(info), m_pWriter(writer) {}
  virtual ~VekBHJCoefWriterBase() = default;
  VekBHJCoefWriterBase(const VekBHJCoefWriterBase&) = delete;
  VekBHJCoefWriterBase& operator=(const VekBHJCoefWriterBase&) = delete;

  virtual void SetQuantizeTable(int32_t component, const int16_t* table) = 0;
  // Fills blocks[0..mcu->blocks-1] with where the coefficients of MCU m go.
  virtual void PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) = 0;
  virtual void StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) = 0;
  virtual void Flush(const char* password) {}
  virtual bool FlushPartial(const char* password, int32_t first, int32_t end) { return false; }
  virtual bool IsEveryLine() { return false; }
  virtual bool UseLRead() { return false; }

  VEKBHJPEGINFO* m_pInfo;
  VekBHJImageWriter* m_pWriter;
  bool m_smooth = false;
};

class VekBHJCoefWriter : public VekBHJCoefWriterBase {
 public:
  enum : int32_t { kPlaneSamples = 640 };

  using VekBHJCoefWriterBase::VekBHJCoefWriterBase;

  void SetQuantizeTable(int32_t component, const int16_t* table) override { m_idct[component].Init(table); }
  // Zeroes the caller's first mcu->blocks blocks.
  void PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  // Converts the MCU and hands it to the image writer (PutImage).
  void StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  // Brings one 8 x 8 block to hf x vf times its size into dst (row stride in samples).
  virtual void Upsample(const int32_t* src, int32_t* dst, int32_t hf, int32_t vf, int32_t stride);
  // Upsample's replication without smoothing, a sample at a time (4:2:0 blocks take the
  // vector form where the processor has one; this is what it must equal).
  static void Replicate(const int32_t* src, int32_t* dst, int32_t hf, int32_t vf, int32_t stride);

  VekBHJIDCT m_idct[4];

 protected:
  // Inverse transform and upsampling of one MCU into four planes of W x H samples.
  void ConvertMCU(const MCUINFO* mcu, int16_t** blocks, int32_t* const* planes);
};

class VekBHJCoefWriteBuffer : public VekBHJCoefWriter {
 public:
  // Allocates a zeroed store for every coefficient of the frame (error 4101 when short).
  VekBHJCoefWriteBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer);
  ~VekBHJCoefWriteBuffer() override;

  void PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  void StoreMCU(const MCUINFO*, int32_t, int16_t**) override {}
  void Flush(const char* password) override { FlushPartial(password, 0, -1); }
  // Converts MCUs first..end-1 (end -1: all); with a password the blocks are unscrambled
  // in place and each MCU is delivered where the table says.
  bool FlushPartial(const char* password, int32_t first, int32_t end) override;
  // Permutes the block pointers of one MCU (see the .cpp); needs two blocks of the first
  // component and one more block.
  void XchgMCUBlock(const MCUINFO* mcu, int16_t** blocks, int32_t p, int32_t q);
  void Initialize();

  int16_t* m_plane[4] = {};

 private:
  int32_t BlockCount(int32_t c) const;
};

class VekBHJCoefWriteLineBuffer : public VekBHJCoefWriter {
 public:
  VekBHJCoefWriteLineBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer);
  ~VekBHJCoefWriteLineBuffer() override;

  void PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  // Converts the MCU into m_sample and hands it out with PutImageUnit.
  void StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  // Emits the MCU row held and clears it.
  void Flush(const char* password) override;
  bool IsEveryLine() override { return true; }
  bool UseLRead() override { return m_pWriter->UseLRead(); }
  // The 4:2:2 path: blocks Y0, Y1, Cb, Cr straight to PutImageUnit422.
  void StoreMCU422(const MCUINFO* mcu, int32_t m, int16_t** blocks);
  // The 4:2:0 path: blocks Y0 to Y3, Cb, Cr straight to PutImageUnit420.
  void StoreMCU420(const MCUINFO* mcu, int32_t m, int16_t** blocks);
  void Initialize();

  int16_t* m_plane[4] = {};
  int32_t m_rowBase = 0;
  int32_t m_sample[4][kPlaneSamples];
  int32_t m_unit422[4][64];
  int32_t m_unit420[6][64];

 private:
  int32_t RowBlocks(int32_t c) const;
};

class VekBHJCoefWriteShrinkBuffer : public VekBHJCoefWriterBase {
 public:
  VekBHJCoefWriteShrinkBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer);
  ~VekBHJCoefWriteShrinkBuffer() override;

  void SetQuantizeTable(int32_t component, const int16_t* table) override { m_dcQuant[component] = table[0]; }
  // Pointers to the DC slots (2 bytes apart); the decoder writes coefficient 0 only.
  void PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override;
  void StoreMCU(const MCUINFO*, int32_t, int16_t**) override {}
  // Delivers the 1/8-size image in one PutImage (error 4101 when memory is short).
  void Flush(const char* password) override;
  void Upsample(const int16_t* dc, int32_t* dst, int32_t width, int32_t height, int32_t hf, int32_t vf, int32_t quant);
  void Initialize();

  int32_t m_dcQuant[4] = {};
  int16_t* m_dcPlane[4] = {};
};
