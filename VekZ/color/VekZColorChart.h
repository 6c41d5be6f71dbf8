// VekZColorChart: a printed colour target and its measurements.
//
// A grid of rectangular patches in the chart's own pixel coordinates, each with a target
// colour (components 0 blue, 1 green, 2 red: a file's three numbers are stored reversed), a
// weight and a grey flag. ReadFromTextFile reads the chart's text file; a chart whose targets
// are CIE xyY is converted on reading to white-normalised XYZ (reversed order), keeping the
// white point and the matrix back to XYZ for the colour-difference measures. One scan record
// per patch holds the sums of the image pixels measured inside it; WriteScanResult and
// ReadScanResult keep those records in an ini document.
//
// Statuses: 0, -1, or an ini operation's status. Readers of files treat their input as
// hostile: counts are priced against the input before anything is allocated. A failing read
// can leave the chart partly changed (as documented per function).
// Threads: none of its own; one thread at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZColorProfile.h"
#include "VekZMatrix3.h"
#include "VekZRect.h"
#include "VekZString.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZIniFileIOSection;
class VekZStorage;
class VekZTccb;

// One chart patch.
struct VekZColorPatch {
  double m_Color[3] = {0, 0, 0};  // target colour, components 0, 1, 2
  double m_Weight = 0;           // weight in the fit (1.0 for grey patches)
  uint8_t m_Gray = 0;            // a neutral patch
  int32_t m_Left = 0, m_Top = 0, m_Right = 0, m_Bottom = 0;  // right and bottom exclusive
};

// One patch's measurement.
struct VekZColorPatchScan {
  VekZColorPatch m_Patch;          // the patch; its rectangle in image coordinates once scanned
  double m_Sum[3] = {0, 0, 0};     // sums of the accepted converted pixels' components
  int32_t m_Count = 0;             // accepted pixels (0: no valid measurement)
  int32_t m_Clipped = 0;           // pixels rejected for a clipped component

  // One record as the five numbers count, clipped, sum 0, sum 1, sum 2 under the key. Write:
  // -1 for a null section or key, else the setter's status. Read: -1 for a null section or
  // key or a value without exactly five numbers (record unchanged); the counts are rounded
  // and saturated to 32 bits.
  int16_t Read(const VekZIniFileIOSection* section, const char* key);
  int16_t Write(VekZIniFileIOSection* section, const char* key) const;
};

class VekZColorChart {
 public:
  VekZColorChart() = default;
  VekZColorChart(const VekZColorChart& other) = default;
  VekZColorChart& operator=(const VekZColorChart& other) = default;
  virtual ~VekZColorChart() = default;

  // Reads a chart text file from the storage's position: "ChartName=", "ChartRect=",
  // "PatchCount=", "PatchCenterTopLeft=", "PatchCenterBottomRight=", "PatchWidthHeight="
  // (until the first patch line), "ColorSpace=" and one "TargetColor=" line per patch (keys
  // in any case). -1 for a bad layout, a grid larger than the input could fill, a cell no
  // line filled, or an xyY chart without a grey patch; the patch array may then already be
  // replaced. Scan records are kept.
  int16_t ReadFromTextFile(VekZStorage* storage);
  // The scan area and records as the "SCANRESULT" section of an ini document.
  int16_t WriteScanResult(VekZStorage* storage) const;
  // Replaces the scan records (each with its patch copied) and the scan area from such a
  // document. -1 for a null storage, a missing section or item, or a "SCANCNT" that is
  // negative or above the items of its section (nothing changed then); records read before
  // a missing item stay.
  int16_t ReadScanResult(VekZStorage* storage);

  int32_t GetColorPatchCount() const { return m_Patches.GetCount(); }
  int16_t GetColorPatch(VekZColorPatch* patch, int32_t index) const;
  int32_t GetColorPatchScanCount() const { return m_Scans.GetCount(); }
  int16_t GetColorPatchScan(VekZColorPatchScan* scan, int32_t index) const;
  int16_t SetColorPatchScan(const VekZColorPatchScan& scan, int32_t index);
  // Replaces every scan record by copies; -1 for a count below 1 or no memory.
  int16_t SetColorPatchsScan(const VekZColorPatchScan* scans, int32_t count);

  // Scanning the chart in an image. The scan area holds the image positions of the chart
  // rectangle's corners top-left, top-right, bottom-right, bottom-left.
  //
  // BeginLineScan: prepares a scan of the image rectangle rect with pixels of bitsPerPixel
  // (32: four 8-bit components, 64: four 16-bit ones; the fourth is ignored). The chart's
  // profile becomes a copy of profile without its linear and non-linear stages (null: the
  // default profile). Every patch is mapped into the image (one scan record each, sizes at
  // least 3, every coordinate computed in 64 bits and held within 32). -1 for other pixel
  // sizes, a chart without patches or no memory; the mapping's status for a degenerate area.
  int16_t BeginLineScan(const VekZRect& rect, const VekZVector2* scanArea, int32_t bitsPerPixel,
                        const VekZColorProfile* profile);
  // Sums the next image row (its pixels from the rectangle's left column): each pixel inside
  // a patch is converted by the profile's front stages and summed, or counted as clipped
  // when a component reaches the profile's point x max. -1 without scan records, for a
  // null line or when the profile's tables cannot be built (the line is then not consumed).
  int16_t ScanLine(const void* line);
  // Gives no measurement (count 0) to every patch of which fewer than 90 % of its pixels
  // were accepted. 0.
  int16_t EndLineScan();
  // The three steps over the buffer's valid rectangle, with 8 times its bytes per pixel as
  // the pixel size. -1 for a null buffer or when its lines cannot be read; otherwise the
  // status of BeginLineScan or of the first failing line. Lives with the tiled buffers
  // (tavrin_vekz_tiled): the colour core does not know them.
  int16_t ScanFromTccb(VekZTccb* tccb, const VekZVector2* scanArea, const VekZColorProfile* profile);

  VekZString m_Name;
  int32_t m_ChartLeft = 0, m_ChartTop = 0, m_ChartRight = 0, m_ChartBottom = 0;
  VekZBuffer<VekZColorPatch> m_Patches;
  uint8_t m_xyY = 0;
  _VEKZVECTOR3 m_WhitePoint = {0, 0, 0};      // XYZ of the reference grey at Y = 100 (xyY charts)
  _VEKZMATRIX3 m_ToXYZ = VekZMatrix3::m_zero;  // target components back to XYZ (xyY charts)
  VekZBuffer<VekZColorPatchScan> m_Scans;
  // The scan of an image (filled by the chart scanner).
  int32_t m_BitsPerPixel = 32;
  VekZColorProfile m_Profile;
  int32_t m_CurrentLine = 0;
  int32_t m_ScanLeft = 0, m_ScanTop = 0, m_ScanRight = 0, m_ScanBottom = 0;
  _VEKZVECTOR2 m_ScanArea[4] = {};  // image positions of the corners TL, TR, BR, BL

 private:
  // The scan's per-channel tables for 32-bit pixels (converted value, plus 0x100 where it
  // reaches the clip level), made by the first line that meets a patch after BeginLineScan.
  // 0 not made, 1 made, 2 made and every value maps to itself.
  uint8_t m_ScanLutState = 0;
  uint16_t m_ScanLut[3][256] = {};
};
