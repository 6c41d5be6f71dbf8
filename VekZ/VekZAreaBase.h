// Interpolation object behind the tiled zoom's pixel readers: two work tables of six values
// (allocated by the first interpolation, owned), a borrowed pointer to the caller's samples
// and the coefficients of the current interpolation.
//
// Threads: the object keeps per-interpolation state, so one object serves one thread. The
// shared instance is therefore per thread (VekZAreaBase::Shared), never one object raced by
// several pixel readers.
#pragma once

#include <cstdint>

#include "VekZGeomStandIn.h"
#include "VekZRect.h"

class VekZRealZoom {
 public:
  VekZRealZoom() = default;
  VekZRealZoom(const VekZRealZoom&) = delete;
  VekZRealZoom& operator=(const VekZRealZoom&) = delete;
  virtual ~VekZRealZoom();

  // Allocates the two work tables once; false when memory is short.
  bool EnsureTables();
  bool HasTables() const { return m_tablesReady != 0; }

 protected:
  int32_t* m_table0 = nullptr;
  int32_t* m_table1 = nullptr;
  const int32_t* m_samples = nullptr;  // borrowed
  int32_t m_coef[3] = {0, 0, 0};
  uint8_t m_tablesReady = 0;
};

class VekZAreaBase : public VekZRealZoom {
 public:
  VekZAreaBase() = default;
  ~VekZAreaBase() override = default;

  // The calling thread's own instance (created on first use, freed when the thread ends).
  static VekZAreaBase& Shared();
};

// Source blocks fetched around a position by the real-zoom and the bilinear pixel readers.
inline constexpr VekZRect g_dstRectRealZoom{0, 0, 6, 6};
inline constexpr VekZSize g_dstSizeRealZoom{6, 6};
inline constexpr VekZRect g_dstRectBilinear{0, 0, 2, 2};
inline constexpr VekZSize g_dstSizeBilinear{2, 2};
