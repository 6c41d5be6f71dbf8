// The baseline (SOF0) and progressive (SOF2) JPEG decoder.
//
// The decoder is a read buffer whose bytes a subclass supplies (VekBHJpegReadStorage binds
// it to a storage); each pass reads through a child buffer of it. Passes:
//  - GetImageInfo: the headers up to the first scan (optionally with the quantisation
//    tables);
//  - Decompress: every scan through the Huffman decoders into a coefficient writer and an
//    image writer, to the end or MCU row by MCU row for LRead;
//  - Decompress2: baseline streams through the fast scaled decoder straight into a bitmap or
//    a tiled buffer, or reduced lines for LRead; reduced output of what the fast decoder does
//    not take comes from the general decoder (PrepareGeneralReduction);
//  - LRead / LRead2: line by line on top of the two.
// Failures inside a pass are codec errors that the pass catches: it gives up with false
// (state 4) when the data ended or no marker is found and resumes at the next marker after
// any other error. Nothing leaves these operations as an exception. One thread uses a
// decoder at a time; only the kept application segments may be shared (under m_appLock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VekBHJCoefWriter.h"
#include "VekBHJHuffman.h"
#include "VekBHJImageWriter.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZRect.h"
#include "VekZSemaphore.h"

class VekBHJYCbCrLineDecoder;
class VekBHProgress;
class VekZDIB;
class VekZJpegAppContainer;
class VekZTccb;

class VekBHJPEGDecoder : public VekBHJReadBuffer {
 public:
  typedef VEKBHJPEGINFO::SCANINFO SCANINFO;
  typedef VEKBHJPEGINFO::MCUINFO MCUINFO;
  enum : int32_t { kStateIdle = 0, kStateDecoding = 1, kStateFinished = 2, kStateFailed = 4 };
  enum : int32_t { kMaxBlocksPerMCU = 10, kProgressWhole = 25600 };

  VekBHJPEGDecoder();
  ~VekBHJPEGDecoder() override;

  // Headers up to the first scan into info (cleared first); with tables the quantisation
  // tables too. True when a frame header was read (also when a later error ended reading).
  virtual bool GetImageInfo(VEKBHJIMAGEINFO* info, bool withTables);
  // Bytes left in the working read buffer (measured now with refresh).
  virtual int32_t GetBufferRemainBytes(bool refresh);
  // Asked whenever the percentage changes; false cancels (error 4102). True here.
  virtual bool ReportProgression(int32_t percent) { return true; }

  // Decodes into the image writer: false for a refused stream, data that ended or no
  // marker (state 4) and for a second frame header; true at EOI (state 2), or when the scan
  // paused for line pulling or the progress receiver said stop (state 1).
  bool Decompress(VekBHJImageWriter& writer, bool dcOnly, bool lineMode);
  // The fast path for baseline frames (see the .cpp); bitmap or tiled buffer, scale 1, 2, 4
  // or 8, depth 8, 6, 4, 2 or 0. Reduced (scale 2, 4, 8 or depth 0), frames and scans the
  // fast decoder refuses are decoded whole and reduced by averaging, as LRead's are.
  bool Decompress2(int32_t depth, VekZDIB* dib, VekZTccb* tccb, int32_t scale, bool acceptUnmarked);
  // The next output line into buffer (null: skipped); false when none can be had.
  bool LRead(uint8_t* buffer);
  // LRead that, for a full-size decode whose writer holds its lines (NextLine), copies
  // nothing: *line is set to the line where the writer holds it, valid until the next read.
  // Otherwise the line is copied into buffer as LRead does and *line is set to null.
  bool LRead(uint8_t* buffer, const uint8_t** line);
  bool LRead2(uint8_t* buffer);
  // Reduced lines (1/scale, 24-bit blue, green, red) through the general decoder, for the
  // streams the fast decoder does not take: each output pixel is the mean of the whole
  // decode's pixels it covers. `info` is the stream's information (GetImageInfo at scale 1);
  // the next pass starts from the stream's beginning.
  bool PrepareGeneralReduction(const VEKBHJIMAGEINFO& info, int32_t scale);
  // The same from the stream itself: its information is read first (the stream restarted
  // before and after, RestartInput); false when it cannot start.
  bool StartGeneralReduction(int32_t scale);
  // Brings the input back to where this decoder's passes begin; false when it cannot (here:
  // a subclass bound to a storage can).
  virtual bool RestartInput() { return false; }
  bool ContinueScan();
  // Decodes the scan; a new scan reads its header first unless the caller has (readHeader false).
  void ReadScan(bool newScan, bool readHeader = true);
  // One bit per frame component.
  int32_t AllComponentsMask() const;
  void Progress(int32_t units);
  _VEKZRECT GetUpdateRect() const;
  int32_t GetDataLengthOnReadBuffer();

  // Segment readers.
  bool ScanSOI();
  void ReadSOF();
  void ReadDQT();
  void ReadDHT();
  void ReadDRI();
  void ReadSOS(SCANINFO* scan);
  const MCUINFO* MakeMCUInfo(const SCANINFO& scan, MCUINFO* out);
  bool ReadJFIFAPP0(VekBHJReadMarker& segment);
  bool ReadExifAPP1(VekBHJReadMarker& segment);
  void ReadAPP14();
  bool ReadAPPData(VekBHJReadMarker& segment, int32_t number);
  // The data of the first segment with this marker whose data begins with the signature
  // (and its zero byte; null: any) into buffer; false when none.
  bool GetMarker(int32_t marker, VekZBuffer<unsigned char>* buffer, const char* signature);
  // Walks the rest of the entropy-coded data to EOI: the bytes read, or -1 (data ended),
  // -2 (ended after passing the limit), -3 (another marker).
  int32_t SkipHaffmanDataUntilEOI(int32_t limit);

  // Application segments met by Decompress2 (APP0 to APP15) and the Adobe segment go to a
  // shared container while keeping is on.
  void SetKeepAppData(bool keep) { m_keepAppData = keep; }
  // The container of the kept segments with one reference added for the caller (who
  // releases it), or null when none was kept.
  VekZJpegAppContainer* GetAppDataContainer();
  void SetImageWriter(VekBHJImageWriter* writer) { m_imageWriter = writer; }
  void SetProgress(VekBHProgress* progress) { m_progress = progress; }
  void SetSmoothing(bool smooth) { m_smooth = smooth; }
  int32_t GetState() const { return m_state; }
  const VEKBHJPEGINFO& GetInfo() const { return m_info; }

  int32_t m_lastPercent = -1;
  int32_t m_progressUnits = 0;
  bool m_dcOnly = false;
  // Baseline blocks two AC codes a look-up; false keeps one code a look-up (the same
  // coefficients and the same reading of damaged data).
  bool m_pairCodes = true;
  // The fast decoder's full-size units converted whole (VekBHJYCbCr422Decoder::m_wholeUnits);
  // false row by row. The same pixels.
  bool m_wholeUnits = true;
  // Tiles the fast decoder fills whole locked without the default page's copy
  // (VekBHJYCbCr422Decoder::m_freshTiles); false copies it. The same pixels.
  bool m_freshTiles = true;
  // The fast decoder's full-size blocks decoded and transformed by direct calls, cleared by
  // vector stores, their AC codes' bits dropped straight from the look-up's entry, values
  // extended without a branch (VekBHJYCbCr422Decoder::m_leanBlocks); false the former
  // calls. The same pixels.
  bool m_leanBlocks = true;
  VEKBHJPEGINFO m_info;
  VekBHJHuffDTable m_acDecodeTables[4];
  VekBHJHuffDTable m_dcDecodeTables[4];
  VekBHJReadBuffer* m_readBuffer = nullptr;
  VekBHJCoefWriterBase* m_coefWriter = nullptr;
  int32_t m_resumeRow = 0;
  bool m_suspended = false;
  SCANINFO m_scan{};
  VekBHJHuffmanDecoder m_huffman[4];
  int32_t m_unitsPerInterval = 0;
  VekBHJImageWriter* m_imageWriter = nullptr;
  int32_t m_linesRead = 0;
  VekBHJReadBitBuffer* m_bitReader = nullptr;
  int32_t m_mcuCount = 0;
  int32_t m_intervalEnd = 0;
  int32_t m_restartCount = 0;
  int32_t m_intervalBase = 0;
  VekBHProgress* m_progress = nullptr;
  bool m_goOn = true;
  int32_t m_state = kStateIdle;
  int32_t m_frameMarker = kVekBHMarkerSOF0;
  VekBHJYCbCrLineDecoder* m_lineDecoder = nullptr;
  bool m_ownsLineDecoder = false;
  int32_t m_scale = 1;
  bool m_smooth = false;
  bool m_wideSOISearch = true;
  int32_t m_remainBytes = 0;
  bool m_relativeSelectors = false;
  bool m_adobeSeen = false;
  uint8_t m_adobeTransform = 0;
  bool m_skipSOI = false;
  bool m_keepAppData = false;
  VekZSemaphore m_appLock;
  VekZJpegAppContainer* m_appData = nullptr;

 protected:
  // The preparation shared by Decompress and Decompress2: false (state 4) without SOI.
  bool PreparePass(bool share);
  void ReplaceReadBuffer(bool share);

 private:
  void ResetRestartState();
  void Resynchronise(int32_t marker);
  bool DecompressMarkers(VekBHJImageWriter& writer, bool lineMode);
  bool Decompress2Markers(int32_t depth, VekZDIB* dib, VekZTccb* tccb, int32_t scale, bool acceptUnmarked);
  void ReleaseAppData();
  bool LReadWhole(VekBHJImageWriter* writer, uint8_t* buffer, const uint8_t** line = nullptr);
  bool LReadReduced(uint8_t* buffer);
  // Decompress2 at 1/scale for what the fast decoder does not take: the general decoder's
  // reduced lines into the bitmap or the tiled buffer.
  bool Decompress2General(VekZDIB* dib, VekZTccb* tccb, int32_t scale);

  // The general decoder's reduction (PrepareGeneralReduction): the factor (1: none), the
  // whole-size information and line writer, one whole line and the sums of one output row.
  int32_t m_reduce = 1;
  VEKBHJIMAGEINFO m_wholeInfo{};
  std::unique_ptr<VekBHJDIBWriter> m_wholeWriter;
  std::vector<uint8_t> m_wholeLine;
  std::vector<uint32_t> m_reduceSums;
  int32_t m_reducedLines = 0;

  MCUINFO m_scanMcu{};
  int32_t m_nextMcu = 0;  // where a paused scan goes on
  int16_t m_blockStore[kMaxBlocksPerMCU][64];
};
