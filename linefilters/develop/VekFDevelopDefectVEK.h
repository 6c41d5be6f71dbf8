// The defect stage by table: the pixels a table of defective sensor pixels lists are replaced by
// the mean of their good same-colour neighbours. Raw 48-bit lines in and out, the sample in all
// three words.
#pragma once

#include "VekFDevelopDefect.h"
#include "VekZBuffer.h"
#include "VekZPixelDefects.h"

struct _VekFDevelopDefectVEKParam {
  VekZPixelDefects defects;  // in whole-image coordinates
};

class VekFDevelopDefectVEK : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  VekFDevelopDefectVEK();
  ~VekFDevelopDefectVEK() override;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFDevelopDefectVEKParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  // param must be given: -1 without it.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // Whether lines are widened, narrowed and searched for marks four pixels at a time where the
  // processor has AVX2 (the default); off, one pixel at a time. The lines are the same either way.
  void SetLanes(bool on) { m_lanes = on; }

  // Copies source line src of the stage's row into dst with the marks of the table's defects
  // (whole-image row row + top, columns less left); 0, or -1 without a column store.
  int16_t DevelopDefectLineH(const _VekFDevelopDefectVEKParam* param, int32_t row, _VEKZPIXEL64* dst,
                             const _VEKZPIXEL48* src, int32_t width);
  // The window's line callback: source line `row`, marked.
  static int16_t GetDefectLineH(void* stage, void* dst, int32_t row);

 private:
  _VekFDevelopDefectVEKParam* m_param = nullptr;
  _VekFImageInfo m_imageInfo{};
  VekFGetLineFunc m_getLineFunc = nullptr;
  void* m_getLineContext = nullptr;
  VekZBuffer<_VEKZPIXEL48> m_rawLine;
  int32_t m_lineCount = 0;
  VekZBuffer<int32_t> m_columns;
  bool m_ownColumns = true;
  bool m_lanes = true;
};
