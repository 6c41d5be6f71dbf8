// VekEISDevelopDC (object type 4510): the vertical pass of the DC correction of BV1x pixels
// (format 4010 in and out), after the horizontal pass (VekEISDevelopDCPreprocess);
// VekEISDevelopDCSR is the same stage on the dual-sample record (format 4011, V3 and F pass
// through), with the same object type.
//
// The line filter DevelopNRLineV flattens alternating patterns along the column at pixels
// whose V is above 128 (flag V2) and, at pixels whose S is not 128, along the diagonal it
// selects (flags D for the main diagonal, above 128, and U for the other). In the colour mode
// the site's colours decide which channels are smoothed, C blends toward the all-channel
// result and the diagonal thresholds follow the green structure along the line; in the
// all-channel mode all three channels take the weighted value.
//
// SetParam(allChannels, horizontalAfter): (0, 0) the colour mode, (1, x) the all-channel mode,
// (0, 1) the colour mode followed by the horizontal operation with the all-channel flag on a
// work line of width + 3 pixels. Margins 2 and 2. One thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekEISDevelopDCPreprocess.h"
#include "VekZBuffer.h"

template <class Pixel, int32_t Format>
class VekEISDevelopDCT : public VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format> {
 public:
  ~VekEISDevelopDCT() override = default;

  int32_t GetObjectType() const override { return 4510; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins 2 and 2 and the work line of width + 3 pixels. 0, or -1 without memory.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  int16_t DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  // Releases the work line. 0.
  int16_t EndDemosaic() override;
  // The all-channel flag and the horizontal operation after the filter (any non-zero value
  // sets each). 0.
  virtual int16_t SetParam(unsigned char allChannels, unsigned char horizontalAfter);

  // A read whose source is the horizontal pass (VekEISDevelopDCPreprocessT of the same pixels)
  // may read the pass's own source instead and run the pass on each row in this stage's window
  // as the row comes in (MendSourceRow), where the rows come out the same: the pass without an
  // access region, monitoring or out-of-area pixel, this stage without an access region or
  // out-of-area pixel, the read as wide as the image (so that the pass's columns beyond the
  // window are the window's own fill), the pass's source of the same image, pixels and colour
  // address. The pass's copy of every line into the window row goes, and a line the pass leaves
  // as it is is not written at all. The source is taken for the read's own calls only (open,
  // lines, close): between them, and to every other caller, the stage's source is the pass,
  // whose last read's rectangles (m_FilteringRect, m_SrcRect) become the window's rows.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t GetLineTradedOut(unsigned char** row) override;
  int16_t CloseSequentialRead() override;
  bool MendSourceRow(unsigned char* row) override;
  // True (the default): reads go past the horizontal pass where they can (the same bytes);
  // false: through it (the former form).
  static inline std::atomic<bool> s_bPrePassInWindow{true};
  // The pass the open read goes past, or null.
  const VekEISDevelopDCPreprocessT<Pixel, Format>* PrePassReadPast() const { return m_pPrePass; }

  // One output line from rows[-1..2] (each readable from column -2 to count + 1) into dst, a
  // different buffer. A diagonal threshold of 2147483647 switches the diagonal steps off.
  // 0; nothing is written when count is 0 or less.
  static int16_t DevelopNRLineV(int32_t threshold, int32_t diagonalThreshold,
                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst, const Pixel* const* rows,
                                int32_t count, unsigned char allChannels);
  // The same pixel by pixel; and eight pixels at a time with SSE2 (false, nothing written,
  // where it does not apply: no SSE2, a threshold outside 0..65534 other than the diagonal
  // one's 2147483647). All give the same bytes.
  static int16_t DevelopNRLineVGeneral(int32_t threshold, int32_t diagonalThreshold,
                                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                       const Pixel* const* rows, int32_t count, unsigned char allChannels);
  static bool DevelopNRLineVFast(int32_t threshold, int32_t diagonalThreshold,
                                 VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst, const Pixel* const* rows,
                                 int32_t count, unsigned char allChannels);

  // DevelopNRLineVFast with the lanes asked for: 8 the SSE2 form, 16 the steps sixteen pixels
  // at a time with AVX2 (false on a processor without it), 0 the widest the processor has.
  // All give the same bytes.
  static bool DevelopNRLineVFastLanes(int32_t threshold, int32_t diagonalThreshold,
                                      VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                      const Pixel* const* rows, int32_t count, unsigned char allChannels,
                                      int32_t lanes);
  // The stage's fast forms' lanes (DevelopNRLineVFastLanes, and the horizontal operation's
  // DevelopNRLineHLanes; a value they refuse gives the plain forms).
  int32_t m_VectorLanes = 0;

  int32_t m_NRThreshold = 15;
  int32_t m_NRDiagonalThreshold = 15;
  uint8_t m_bAllChannels = 0;
  uint8_t m_bHorizontalAfter = 1;
  VekZBuffer<Pixel> m_WorkLine;
  // Non-zero: the line operations pixel by pixel (the same bytes, slower; for comparisons).
  uint8_t m_bPixelByPixel = 0;

  // The fast forms' planar rows kept between lines of a read: each line reads four source rows,
  // three of them the previous line's, so each row's B, G and R are split into planes once.
  // A row is known by its source line, its place in the window and the run's length (within a
  // read the window does not change a row it holds); StartDemosaic and EndDemosaic forget all.
  struct KeptRow {
    int32_t line = 0;
    const Pixel* at = nullptr;  // null: the slot is free
    int32_t count = 0;
    // Split by the sixteen-lane colour form: planes 0..2 hold the complements of B, G and R,
    // planes 3..6 the row's flag words.
    bool flags = false;
  };
  // DevelopNRLineV over rows[-1..2] of source line `line` through the kept planes (the plain
  // line operation where they do not apply). The same bytes as DevelopNRLineV.
  // toPlanes (null: dst as above): where *toPlanes is true on entry and the sixteen-lane colour
  // form applies, the line goes into m_LinePlanes instead of dst, and *toPlanes says whether
  // it did.
  int16_t DevelopNRLineVKept(int32_t line, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                             const Pixel* const* rows, int32_t count, unsigned char allChannels,
                             bool* toPlanes = nullptr);
  void ForgetKeptRows();
  KeptRow m_KeptRows[4];
  // Slot s, plane k (B, G, R, or their complements and then the four flag words of LoadFlags8
  // where the slot's row says so): from (kKeptPlanesPerSlot s + k) m_KeptStride, column -2
  // first.
  static constexpr size_t kKeptPlanesPerSlot = 7;
  VekZBuffer<uint16_t> m_KeptPlanes;
  int32_t m_KeptStride = 0;           // 0: no planes

  // Non-zero (the default): in the configuration (0, 1) the colour form's planes go straight
  // into the horizontal operation (VekEISDevelopDCPreprocessT::DevelopNRLineHAllPlanes), so the
  // work line is neither written back nor split again; 0: through the work line (the former
  // form). The same bytes.
  uint8_t m_bPlanarHorizontal = 1;
  // The line between the two operations as planes, from column -1 on (m_LineStride values
  // apart): the complements of B, G and R, then the four flag words of LoadFlags8.
  static constexpr size_t kLinePlanes = 7;
  VekZBuffer<uint16_t> m_LinePlanes;
  int32_t m_LineStride = 0;           // 0: no planes
  // The colour filter's form for the first chunk of the next line into the line's planes: its
  // one-pass form where true (vekedc::SetOnePassColourChunks), as the last line's first chunk asked.
  bool m_bOnePassFirst = true;
  // With the line's planes: one value a group of sixteen pixels of the line, non-zero where the
  // filter left the group as the centre row holds it (for
  // VekEISDevelopDCPreprocessT::s_bCopyUnchangedGroups).
  VekZBuffer<uint8_t> m_UnchangedGroups;

 private:
  // While a read goes past the pass: the pass, its source (the one this stage's read calls
  // take), the rows made so far and the pass's work row (width + 3 pixels).
  VekEISDevelopDCPreprocessT<Pixel, Format>* m_pPrePass = nullptr;
  VekEImageServer* m_pPrePassSrc = nullptr;
  int32_t m_PrePassRows = 0;
  VekZBuffer<Pixel> m_PrePassLine;
  // The pass's source as this stage's for the scope of one of the read's calls.
  struct PrePassScope {
    explicit PrePassScope(VekEISDevelopDCT* stage) : s(stage) {
      if (s->m_pPrePass != nullptr) s->m_pSrc = s->m_pPrePassSrc;
    }
    ~PrePassScope() {
      if (s->m_pPrePass != nullptr) s->m_pSrc = s->m_pPrePass;
    }
    VekEISDevelopDCT* s;
  };
  // Whether a read of rect may go past the source pass (see OpenSequentialRead).
  bool CanReadPastPrePass(const _VEKZRECT* rect) const;
  // Whether the open window holds every image column (the rows the pass needs).
  bool WindowHoldsTheImageWidth() const;
};

extern template class VekEISDevelopDCT<_VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDCT<_VEKEBV1xSRPIXEL, 4011>;

class VekEISDevelopDC : public VekEISDevelopDCT<_VEKEBV1xPIXEL, 4010> {};
class VekEISDevelopDCSR : public VekEISDevelopDCT<_VEKEBV1xSRPIXEL, 4011> {};
