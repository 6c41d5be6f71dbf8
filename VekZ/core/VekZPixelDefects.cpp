/*
 * Keeps a table of listed sensor pixels and replaces them by means of unlisted pixels an even
 * distance away. BeginRegistration sizes the table, the Set calls append points, and
 * EndRegistration sorts them and builds two indexes: a run of points per row, and a mask of listed
 * neighbours per point. CorrectDefects walks one row's run and uses the masks where the whole
 * neighbourhood is available, handing other points to CorrectDefectAvarage. Queries rely on the
 * sorted order, so they belong after EndRegistration.
 */
#include "VekZPixelDefects.h"

#include <algorithm>


namespace {
bool ComparePoints(const VekZPixelDefects::_VEKZPIXELDEFECTS_POINT& a,
                   const VekZPixelDefects::_VEKZPIXELDEFECTS_POINT& b) {
  return a.row != b.row ? a.row < b.row : a.column < b.column;
}
}  // namespace

void VekZPixelDefects::Clear() {
  m_count = m_capacity = m_largestColumn = m_largestRow = 0;
  m_points.Alloc(0);
  m_lineTbl.Alloc(0);
  m_nearTbl.DeleteFunc();
}

int16_t VekZPixelDefects::BeginRegistration(int32_t largestColumn, int32_t largestRow,
                                            int32_t capacity) {
  Clear();
  // Clear has already run, so a refused call leaves no earlier registration behind. The 65535
  // limit comes from the points storing column and row in 16 bits.
  if (largestColumn > 65535 || largestRow > 65535 || largestColumn < 0 || largestRow < 0 ||
      capacity <= 0)
    return kVekZFailed;
  if (!m_points.Alloc(capacity)) return kVekZFailed;
  m_largestColumn = largestColumn;
  m_largestRow = largestRow;
  m_capacity = capacity;
  return VEKZ_OK;
}

int16_t VekZPixelDefects::SetDefectPoint(int32_t column, int32_t row) {
  // Both bounds are inclusive. A pixel given twice is not detected: it takes two slots and counts
  // twice in its row.
  if (!m_points.GetPtr() || m_count >= m_capacity || column < 0 || column > m_largestColumn ||
      row < 0 || row > m_largestRow)
    return kVekZFailed;
  m_points[m_count++] = {static_cast<uint16_t>(column), static_cast<uint16_t>(row)};
  return VEKZ_OK;
}

int16_t VekZPixelDefects::SetDefectRect(const _VEKZRECT& r) {
  // Right and bottom are exclusive: left 2, top 1, right 4, bottom 2 appends (2, 1) and (3, 1).
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (SetDefectPoint(x, y) != VEKZ_OK) return kVekZFailed;
  return VEKZ_OK;
}

int16_t VekZPixelDefects::EndRegistration() {
  if (!m_points.GetPtr()) return kVekZFailed;
  // The sort makes each row's points one consecutive run with ascending columns, which the line
  // table and the early exits in IsDefect and NearDefects depend on.
  std::sort(m_points.GetPtr(), m_points.GetPtr() + m_count, ComparePoints);
  return MakeUpLineTbl();
}

int16_t VekZPixelDefects::MakeUpLineTbl() {
  if (m_capacity <= 0) return VEKZ_OK;
  if (!m_points.GetPtr()) return kVekZFailed;
  // Rows run from 0 to m_largestRow inclusive, hence one entry more than the largest row.
  if (!m_lineTbl.Alloc(m_largestRow + 1)) return kVekZFailed;
  for (int32_t r = 0; r <= m_largestRow; ++r) m_lineTbl[r] = {0, 0};
  for (int32_t i = 0; i < m_count; ++i) {
    _VEKZPIXELDEFECTS_LINETBL& e = m_lineTbl[m_points[i].row];
    // The first point met in a row fixes the start of its run. Points in rows 3, 3, 5 give row 3
    // count 2, first 0 and row 5 count 1, first 2.
    if (e.count++ == 0) e.first = i;
  }
  // Must follow the loop above, because it reads the finished line table. Its outcome does not
  // affect the status: without masks CorrectDefects takes the general way.
  MakeUpNearTbl();
  return VEKZ_OK;
}

int32_t VekZPixelDefects::GetLineDefectsNum(int32_t row) const {
  if (!m_lineTbl.GetPtr() || row < 0 || row > m_largestRow) return -1;
  return m_lineTbl[row].count;
}

int32_t VekZPixelDefects::GetLineDefects(int32_t row, int32_t* columns) const {
  const int32_t n = GetLineDefectsNum(row);
  // Passes on both 0 and -1 with columns untouched; otherwise the caller's array needs room for n
  // values.
  if (n <= 0) return n;
  const int32_t first = m_lineTbl[row].first;
  for (int32_t i = 0; i < n; ++i) columns[i] = m_points[first + i].column;
  return n;
}

bool VekZPixelDefects::IsDefect(int32_t column, int32_t row) const {
  if (!m_lineTbl.GetPtr() || row < 0 || row > m_largestRow) return false;
  const _VEKZPIXELDEFECTS_LINETBL& e = m_lineTbl[row];
  for (int32_t i = 0; i < e.count; ++i) {
    const int32_t c = m_points[e.first + i].column;
    if (c > column) return false;
    if (c == column) return true;
  }
  return false;
}

namespace {

// The listed columns of one row from a cursor on: which of columns c - 2, c and c + 2 are
// listed (bits 0, 1, 2). The cursor passes over the columns left of c - 2, so the points of a
// row taken left to right walk each neighbouring row's list once.
struct NearCursor {
  const VekZPixelDefects::_VEKZPIXELDEFECTS_POINT* at;
  const VekZPixelDefects::_VEKZPIXELDEFECTS_POINT* end;

  // Calls on one cursor must come with c never decreasing, since at only moves forward. The inner
  // scan uses its own pointer because the next c may need the same columns again.
  int32_t Bits(int32_t c) {
    while (at != end && int32_t{at->column} < c - 2) ++at;
    int32_t bits = 0;
    for (const auto* p = at; p != end && int32_t{p->column} <= c + 2; ++p) {
      const int32_t d = int32_t{p->column} - c;
      // Odd distances belong to another colour. Distances -2, 0 and 2 become bits 0, 1 and 2.
      if ((d & 1) == 0) bits |= 1 << ((d + 2) >> 1);
    }
    return bits;
  }
};

// The square's mask with only its centre listed.
constexpr uint16_t kNearCentreOnly = 1u << 4;

}  // namespace

void VekZPixelDefects::MakeUpNearTbl() {
  m_nearTbl.DeleteFunc();
  for (int32_t i = 1; i < m_count; ++i)
    if (ComparePoints(m_points[i], m_points[i - 1])) return;  // unsorted: the general rule only
  if (m_count <= 0 || !m_nearTbl.Alloc(m_count)) return;
  for (int32_t row = 0; row <= m_largestRow; ++row) {
    const _VEKZPIXELDEFECTS_LINETBL& e = m_lineTbl[row];
    if (e.count <= 0) continue;
    // A cursor for a row outside the image keeps two null pointers, so its Bits returns 0.
    NearCursor near[3] = {};
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t r = row - 2 + 2 * k;
      if (r < 0 || r > m_largestRow) continue;
      near[k].at = m_points.GetPtr() + m_lineTbl[r].first;
      near[k].end = near[k].at + m_lineTbl[r].count;
    }
    for (int32_t i = 0; i < e.count; ++i) {
      const int32_t c = m_points[e.first + i].column;
      int32_t mask = 0;
      // Each row fills three bits. A point with no listed neighbours gets 2 from the middle row,
      // shifted by 3 to 16; if the pixel two up and two right is listed too, the top row adds 4,
      // making 20.
      for (int32_t k = 0; k < 3; ++k) mask |= near[k].Bits(c) << (3 * k);
      m_nearTbl[e.first + i] = static_cast<uint16_t>(mask);
    }
  }
}

int16_t VekZPixelDefects::CorrectDefects(uint16_t* out, const uint16_t* const* lines,
                                         int32_t firstColumn, int32_t width, int32_t row) const {
  // A row outside the table or a missing line table also ends here with 1, not with an error.
  if (GetLineDefectsNum(row) <= 0) return 1;
  const _VEKZPIXELDEFECTS_LINETBL& e = m_lineTbl[row];
  // A defect whose square of same-colour neighbours lies inside the image, the line and the
  // three given rows takes them without bounds checks, the listed ones known from the table's
  // masks. Any other defect, one with at most three usable neighbours, and every defect of an
  // unsorted table go the general way.
  const uint16_t* masks = m_nearTbl.GetPtr();
  // Only entries 0, 2 and 4 of lines are read, as same-colour rows lie two apart.
  const bool rowsInside = masks != nullptr && row >= 2 && row + 2 <= m_largestRow && lines[0] != nullptr &&
                          lines[2] != nullptr && lines[4] != nullptr;
  int16_t status = 1;
  for (int32_t i = 0; i < e.count; ++i) {
    const int32_t column = m_points[e.first + i].column;
    const int64_t x = int64_t{column} - firstColumn;
    // Defects beside the given line leave the status alone, so a row whose defects all lie outside
    // returns 1.
    if (x < 0 || x >= width) continue;
    const int32_t xi = static_cast<int32_t>(x);
    bool done = false;
    if (rowsInside && column >= 2 && column + 2 <= m_largestColumn && xi >= 2 && xi + 2 < width) {
      const uint16_t* up = lines[0] + xi;
      const uint16_t* mid = lines[2] + xi;
      const uint16_t* down = lines[4] + xi;
      const uint32_t mask = masks[e.first + i];
      if (mask == kNearCentreOnly) {
        // The common case: all eight neighbours usable (a sum of eight 16-bit values, /8).
        const uint32_t sum = uint32_t{up[-2]} + up[0] + up[2] + mid[-2] + mid[2] + down[-2] + down[0] + down[2];
        // Eight 16-bit values sum to at most 524280, so 32 bits suffice. The shift drops the
        // fraction: 815 gives 101.
        out[xi] = static_cast<uint16_t>(sum >> 3);
        done = true;
      } else {
        const uint16_t* square[3] = {up, mid, down};
        int64_t sum = 0;
        int32_t number = 0;
        for (int32_t b = 0; b < 9; ++b) {
          if ((mask >> b) & 1) continue;
          // Bit b maps back to row b / 3 and offset -2, 0 or 2; b = 5 is the middle row, two to
          // the right. The centre's own bit is set, so it is never summed.
          sum += square[b / 3][2 * (b % 3) - 2];
          ++number;
        }
        // With three or fewer the partial sum is dropped, and CorrectDefectAvarage starts afresh
        // with a wider search.
        if (number > 3) {
          out[xi] = static_cast<uint16_t>(sum / number);
          done = true;
        }
      }
    }
    // A failure sets -1 for good: later successes only turn a 1 into 0.
    if (!done && CorrectDefectAvarage(out + xi, lines, xi, firstColumn, width, row) != VEKZ_OK)
      status = -1;
    else if (status == 1)
      status = 0;
  }
  return status;
}

int32_t VekZPixelDefects::NearDefects(int64_t column, int64_t row) const {
  if (!m_lineTbl.GetPtr() || row < 0 || row > m_largestRow) return 0;
  const _VEKZPIXELDEFECTS_LINETBL& e = m_lineTbl[row];
  int32_t bits = 0;
  for (int32_t i = 0; i < e.count; ++i) {
    const int64_t d = int64_t{m_points[e.first + i].column} - column;
    if (d > 2) break;
    if (d == -2 || d == 0 || d == 2) bits |= 1 << ((d + 2) >> 1);
  }
  return bits;
}

int16_t VekZPixelDefects::CorrectDefectAvarage(uint16_t* target, const uint16_t* const* lines,
                                               int32_t x, int32_t firstColumn, int32_t width,
                                               int32_t row) const {
  const int64_t c = int64_t{firstColumn} + x;
  int64_t sum = 0;
  int32_t number = 0;
  // defect: -1 asks the table, else whether the pixel is known to be listed.
  const auto take = [&](int32_t dy, int32_t dx, int32_t defect = -1) {
    const int64_t col = c + dx, r = int64_t{row} + dy, ix = int64_t{x} + dx;
    // The range tests come before the narrowing casts and the read of line[ix], which rely on
    // them. Pixels beyond the image, the line or a null row are simply not counted.
    if (col < 0 || col > m_largestColumn || r < 0 || r > m_largestRow || ix < 0 || ix >= width)
      return;
    const uint16_t* line = lines[2 + dy];
    if (!line) return;
    if (defect < 0 ? IsDefect(static_cast<int32_t>(col), static_cast<int32_t>(r)) : defect != 0) return;
    sum += line[ix];
    ++number;
  };
  // The square's listed pixels, one pass over each of its three rows' lists.
  for (int32_t dy = -2; dy <= 2; dy += 2) {
    const int32_t listed = NearDefects(c, int64_t{row} + dy);
    for (int32_t dx = -2; dx <= 2; dx += 2)
      take(dy, dx, (listed >> ((dx + 2) >> 1)) & 1);  // the centre is itself a defect
  }
  // Widens in steps of two along the three rows, the defect's own row first, until at least four
  // pixels are found. With x = 10 and width 16, k = 4 tries columns 14 and 6 of the line; k = 6
  // finds only 4, as 16 is outside.
  if (number <= 3 && width > 4) {
    for (int32_t k = 4; k < width; k += 2) {
      take(0, k);
      take(0, -k);
      if (number > 3) break;
      take(-2, k);
      take(2, k);
      take(-2, -k);
      take(2, -k);
      if (number > 3) break;
    }
  }
  // One to three pixels still give a mean; only a complete lack of them fails.
  if (number == 0) return kVekZFailed;
  *target = static_cast<uint16_t>(sum / number);
  return VEKZ_OK;
}
