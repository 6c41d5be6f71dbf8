// The lossless JPEG encoder (SOF3, one interleaved scan, predictor 1, no point transform,
// no restarts, Huffman tables optimised in a statistics pass) over an image reader of
// 16-bit samples: three per pixel (type 0) or raw lines read as pixel pairs (type 1). The
// reader is read twice, line by line; a line it cannot give ends the call with false. A
// refused write raises problem 8198 out of WriteLosslessJpeg. One thread uses an encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "VekBHJImageReader.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZBuffer.h"
#include "VekZPixelCopyElm.h"
#include "VekZPixelCopyMgr.h"

class VekZStorage;

class VekBHJLossLessEncoder : public VekBHJpegWriteStorage {
 public:
  enum EECODE_TYPE : int32_t { kEncodeNone = -1, kEncodeThreeSamples = 0, kEncodePairs = 1 };

  explicit VekBHJLossLessEncoder(VekBHJImageReader& reader) : VekBHJpegWriteStorage(reader) {}
  ~VekBHJLossLessEncoder() override = default;

  // The whole stream to the storage opened with Open; false when a line could not be had,
  // for another type or a reader whose component count does not suit it (nothing written
  // when the statistics pass fails).
  bool WriteLosslessJpeg(EECODE_TYPE type);
  // The statistics pass: one optimised table per component; false when a line is missing.
  bool MakeHuffmanTable();
  // The line from the reader in the current buffer (then the other one is current); null
  // when the reader fails.
  const uint16_t* GetLineData(int32_t line);

  // Copy-pen data as a lossless stream of four difference kinds (from an element list or a
  // fast-access table), opened on the storage here and not closed. False with nothing
  // written when an element, source or block cannot be reached, when the storage cannot be
  // opened; a refused write raises problem 8198.
  bool WritePixelCopyElm(const VekZPixelCopyElmList& list, VekZStorage* storage);
  bool WritePixelCopyElm(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& table, VekZStorage* storage);
  // The statistics passes: the four tables; the fast-access form also lists the record count
  // of every block it visits.
  bool MakeHuffmanTable4PixelCopyElm(const VekZPixelCopyElmList& list);
  bool MakeHuffmanTable4PixelCopyElm(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& table);

  EECODE_TYPE m_encodeType = kEncodeNone;
  VekZBuffer<uint16_t> m_lines[2];
  int32_t m_currentLine = 0;
  std::vector<uint16_t> m_blockCounts;  // record counts of the fast-access blocks written

 private:
  // Walks every sample in coding order, handing each component's difference to visit.
  template <class Visit>
  bool Walk(Visit visit);
  void SetUpCopyPenInfo(int64_t records);
  template <class Input>
  bool WriteCopyPenStream(const Input& input, VekZStorage* storage, const std::vector<uint8_t>& payload);
};
