// The layer preview object the facade makes for hosts, and the element of the facade's global
// cache of such previews. Until the layer classes exist the preview is a plain object that
// remembers which global cache it was given; the element holds nothing.
#pragma once

#include "VekZCacheMan.h"
#include "VekZObjContents.h"

class VekZBSPreviewBaseCache : public VekZObjContents {
 public:
  ~VekZBSPreviewBaseCache() override = default;
};

class VekEBSPreview {
 public:
  VekEBSPreview() = default;
  virtual ~VekEBSPreview() = default;

  // The global cache new renderings are kept in; null: none (the facade's, when its global
  // cache is on at creation).
  void SetGlobalCacheMan(VekZCacheMan<VekZBSPreviewBaseCache>* cache) { m_pGlobalCacheMan = cache; }
  VekZCacheMan<VekZBSPreviewBaseCache>* GetGlobalCacheMan() const { return m_pGlobalCacheMan; }

 private:
  VekZCacheMan<VekZBSPreviewBaseCache>* m_pGlobalCacheMan = nullptr;
};
