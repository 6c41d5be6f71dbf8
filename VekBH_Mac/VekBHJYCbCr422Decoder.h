// The fast scaled decoder of baseline frames whose one scan interleaves all components in
// one of five layouts (422H, 422V, 411, 444, Mono).
//
// It decodes MCU by MCU keeping only as many coefficients per block as the depth asks
// (8, 6, 4, 2 or 0 = DC only), runs a reduced integer inverse DCT (at full size and depth 8
// the decoder's own, whose pixels are the line decoder's) and hands every MCU to one of forty
// converters that write blue, green, red pixels straight into a bitmap or a tiled
// buffer at full, half, quarter or eighth size. Errors inside an MCU are taken MCU by MCU
// (restart markers resynchronise); those it cannot take pass out as VekBHError. One thread
// uses an object; tiles are locked through the tiled buffer's own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "VekBHJHuffman.h"
#include "VekBHJIDCT.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

class VekBHProgress;
class VekZDIB;
class VekZTccbSequential;

class VekBHJYCbCr422Decoder {
 public:
  typedef VEKBHJPEGINFO::SCANINFO SCANINFO;
  typedef void (VekBHJYCbCr422Decoder::*ConvertFunc)(int32_t column, int32_t row);
  typedef void (VekBHJYCbCr422Decoder::*DecodeFunc)(int16_t* block, int32_t component);
  typedef void (*IdctFunc)(const int32_t* multiplier, const int16_t* coef, int16_t* out);
  typedef bool (VekBHJYCbCr422Decoder::*ReadScanFunc)();
  enum : int32_t { k422H = 0, k422V = 1, k411 = 2, k444 = 3, kMono = 10 };

  VekBHJYCbCr422Decoder();
  virtual ~VekBHJYCbCr422Decoder();
  VekBHJYCbCr422Decoder(const VekBHJYCbCr422Decoder&) = delete;
  VekBHJYCbCr422Decoder& operator=(const VekBHJYCbCr422Decoder&) = delete;

  // The address of an output line of the bitmap.
  virtual uint8_t* GetLineAddress(int32_t line) const;

  // Ready to decode the scan into the bitmap (when given) or the tiled buffer; false (and a
  // reset object) for a frame, scan, depth, scale or output it cannot serve.
  bool Configure(VekBHJReadBuffer* input, const SCANINFO* scan, VEKBHJPEGINFO* info, const VekBHJHuffDTable* dcTables,
                 const VekBHJHuffDTable* acTables, int32_t depth, VekZDIB* dib, VekZTccb* tccb, int32_t scale,
                 VekBHProgress* progress, bool acceptUnmarked);
  // Decodes the whole scan: true when every MCU decoded (or the receiver said stop), false
  // when some MCU failed and decoding went on past it, or when a tiled buffer could not
  // keep the pixels (see WriteFailure).
  bool ReadScan();
  // Finishes the output (releases the tile, closes the line writer); the updated rectangle.
  _VEKZRECT End();
  // 0, or the first failed write into the tiled buffer (a store's status, such as a store
  // with no page left for a written block, or -1): its pixels are not all there.
  int16_t WriteFailure() const { return m_writeFailure; }

  // Steps of Configure that the line decoder calls in its own order.
  bool SelectDecoder(int32_t* scale, int32_t* depth);
  bool ConfigureInternal1(VEKBHJPEGINFO* info, const SCANINFO* scan, const VekBHJHuffDTable* dcTables,
                          const VekBHJHuffDTable* acTables);
  bool ConfigureInternal2(VEKBHJPEGINFO* info, int32_t scale, int32_t* paddedWidth, int32_t* paddedHeight);
  void ConfigureInternal3(VekBHJReadBuffer* input, VEKBHJPEGINFO* info, const SCANINFO* scan, VekBHProgress* progress,
                          bool bitmap, bool success);
  void SelectYCbCr2BGR_DIB(VEKBHJPEGINFO* info, int32_t scale, int32_t* extraBytes);
  int32_t ReadMarker();
  void UnreadMarker(uint8_t marker);
  void Flush();

  // Kernels.
  void Decode8(int16_t* block, int32_t component);
  // Decode8 with the block cleared by vector stores, the codes' bits dropped straight from
  // the look-up and values extended without a branch (m_leanBlocks).
  void Decode8Lean(int16_t* block, int32_t component);
  void Decode6(int16_t* block, int32_t component);
  void Decode4(int16_t* block, int32_t component);
  void Decode2(int16_t* block, int32_t component);
  void DecodeDC(int16_t* block, int32_t component);
  static void IDCT8(const int32_t* multiplier, const int16_t* coef, int16_t* out);
  static void IDCT6(const int32_t* multiplier, const int16_t* coef, int16_t* out);
  static void IDCT4(const int32_t* multiplier, const int16_t* coef, int16_t* out);
  static void IDCT2(const int32_t* multiplier, const int16_t* coef, int16_t* out);
  // The transform of the top-left n x n coefficients (n = 8, 6, 4, 2) in portable code,
  // whatever the processor: the values the four above give.
  static void IDCTPortable(int32_t n, const int32_t* multiplier, const int16_t* coef, int16_t* out);
  void FillBuffer();
  // Makes n value bits available: marker error when an important marker stops the data, or
  // when they are still missing after one fill.
  void CheckBits(int32_t n);

  // The converters: output (Dib, Tccb) x layout x scale (none, _H, _Q, _DC).
  void YCbCr2BGRDib422H(int32_t c, int32_t r);
  void YCbCr2BGRDib422H_H(int32_t c, int32_t r);
  void YCbCr2BGRDib422H_Q(int32_t c, int32_t r);
  void YCbCr2BGRDib422H_DC(int32_t c, int32_t r);
  void YCbCr2BGRDib422V(int32_t c, int32_t r);
  void YCbCr2BGRDib422V_H(int32_t c, int32_t r);
  void YCbCr2BGRDib422V_Q(int32_t c, int32_t r);
  void YCbCr2BGRDib422V_DC(int32_t c, int32_t r);
  void YCbCr2BGRDib411(int32_t c, int32_t r);
  void YCbCr2BGRDib411_H(int32_t c, int32_t r);
  void YCbCr2BGRDib411_Q(int32_t c, int32_t r);
  void YCbCr2BGRDib411_DC(int32_t c, int32_t r);
  void YCbCr2BGRDib444(int32_t c, int32_t r);
  void YCbCr2BGRDib444_H(int32_t c, int32_t r);
  void YCbCr2BGRDib444_Q(int32_t c, int32_t r);
  void YCbCr2BGRDib444_DC(int32_t c, int32_t r);
  void YCbCr2BGRDibMono(int32_t c, int32_t r);
  void YCbCr2BGRDibMono_H(int32_t c, int32_t r);
  void YCbCr2BGRDibMono_Q(int32_t c, int32_t r);
  void YCbCr2BGRDibMono_DC(int32_t c, int32_t r);
  void YCbCr2BGRTccb422H(int32_t c, int32_t r);
  void YCbCr2BGRTccb422H_H(int32_t c, int32_t r);
  void YCbCr2BGRTccb422H_Q(int32_t c, int32_t r);
  void YCbCr2BGRTccb422H_DC(int32_t c, int32_t r);
  void YCbCr2BGRTccb422V(int32_t c, int32_t r);
  void YCbCr2BGRTccb422V_H(int32_t c, int32_t r);
  void YCbCr2BGRTccb422V_Q(int32_t c, int32_t r);
  void YCbCr2BGRTccb422V_DC(int32_t c, int32_t r);
  void YCbCr2BGRTccb411(int32_t c, int32_t r);
  void YCbCr2BGRTccb411_H(int32_t c, int32_t r);
  void YCbCr2BGRTccb411_Q(int32_t c, int32_t r);
  void YCbCr2BGRTccb411_DC(int32_t c, int32_t r);
  void YCbCr2BGRTccb444(int32_t c, int32_t r);
  void YCbCr2BGRTccb444_H(int32_t c, int32_t r);
  void YCbCr2BGRTccb444_Q(int32_t c, int32_t r);
  void YCbCr2BGRTccb444_DC(int32_t c, int32_t r);
  void YCbCr2BGRTccbMono(int32_t c, int32_t r);
  void YCbCr2BGRTccbMono_H(int32_t c, int32_t r);
  void YCbCr2BGRTccbMono_Q(int32_t c, int32_t r);
  void YCbCr2BGRTccbMono_DC(int32_t c, int32_t r);

  static constexpr VekBHJMarkerFlags m_ImportantMarkerTable{};
  static const int32_t* const ms_zigzagtable;
  static const int32_t m_negate[16];
  static const int32_t m_topbit[16];

  VekBHJReadBuffer* m_readBuffer = nullptr;
  const SCANINFO* m_scan = nullptr;
  const VekBHJHuffDTable* m_acTable[3] = {};
  const VekBHJHuffDTable* m_dcTable[3] = {};
  int32_t m_dcPred[3] = {-1, -1, -1};
  uint32_t m_bits = 0;
  int32_t m_bitCount = 0;
  uint8_t m_marker = 0;
  _VEKZRECT m_updateRect{0, 0, 0, 0};
  VekZDIB* m_dib = nullptr;
  VekZTccb* m_tccb = nullptr;
  VekBHProgress* m_progress = nullptr;
  int32_t m_tileWidth = 0;
  int32_t m_tileHeight = 0;
  VekZTccbPixelBlock* m_pixelBlock = nullptr;
  bool m_ownsPixelBlock = false;
  int32_t m_lockedTileX = -1;
  int32_t m_lockedTileY = -1;
  int16_t m_writeFailure = 0;  // the first failed write into the tiled buffer
  int32_t m_layout = -1;
  int32_t m_outWidth = -1;
  int32_t m_outHeight = -1;
  VekZBuffer<int16_t> m_dcRows[6];
  VekZBuffer<uint32_t> m_lineBuf[2];
  VekZTccbSequential* m_sequential = nullptr;
  int16_t m_dcQuant[3] = {};
  bool m_memMode = false;
  const uint8_t* m_memCur = nullptr;
  const uint8_t* m_memEnd = nullptr;
  ConvertFunc m_convert = nullptr;
  DecodeFunc m_decode = nullptr;
  IdctFunc m_idctFunc = nullptr;
  ReadScanFunc m_readScan = nullptr;
  int16_t m_coef[6][64] = {};
  int16_t m_samples[6][64] = {};
  // Full size at depth 8: the MCU's blocks through the decoder's own transform (VekBHJIDCT,
  // vector form where the processor has one), so that the pixels are those of the line
  // decoder (VekBHJDIBWriter); the converters then convert whole rows at once.
  bool m_precise = false;
  // At full size: 4:2:0 and 4:2:2 units (and grey blocks into tiles) converted whole, in one
  // call each; false converts them row by row. The same bytes.
  bool m_wholeUnits = true;
  // At full size into tiles: a tile absent from the buffer that the picture's MCUs cover whole
  // is locked at its first MCU without the copy of the default page, and the pixels of any of
  // its MCUs left unconverted (failed, skipped by a resynchronisation, or after the scan broke
  // off) are the default page's once the decode leaves its row of tiles; false copies the
  // default page at the lock. The same bytes.
  bool m_freshTiles = true;
  // Full size at depth 8: each MCU's blocks decoded and transformed by direct calls (no
  // routine pointers, components by position), each block cleared by eight 16-byte stores,
  // the bits of an AC code and value found in m_fastAC dropped by a shift taken straight
  // from the entry, and the values read apart from their codes extended without a branch on
  // their sign; false goes through m_decode and the string store of the clearing loop, masks
  // the entry's bits used before the shift and extends by VekBHJExtend. The same
  // coefficients, pixels and reading of damaged data.
  bool m_leanBlocks = true;
  int32_t m_wide[6][64] = {};
  VekBHJIDCT m_idct[4];
  int32_t m_lineBytes = -1;
  VEKBHJPEGINFO* m_info = nullptr;
  int32_t m_mcuOutWidth = -1;
  int32_t m_mcuOutHeight = -1;

  bool ReadScanMono();
  bool ReadScan411();
  bool ReadScan444();
  bool ReadScan422();

 protected:
  // Blocks per MCU of the layout and the component of each.
  int32_t LayoutBlocks() const;
  static int32_t LayoutComponent(int32_t layout, int32_t block);
  // Decodes and transforms the blocks of one MCU.
  void DecodeMCU();
  void ResetOutput();
  // The DC-only converters' next line to hand to the tiled line writer.
  int32_t m_dcNextLine = 0;

 private:
  bool ReadScanLoop(int32_t blocks);
  void HandBack();
  void TakeBack();
  template <int32_t B, bool Lean = false>
  void DecodeBlock(int16_t* block, int32_t component);
  template <int32_t Layout, int32_t Scale>
  void ConvertMCU(int32_t c, int32_t r, bool tiled);
  template <int32_t Layout>
  void ConvertFull(int32_t c, int32_t r, bool tiled);
  template <int32_t Layout>
  void ConvertDC(int32_t c, int32_t r, bool tiled);
  uint8_t* LockTile(int32_t x0, int32_t y0);
  // The row of tiles whose fresh tiles (m_freshTiles) are followed: which were locked without
  // the copy, and which of the row's MCUs were converted.
  int32_t m_freshBand = -1;
  std::vector<uint8_t> m_freshTile;
  std::vector<uint8_t> m_mcuDone;
  // The MCU at (x0, y0) converted, for the row of tiles it is in.
  void MarkConverted(int32_t x0, int32_t y0);
  // Gives the default page's pixels to every MCU of the followed row's fresh tiles that was
  // not converted, and stops following it. No tile may be locked.
  void FinishFreshBand();
  void KeepWriteFailure(int16_t status) {
    if (status && !m_writeFailure) m_writeFailure = status;
  }
  // Where the MCU output at (x0, y0) begins: in the locked tile or the bitmap; null when none.
  uint8_t* OutputAt(int32_t x0, int32_t y0, bool tiled);
  void UniteUpdate(int32_t x0, int32_t y0);
  // The bitmap's side of Configure (see the .cpp).
  VekZDIB* m_pendingDib = nullptr;
  bool ConfigureBitmap(VEKBHJPEGINFO* info, int32_t scale, int32_t paddedWidth, int32_t paddedHeight);
};
