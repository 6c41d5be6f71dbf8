// Table of defective sensor pixels of one raw image, and their correction by the mean of
// usable pixels of the same colour (even distances in a two-by-two mosaic) around them.
// Registration and indexing run on one thread; once indexed (EndRegistration) the queries and
// corrections only read, so any number of threads may use the table.
#pragma once

#include <cstdint>
#include "VekZBuffer.h"
#include "VekZGeom.h"

class VekZPixelDefects {
 public:
  struct _VEKZPIXELDEFECTS_POINT {
    uint16_t column, row;
  };
  // One row's defects: their number and the index of the first in the sorted points (an
  // index rather than an address, so a copied table stays valid without rebuilding).
  struct _VEKZPIXELDEFECTS_LINETBL {
    int32_t count;
    int32_t first;
  };

  // Starts a registration for columns 0 .. largestColumn and rows 0 .. largestRow (each at
  // most 65535) with room for capacity points (> 0). -1 leaves an empty table.
  int16_t BeginRegistration(int32_t largestColumn, int32_t largestRow, int32_t capacity);
  // Appends one defect; -1 when full, out of range, or not registering.
  int16_t SetDefectPoint(int32_t column, int32_t row);
  int16_t SetDefectPoint(const _VEKZPOINT& p) { return SetDefectPoint(p.x, p.y); }
  // Appends every pixel of r row by row; the first failing pixel ends it with -1 (the pixels
  // before it stay). An empty rectangle succeeds.
  int16_t SetDefectRect(const _VEKZRECT& r);
  // Sorts the points by row, then column, and builds the line table.
  int16_t EndRegistration();
  int16_t MakeUpLineTbl();

  // The row's number of defects; -1 outside the rows or without a line table.
  int32_t GetLineDefectsNum(int32_t row) const;
  // Writes the row's defect columns in ascending order; returns their number or -1.
  int32_t GetLineDefects(int32_t row, int32_t* columns) const;

  // Corrects the defects of one row in out (sensor columns firstColumn .. + width - 1) from
  // lines[0..4] = rows row - 2 .. row + 2 of the same columns. 1 when no defect of the row
  // lies in the line, 0 when all were replaced, -1 when at least one was left unchanged.
  int16_t CorrectDefects(uint16_t* out, const uint16_t* const* lines, int32_t firstColumn,
                         int32_t width, int32_t row) const;
  // Replaces one pixel (index x) by the mean of its usable same-colour neighbours; -1 (pixel
  // unchanged) when there is none.
  int16_t CorrectDefectAvarage(uint16_t* target, const uint16_t* const* lines, int32_t x,
                               int32_t firstColumn, int32_t width, int32_t row) const;

  int32_t GetCount() const { return m_count; }
  // The point i (0 <= i < GetCount()), in the table's order.
  const _VEKZPIXELDEFECTS_POINT& GetPoint(int32_t i) const { return m_points[i]; }

 private:
  bool IsDefect(int32_t column, int32_t row) const;
  // Which of columns column - 2, column and column + 2 of the row are listed: bits 0, 1, 2 (0
  // outside the rows).
  int32_t NearDefects(int64_t column, int64_t row) const;
  void Clear();
  // For a table sorted by row and column, each point's listed neighbours of its colour: bit
  // 3k + j for row + 2k - 2, column + 2j - 2 (the centre, bit 4, is the point itself). Empty
  // for an unsorted table.
  void MakeUpNearTbl();

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  VekZBuffer<_VEKZPIXELDEFECTS_POINT> m_points;
  int32_t m_largestColumn = 0;
  int32_t m_largestRow = 0;
  VekZBuffer<_VEKZPIXELDEFECTS_LINETBL> m_lineTbl;
  VekZBuffer<uint16_t> m_nearTbl;  // MakeUpNearTbl's masks, one per point
};
