/*
 * Runs the part shared by line stages: a window of source lines goes in and one developed line
 * comes out per call. Opening checks the source record, takes the parameters, opens the window and
 * then the derived stage's stores, stopping at the first non-zero status. Lines are made from top
 * to bottom, since m_lineCount alone tells which line is next.
 */
#include "VekFDevelopPixel.h"

#include "VekZColor.h"

int16_t VekFDevelopInitInfo(_VekFInfo* info, int32_t scan, int32_t paramBytes) {
  if (info != nullptr) {
    info->scan = scan;
    info->param_bytes = paramBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFDevelopCheckSource(VekFBase& stage, const _VekFImageInfo* src) {
  if (src == nullptr) return -1;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  return stage.IsSupportedPixelBits(src->bits);
}

int16_t VekFDevelopStage::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopStage::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopStage::MakeDefaultParam(void*) { return 0; }

int16_t VekFDevelopStage::TakeParam(const void*) { return 0; }

int16_t VekFDevelopStage::OpenStores() { return 0; }

int16_t VekFDevelopStage::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  status = TakeParam(param);
  if (status != 0) return status;
  m_imageInfo = *src;
  m_getLineFunc = func;
  if (dst != nullptr) *dst = *src;
  m_lineCount = 0;
  status = VekFBuffer::Open(src, func, WindowLines());
  if (status != 0) return status;
  // m_imageInfo is already filled, so a derived stage can size its stores from the width.
  return OpenStores();
}

void VekFDevelopStage::MirrorRows(unsigned char** rows, int32_t n, int32_t y, int32_t height) {
  if (n == 3) {
    if (y == 0) rows[0] = rows[2];
    if (y == height - 1) rows[2] = rows[0];
    return;
  }
  if (y == 0) {
    rows[0] = rows[2];
    rows[1] = rows[3];
  } else if (y == 1) {
    rows[0] = rows[2];
  }
  if (y >= 2 && y == height - 1) {
    rows[3] = rows[1];
    rows[4] = rows[2];
  } else if (y >= 2 && y == height - 2) {
    rows[4] = rows[2];
  }
}

int16_t VekFDevelopStage::GetLine(void* context, void* dst) {
  unsigned char* rows[5] = {};
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  const int32_t n = WindowLines();
  MirrorRows(rows, n, m_lineCount, m_imageInfo.height);
  DevelopLine(m_lineCount, dst, rows, m_imageInfo.width);
  // Counted only after success, so a failed fetch leaves the line number unchanged.
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopStage::Close() { return VekFBuffer::Close(); }

int16_t VekFDevelopStage::End() { return 0; }

uint8_t VekFDevelopStage::IsPixelConvert() { return 0; }
