// The tiled filter runner: runs a line filter over a rectangle of a tiled buffer and writes
// the result back into the same buffer. It supplies the filter's source lines (converting
// depths where the filter cannot take the buffer's own), keeps masked channels and margins
// unfiltered, blends through a blend mask and reports progress in strips. Filters that
// convert pixel by pixel take the direct road instead: in place, block by block.
//
// Threads: one run at a time per object; the image's lock is held only around snapshots,
// block lookups and optimisation, never while a filter works.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekFCMY3.h"
#include "VekFCross2.h"
#include "VekFPGE7.h"
#include "VekFPixel.h"
#include "VekZBuffer.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekZTccb;
class VekZTccbSequential;

// 1: colour only (filters of 24 or 48 bits allowed); 2: alpha only; other values: all four.
typedef int32_t _ALPHA_MODE;

// (user, finished rectangle, whole rectangle): non-zero stops the run and becomes its result.
typedef int16_t (*VekFTccbProgressFunc)(void* user, const _VEKZRECT& done, const _VEKZRECT& whole);
// (fnUser, pixels, count, mode, channel-mask pixels or null, blend-mask pixels or null).
typedef int16_t (*VekFTccbPixelFunc)(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                     const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);

// The parameter of the channel-copy pixel functions: the source of each output channel (0..3
// the pixel's blue, green, red, alpha; 4..6 its hue, saturation, value; 7..9 its cyan,
// magenta, yellow; 10..13 the constants 0..3).
struct _VekFChannelCopyParam {
  int32_t select[4];
  uint8_t constant[4];
};
static_assert(sizeof(_VekFChannelCopyParam) == 20, "the channel-copy parameter is 20 bytes");

class VekFTccb {
 public:
  // Makes and owns both converters (gammas and white levels of blue, green, red for each).
  VekFTccb(double g24B, double g24G, double g24R, uint8_t w24B, uint8_t w24G, uint8_t w24R, double g48B, double g48G,
           double g48R, uint8_t w48B, uint8_t w48G, uint8_t w48R);
  // Borrows both converters.
  VekFTccb(VekFPixel24to48* to48, VekFPixel48to24* to24);
  ~VekFTccb();
  VekFTccb(const VekFTccb&) = delete;
  VekFTccb& operator=(const VekFTccb&) = delete;

  // Runs the filter over rect (null: the valid rectangle) and writes the result back. The
  // filter's codes (also its answer for a buffer neither 32- nor 64-bit whose depth it does
  // not take), -1 (no depth the filter takes outside mode 1), -10001 (no snapshot),
  // -31001 (no access), -10003 (no memory) or the callback's stop value.
  int16_t ExecFilter(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect, void* user,
                     VekFTccbProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask, uint8_t expand, VekZTccb* blend);
  // Calls func on every run of pixels of rect in place, block by block. 0, -10003, the
  // callback's stop value, or the store's status of a block that could not be locked or kept
  // (no page left for it; the run stops there); the pixel function's result is not examined.
  int16_t ExecDirectFilter(VekZTccb* image, void* fnUser, VekFTccbPixelFunc func, const VekZRect* rect, void* user,
                           VekFTccbProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask, VekZTccb* blend);
  static int16_t InternalDirectFilteringFunc(void* runner, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                             const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  // ---- ready-made pixel functions for ExecDirectFilter (32-bit pixels, in place) ----
  // Channel copies (fnUser: _VekFChannelCopyParam): -1, pixels untouched, for a selector
  // outside 0..13; 0 otherwise. On blue-green-red the channel mask works per channel; on
  // cyan-magenta-yellow and hue-saturation-value its blue byte admits the three colours and
  // its alpha byte the alpha.
  static int16_t DirectFilteringCopyOnBGR32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  static int16_t DirectFilteringCopyOnCMY32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  static int16_t DirectFilteringCopyOnHSV32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  // Lookup tables (fnUser: 256 entries of 4 bytes, entry v holding the outputs of input v for
  // channels 0..3). Only the blue-green-red form blends through a blend mask.
  static int16_t DirectFilteringLUTOnBGR32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                           const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  static int16_t DirectFilteringLUTOnCMY32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                           const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  static int16_t DirectFilteringLUTOnHSV32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                           const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  // The colour negative (alpha kept) and the transparency negative (colour kept). 0.
  static int16_t DirectFilterFuncNega32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                        const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);
  static int16_t DirectFilterFuncTpNega32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE mode,
                                          const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend);

  // ---- the cross (star light) filter, which reads and writes single pixels ----
  // Runs the filter over rect (null: the valid rectangle) of a 32-bit image; where the mask's
  // blue byte is 0 a pixel gives no light. Mode 3 lets light make transparent pixels opaque;
  // other modes drop light on fully transparent pixels. The filter's status, -30001 for
  // another depth, -10003 when the mask line cannot be had.
  int16_t ExecCrossFilter(VekZTccb* image, VekFCross2* filter, _VekFCross2Param* param, const VekZRect* rect,
                          void* user, VekFCrossProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask);
  // count pixels of row y from column x (alpha 0 where masked): 0, -1 for a run the mask line
  // cannot hold, or a read status.
  static int16_t GetPixelForCross(void* runner, int32_t x, int32_t y, _VEKZPIXEL32* pixels, int32_t count);
  // Merges one light pixel into (x, y) by the larger alpha: 0 or a read or write status.
  static int16_t SetPixelForCross(void* runner, int32_t x, int32_t y, _VEKZPIXEL32* pixel, int32_t count);

  // Runs the filter's scan pass over rect (null: the valid rectangle). A buffer neither 32-
  // nor 64-bit whose depth the filter does not take gives the filter's answer for that depth.
  int16_t Scan(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect);

  // ---- the CMY and PGE7 filters together, in place, block by block ----
  // The report buffer of ExecCMY3PGE7 holds at least this many bytes: the CMY filter's scan
  // report is cut to kCMYReportBytes - 1 characters and always ends with a NUL.
  static constexpr int32_t kCMYReportBytes = 4096;
  // Applies the CMY filter (cmy, or with cmyAuto the scanned correction) and then the PGE7
  // filter (pge7, or its defaults with pge7Auto) to rect (null: the valid rectangle) of a
  // 32-bit image. A null parameter without its automatic flag leaves that filter out. With
  // cmyAuto the scanned parameter is written back into cmy (when given) and the scan's report
  // into report (when given). Masks as in ExecDirectFilter: the channel mask keeps channels
  // whose byte is 0, the blend mask mixes the result with the unfiltered pixels. 0, -10402 for
  // an image that is not 32-bit, -31001 (no access for the scan), -10003, a filter's status,
  // a block's store status, or the callback's stop value.
  int16_t ExecCMY3PGE7(VekZTccb* image, _VekFCMYParam* cmy, uint8_t cmyAuto, _VekFPGE7Param* pge7, uint8_t pge7Auto,
                       const VekZRect* rect, void* user, VekFTccbProgressFunc progress, char* report,
                       VekZTccb* mask, _VekFCMYAutoCorrectControl3* control, VekZTccb* blend);
  // The CMY filter's automatic correction over rect (null: the valid rectangle) into param;
  // control (null: the filter's defaults) is handed to the filter after its Init. A 32-bit
  // image is offered as 64-bit lines. The scan's status, or -31001.
  int16_t Scan(VekZTccb* image, VekFCMY3* filter, _VekFCMYParam* param, const VekZRect* rect,
               _VekFCMYAutoCorrectControl3* control);

  // Line suppliers: the next source line converted into out (null: skipped). 0, or -31001
  // when the reader has no line.
  static int16_t GetLine(void* runner, void* out);
  static int16_t GetLine32to24(void* runner, void* out);
  static int16_t GetLine32to48(void* runner, void* out);
  static int16_t GetLine32to64(void* runner, void* out);
  static int16_t GetLine64to32(void* runner, void* out);

  // For each pixel and channel whose mask byte is 0, the source's channel into dst.
  static void MaskingLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, const _VEKZPIXEL32* mask, int32_t count);
  // Pixels 0 .. left - 1 and rightStart .. rightEnd - 1 of src into dst.
  static void MaskingLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, int32_t left, int32_t rightStart,
                            int32_t rightEnd);
  // dst = src (filtered) blended over dst (unfiltered) through the blend mask.
  static void MaskingDrawLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, const _VEKZPIXEL32* mask, int32_t count);

  VekFPixel24to48* m_p24to48;
  VekFPixel48to24* m_p48to24;
  uint8_t m_bOwnConverters;
  _ALPHA_MODE m_AlphaMode = 0;
  VekZTccbSequential* m_pSource = nullptr;
  int32_t m_LineWidth = 0;
  int32_t m_LineBytes = 0;
  VekFBase* m_pFilter = nullptr;
  _VEKZPIXEL32* m_pBlockScratch = nullptr;
  VekZTccb* m_pCrossSource = nullptr;
  VekZTccb* m_pCrossMask = nullptr;
  VekZBuffer<_VEKZPIXEL32> m_MaskLine;

 private:
  int16_t RunLines(VekZTccb* image, VekFBase* filter, const _VEKZRECT& target, const _VEKZRECT& source,
                   int32_t recordBits, void* user, VekFTccbProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask,
                   bool margins, VekZTccb* blend);
  // Scan after the filter's Init: the read access, the supplier, the filter's Scan and End.
  int16_t ScanAfterInit(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect);
};
