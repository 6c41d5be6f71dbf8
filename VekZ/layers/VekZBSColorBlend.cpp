/*
 * Keeps a layer's colour blend with its transparency level, threshold and alpha mode, and saves
 * and restores them. The blend object exists only while it is needed: SetTransparentLevel makes it
 * or drops it and refreshes its alpha table, and reading a record ends in that same method. An
 * absent blend is saved as the copy mode.
 */
#include "VekZBSColorBlend.h"

#include <cstring>
#include <new>
#include <vector>

#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

namespace {

// 32-bit fields of the version-2 record at these offsets.
constexpr int32_t kBlendOffsets[4] = {4, 8, 12, 16};

int32_t BlendLoad32(const unsigned char* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if (swap) v = __builtin_bswap32(v);
  return static_cast<int32_t>(v);
}

}  // namespace

VekZBSColorBlend& VekZBSColorBlend::operator=(const VekZBSColorBlend& other) {
  if (this == &other) return *this;
  // Each object owns its blend, so it is copied and not shared.
  m_pColorBlend.reset(other.m_pColorBlend ? new VekZColorBlend(*other.m_pColorBlend) : nullptr);
  m_TransparentLevel = other.m_TransparentLevel;
  m_Threshold = other.m_Threshold;
  m_AlphaMode = other.m_AlphaMode;
  return *this;
}

uint8_t VekZBSColorBlend::SetTransparentLevel(uint8_t level) {
  if (!m_pColorBlend) {
    m_pColorBlend = std::make_unique<VekZColorBlend>();
    m_pColorBlend->Init(kModeStart);
  }
  m_TransparentLevel = level;
  // Copy mode is kept only at level 255; any other level moves the blend to the start mode. In
  // start mode, level 255 with alpha mode 0 needs no blend at all, so it is released, even if it
  // was made a moment ago.
  if (m_pColorBlend->GetMode() == kModeCopy && level != 255) {
    m_pColorBlend->Init(kModeStart);
  } else if (m_pColorBlend->GetMode() == kModeStart && level == 255 && m_AlphaMode == 0) {
    m_pColorBlend.reset();
    return 1;
  }
  m_pColorBlend->InitAlphaLUT(m_AlphaMode, m_Threshold, level);
  return 1;
}

int16_t VekZBSColorBlend::WriteTo(VekZFileFormat* file) const {
  unsigned char record[kRecordSize] = {};
  record[0] = 2;
  record[1] = m_TransparentLevel;
  const int32_t fields[4] = {1, kRecordSize, m_pColorBlend ? static_cast<int32_t>(m_pColorBlend->GetMode())
                                                          : static_cast<int32_t>(kModeCopy),
                             m_AlphaMode};
  for (int i = 0; i < 4; ++i) std::memcpy(record + kBlendOffsets[i], &fields[i], 4);
  record[20] = m_Threshold;
  return file->Write(record, kRecordSize);
}

int16_t VekZBSColorBlend::ReadFrom(VekZFileFormat* file) {
  // The record's own bytes are read inside the session only.
  VekZFileFormatRecordStream stream(file);
  unsigned char record[kRecordSize] = {};
  int16_t st = stream.Read(record, 1);
  if (st) return st;
  if (record[0] == 0) return 0;
  // Version 1 holds a level byte and then the blend's own data. The level is applied after that
  // data, even if reading it failed, and alpha mode and threshold keep their present values.
  if (record[0] == 1) {
    uint8_t level = 0;
    st = stream.Read(&level, 1);
    if (st) return st;
    if (!m_pColorBlend) {
      m_pColorBlend = std::make_unique<VekZColorBlend>();
      m_pColorBlend->Init(kModeStart);
    }
    st = m_pColorBlend->ReadFrom(file);
    SetTransparentLevel(level);
    return st;
  }
  st = stream.Read(record + 1, kRecordSize - 1);
  if (st) return st;
  const bool swap = file->IsNeedLBConv();
  const int32_t size = BlendLoad32(record + 8, swap);
  const uint32_t mode = static_cast<uint32_t>(BlendLoad32(record + 12, swap));
  const int32_t alphaMode = BlendLoad32(record + 16, swap);
  // The reader cannot step back: a record shorter than what was read is damaged.
  if (size < kRecordSize) return VEKZ_ERR_FF_FORMAT;
  // Copy mode removes the blend, and kModeKeep leaves it as it was.
  if (mode == kModeCopy) {
    m_pColorBlend.reset();
  } else if (mode != kModeKeep) {
    if (!m_pColorBlend) {
      m_pColorBlend = std::make_unique<VekZColorBlend>();
      m_pColorBlend->Init(kModeStart);
    }
    m_pColorBlend->Init(mode);
  }
  SetTransparentLevel(record[1]);
  m_AlphaMode = alphaMode;
  m_Threshold = record[20];
  // The first call built the table with the old alpha mode and threshold, so it is repeated now
  // that both are set.
  SetTransparentLevel(m_TransparentLevel);
  // A longer record: step over the rest, a bounded piece at a time.
  int32_t rest = size - kRecordSize;
  unsigned char skip[4096];
  // With 5000 bytes left, this reads 4096 and then 904.
  while (rest > 0 && st == 0) {
    const int32_t n = rest < static_cast<int32_t>(sizeof(skip)) ? rest : static_cast<int32_t>(sizeof(skip));
    st = stream.Read(skip, n);
    rest -= n;
  }
  return st;
}
