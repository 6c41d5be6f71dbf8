#include "VekZObject.h"

VekZObject* VekZObject::m_pCreator = nullptr;

VekZObject* VekZObject::SetCreator(VekZObject* creator) {
  VekZObject* previous = m_pCreator;
  m_pCreator = creator;
  return previous;
}

VekZObject* VekZObject::CreateObject(uint32_t classID) {
  return m_pCreator ? m_pCreator->CreateFromData(classID) : nullptr;
}
