/*
 * Keeps colour mappings in the first m_MappingCount slots of a fixed array and finds them by the
 * identifier in their lattice. A mapping from a file is read completely first, then registered
 * through the same path as one passed in as an object. Entries are replaced in place or added at
 * the end, so an identifier keeps its index.
 */
#include "VekE3DCMManager.h"

#include <new>

#include "VekYPathSpec.h"
#include "VekZFile.h"

VekE3DCMManager::VekE3DCMManager() : m_MappingCount(0) {}

VekE3DCMManager::~VekE3DCMManager() {
  // Runs without m_Lock, so no other thread may still be using the registry.
  for (int32_t i = kMaxMappings - 1; i >= 0; --i) m_sp3DMapping[i].ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int32_t VekE3DCMManager::GetMappingCount() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_MappingCount;
}

int16_t VekE3DCMManager::Search3DMapping(VekZObjContainer<VekZColor3DMapping>* out,
                                         VekZColor3DTypeDefine::_ID_3DLUT id, int32_t* index) {
  std::lock_guard<std::mutex> hold(m_Lock);
  int32_t found = -1;
  for (int32_t i = 0; i < m_MappingCount; ++i) {
    const VekZColor3DMapping* mapping = m_sp3DMapping[i].PeekContents();
    const VekZColor3DLut* lut = mapping ? mapping->GetLut() : nullptr;
    if (lut && lut->m_ID3DLUT == id) found = i;  // the last match wins
  }
  if (found < 0) return -1;
  if (out) out->ReleaseAndSet(m_sp3DMapping[found]);  // both holders locked, with back-off
  if (index) *index = found;
  return 0;
}

int16_t VekE3DCMManager::Append3DMapping(VekZObjContainer<VekZColor3DMapping> mapping) {
  const VekZColor3DMapping* held = mapping.PeekContents();
  const VekZColor3DLut* heldLut = held ? held->GetLut() : nullptr;
  if (!heldLut) return -1;
  const VekZColor3DTypeDefine::_ID_3DLUT id = heldLut->m_ID3DLUT;
  std::lock_guard<std::mutex> hold(m_Lock);
  int32_t match = -1;
  for (int32_t i = 0; i < m_MappingCount; ++i) {
    const VekZColor3DMapping* entry = m_sp3DMapping[i].PeekContents();
    const VekZColor3DLut* lut = entry ? entry->GetLut() : nullptr;
    // Takes the last match, as the search does, so the entry replaced is the one a search would
    // return.
    if (lut && lut->m_ID3DLUT == id) match = i;
  }
  if (match >= 0) {
    m_sp3DMapping[match].ReleaseAndSet(mapping);
    return 0;
  }
  if (m_MappingCount >= kMaxMappings) return -1;
  m_sp3DMapping[m_MappingCount].ReleaseAndSet(mapping);
  ++m_MappingCount;
  return 0;
}

int16_t VekE3DCMManager::Append3DMapping(const VekYPathSpecA& path) {
  VekZObjContainer<VekZStorageFile> storage;
  int16_t status = path.CreateStorageFile(&storage);
  if (status != 0) return status;
  VekZStorageFile* file = storage.PeekContents();
  if (!file) return -1;
  status = file->Open(VekZFile::OPEN_PERM_READ);
  if (status != 0) return status;
  VekZColor3DMapping* made = new (std::nothrow) VekZColor3DMapping(kStoreMaxValue);
  // The holder owns the new mapping from here on; a failed allocation skips both steps below but
  // still reaches Close.
  VekZObjContainer<VekZColor3DMapping> mapping(made);
  if (!made) status = -1;
  if (status == 0) status = made->ReadMappingData(file);
  // m_Lock must not be held here, because this overload takes it and a std::mutex cannot be locked
  // twice by one thread.
  if (status == 0) status = Append3DMapping(mapping);
  file->Close();
  return status;
}
