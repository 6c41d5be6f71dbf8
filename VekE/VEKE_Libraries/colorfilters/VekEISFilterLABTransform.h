// VekEISFilterLABTransform: moves the colours of L*a*b* (304) or L* u'v' (560) lines through a
// chroma-plane table: each pixel's two chroma channels are replaced by a position interpolated
// from the table, and its lightness is multiplied by an interpolated gain (16384 = 1).
//
// The table (VekEISFilterLABTransformLUT) is built by MakeLUT from source and target colours:
// a polar deformation of the chroma plane around the neutral point turns hues and scales chroma
// smoothly with hue, so that each source lands on its target; the lightness gain is 1 at the
// neutral point and grows linearly with chroma to target L / source L at the source's chroma.
// A table never changes once built: holders share it freely, across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "VekEImageServerFilter.h"
#include "VekZCacheManKey.h"
#include "VekZColor25DLUT.h"
#include "VekZObjContainer.h"
#include "VekZVector3.h"

class VekEISFilterLABTransformLUT : public VekZColorLABLUT<128, 128> {
 public:
  VekEISFilterLABTransformLUT() = default;
  ~VekEISFilterLABTransformLUT() override = default;

  // Folded from the scaled source and target points; zero in a new table.
  VekZCacheManKey m_Key;
};

class VekEISFilterLABTransform : public VekEImageServerFilter {
 public:
  // Nodes 0 .. 127 of each axis span -32000 .. 32000; node 128 lies one step beyond.
  static constexpr int32_t kAxisMin = -32000;
  static constexpr int32_t kAxisMax = 32000;
  static constexpr int32_t kAxisRange = 64000;
  static constexpr int32_t kSteps = 127;
  static constexpr int32_t kGainOne = 16384;

  VekEISFilterLABTransform() = default;
  ~VekEISFilterLABTransform() override = default;

  int32_t GetObjectType() const override { return 3190; }
  // -1 unless the source's format is 304 or 560.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Null detaches; a source of format 304 or 560 is taken; others: -1, the current source kept.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // Shares the holder's table (none for an empty holder) and releases the one held. 0.
  virtual int16_t SetLUT(VekZObjContainer<VekEISFilterLABTransformLUT> lut);
  // MakeLUT into a new holder, then SetLUT with it: SetLUT's status, or MakeLUT's when it fails.
  virtual int16_t Set(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count);

  // Builds the table of count source and target points (x: chroma channel 1, y: chroma
  // channel 2, z: lightness, in the units of the develop record: scaled by 256, 128 and 128)
  // into *out, replacing its table. A count of 0 empties *out and returns 0 whatever the lists;
  // -1 for a negative count, a missing list or memory shortage, and *out keeps its table.
  static int16_t MakeLUT(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count,
                         VekZObjContainer<VekEISFilterLABTransformLUT>* out);
  // MakeLUT's table of the same lists, shared: the table of equal lists (value for value) made
  // before by any caller in the process is handed out again; otherwise MakeLUT builds it and it
  // is kept for the next caller (the last few lists are kept). Statuses and *out as MakeLUT.
  // Thread-safe.
  static int16_t SharedLUT(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count,
                           VekZObjContainer<VekEISFilterLABTransformLUT>* out);
  // Drops the tables SharedLUT and the stages' axis positions keep (tests compare a fresh
  // build with a kept one). Thread-safe.
  static void ClearSharedTables();

  // ---- members ----
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZObjContainer<VekEISFilterLABTransformLUT> m_spLUT;
  // Each pixel's interpolation in vector lanes (where the processor has AVX2), or one value at
  // a time. Both give the same lines.
  bool m_NodeLanes = true;
  // With the lanes: four pixels at a time, their lightness and their writing in lanes too
  // (true), or one pixel at a time (false, the former form). The same lines.
  bool m_PixelGroups = true;
  // With the lanes: each row's two nodes read in one 16-byte load (true), or exactly their 12
  // bytes in two loads (false, the former form). The same lines.
  bool m_WholeRowLoads = true;
  // With the lanes, the four-pixel groups and the 16-byte loads, for a table of MakeLUT's
  // axes: the four pixels' positions worked out in lanes a group ahead and the two rows' values
  // weighted two pixels at a time (true), or each pixel's position from the axis tables and its
  // rows weighted alone (false, the former form). The same lines.
  bool m_PositionLanes = true;
  // With the position lanes: the truncating divisions by 256 of the weighted node values as the
  // magnitude's shift given the sign back (true), or by a rounding bias for negative sums
  // (false, the former form). The same lines.
  bool m_SignedDivisions = true;
  // With the signed divisions: each group's two chroma values of a pixel side by side in lanes,
  // their positions by one multiply in place of the division, its cell offsets as one multiply-add, the second weighting's pairs read in one load each,
  // pixels 0 and 2, 1 and 3 weighted together and written from those lanes by packs (true), or
  // the two axes in separate halves, pixels 0 and 1, 2 and 3 weighted together and the four
  // written from one lane set each (false, the former form). The same lines.
  bool m_PairedPositions = true;
  // With the paired positions, for a table of MakeLUT's axes whose every gain node is
  // kGainOne: the lightness words left as they stand (the interpolated gain is then kGainOne
  // exactly, and a lightness times it over kGainOne is the lightness) and the chroma taken from
  // a table of the grid's cells kept with the held table, each cell's four nodes' chroma words
  // paired for the first weighting in 16 bytes, so that one load a pixel and one multiply-add
  // for two pixels give both rows' values (true), or the paired positions' form above (false,
  // the former form). The same lines.
  bool m_UnitGainCells = true;
  // With the unit-gain cells: eight pixels at a time as two groups of four whose cells' loads
  // and weightings alternate (true), or four at a time (false, the former form). The same lines.
  bool m_UnitGainEight = true;
  // With the unit-gain cells eight at a time, where the processor has AVX-512 (F, BW, VL): the
  // new chroma words written by masked stores, the lightness words neither read nor written
  // (true), or blended with the line's lightness and written whole (false, the former form).
  // The same lines. For every stage of the process (thread-safe).
  static std::atomic<bool> s_bMaskedChromaStores;
  // With the masked stores: each group's chroma words read by one masked load and one word
  // permutation, and its new chroma words put in their slots by one word permutation and one
  // masked store (true), or by byte shuffles, ors and the saturating pack (false, the former
  // form). The new words lie between the cell's node words, so the pack never saturates: the
  // same lines. For every stage of the process (thread-safe).
  static std::atomic<bool> s_bChromaPermutes;
  // The positions of every chroma value along a table's axes counted from one value to the
  // next, two divisions an axis (true), or worked out with two divisions for each value (false,
  // the former form). The same positions. For every stage of the process (thread-safe).
  static std::atomic<bool> s_bCountedPositions;

 private:
  // The node index (high byte) and 1/256 fraction (low byte) of every chroma value along each
  // axis, taken at an open for the held table's axes and kept while they stay (shared by the
  // stages of the process with equal axes; never changed once made).
  std::shared_ptr<const std::vector<uint16_t>> m_Position1, m_Position2;
  VekEISFilterLABTransformLUT::Axis m_PositionAxis1{0, 0, 0}, m_PositionAxis2{0, 0, 0};
  int16_t MakePositions(const VekEISFilterLABTransformLUT& lut);
  // The cells' chroma words (eight a cell, cell (i2, i1) at 8 x (128 i2 + i1)) of the table in
  // m_CellsLUT, made at the first line of a read (each open drops them, so that a table changed
  // in place is followed); null for a table the unit-gain form does not serve or without memory.
  // Never changed once made.
  std::shared_ptr<const std::vector<int16_t>> m_CellWords;
  VekZObjContainer<VekEISFilterLABTransformLUT> m_CellsLUT;
  // The cells of lut, made first when they are not those of m_CellsLUT; null with the switch
  // off or for a table the form does not serve.
  const int16_t* CellWordsFor(const VekZObjContainer<VekEISFilterLABTransformLUT>& lut);
};

namespace labtransform_lut {
// Every 16-bit chroma value's position along the axis (index << 8 | fraction, 65,536 of them),
// in the form VekEISFilterLABTransform::s_bCountedPositions picks.
void MakeAxisPositions(const VekEISFilterLABTransformLUT::Axis& axis, uint16_t* out);
}  // namespace labtransform_lut
