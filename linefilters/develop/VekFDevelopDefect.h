// The calibrated defect stage of the line develop engine and what the defect stages share.
//
// Raw lines are developed into a window of five 64-bit lines whose fourth word marks a pixel
// (0 good, 1 mild, 2 medium, 3 strong flaw), and a marked pixel is replaced by the mean of its
// good same-colour neighbours (CorrectDefectAvarage, shared with the table stage).
//
// VekFDevelopDefect calibrates bodies whose sensor is read in three segments joined at two seam
// columns: segment gains or a flat-field gain table, seam response and exposure-dependent dark
// frames, all held in one large record (_VekFDevelopDefectParam) that its measuring passes
// (Scan with a pass number) fill and that three text files feed. The per-pixel tables cover
// 3072 columns by 2048 rows: rows and columns beyond them pass uncalibrated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFDevelopPixel.h"
#include "VekZBuffer.h"

class VekZStorage;

// The mean of the unmarked pixels of rows -2, 0 and +2 (rows[0], rows[2], rows[4]) at columns
// i - 2, i and i + 2, each kept inside the line. With at most three found, a marked pixel two
// columns to the left (right) in the centre row lets the first unmarked pixel further out on that
// side join. Writes the per-word integer mean into out, or the pixel's own words when none was
// found.
void CorrectDefectAvarage(const _VEKZPIXEL64* const* rows, int32_t i, int32_t width, _VEKZPIXEL48* out);

// Header values of a raw file of the segmented sensor, filled by its raw reader. The stage reads
// the sensitivity index (steps of a third of a stop) at offset 56 and the exposure time in
// seconds (a double) at offset 60; the rest is the reader's.
#pragma pack(push, 1)
struct _VekFDevelopKyoceraHeader {
  uint8_t head[56];
  uint8_t sensitivity;
  uint8_t reserved1[3];
  double exposure;
  uint8_t tail[84];
};
#pragma pack(pop)
static_assert(sizeof(_VekFDevelopKyoceraHeader) == 152, "the header record is 152 bytes");
static_assert(offsetof(_VekFDevelopKyoceraHeader, sensitivity) == 56 &&
                  offsetof(_VekFDevelopKyoceraHeader, exposure) == 60,
              "sensitivity at 56, exposure at 60");

struct _VekFDevelopDefectFlaw {
  int32_t column;
  int32_t row;
  int32_t level;  // the pixel's value in percent of its segment's colour mean (100 = normal)
};

struct _VekFDevelopDarkFrame {
  uint8_t dark_sensitivity;
  double dark_exposure;  // seconds
};

// One row of the calibration record's per-pixel tables, indexed [column][entry] as seven words a
// pixel: entry 0 the flat-field gain (1/4096, 0 none), entries 1 .. 6 the pixel's sample in dark
// frames 1 .. 6. In memory each entry has a plane of its own (the row's gains side by side, then
// each dark frame's samples), so that a development that reads only the gains streams a seventh
// of the table. The record is never stored; only its indexing is its interface.
struct _VekFDevelopDefectTableRow {
  static constexpr int32_t kColumns = 3072;
  static constexpr int32_t kEntries = 7;

  // A pixel's seven entries, writable in place.
  struct Entries {
    uint16_t* first;
    uint16_t& operator[](int32_t entry) const { return first[static_cast<ptrdiff_t>(entry) * kColumns]; }
  };
  // A pixel's seven entries, copied.
  struct Values {
    uint16_t word[kEntries];
    uint16_t operator[](int32_t entry) const { return word[entry]; }
  };

  Entries operator[](int32_t column) { return {&plane[0][column]}; }
  Values operator[](int32_t column) const {
    Values v;
    for (int32_t entry = 0; entry < kEntries; ++entry) v.word[entry] = plane[entry][column];
    return v;
  }

  uint16_t plane[kEntries][kColumns];  // [entry][column]
};
static_assert(sizeof(_VekFDevelopDefectTableRow) == 7 * 3072 * 2, "seven words a pixel, no padding");

// The calibration record: one block allocated once by its owner (Init reports its size) and
// reused for every pass and development. Colour codes index by ChannelTbl: 0 blue, 1 green on a
// red row, 2 green on a blue row, 3 red. Rectangles are left, top, right, bottom, right and
// bottom exclusive.
struct _VekFDevelopDefectParam {
  static constexpr int32_t kMaxFlaws = 27000;
  static constexpr int32_t kTableRows = 2048;
  static constexpr int32_t kTableColumns = _VekFDevelopDefectTableRow::kColumns;
  static constexpr int32_t kSeamReach = 3;  // seam columns -3 .. +3 are sampled

  int32_t level_mean[3][4];  // per segment and colour code (pass 0)
  int32_t seam1, seam2;      // first column of segment 2 and of segment 3
  int32_t win1_left, win1_top, win1_right, win1_bottom;
  int32_t win2_left, win2_top, win2_right, win2_bottom;
  int32_t win3_left, win3_top, win3_right, win3_bottom;
  int32_t scan_left, scan_top, scan_right, scan_bottom;  // area of passes 0 and 1
  int32_t flaw_threshold;       // percent of deviation that makes a flaw (pass 1)
  int32_t medium_threshold;     // above: at least medium
  int32_t strong_threshold;     // above: strong
  int32_t far_gradient_limit;   // span-4 differences of the flatness test
  int32_t near_gradient_limit;  // span-2 differences
  int32_t segment2_gain, segment3_gain;  // relative to segment 1, in 1/4096
  int32_t flaw_count;                    // used entries of flaws
  _VekFDevelopDefectFlaw flaws[kMaxFlaws];  // sorted by row, then column
  uint8_t dark_enable;
  uint8_t stitch_enable;
  int32_t flat_target[4];  // by colour code
  uint8_t has_gain_table;
  uint8_t has_dark_tables;
  uint8_t has_stitch_tables;
  _VekFDevelopDarkFrame dark_frames[6];
  uint8_t stitch_sensitivity[3];
  int32_t stitch_mean[3][4][3];  // window, colour code, seam frame
  uint16_t stitch_sample[kTableRows][2 * kSeamReach + 1][2][3];  // row, column - seam + 3, seam, frame
  _VekFDevelopDefectTableRow pixel_table[kTableRows];  // [row][column][entry]: gain, dark frames 1 .. 6
  uint8_t reserved[256];

  // The window of segment n (0 .. 2) as an array of left, top, right, bottom.
  int32_t* Window(int32_t n) { return &win1_left + 4 * n; }
  const int32_t* Window(int32_t n) const { return &win1_left + 4 * n; }
};

// The calibrated defect stage: 48-bit raw lines in (the sample in all three words), the same
// lines calibrated and with their flaws replaced out. Its Scan is the measuring pass `option`
// (0 .. 11) over a calibration frame. One thread drives a stage; the record is the owner's and
// must not be changed by a pass or a reader while a stage develops with it.
class VekFDevelopDefect : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  VekFDevelopDefect();
  ~VekFDevelopDefect() override;

  // The scan flag 1 and sizeof(_VekFDevelopDefectParam); 0.
  int16_t Init(_VekFInfo* info) override;
  // The extended Scan without a header.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  // Clears the whole record and sets the defaults; 0.
  static int16_t MakeDefaultParamStatic(_VekFDevelopDefectParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  // The extended Open without a header.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // The next corrected line; the window's status (a source failure included).
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // Measuring pass `option` over the source's lines into param (a _VekFDevelopDefectParam):
  // 0 level means, 1 flaws and segment gains, 2 flat-field gains, 3 .. 8 dark frames 1 .. 6,
  // 9 .. 11 seam frames 1 .. 3; another number does nothing. The header (or null) gives the
  // frame's sensitivity and exposure. 0, -1 without a record or source, -10003 when the line
  // cannot be had, or the first non-zero status of the source.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option,
               const _VekFDevelopKyoceraHeader* header);
  // Opens the stage on param (a _VekFDevelopDefectParam, required) with the image's header (or
  // null: the copy of an earlier Open stays). -30006, -30001, -1 without a record, or the
  // window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
               const _VekFDevelopKyoceraHeader* header);

  // Whether the lines are made four pixels at a time where the processor has AVX2 (the
  // default); off, one pixel at a time. The lines are the same either way.
  void SetLanes(bool on) { m_lanes = on; }
  // Whether, with lanes on, the gains go sixteen pixels at a time where the processor also has
  // AVX-512 (F, BW, VL; the default); off, four at a time. The lines are the same either way.
  void SetWideLanes(bool on) { m_wideLanes = on; }

  // Calibrates source line src of row `row` into dst and marks its flaws; 0.
  int16_t DevelopDefectLineH(const _VekFDevelopDefectParam* param, int32_t row, _VEKZPIXEL64* dst,
                             const _VEKZPIXEL48* src, int32_t width);
  // The window's line callback: source line `row`, calibrated and marked.
  static int16_t GetDefectLineH(void* stage, void* dst, int32_t row);

  // The dark-frame correction of v at exposure e with the group's dark samples d1, d2 at
  // exposures e1, e2, limited to 0 .. 65535. Exposures that give no line (e1 = 0, or e1 = e2
  // beyond e1) and results that are not finite keep v.
  static int32_t CorrectDark(int32_t dark1, double exposure1, int32_t dark2, double exposure2, int32_t value,
                             double exposure);
  // The seam response correction of v with the references r1 .. r3 (window means in the three
  // seam frames), the pixel's own seam-frame samples c1 .. c3 and the sensitivity factor F in
  // 1/4096; limited to 0 .. 65535.
  static int32_t CorrectStitch(int32_t ref1, int32_t ref2, int32_t ref3, int32_t cal1, int32_t cal2, int32_t cal3,
                               int32_t factor, int32_t value);

  // Writes the flaw list as a parameter text file (LF ends) through a temporary file renamed
  // over path. -1 for a null path or a file that cannot be written, else 0.
  static int16_t WriteToParameterFile(const char* path, const _VekFDevelopDefectParam* param);
  // Flaw rectangles (lines " 1 x1 y1 x2 y2", 1-based) from the storage's marker on; the list is
  // replaced and sorted. Always 0.
  static int16_t ReadFromParameterFile(VekZStorage& storage, _VekFDevelopDefectParam* param);
  // The seam columns ("a, b") and the windows centred between them; 0, or -1 without a line.
  static int16_t ReadFromSFile(VekZStorage& storage, _VekFDevelopDefectParam* param);
  // The flat-field targets ("R,GinR,B,GinB=r g b g"); 0, or -1 without a line.
  static int16_t ReadFromRFile(VekZStorage& storage, _VekFDevelopDefectParam* param);

 private:
  // Whether the pixel at column i of the centre row is replaced (by its mark and the flatness
  // test).
  bool ShouldCorrect(const _VEKZPIXEL64* centre, int32_t i, int32_t width) const;

  _VekFDevelopDefectParam* m_param = nullptr;
  _VekFImageInfo m_imageInfo{};
  VekFGetLineFunc m_getLineFunc = nullptr;
  void* m_getLineContext = nullptr;
  VekZBuffer<_VEKZPIXEL48> m_rawLine;
  int32_t m_lineCount = 0;
  _VekFDevelopKyoceraHeader m_kyoceraHeader{};
  bool m_hasHeader = false;  // an Open gave a header: the seam and dark corrections may run
  int32_t m_flawCursor = 0;  // the first entry of the next row's flaws when the list is sorted
  bool m_flawsSorted = false;
  // The gains of one table row, one a word (three a pixel, then 0 for the mark).
  uint16_t m_gainLanes[4 * _VekFDevelopDefectParam::kTableColumns] = {};
  bool m_lanes = true;
  bool m_wideLanes = true;
};
