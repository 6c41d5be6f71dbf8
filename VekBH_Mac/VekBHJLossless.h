// Lossless decoding: the entropy decoder of lossless JPEG scans (T.81 Annex H) with its
// line reconstructions (generic predictors 1 to 7, and the raw layouts of CR2, sRAW, the
// camera maker's VRW data and Olympus data), and the storage-bound lossless decoder that
// opens a stream by decode type and delivers lines.
//
// Reconstruction errors (data that ended: problem 8197; markers where data or a restart
// marker should be) pass out of the line operations to the caller. Frames, scans and tables
// that the reconstruction cannot hold are refused when the stream is opened. One thread uses
// a decoder at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "VekBHJHuffman.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTypes.h"
#include "VekZPixelCopyElm.h"
#include "VekZPixelCopyMgr.h"
#include "VekZSize.h"

class VekZProgress;
class VekZStorage;
class VekZTccb;

class VekBHJLosslessHaffmanDecoder {
 public:
  typedef VEKBHJPEGINFO::SCANINFO SCANINFO;

  VekBHJLosslessHaffmanDecoder();
  virtual ~VekBHJLosslessHaffmanDecoder() = default;
  VekBHJLosslessHaffmanDecoder(const VekBHJLosslessHaffmanDecoder&) = delete;
  VekBHJLosslessHaffmanDecoder& operator=(const VekBHJLosslessHaffmanDecoder&) = delete;

  // Binds the reader, the scan (may be null), the frame and the decoding tables (four, may
  // be null). False for a predictor outside 1..7, a point transform above 15, a frame
  // component the scan does not name or a table number at or above a non-zero count.
  bool Configure(VekBHJReadBuffer* reader, const SCANINFO* scan, VEKBHJPEGINFO* info, VekBHJHuffDTable* tables,
                 const int32_t* initialPredictor);
  // One category with its extra bits (JPEG entropy data: stuffing and markers).
  int32_t GetDCCode(const VekBHJHuffDTable* table, int32_t* extra);
  // The difference of a category and its extra bits.
  static int32_t Difference(int32_t s, int32_t extra);
  // The next MCU row with the scan's predictor; lines of components 0, 1 and (line2 not
  // null) 2, valid until the next-but-one call. False at the end or for a precision
  // outside 2..16.
  bool ReadMCULine(int32_t** line0, int32_t** line1, int32_t** line2);
  bool ReadMCULine4CR2(int32_t** line0, int32_t** line1);
  bool ReadMCULine4sRAW(int32_t** line0, int32_t** line1, int32_t** line2);
  bool ReadMCULine4Velmor(int32_t** line0, int32_t** line1);
  bool ReadMCULine4Olympus(int32_t** line0, int32_t** line1);
  // Every row of the scan, discarded; false for a precision outside 2..16.
  bool ReadScan();
  virtual int32_t GetBufferRemainBytes();
  // Copy-pen records (frame: n = rows x 65536 + columns) appended to the list, or packed
  // into the fast-access table's data array of dataSize bytes with its block index rebuilt
  // from the grid and the per-block record counts. False when a record does not fit the data,
  // a block's cell lies outside the grid or the walk does not end with a block.
  bool ReadPixelCopyElm(VekZPixelCopyElmList* list);
  bool ReadPixelCopyElm(VekZPixelCopyMgr::VekZPixelCopyFastAccess* table, int32_t dataSize, VekZSize grid,
                        const std::vector<uint16_t>& counts);
  // Lines of the current row (for the whole-image readers).
  int32_t LineLength() const { return m_lineLength; }

  VekBHJReadBuffer* m_reader = nullptr;
  const SCANINFO* m_scan = nullptr;
  const VekBHJHuffDTable* m_tables[4] = {};
  VekBHJReadBitBuffer m_bitReader{nullptr};
  VEKBHJPEGINFO* m_info = nullptr;
  int32_t m_predictor = 0;
  int32_t m_pointTransform = 0;
  bool m_dngVer1 = false;
  bool m_firstCall = true;
  int32_t m_intervalEnd = 0;
  int32_t m_restartCount = 0;
  int32_t m_intervalBase = 0;
  bool m_resetPredictor = true;
  int32_t m_rowCount = 0;
  int32_t m_initialPredictor = 0;

 private:
  // Line buffers: two per component, `length` entries each. False when there are no rows.
  bool SetUpLines(int32_t length);
  void SwapLines(bool keepPrevious);
  // Restart processing after MCU index; the index the next MCU has.
  int32_t Restart(int32_t index);
  bool RestartDue(int32_t index) const;
  // Plain bit input of the raw layouts (no stuffing, no markers).
  void RawFill(bool oneByteAbove16);
  uint32_t RawBits(int32_t n);
  int32_t RawDCCode(const VekBHJHuffDTable* table, int32_t* extra);
  struct OlympusState {
    int32_t carry0 = 0, carry1 = 0, counter = 0;
  };

  std::vector<int32_t> m_lineBuffers[8];
  int32_t* m_curLines[4] = {};
  int32_t* m_prevLines[4] = {};
  int32_t m_pairIndex[4] = {};
  int32_t m_lineLength = 0;
  int32_t m_components = 0;
};

class VekBHJLossLessDecoder : public VekBHJpegReadStorage {
 public:
  enum DECODE_TYPE : int32_t {
    kDecodeNone = -1,
    kDecodeCanonTiff = 0,
    kDecodeCR2Lines = 1,
    kDecodeCR2ThreeSlices = 2,
    kDecodeGeneric = 3,
    kDecodeCR2Halves = 4,
    kDecodeOlympus = 5,
    kDecodeLeaf = 6,
    kDecodeSRAW = 7,
    kDecodeVelmor = 8,
    kDecodeCR2Slices = 9,
    kDecodeCopyPen = 1000,
  };

  VekBHJLossLessDecoder() = default;
  ~VekBHJLossLessDecoder() override;

  virtual bool Open(VekZStorage* storage, DECODE_TYPE type, int32_t mode);
  bool Open(VekZStorage* storage, int32_t mode) override;
  // Raw data without JPEG headers: size is the raw image in samples (an even height).
  virtual bool Open4Olympus(VekZStorage* storage, VekZSize size);
  // The 13 code lengths (bytes 40..52) and the first prediction (bytes 2..3, big-endian)
  // of the maker's raw table; lengths outside 1..16 or that are no prefix code refuse it.
  virtual bool Open4Velmor(VekZStorage* storage, VekZSize size, const uint8_t* table, int32_t tableLength);
  bool Close() override;
  bool SetDecodeType(DECODE_TYPE type);
  bool DecodeTypeCheck() const;
  void SetDNGVer1(bool on);
  // The delivered size by decode type; precision and component count when asked.
  VekZSize GetImageSize(int32_t* precision, int32_t* components) const;
  // The next output line, samples first..first + count - 1, into dst (null: skipped).
  bool ReadLine(uint16_t* dst, int32_t first, int32_t count);
  // The whole image of types 2, 4, 7 and 9 into a tiled buffer of 2 (6 for type 7) bytes
  // per pixel, slice by slice. False for other types, a layout that does not fit the frame
  // (checked before anything is written), a failed row write or a cancel.
  bool ReadImage(VekZTccb* tccb, VekZProgress* progress);
  int32_t GetBufferRemainBytes(bool refresh) override;
  // Copy-pen data: opens the stream (four 16-bit components, one APP0 payload beginning
  // "VEK PixelCopyElm") and reads its records into the list or the fast-access table.
  // False for a refused stream or payload; codec errors while decoding pass out.
  bool ReadPixelCopyElm(VekZStorage* storage, VekZPixelCopyElmList* list);
  bool ReadPixelCopyElm(VekZStorage* storage, VekZPixelCopyMgr::VekZPixelCopyFastAccess* table);

  int32_t* m_line0 = nullptr;
  int32_t* m_line1 = nullptr;
  int32_t* m_line2 = nullptr;
  bool m_decodeNext = true;
  VekBHJLosslessHaffmanDecoder* m_haffman = nullptr;
  bool m_ownsHaffman = false;
  DECODE_TYPE m_decodeType = kDecodeNone;
  bool m_opened = false;
  bool m_dngVer1 = false;
  int32_t m_sliceCount = 1;
  int32_t m_sliceWidth = 0;

 protected:
  bool Decompress3();
  void ReplaceHaffman();
  bool OpenRaw(VekZStorage* storage, VekZSize size);
  // Opens a copy-pen stream and hands back its APP0 payload.
  bool OpenCopyPen(VekZStorage* storage, std::vector<uint8_t>* payload);
};
