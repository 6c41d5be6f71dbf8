// The baseline and progressive JPEG encoder.
//
// An encoder reads its image through an image reader, computes every coefficient once into
// a coefficient buffer (Compress2) and writes SOF0/SOF1 with one sequential scan or SOF2 with
// one of two progressive scripts, with standard or optimised Huffman tables, optional
// restart intervals, in a JFIF, Exif or bare layout. Its bytes go through its 1024-byte
// staging buffer to WriteNBytes, which a derived class provides (VekBHJpegWriteStorage).
//
// Failures: the public operations answer false and leave a reason in GetStatus(): -1000 a
// thumbnail above 64000 bytes, -1001 a quality record, format, scan type or restart interval
// refused, -1002 no coefficient buffer, -1 an image the encoder cannot describe or a codec
// error while writing, or the sink's own status when a write failed. Codec errors do not
// leave the object; allocation failures while the coefficients are computed do. Progress
// goes to ReportProgression, whose false answer cancels. One thread uses an encoder.
#pragma once

#include <cstdint>
#include <memory>

#include "VekBHJCoefReader.h"
#include "VekBHJHuffEncoder.h"
#include "VekBHJImageReader.h"
#include "VekBHJWriteBuffer.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"

class VekBHJImageWriter;
class VekZJpegAppContainer;
class VekZTiffExif;

class VekBHJPEGEncoder : public VekBHJWriteBuffer {
 public:
  typedef VEKBHJPEGINFO::SCANINFO SCANINFO;
  typedef VEKBHJPEGINFO::MCUINFO MCUINFO;

  // Chroma sampling and stream layout (see the table in the .cpp).
  enum JPEG_FORMAT : int32_t {
    FORMAT_AS_READER = -1,
    FORMAT_JFIF_420 = 0,
    FORMAT_JFIF_422 = 1,
    FORMAT_JFIF_444 = 2,
    FORMAT_EXIF_422 = 4,
    FORMAT_BARE_422 = 8,
    FORMAT_EXIF_420 = 16,
    FORMAT_EXIF_444 = 32,
  };
  enum : int16_t {
    kStatusCodecError = -1,
    kStatusThumbnailTooLarge = -1000,
    kStatusQualityRefused = -1001,
    kStatusNoCoefficients = -1002,
  };
  enum : int32_t { kMaxThumbnailBytes = 64000 };
  enum Layout : int32_t { kLayoutJFIF = 0, kLayoutExif = 1, kLayoutBare = 2 };

  explicit VekBHJPEGEncoder(VekBHJImageReader& reader);
  ~VekBHJPEGEncoder() override;

  // Forwards to WriteNBytes with the one byte.
  void WriteByte(uint32_t b) override {
    const uint8_t c = static_cast<uint8_t>(b);
    WriteNBytes(&c, 1);
  }
  virtual bool Close() { return false; }
  // Asked whenever the progress value changes; false cancels. True here.
  virtual bool ReportProgression(int32_t step) { return true; }

  // Prepares the stream and computes the coefficients; with writeNow also writes the image
  // and answers WriteImage's result. container (APP1..APP15, not owned) and thumbnail (a
  // complete JPEG for the JFIF layout's JFXX segment or the Exif IFD1, not owned) may be
  // null. centred: averaging chroma subsampling; standardTables: the Annex K tables.
  bool Compress2(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
                 JPEG_FORMAT format, VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail,
                 bool centred, bool standardTables);
  // The same with a TIFF/Exif object (may be null) for APP1.
  bool Compress(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
                JPEG_FORMAT format, const VekZTiffExif* exif, const VekZBuffer<uint8_t>* thumbnail, bool centred,
                bool standardTables);
  // Writes the prepared image; false without coefficients or when writing failed.
  bool WriteJPEGImage();

  // The image written as its rows come, its markers before the scan written last (for a
  // caller that knows them only once the rows have passed, such as a thumbnail made from
  // them): BeginRows prepares the sequential scan with the Annex K tables, as Compress2 with
  // scan type 1 and writeNow does, and writes what follows the head (the Huffman tables and,
  // outside the JFIF layout, the frame header, then SOS); WriteRows encodes the next rows of
  // MCUs, reading their lines from the reader then; EndRows ends the scan with EOI; WriteHead
  // writes SOI and the head of the layout with container and thumbnail as Compress2 takes
  // them. The head then the rest give Compress2's stream byte for byte. The sink may change
  // between the calls. False with the status set as Compress2 and WriteJPEGImage set it,
  // also for WriteRows past the last row or before BeginRows.
  bool BeginRows(const VEKBHJQUALITY& quality, int32_t restartRows, JPEG_FORMAT format, bool centred);
  bool WriteRows(int32_t mcuRows);
  bool EndRows();
  bool WriteHead(VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail);
  // Rows of MCUs of the prepared image and of the pixels one holds (0 before preparing).
  int32_t McuRows() const { return m_info.mcu.mcuRows; }
  int32_t McuHeight() const;
  // Decodes the buffered coefficients into the image writer; false without coefficients.
  bool WriteDecodedImage(VekBHJImageWriter& writer);
  // Adds one APPn entry (kind 0..15) to the encoder's own container, made when missing.
  bool SetAppData(int32_t kind, const void* data, int32_t length, const VekZBuffer<uint8_t>* prefix);
  // Applies a quality record to the information: false, nothing changed, for a refused one.
  static bool SetQuality(const VEKBHJQUALITY& quality, VEKBHJPEGINFO& info);
  bool SetQuality(const VEKBHJQUALITY& quality) { return SetQuality(quality, m_info); }

  void InitParameters(int32_t restartRows);
  void MakeSingleCompMCUInfo(MCUINFO* mcu, int32_t component) const;
  bool MakeScanRecord(int32_t scanType);
  void SetScanInfo(const SCANINFO* scans, int32_t count);
  static void SetHuffman(VEKBHJHUFFMANTABLE* table, const int32_t* counts, const uint8_t* values);
  void LoadStdHuffTable();
  bool MakeHuffmanTable(VekBHJCoefReader& reader, int32_t scan);

  // Segment writers (into the staging buffer).
  void WriteSOI();
  void WriteEOI();
  void WriteJFIFAPP0();
  void WriteJFXXAPP0();
  bool WriteAPPx(int32_t first, int32_t last);
  bool WriteEXIFAPP1() { return WriteAPPx(1, 15); }
  void WriteCOM(const char* text);
  void WriteDRI();
  bool WriteQuantizeTable();
  void WriteSOF(VEKBHJPEGINFO::MARKER marker);
  void WriteFrameHeader();
  int32_t WriteDHT(int32_t classAndIndex, const VEKBHJHUFFMANTABLE& table, int32_t mode);
  void WriteHuffmanTable(int32_t scan, bool dcOnly);
  void WriteSOS(int32_t scan, bool lossless);
  bool WriteScans(VekBHJCoefReader& reader);
  bool WriteImage(VekBHJCoefReader& reader);

  // Progress: blocks computed into the coefficient buffer join the expected total.
  void AddProgressBlocks(int64_t blocks);
  // One unit done; the continue flag.
  bool StepProgress();

  int16_t GetStatus() const { return m_status; }
  Layout GetLayout() const;
  const VEKBHJPEGINFO& GetInfo() const { return m_info; }

  VEKBHJPEGINFO m_info;
  VekBHJWriteSimpleBuffer m_staging;
  VekBHJImageReader& m_reader;
  int32_t m_progressTotal = 0;
  int32_t m_progressCount = 0;
  int32_t m_progressStep = 0;
  int32_t m_progressLast = 0;
  // The counts whose progress value is m_progressBandValue at m_progressBandStep: a step
  // inside them needs no division.
  int64_t m_progressBandLow = 0;
  int64_t m_progressBandEnd = 0;
  int32_t m_progressBandStep = 0;
  int32_t m_progressBandValue = 0;
  // The scans walk their MCUs by counting (an MCU's row and column carried from the last, its
  // blocks' places added, the progress value kept between its changes, the held round's rows
  // known to the coefficient buffer) rather than dividing for each block and unit (false, the
  // former walk): the same blocks in the same order.
  static inline bool s_bCountedWalk = true;
  VekBHJCoefReader* m_coefReader = nullptr;
  VekZJpegAppContainer* m_container = nullptr;
  bool m_ownsContainer = false;
  JPEG_FORMAT m_format = FORMAT_AS_READER;
  const VekZBuffer<uint8_t>* m_thumbnail = nullptr;
  bool m_16bitTable = false;
  bool m_standardTables = false;
  int16_t m_status = 0;
  bool m_exif = false;
  bool m_continue = true;

 protected:
  void PutByte(uint8_t b) { m_staging.PutByte(b); }
  void Put2Bytes(int32_t v) {
    PutByte(static_cast<uint8_t>(v >> 8));
    PutByte(static_cast<uint8_t>(v));
  }
  void PutMarker(int32_t marker) {
    PutByte(0xFF);
    PutByte(static_cast<uint8_t>(marker));
  }
  void ReleaseContainer();

 private:
  struct ScanRun;
  struct RowsRun;
  // Compress2 up to the writing: the information, the tables and the coefficient reader.
  bool Prepare(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
               JPEG_FORMAT format, VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail,
               bool centred, bool standardTables);
  // The container and thumbnail of the head; the encoder's own APP1 for the Exif layout
  // without a container.
  void AttachHead(VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail);
  // SOI and the layout's markers before the scans.
  void WriteHeadSegments();
  // Scan s: its tables and SOS written, its encoders bound to run's bit packer.
  bool BeginScan(VekBHJCoefReader& reader, int32_t s, VekBHJHuffCTable* codes, ScanRun* run);
  // Its MCUs up to (not including) end, restart markers among them; false when cancelled.
  bool EncodeMcus(VekBHJCoefReader& reader, ScanRun* run, int32_t end);
  void EndScan(ScanRun* run);
  // The codec's failure as WriteImage reports it.
  void CatchWriteFailure(int32_t kind, int32_t code);
  std::unique_ptr<RowsRun> m_rows;  // between BeginRows and EndRows
  // The components of scan s in order, and the layout its MCUs follow.
  int32_t ScanComponents(int32_t s, int32_t* components) const;
  const MCUINFO* ScanLayout(int32_t s, MCUINFO* single) const;
  bool m_sofWritten = false;
};
