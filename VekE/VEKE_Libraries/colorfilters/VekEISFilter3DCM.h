// VekEISFilter3DCM: 48-bit BGR lines through a colour matrix in 1/1024 and then a 3D colour
// mapping, in place in the caller's line. Both steps are optional: a matrix within the
// library's tolerance of the identity is not applied (only the clamp to the stage's maximum
// runs), and without a mapping the clamped matrix result is the output.
//
// The stage's maximum M: the transform maximum when it is above 0 (held at 65535 when larger),
// else the smallest of the source's channel maxima 0 to 2. Every channel is clamped to M
// before the mapping, and the mapping's working maximum becomes M at each open.
//
// Threads: the mapping is shared (registry, graph manager, stages); the open writes its
// working maximum, so stages of different maxima sharing one mapping must not be read at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZColor3DMapping.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"

class VekEISFilter3DCM : public VekEImageServerFilter {
 public:
  VekEISFilter3DCM() = default;
  ~VekEISFilter3DCM() override = default;

  int32_t GetObjectType() const override { return 3170; }
  // M in all four channels.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // -1 unless the source's format is 48.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Null detaches; a source of format 48 is taken; others: -1, the current source kept.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- not virtual ----
  // Any value; 0.
  int16_t SetTransformMax(int32_t max);
  // Stores the matrix, decides whether it is applied and builds its fixed-point form; 0.
  int16_t SetMatrix(const _VEKZMATRIX3& m);
  // The fixed-point rows from the stored matrix, each row's rounding error on its green
  // coefficient so that the row sums to the rounded sum. 0.
  int16_t MakeUpIntegerMatrix();
  // Shares the holder's mapping (none for an empty holder) and releases the one held. 0.
  int16_t Set3DMapping(VekZObjContainer<VekZColor3DMapping> mapping);
  // The mapping held, or null; no reference is taken.
  VekZColor3DMapping* Get3DMapping() const { return m_sp3DMapping.PeekContents(); }

  // ---- members ----
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZObjContainer<VekZColor3DMapping> m_sp3DMapping;
  int32_t m_TransformMax = -1;
  _VEKZMATRIX3 m_Matrix{};
  bool m_bMatrix = false;
  int32_t m_IntMatrix[3][3] = {};  // [output channel][input channel], 1024 = 1
  // On (the default), the matrix step takes four pixels at a time in AVX2 double lanes where
  // the processor has them; off, one pixel at a time in 64-bit integers, as before. Both give
  // the same pixels.
  bool m_bMatrixLanes = true;
  // With the lanes on (the default), rows whose sums stay inside 32 bits (coefficients adding
  // up to at most 32 in magnitude, as colour matrices do) take eight pixels at a time in 32-bit
  // integer lanes; off, the double lanes for every matrix, as before. The same pixels.
  bool m_bMatrixWords = true;
  // With the 32-bit lanes (the default), rows whose elements fit 16-bit words take each row's
  // three products as two multiply-adds of word pairs, eight pixels at a time, wherever a
  // group's channels all lie below 32768; off, the 32-bit lanes' three products, as before.
  // The same pixels.
  bool m_bMatrixPairs = true;
  // With the word pairs (the default), where the processor has AVX-512 (F, BW, VL), sixteen
  // pixels at a time in 512-bit lanes, the words picked and put back by word permutations;
  // off, eight at a time in AVX2 lanes, as before. The same pixels. For every stage of the
  // process (thread-safe).
  static std::atomic<bool> s_bMatrixPairsWide;
};
