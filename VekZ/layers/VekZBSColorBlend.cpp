#include "VekZBSColorBlend.h"

#include <new>

VekZBSColorBlend& VekZBSColorBlend::operator=(const VekZBSColorBlend& other) {
  if (this == &other) return *this;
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
  if (m_pColorBlend->GetMode() == kModeCopy && level != 255) {
    m_pColorBlend->Init(kModeStart);
  } else if (m_pColorBlend->GetMode() == kModeStart && level == 255 && m_AlphaMode == 0) {
    m_pColorBlend.reset();
    return 1;
  }
  m_pColorBlend->InitAlphaLUT(m_AlphaMode, m_Threshold, level);
  return 1;
}
