// The lossless transcoder: a baseline JPEG stream rewritten into another baseline stream
// through its quantised DCT coefficients, never through pixels.
//
// A run reads every segment and the one interleaved scan into a whole-image coefficient
// store, moves the MCUs and turns the blocks (rotation by 90, 180 or 270 degrees, or the
// password-driven scrambling), builds optimal Huffman tables for the result and codes it
// again. Segments the transcoder does not handle are copied; the JFIF header is
// regenerated, a JFXX thumbnail can be replaced and the first Exif segment is rewritten
// (orientation normal, the new size, optionally a new IFD1 thumbnail). A second mode only
// decodes, handing the coefficients to an image writer (unscrambled with a password).
//
// Sources the output side cannot carry are refused before any coded data is written: a
// second scan, a scan without every frame component, or a quantisation table the
// transposition cannot place. Codec errors stay inside: the public operations answer bool.
// One thread uses a transcoder at a time; only the password has a lock.
#pragma once

#include <cstdint>

#include "VekBHJCoefWriter.h"
#include "VekBHJHuffEncoder.h"
#include "VekBHJHuffman.h"
#include "VekBHJImageReader.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZSemaphore.h"

class VekBHJImageWriter;
class VekBHJpegWriteStorage;
class VekBHXferTable;
class VekZStorage;

class VekBHJpegXferBase : public VekBHJReadBuffer, public VekBHJImageReader {
 public:
  typedef VEKBHJPEGINFO::MARKER MARKER;
  typedef VEKBHJPEGINFO::SCANINFO SCANINFO;
  typedef VEKBHJPEGINFO::MCUINFO MCUINFO;
  // Transfer types; bit-like values that are never combined.
  enum VEKBHXFERTYPE : int32_t {
    kXferNone = 0,
    kXferScramble = 1,
    kXferRotate90 = 2,
    kXferRotate180 = 4,
    kXferRotate270 = 8,
  };
  enum : int32_t { kMaxBlocksPerMCU = 10, kProgressWhole = 25600 };

  VekBHJpegXferBase();
  ~VekBHJpegXferBase() override;

  // The source's information up to its frame header; with rotated, that of the output the
  // type would give. False without SOI, on a codec error, and (rotated asked) for a frame
  // other than SOF0. The input stays where reading stopped: callers Rewind.
  virtual bool GetImageInfo(VEKBHJIMAGEINFO* info, VEKBHJIMAGEINFO* rotated, VEKBHXFERTYPE type);
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override { return GetImageInfo(info, nullptr, kXferNone); }
  void GetImage(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*) override {}
  // Asked whenever the percentage changes; false cancels the current marker's work.
  virtual bool ReportProgression(int32_t percent) { return true; }
  // Back to where the input started; nothing here.
  virtual void Rewind() {}

  // One run. Transcoding: m_output must be open (VekBHJpegXferStorage::Decompress does so);
  // true when the whole output was written and closed. Decode only: the coefficients go to
  // the writer (unscrambled with the password). False without SOI, when the data ended
  // early, for a refused source and for types 2, 4, 8 without a rotated frame.
  bool Decompress(VekBHJImageWriter& writer, const char* password, bool transcode, VEKBHXFERTYPE type,
                  VekZBuffer<unsigned char>* thumbnail, bool replaceThumbnail);

  // Whether FF D8 occurs in the next 1024 bytes of the run's read buffer (bytes consumed).
  bool ScanSOI();
  // The segment unchanged (FF, code, length, data) when there is an output; true.
  bool WriteXferFile(MARKER code, VekBHJReadMarker& segment);

  // Geometry of the rotations.
  void CreateRotatedSOF(VEKBHJPEGINFO& out, VEKBHXFERTYPE type) const;
  int32_t GetRotatedMcuCount() const { return m_outputInfo.mcu.mcusPerRow * m_outputInfo.mcu.mcuRows; }
  // The source MCU of output MCU p under m_xferType (rotations and scrambling).
  int32_t GetRotatedIndex(int32_t p) const;
  // Block pointers of source MCU index, reordered for m_xferType; true.
  bool PrepareMCU(const MCUINFO* mcu, int32_t index, int16_t** blocks);
  // The DQT segment with every table transposed (types 2 and 8); true, also without output.
  bool WriteRotatedDQT(VekBHJReadMarker& segment);
  // Turns one block in place for m_xferType (90, 180, 270 degrees).
  void RotateBlock(int16_t* block) const;

  // Output coding.
  void MakeHuffmanTable();
  void WriteHuffmanTable(const VEKBHJPEGINFO& record, int32_t scan);
  int32_t WriteDHT(int32_t classAndNumber, const VEKBHJHUFFMANTABLE& table, int32_t mode);
  void WriteSOF(MARKER code, const VEKBHJPEGINFO& record);
  void WriteDRI(const VEKBHJPEGINFO& record);
  void WriteSOS(int32_t scan);
  bool WriteScan();

  const VEKBHJPEGINFO& GetSourceInfo() const { return m_sourceInfo; }
  const VEKBHJPEGINFO& GetOutputInfo() const { return m_outputInfo; }

  int32_t m_lastPercent = -1;
  int32_t m_progressTotal = 0;
  bool m_progressive = false;
  VEKBHJPEGINFO m_sourceInfo;
  VekBHJHuffDTable* m_acDecodeTables = nullptr;  // 4, made by the first run
  VekBHJHuffDTable* m_dcDecodeTables = nullptr;  // 4
  VekBHJReadBuffer* m_readBuffer = nullptr;
  VekBHJCoefWriteBuffer* m_coefBuffer = nullptr;
  bool m_lineRead = false;
  SCANINFO m_scan{};
  VekBHJHuffmanDecoder m_decoders[4];
  VekBHJHuffmanEncoder m_encoders[4];
  int32_t m_unitsPerInterval = 0;
  int32_t m_mcuCount = 0;
  int32_t m_intervalEnd = 0;
  int32_t m_restartCount = 0;
  int32_t m_intervalBase = 0;
  VekBHJReadBitBuffer* m_bitReader = nullptr;
  bool m_continue = true;
  VekBHJpegWriteStorage* m_output = nullptr;
  VekBHJWriteBitBuffer* m_bitWriter = nullptr;
  VekBHJHuffCTable* m_codeTables = nullptr;  // 4, made by the first run
  VekBHXferTable* m_xferTable = nullptr;
  char* m_password = nullptr;
  VekZSemaphore m_passwordLock;
  VEKBHXFERTYPE m_xferType = kXferNone;
  VEKBHJPEGINFO m_outputInfo;
  bool m_exifWritten = false;

 protected:
  void Progress(int32_t step);
  void ReadSOF(bool write);
  void ReadDQT();
  void ReadDHT();
  void ReadDRI();
  void ReadSOS(SCANINFO* scan);
  void ReadScan();
  const MCUINFO* MakeMCUInfo(const SCANINFO& scan, MCUINFO* out) const;
  bool ReadJFIFAPP0(VekBHJReadMarker& segment);
  void WriteJFIFAPP0();
  void WriteJFXXAPP0(const VekZBuffer<unsigned char>* thumbnail);
  bool WriteEXIFAPP1(VekBHJReadMarker& segment, VekZBuffer<unsigned char>* thumbnail, const VEKBHJIMAGEINFO* rotated,
                     bool withThumbnail);
  // Bytes to the output's staging buffer.
  void PutByte(int32_t b);
  void Put2Bytes(int32_t v) {
    PutByte(v >> 8);
    PutByte(v);
  }
  void PutBytes(const uint8_t* data, int32_t n);
  // Flushes, closes and deletes the output (a failed flush is dropped).
  void EndOutput();
  void ReplaceReadBuffer();

 private:
  bool RunMarkers(VekBHJImageWriter& writer, VekZBuffer<unsigned char>* thumbnail, bool replaceThumbnail,
                  const VEKBHJIMAGEINFO* rotated);
  void WriteOutput();
  void AllocateTables();
  // The number of output MCUs a pass walks and the source MCU of output MCU p.
  int32_t OutputMcuCount() const;
  bool m_jfifSeen = false;
  bool m_frameSeen = false;
  bool m_refused = false;  // a source the output cannot carry
  int32_t m_scansRead = 0;
  bool m_sofWritten = false;
};

// The transcoder over a storage (not owned; never closed or flushed here).
class VekBHJpegXferStorage : public VekBHJpegXferBase {
 public:
  typedef uint8_t (*ProgressCallback)(void* user, int32_t percent);

  VekBHJpegXferStorage() = default;

  // False for a null storage or when already open; records the storage's position.
  bool Open(VekZStorage* storage);
  bool Close();
  int32_t ReadNBytes(uint8_t* dst, int32_t n) override;
  void Rewind() override;
  bool ReportProgression(int32_t percent) override;
  // Transcoding: a write storage over this object opened on output (false when output is
  // null or cannot be opened), then the run.
  bool Decompress(VekBHJImageWriter& writer, const char* password, bool transcode, VekZStorage* output,
                  VEKBHXFERTYPE type, VekZBuffer<unsigned char>* thumbnail, bool replaceThumbnail);
  using VekBHJpegXferBase::Decompress;

  int32_t m_percent = 0;
  VekZStorage* m_storage = nullptr;
  ProgressCallback m_callback = nullptr;
  void* m_userData = nullptr;
  bool m_open = false;
  int32_t m_startMarker = -1;
};
