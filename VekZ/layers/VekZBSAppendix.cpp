#include "VekZBSAppendix.h"

#include <cstring>
#include <new>

VekZBSAppendix::VekZBSAppendix(const VekZBSAppendix& other) : m_Value(other.m_Value) {
  SetDataBlock(other.m_pData, other.m_DataLength);
}

VekZBSAppendix::~VekZBSAppendix() { delete[] m_pData; }

VekZBSAppendix* VekZBSAppendix::Dup() const {
  VekZBSAppendix* copy = new (std::nothrow) VekZBSAppendix(*this);
  if (copy && copy->m_DataLength != m_DataLength) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int16_t VekZBSAppendix::SetDataBlock(const void* bytes, int32_t length) {
  delete[] m_pData;
  m_pData = nullptr;
  m_DataLength = 0;
  if (!bytes || length <= 0) return 0;
  m_pData = new (std::nothrow) unsigned char[static_cast<size_t>(length)];
  if (!m_pData) return 0;
  std::memcpy(m_pData, bytes, static_cast<size_t>(length));
  m_DataLength = length;
  return 0;
}

int16_t VekZBSAppendix::GetDataBlock(void* destination, int32_t length) const {
  if (!m_pData || m_DataLength <= 0 || length != m_DataLength || !destination) return kErrDataBlock;
  std::memcpy(destination, m_pData, static_cast<size_t>(length));
  return 0;
}
