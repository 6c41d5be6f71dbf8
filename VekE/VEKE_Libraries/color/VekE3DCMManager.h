// The registry of ready 3D colour mappings of a process: at most 32, each known by its
// lattice's identifier. Mappings come in as objects or from lattice stores on disk; the
// facade holds one registry (VekE::Set3DCMMan) and searches it for the develop graph.
//
// Threads: the registry's own lock guards its count and its entries, so registering while
// others search is safe; each entry is a holder whose lock guards the exchange of its mapping.
// Mappings handed out stay valid for their holders after the registry replaces or drops them.
#pragma once

#include <cstdint>
#include <mutex>

#include "VekZColor3DMapping.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"

class VekYPathSpecA;

class VekE3DCMManager : public VekZObjContents {
 public:
  static constexpr int32_t kMaxMappings = 32;
  // The full-scale value of mappings read from stores.
  static constexpr uint16_t kStoreMaxValue = 4095;

  VekE3DCMManager();
  ~VekE3DCMManager() override;

  // The registered mapping of the identifier (the last entry that has it): 0, and *out (when
  // given) shares it and *index (when given) receives its entry number. -1 when none has it;
  // then neither output changes.
  int16_t Search3DMapping(VekZObjContainer<VekZColor3DMapping>* out, VekZColor3DTypeDefine::_ID_3DLUT id,
                          int32_t* index);
  // Registers the mapping held: an entry of the same identifier is replaced in place (also
  // when the registry is full), a new identifier takes the next entry. 0; -1 for an empty
  // holder or a new identifier when 32 are registered.
  int16_t Append3DMapping(VekZObjContainer<VekZColor3DMapping> mapping);
  // Reads a lattice store from the file and registers its mapping (full scale 4095, no
  // transform). 0, or the status of making the storage, opening the file or reading the
  // store, or -1; nothing is registered on failure and the file is always closed.
  int16_t Append3DMapping(const VekYPathSpecA& path);

  int32_t GetMappingCount();

  int32_t m_MappingCount;
  VekZObjContainer<VekZColor3DMapping> m_sp3DMapping[kMaxMappings];

 private:
  std::mutex m_Lock;  // guards m_MappingCount and which mapping each entry holds
};
