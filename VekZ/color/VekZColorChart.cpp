/*
 * Reads a colour chart's layout and target colours from text, and stores and reloads the
 * measurements taken from its patches. Reading goes line by line: the layout keys must come before
 * the first target line, which fixes the grid and allocates it, and each target line then fills
 * one cell. Targets given as xyY are finally rescaled around a grey reference patch, which also
 * yields the white point and the matrix back to XYZ. Scan results travel as one section of an ini
 * document, and on reading each is paired by index with the chart's patch, so the chart has to be
 * loaded first.
 */
#include "VekZColorChart.h"

#include <cmath>
#include <cstdio>

#include "VekZColorCIE.h"
#include "VekZColorText.h"
#include "VekZIniFileIO.h"
#include "VekZMath.h"
#include "VekZStorage.h"
#include "VekZStorageFilter.h"

namespace {

// The shortest line that can fill a cell ("TargetColor=GRAY 0 0 0" and its line end): a
// grid of more cells than the input could fill is refused before it is allocated.
constexpr int64_t kShortestPatchLine = 20;

constexpr const char* kSeparators = " \t,";

// "%d%*[ \t,]%d..." for n integers.
bool ChartScanInts(const char* p, int32_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    if (i > 0 && !VekZColorText::SkipSeparators(p, kSeparators)) return false;
    if (!VekZColorText::ScanInt(p, &out[i])) return false;
  }
  return true;
}

// "%*[ \t,]%d%*[ \t,]%d" then n times "%*[ \t,]%lf": a grey patch's cell and numbers.
bool ChartScanGray(const char* p, int32_t* column, int32_t* row, double* v, int n) {
  if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanInt(p, column)) return false;
  if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanInt(p, row)) return false;
  for (int i = 0; i < n; ++i) {
    if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanDouble(p, &v[i])) return false;
  }
  return true;
}

// "%lf%*[ \t,]%d%*[ \t,]%d%*[ \t,]%lf%*[ \t,]%lf%*[ \t,]%lf": weight, cell and numbers.
bool ChartScanColor(const char* p, double* weight, int32_t* column, int32_t* row, double* v) {
  if (!VekZColorText::ScanDouble(p, weight)) return false;
  if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanInt(p, column)) return false;
  if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanInt(p, row)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!VekZColorText::SkipSeparators(p, kSeparators) || !VekZColorText::ScanDouble(p, &v[i])) return false;
  }
  return true;
}

// Compares only the start of the line; value then points just behind the key, and is left unset
// when the key does not match.
bool ChartKey(const char* line, const char* key, const char** value) {
  int len = 0;
  if (VekZString::strpicmp(line, key, &len) != 0) return false;
  *value = line + len;
  return true;
}

int32_t ChartRound(double v) { return VekZMath::RoundToLong(v); }

}  // namespace

// Stores the two counts and the three sums as five numbers under one key. The patch itself is not
// stored; ReadScanResult takes it from the chart.
int16_t VekZColorPatchScan::Write(VekZIniFileIOSection* section, const char* key) const {
  if (!section || !key) return -1;
  const double v[5] = {double(m_Count), double(m_Clipped), m_Sum[0], m_Sum[1], m_Sum[2]};
  return section->SetFLT64(key, v, 5, -1);
}

int16_t VekZColorPatchScan::Read(const VekZIniFileIOSection* section, const char* key) {
  if (!section || !key) return -1;
  double v[6];
  // Room for six lets an item with too many numbers be told from one with exactly five. The
  // members are assigned only after this test.
  if (section->SearchFLT64(key, v, 6) != 5) return -1;
  m_Count = ChartRound(v[0]);
  m_Clipped = ChartRound(v[1]);
  for (int c = 0; c < 3; ++c) m_Sum[c] = v[2 + c];
  return 0;
}

// Failures inside the loop set status and leave it instead of returning, so that the reader is
// always detached. The name and chart rectangle are taken over only once all patches have passed
// their checks, but m_Patches is replaced at the first target line.
int16_t VekZColorChart::ReadFromTextFile(VekZStorage* storage) {
  if (!storage) return -1;
  const int64_t inputBytes = int64_t{storage->GetLength()} - storage->GetMarker();
  m_xyY = 0;
  VekZString name;
  int32_t rect[4] = {0, 0, 0, 0};
  // The -1 marks a value as not given; the test at the first target line refuses it.
  int32_t count[2] = {-1, -1}, topLeft[2] = {-1, -1}, bottomRight[2] = {-1, -1}, size[2] = {-1, -1};
  bool patchesSeen = false;
  int16_t status = 0;

  VekZStorageStrIO reader(storage, 1, 0);
  VekZString lineText;
  while (status == 0 && reader.GetString(&lineText)) {
    const char* line = static_cast<const char*>(lineText);
    const char* value = nullptr;
    // Once the grid exists its layout is fixed, so layout keys after the first target line are
    // ignored. ColorSpace is accepted anywhere, as it matters only after the loop.
    if (!patchesSeen) {
      if (ChartKey(line, "ChartName=", &value)) {
        name = VekZString(value);
        continue;
      }
      if (ChartKey(line, "ChartRect=", &value)) {
        if (!ChartScanInts(value, rect, 4)) status = -1;
        continue;
      }
      if (ChartKey(line, "PatchCount=", &value)) {
        if (!ChartScanInts(value, count, 2)) status = -1;
        continue;
      }
      if (ChartKey(line, "PatchCenterTopLeft=", &value)) {
        if (!ChartScanInts(value, topLeft, 2)) status = -1;
        continue;
      }
      if (ChartKey(line, "PatchCenterBottomRight=", &value)) {
        if (!ChartScanInts(value, bottomRight, 2)) status = -1;
        continue;
      }
      if (ChartKey(line, "PatchWidthHeight=", &value)) {
        if (!ChartScanInts(value, size, 2)) status = -1;
        continue;
      }
    }
    if (ChartKey(line, "ColorSpace=", &value)) {
      int len = 0;
      if (VekZString::strpicmp(value, "CIExyY", &len) == 0) m_xyY = 1;
      continue;
    }
    if (!ChartKey(line, "TargetColor=", &value)) continue;
    while (*value == ' ' || *value == '\t') ++value;
    if (!patchesSeen) {
      // At least two columns and rows are needed because the centres are interpolated with a
      // division by count - 1.
      if (!(rect[2] > rect[0] && rect[3] > rect[1] && count[0] >= 2 && count[1] >= 2 && topLeft[0] >= 0 &&
            topLeft[1] >= 0 && bottomRight[0] >= 0 && bottomRight[1] >= 0 && size[0] >= 1 && size[1] >= 1)) {
        status = -1;
        break;
      }
      // Priced in 64 bits: a count past 32 bits, or more cells than the rest of the input
      // has lines for, is refused before anything is allocated.
      const int64_t cells = int64_t{count[0]} * count[1];
      // The + 1 allows for a last line without its line end: four shortest lines then take 79
      // bytes, and 79 / 20 + 1 = 4.
      if (cells > 2147483647 || (inputBytes >= 0 && cells > inputBytes / kShortestPatchLine + 1)) {
        status = -1;
        break;
      }
      if (!m_Patches.NewFunc(static_cast<int32_t>(cells), 1)) {
        status = -1;
        break;
      }
      for (int32_t i = 0; i < m_Patches.GetCount(); ++i) m_Patches[i] = VekZColorPatch();
      patchesSeen = true;
    }
    VekZColorPatch patch;
    int32_t column = -1, row = -1;
    double v[3] = {0, 0, 0};
    int len = 0;
    if (VekZString::strpicmp(value, "GRAY", &len) == 0) {
      // Three numbers are tried first, then a single one used for all three components. "GRAY 0 0
      // 50 60" fails the first scan and is read as 50, with the 60 ignored.
      if (!ChartScanGray(value + len, &column, &row, v, 3)) {
        if (!ChartScanGray(value + len, &column, &row, v, 1)) break;
        v[1] = v[2] = v[0];
      }
      patch.m_Weight = 1.0;
      patch.m_Gray = 1;
    } else {
      // An unreadable target line ends the reading with status still 0, so the patches read before
      // it are kept.
      if (!ChartScanColor(value, &patch.m_Weight, &column, &row, v)) break;
    }
    // A line that names no cell ends the reading as the end of the file would.
    if (column < 0 || column >= count[0] || row < 0 || row >= count[1]) break;
    // The components are stored in reverse: numbers 10 20 30 become m_Color {30, 20, 10}. For xyY
    // targets this puts Y in component 0.
    for (int c = 0; c < 3; ++c) patch.m_Color[c] = v[2 - c];
    // The first and last columns fall on the given corner centres and the others evenly between.
    // With centres 100 and 400 and 4 columns, column 1 is at 100 + 300 * 1 / 3 = 200. Both corners
    // are known to be non-negative, so their difference fits 32 bits; the product is formed in 64.
    const int32_t cx = topLeft[0] + static_cast<int32_t>(int64_t{bottomRight[0] - topLeft[0]} * column / (count[0] - 1));
    const int32_t cy = topLeft[1] + static_cast<int32_t>(int64_t{bottomRight[1] - topLeft[1]} * row / (count[1] - 1));
    // Saturated: a hostile layout near the 32-bit limits cannot overflow.
    const int64_t left = int64_t{cx} - size[0] / 2, top = int64_t{cy} - size[1] / 2;
    patch.m_Left = VekZMath::ClampToLong(left);
    patch.m_Right = VekZMath::ClampToLong(left + size[0]);
    patch.m_Top = VekZMath::ClampToLong(top);
    patch.m_Bottom = VekZMath::ClampToLong(top + size[1]);
    // Cells are stored row by row, and a second line for the same cell replaces the first.
    m_Patches[row * count[0] + column] = patch;
  }
  reader.Detach();
  if (status != 0) return status;
  if (!patchesSeen) return -1;
  if (!(rect[2] > rect[0] && rect[3] > rect[1])) return -1;
  // Every cell of the grid needs a rectangle of positive width and height; a single one without it
  // fails the whole read.
  for (int32_t i = 0; i < m_Patches.GetCount(); ++i) {
    if (!(m_Patches[i].m_Right > m_Patches[i].m_Left && m_Patches[i].m_Bottom > m_Patches[i].m_Top)) return -1;
  }
  m_Name = name;
  m_ChartLeft = rect[0];
  m_ChartTop = rect[1];
  m_ChartRight = rect[2];
  m_ChartBottom = rect[3];
  // Without xyY targets the colours stay as read, and m_WhitePoint and m_ToXYZ are not touched.
  if (!m_xyY) return 0;

  // xyY targets: x, y, Y are components 2, 1, 0.
  const int32_t n = m_Patches.GetCount();
  int32_t brightest = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (m_Patches[i].m_Gray && (brightest < 0 || m_Patches[i].m_Color[0] > m_Patches[brightest].m_Color[0])) brightest = i;
  }
  if (brightest < 0) return -1;
  // The reference is the second brightest grey, by Y: greys of 90, 60 and 30 give the 60. The
  // brightest serves only when no other grey has a Y above the allowance.
  int32_t reference = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (i == brightest || !m_Patches[i].m_Gray || !(m_Patches[i].m_Color[0] > 0)) continue;
    if (reference < 0 || m_Patches[i].m_Color[0] > m_Patches[reference].m_Color[0]) reference = i;
  }
  if (reference < 0 || !(m_Patches[reference].m_Color[0] > VekZMath::m_allowance)) reference = brightest;
  auto toXYZ = [this](int32_t i) {
    _VEKZVECTOR3 XYZ = {0, 0, 0};
    const VekZColorPatch& p = m_Patches[i];
    VekZColorCIE::xyY2XYZ(&XYZ, {p.m_Color[2], p.m_Color[1], p.m_Color[0]});
    return XYZ;
  };
  const _VEKZVECTOR3 ref = toXYZ(reference);
  const double Xr = ref.x, Yr = ref.y, Zr = ref.z;
  // The factors bring the reference's X and Z to the same value as its Y, 2.55 * Yr, so it becomes
  // neutral. A Y of 100 maps to 255.
  const double f0 = 2.55 * Yr / Zr, f2 = 2.55 * Yr / Xr;
  for (int32_t i = 0; i < n; ++i) {
    // Each patch is converted from its own xyY just before being overwritten. The reference is
    // skipped and set below, which gives it three exactly equal components.
    if (i == reference) continue;
    const _VEKZVECTOR3 XYZ = toXYZ(i);
    m_Patches[i].m_Color[0] = XYZ.z * f0;
    m_Patches[i].m_Color[1] = 2.55 * XYZ.y;
    m_Patches[i].m_Color[2] = XYZ.x * f2;
  }
  for (int c = 0; c < 3; ++c) m_Patches[reference].m_Color[c] = 2.55 * Yr;
  // The white point is the reference's XYZ scaled to Y = 100.
  m_WhitePoint = {100 * Xr / Yr, 100, 100 * Zr / Yr};
  // The loop's scaling as a matrix from XYZ to the stored component order; its inverse takes patch
  // colours back to XYZ.
  VekZMatrix3 forward = VekZMatrix3::m_zero;
  forward(2, 0) = f2;
  forward(1, 1) = 2.55;
  forward(0, 2) = f0;
  VekZMatrix3 inverse = VekZMatrix3::m_zero;
  forward.Rev(&inverse);  // a singular matrix leaves the zero matrix
  m_ToXYZ = inverse;
  return 0;
}

// The whole document is built in memory first, so storage is written only when every item was
// accepted.
int16_t VekZColorChart::WriteScanResult(VekZStorage* storage) const {
  if (!storage) return -1;
  VekZIniFileIOSection section;
  int16_t status = section.SetSectionName("SCANRESULT");
  if (status == 0) status = section.SetVector("SCANAREA", m_ScanArea, 4, -1);
  if (status == 0) status = section.SetINT32S("SCANCNT", m_Scans.GetCount(), -1);
  char key[32];
  for (int32_t i = 0; status == 0 && i < m_Scans.GetCount(); ++i) {
    // Numbers are padded to three digits and simply grow longer from 1000 on. ReadScanResult must
    // build its keys with the same format.
    if (std::snprintf(key, sizeof key, "PATCHSSCAN%03d", static_cast<int>(i)) <= 0) return -1;
    status = m_Scans[i].Write(&section, key);
  }
  if (status != 0) return status;
  VekZIniFileIO document;
  status = document.SetSection(&section, -1, 1);
  if (status == 0) status = document.Write(storage);
  return status;
}

int16_t VekZColorChart::ReadScanResult(VekZStorage* storage) {
  if (!storage) return -1;
  VekZIniFileIO document;
  int16_t status = document.Read(storage);
  if (status != 0) return status;
  const VekZIniFileIOSection* section = document.SearchSection("SCANRESULT", nullptr, 0, 1);
  if (!section) return -1;
  int32_t count[2];
  if (section->SearchINT32S("SCANCNT", count, 2) != 1) return -1;
  // Every record is an item of the section: a count it cannot hold is refused before the
  // records are allocated.
  const int32_t n = count[0];
  if (n < 0 || n > section->GetItemNum()) return -1;
  VekZBuffer<VekZColorPatchScan> scans;
  if (n > 0 && !scans.NewFunc(n, 1)) return -1;
  for (int32_t i = 0; i < n; ++i) {
    scans[i] = VekZColorPatchScan();
    // Scans beyond the chart's patches keep their default patch.
    if (i < m_Patches.GetCount()) scans[i].m_Patch = m_Patches[i];
  }
  // From here the previous scans are gone, even if the scan area or a record then fails to read.
  m_Scans.Adopt(scans);
  _VEKZVECTOR2 area[5];
  // Room for five points, so that anything but exactly four is refused.
  if (section->SearchVector("SCANAREA", area, 5) != 4) return -1;
  for (int i = 0; i < 4; ++i) m_ScanArea[i] = area[i];
  char key[32];
  for (int32_t i = 0; i < n; ++i) {
    if (std::snprintf(key, sizeof key, "PATCHSSCAN%03d", static_cast<int>(i)) <= 0) return -1;
    status = m_Scans[i].Read(section, key);
    if (status != 0) return status;
  }
  return 0;
}

// A null patch makes this a plain check of the index; GetColorPatchScan works the same way.
int16_t VekZColorChart::GetColorPatch(VekZColorPatch* patch, int32_t index) const {
  if (index < 0 || index >= m_Patches.GetCount()) return -1;
  if (patch) *patch = m_Patches[index];
  return 0;
}

int16_t VekZColorChart::GetColorPatchScan(VekZColorPatchScan* scan, int32_t index) const {
  if (index < 0 || index >= m_Scans.GetCount()) return -1;
  if (scan) *scan = m_Scans[index];
  return 0;
}

// Replaces an existing record only; the number of scans is set by SetColorPatchsScan or
// ReadScanResult.
int16_t VekZColorChart::SetColorPatchScan(const VekZColorPatchScan& scan, int32_t index) {
  if (index < 0 || index >= m_Scans.GetCount()) return -1;
  m_Scans[index] = scan;
  return 0;
}

int16_t VekZColorChart::SetColorPatchsScan(const VekZColorPatchScan* scans, int32_t count) {
  if (count < 1 || !scans) return -1;
  VekZBuffer<VekZColorPatchScan> copy;
  if (!copy.NewFunc(count, 1)) return -1;
  // The copy is complete before it replaces m_Scans, so scans may point into the current records,
  // and a failed allocation leaves them as they were.
  for (int32_t i = 0; i < count; ++i) copy[i] = scans[i];
  m_Scans.Adopt(copy);
  return 0;
}
