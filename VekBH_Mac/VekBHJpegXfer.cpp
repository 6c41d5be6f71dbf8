// The lossless transcoder's run: the marker loop, the segment readers, the scan reader and
// the rewritten JFIF, JFXX and Exif segments. Geometry and output coding are in
// VekBHJpegXferCoding.cpp.
#include "VekBHJpegXfer.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekBHJSegmentParse.h"
#include "VekBHJpegWriteStorage.h"
#include "VekBHXfer.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

inline bool XferIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

// Frame headers of the kinds the transcoder does not carry.
inline bool XferIsOtherFrame(int32_t marker) {
  // 0xC4, 0xC8 and 0xCC lie in the SOF code range but start no frame; SOF0, just below it, is
  // handled by the callers.
  return marker >= 0xC1 && marker <= 0xCF && marker != kVekBHMarkerDHT && marker != 0xC8 && marker != kVekBHMarkerDAC;
}

char* XferCopyText(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = new char[n + 1];
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

VekBHJpegXferBase::VekBHJpegXferBase() : VekBHJReadBuffer(nullptr, false) {
  std::memset(static_cast<void*>(&m_sourceInfo), 0, sizeof m_sourceInfo);
  std::memset(static_cast<void*>(&m_outputInfo), 0, sizeof m_outputInfo);
  m_password = XferCopyText(nullptr);
  SetDpi(72, 72);
}

VekBHJpegXferBase::~VekBHJpegXferBase() {
  delete m_coefBuffer;
  delete m_bitReader;
  delete m_readBuffer;
  delete m_output;
  delete m_bitWriter;
  delete[] m_codeTables;
  delete m_xferTable;
  delete[] m_acDecodeTables;
  delete[] m_dcDecodeTables;
  VekZStBlock<VekZSemaphore> lock(m_passwordLock);
  delete[] m_password;
}

// The bit reader works on the read buffer, so it goes first. Both pointers are nulled before the
// new buffer is made, so that a failure leaves nothing for the destructor to delete twice.
void VekBHJpegXferBase::ReplaceReadBuffer() {
  delete m_bitReader;
  m_bitReader = nullptr;
  delete m_readBuffer;
  m_readBuffer = nullptr;
  m_readBuffer = CreateChildReadBuffer();
  if (!m_readBuffer) VekBHRaiseProblem(kVekBHProbDataEnded);
}

void VekBHJpegXferBase::AllocateTables() {
  if (!m_acDecodeTables) m_acDecodeTables = new (std::nothrow) VekBHJHuffDTable[4];
  if (!m_dcDecodeTables) m_dcDecodeTables = new (std::nothrow) VekBHJHuffDTable[4];
  if (!m_codeTables) m_codeTables = new (std::nothrow) VekBHJHuffCTable[4];
}

// Tolerates leading bytes before the image: the pair FF D8 has to end within the first 1024 bytes.
// With FF FF D8 the second FF becomes previous, so D8 still matches. An error raised while reading
// comes out as false.
bool VekBHJpegXferBase::ScanSOI() {
  try {
    int32_t previous = -1;
    for (int32_t i = 0; i < 1024; ++i) {
      const int32_t b = m_readBuffer->ReadByteP();
      if (previous == 0xFF && b == kVekBHMarkerSOI) return true;
      previous = b;
    }
  } catch (const VekBHError&) {
  }
  return false;
}

void VekBHJpegXferBase::PutByte(int32_t b) { m_output->m_staging.PutByte(static_cast<uint8_t>(b)); }

void VekBHJpegXferBase::PutBytes(const uint8_t* data, int32_t n) {
  for (int32_t i = 0; i < n; ++i) m_output->m_staging.PutByte(data[i]);
}

// Does nothing without an output. A failing flush is swallowed so that the objects are still
// released, and the bit writer goes before the output because it writes into the output's staging
// buffer.
void VekBHJpegXferBase::EndOutput() {
  if (!m_output) return;
  try {
    m_output->m_staging.Flush();
  } catch (const VekBHError&) {
  }
  delete m_bitWriter;
  m_bitWriter = nullptr;
  m_output->Close();
  delete m_output;
  m_output = nullptr;
}

// Copies a segment whole, from m_data and not from the cursor, so it also works after a partial
// parse. The length field counts itself: a payload of 65 bytes is written with length 67. Without
// an output the result is still true.
bool VekBHJpegXferBase::WriteXferFile(MARKER code, VekBHJReadMarker& segment) {
  if (!m_output) return true;
  const int32_t n = static_cast<int32_t>(segment.m_end - segment.m_data);
  PutByte(0xFF);
  PutByte(code);
  Put2Bytes(n + 2);
  PutBytes(segment.m_data, n);
  return true;
}

// The total counts 1/256 of a percent: 6400 gives 25, and sums past 25855 (100 * 256 + 255) are
// held at 100. A report goes out when the whole percent changes; since Decompress starts
// m_lastPercent at -1, Progress(0) reports 0.
void VekBHJpegXferBase::Progress(int32_t step) {
  m_progressTotal += step;
  const int32_t percent = m_progressTotal > 25855 ? 100 : m_progressTotal / 256;
  if (percent != m_lastPercent) {
    if (!ReportProgression(percent)) VekBHRaiseError(kVekBHErrCancelled);
    m_lastPercent = percent;
  }
}

// ---------------------------------------------------------------------------------------
// Segment readers.

void VekBHJpegXferBase::ReadSOF(bool write) {
  VekBHJReadMarker seg(m_readBuffer);
  VEKBHJPEGINFO& in = m_sourceInfo;
  VekBHJParseFrame(seg, in, kVekBHMarkerSOF0);
  const int32_t nf = in.componentCount;
  if (nf == 3) {
    const int32_t a = in.components[0].id, b = in.components[1].id, c = in.components[2].id;
    // Ids 82, 71, 66 are the letters R, G, B. Three components with other ids leave colorKind as
    // it was.
    if (a == 1 && b == 2 && c == 3) in.colorKind = kVekBHColorYCbCr;
    else if (a == 82 && b == 71 && c == 66) in.colorKind = kVekBHColorRGB;
  } else if (nf == 4) {
    in.colorKind = kVekBHColorCMYK;
  } else if (nf == 1) {
    in.colorKind = kVekBHColorGray;
  }
  if (write && m_output) {
    CreateRotatedSOF(m_outputInfo, m_xferType);
    // An output frame without a picture (a rotation cutting a picture smaller than one MCU)
    // is no JPEG stream: the run is refused before anything more is written.
    if (m_outputInfo.width <= 0 || m_outputInfo.height <= 0) {
      // RunMarkers drops most errors and reads on; m_refused, set before the raise, makes it stop
      // instead.
      m_refused = true;
      VekBHRaiseProblem(kVekBHProbScanComposition);
    }
    // Once an Exif segment was met the header is held back: m_sofWritten stays false and
    // WriteOutput writes the frame after the Huffman tables.
    if (!m_exifWritten) {
      WriteSOF(kVekBHMarkerSOF0, m_outputInfo);
      m_sofWritten = true;
    }
  }
}

void VekBHJpegXferBase::ReadDQT() {
  VekBHJReadMarker seg(m_readBuffer);
  // A quarter turn exchanges horizontal and vertical frequencies in each block, so the tables have
  // to be written to match; the other types copy the segment.
  if (m_xferType == kXferRotate90 || m_xferType == kXferRotate270) {
    WriteRotatedDQT(seg);
  } else {
    WriteXferFile(kVekBHMarkerDQT, seg);
  }
  // Writing may have moved the cursor, and the parser needs the whole payload.
  seg.m_cur = seg.m_data;
  VekBHJParseDQT(seg, m_sourceInfo);
}

// The source's tables serve decoding and are not copied out, since WriteOutput makes and writes
// the output's own.
void VekBHJpegXferBase::ReadDHT() {
  VekBHJReadMarker seg(m_readBuffer);
  VekBHJParseDHT(seg, m_sourceInfo, m_dcDecodeTables, m_acDecodeTables);
}

void VekBHJpegXferBase::ReadDRI() {
  VekBHJReadMarker seg(m_readBuffer);
  m_sourceInfo.restartInterval = seg.Read2Byte();
}

void VekBHJpegXferBase::ReadSOS(SCANINFO* scan) {
  // The tables must have been defined before the scan.
  VekBHJReadMarker seg(m_readBuffer);
  VekBHJParseSOS(seg, m_sourceInfo, scan, false, true);
}

const VekBHJpegXferBase::MCUINFO* VekBHJpegXferBase::MakeMCUInfo(const SCANINFO& scan, MCUINFO* out) const {
  return VekBHJScanMCU(m_sourceInfo, scan, out);
}

void VekBHJpegXferBase::ReadScan() {
  if (!m_coefBuffer) VekBHRaiseProblem(kVekBHProbNoFrame);
  ReadSOS(&m_scan);
  m_sourceInfo.scanCount = 1;
  m_sourceInfo.scans[0] = m_scan;
  ++m_scansRead;
  const VEKBHJPEGINFO& in = m_sourceInfo;
  // The output is one interleaved sequential scan of every component: a source in several
  // scans, or whose scan lacks a component or another band, would give a corrupt stream.
  if (m_output && (m_scansRead > 1 || m_scan.components != (1 << in.componentCount) - 1 || m_scan.ss != 0 ||
                   m_scan.se != 63 || m_scan.ah != 0 || m_scan.al != 0)) {
    // Three components need the mask (1 << 3) - 1 = 7; a scan of just the first one has 1 and is
    // refused here.
    m_refused = true;
    VekBHRaiseProblem(kVekBHProbScanComposition);
  }
  MCUINFO single;
  const MCUINFO* mcu = MakeMCUInfo(m_scan, &single);
  delete m_bitReader;
  m_bitReader = nullptr;
  m_bitReader = new VekBHJReadBitBuffer(m_readBuffer);
  if (m_output) {
    delete m_bitWriter;
    m_bitWriter = nullptr;
    m_bitWriter = new VekBHJWriteBitBuffer(&m_output->m_staging);
  }
  for (int32_t k = 0; k < in.componentCount; ++k) {
    if (!(m_scan.components & (1 << k))) continue;
    const VEKBHJCOMPONENT& comp = in.components[k];
    if (!VekBHJScanTablesDefined(in, comp, m_dcDecodeTables, m_acDecodeTables, &m_scan)) {
      VekBHRaiseProblem(kVekBHProbTableUndefined);
    }
    m_decoders[k].Configure(m_bitReader, &m_scan, &m_dcDecodeTables[comp.dcTable], &m_acDecodeTables[comp.acTable],
                            false);
    m_coefBuffer->SetQuantizeTable(k, in.quantTables[comp.quantTable]);
  }
  const int32_t I = in.restartInterval;
  m_mcuCount = mcu->mcusPerRow * mcu->mcuRows;
  m_restartCount = 0;
  // Progress for one restart interval: 10 of 40 MCUs give a quarter of kProgressWhole. Without
  // restarts the loop below reports nothing.
  m_unitsPerInterval = (I > 0 && m_mcuCount > 0) ? static_cast<int32_t>(int64_t{kProgressWhole} * I / m_mcuCount) : 0;
  int16_t* blocks[kMaxBlocksPerMCU];
  for (int32_t k = 0; k < m_mcuCount; ++k) {
    // PrepareMCU supplies the block addresses and the decoders store into them in component order.
    // With compBlocks 4, 1, 1, component 0 fills blocks 0 to 3, component 1 block 4 and component
    // 2 block 5.
    m_coefBuffer->PrepareMCU(mcu, k, blocks);
    int32_t b = 0;
    for (int32_t m = 0; m < in.componentCount; ++m) {
      for (int32_t i = 0; i < mcu->compBlocks[m]; ++i) m_decoders[m].DecodeBlock(blocks[b++]);
    }
    // No restart marker follows the last MCU: with 10 MCUs and an interval of 5, one is read after
    // the fifth but not after the tenth.
    if (I != 0 && (k + 1) % I == 0 && k + 1 < m_mcuCount) {
      m_bitReader->Flush();
      const int32_t marker = m_readBuffer->ReadMarker();
      if (!XferIsRST(marker)) {
        // Left pending: the marker loop reads it again after dropping this error.
        m_readBuffer->m_pendingMarker = static_cast<uint8_t>(marker);
        VekBHRaiseMarker(marker);
      }
      ++m_restartCount;
      // DC prediction starts again after a restart marker; with the old state kept, the following
      // blocks would be off.
      for (VekBHJHuffmanDecoder& d : m_decoders) d.ResetRestart();
      Progress(m_unitsPerInterval);
    }
  }
  m_bitReader->Flush();
}

bool VekBHJpegXferBase::ReadJFIFAPP0(VekBHJReadMarker& seg) {
  static const uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
  // A payload that is not JFIF, or whose major version is not 1, returns false with the densities
  // untouched. The cursor may have moved by then, which does not disturb a later WriteXferFile.
  if (seg.Remaining() < 5 || std::memcmp(seg.m_cur, kJfif, 5) != 0) return false;
  seg.SkipNBytes(5);
  if (seg.ReadByte() != 1) return false;
  seg.ReadByte();
  const int32_t units = seg.ReadByte();
  const int32_t x = seg.Read2Byte(), y = seg.Read2Byte();
  if (units == 2) {
    // Units 2 means dots per centimetre, turned into dots per inch with rounding: 118 gives 30022
    // / 100 = 300.
    m_sourceInfo.xDensity = (x * 254 + 50) / 100;
    m_sourceInfo.yDensity = (y * 254 + 50) / 100;
  } else {
    m_sourceInfo.xDensity = x;
    m_sourceInfo.yDensity = y;
  }
  return true;
}

// The length 16 covers itself, the 5-byte name, version, units, two densities and two thumbnail
// size bytes. Units is 1 because ReadJFIFAPP0 has already turned centimetre densities into dots
// per inch; the closing zeros mean no embedded thumbnail.
void VekBHJpegXferBase::WriteJFIFAPP0() {
  static const uint8_t kHead[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 1};
  PutBytes(kHead, sizeof kHead);
  Put2Bytes(m_sourceInfo.xDensity);
  Put2Bytes(m_sourceInfo.yDensity);
  PutByte(0);
  PutByte(0);
}

// The length is n plus 2 for itself, 5 for the name and 1 for the format byte, where 0x10 stands
// for a JPEG thumbnail. The caller makes sure that n + 8 fits 16 bits.
void VekBHJpegXferBase::WriteJFXXAPP0(const VekZBuffer<unsigned char>* thumbnail) {
  const int32_t n = thumbnail->GetCount();
  PutByte(0xFF);
  PutByte(kVekBHMarkerAPP0);
  Put2Bytes(n + 8);
  static const uint8_t kHead[] = {'J', 'F', 'X', 'X', 0, 0x10};
  PutBytes(kHead, sizeof kHead);
  PutBytes(thumbnail->GetPtr(), n);
}

bool VekBHJpegXferBase::WriteEXIFAPP1(VekBHJReadMarker& seg, VekZBuffer<unsigned char>* thumbnail,
                                      const VEKBHJIMAGEINFO* rotated, bool withThumbnail) {
  // Rebuilds the Exif data in memory and writes nothing until it is complete and fits (at most
  // 65527 bytes), so false leaves the output as it was. The first 6 bytes are the Exif name and
  // padding, not TIFF data.
  const int32_t length = static_cast<int32_t>(seg.m_end - seg.m_data) - 6;
  if (length <= 0) return false;
  VekZStorageMemBrowse source(seg.m_data + 6, static_cast<uint32_t>(length));
  std::unique_ptr<VekZTiffExif> exif(new (std::nothrow) VekZTiffExif);
  if (!exif) return false;
  exif->SetCustomize(1);
  if (exif->Read(&source) != 0) return false;
  std::unique_ptr<VekZTiffExif> out(exif->DupForJPEG(rotated ? rotated->width : -1, rotated ? rotated->height : -1, -1,
                                                     -1, -1, -1, nullptr, 1, 1, 0, 1, 544, nullptr));
  if (!out) return false;
  // Orientation 1 tells viewers to show the picture as stored, so a rotated one is not turned
  // again.
  if (out->ReplaceOrientation(1, 0) < 0) return false;
  if (withThumbnail && out->GetIFD1ImageSize() != 0) out->SetIFD1JpegImage(thumbnail, 72, 72);
  VekZStorageMemoryWrite memory;
  if (out->Write(&memory) != 0) return false;
  const int32_t n = memory.GetLength();
  // The segment's length field holds 16 bits.
  if (n <= 0 || n + 8 > 65535 || !memory.GetPointer()) return false;
  PutByte(0xFF);
  PutByte(kVekBHMarkerAPP1);
  Put2Bytes(n + 8);
  static const uint8_t kHead[] = {'E', 'x', 'i', 'f', 0, 0};
  PutBytes(kHead, sizeof kHead);
  PutBytes(memory.GetPointer(), n);
  return true;
}

// ---------------------------------------------------------------------------------------
// Image information.

bool VekBHJpegXferBase::GetImageInfo(VEKBHJIMAGEINFO* info, VEKBHJIMAGEINFO* rotated, VEKBHXFERTYPE type) {
  // Reads no further than the first frame header. It works on the same m_sourceInfo and read
  // buffer as a run, so Decompress has to rewind and reset them afterwards. A stream that ends
  // before a frame leaves info zeroed.
  if (!info) return false;
  *info = VEKBHJIMAGEINFO{};
  VEKBHJPEGINFO& in = m_sourceInfo;
  in.precision = in.width = in.height = in.componentCount = in.colorKind = in.sofMarker = 0;
  in.quantTableCount = in.dcTableCount = in.acTableCount = in.restartInterval = 0;
  in.xDensity = in.yDensity = 72;
  bool jfif = false;
  try {
    ReplaceReadBuffer();
    if (!ScanSOI()) return false;
    for (;;) {
      const int32_t marker = m_readBuffer->ReadMarker();
      if (marker == kVekBHMarkerSOF0) {
        in.sofMarker = kVekBHMarkerSOF0;
        ReadSOF(false);
        *info = static_cast<const VEKBHJIMAGEINFO&>(in);
        if (rotated) {
          std::unique_ptr<VEKBHJPEGINFO> scratch(new VEKBHJPEGINFO);
          const VEKBHXFERTYPE kept = m_xferType;
          m_xferType = type;
          CreateRotatedSOF(*scratch, type);
          m_xferType = kept;
          *rotated = static_cast<const VEKBHJIMAGEINFO&>(*scratch);
        }
        return true;
      }
      if (XferIsOtherFrame(marker)) {
        in.sofMarker = marker;
        VekBHJReadMarker seg(m_readBuffer);
        VekBHJParseFrame(seg, in, marker);
        *info = static_cast<const VEKBHJIMAGEINFO&>(in);
        // Other frame kinds can be described but not rotated: with rotated asked for, the result
        // is false although info is filled.
        return rotated == nullptr;
      }
      if (marker == kVekBHMarkerAPP0 && !jfif) {
        VekBHJReadMarker seg(m_readBuffer);
        jfif = ReadJFIFAPP0(seg);
        continue;
      }
      if (!VekBHJReadMarker::SkipMarker(m_readBuffer)) return false;
    }
  } catch (const VekBHError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// The run.

bool VekBHJpegXferBase::Decompress(VekBHJImageWriter& writer, const char* password, bool transcode,
                                   VEKBHXFERTYPE type, VekZBuffer<unsigned char>* thumbnail, bool replaceThumbnail) {
  // Transcoding needs m_output made and opened beforehand, as VekBHJpegXferStorage::Decompress
  // does. After an optional size pass and a reset, RunMarkers collects the coefficients, which
  // then go to the writer or, through WriteOutput, to the output.
  m_lastPercent = -1;
  m_progressTotal = 0;
  m_progressive = false;
  m_continue = true;
  m_xferType = type;
  m_refused = false;
  m_scansRead = 0;
  m_jfifSeen = false;
  m_frameSeen = false;
  m_sofWritten = false;
  // From here on a set m_output is what marks a transcoding run, so one left over must go before a
  // plain decode.
  if (!transcode && m_output) EndOutput();
  VEKBHJIMAGEINFO rotatedInfo{};
  const VEKBHJIMAGEINFO* rotated = nullptr;
  if (transcode) {
    if (!m_output) return false;
    {
      VekZStBlock<VekZSemaphore> lock(m_passwordLock);
      delete[] m_password;
      m_password = XferCopyText(password);
    }
    delete m_xferTable;
    m_xferTable = nullptr;
    // The rotated size is needed ahead of the main pass, because an Exif segment can come before
    // the frame header and WriteEXIFAPP1 passes on the new width and height.
    if (type == kXferRotate90 || type == kXferRotate180 || type == kXferRotate270) {
      VEKBHJIMAGEINFO source;
      if (!GetImageInfo(&source, &rotatedInfo, type)) {
        EndOutput();
        return false;
      }
      Rewind();
      rotated = &rotatedInfo;
    }
  }
  AllocateTables();
  if (!m_acDecodeTables || !m_dcDecodeTables || !m_codeTables) {
    EndOutput();
    return false;
  }
  VEKBHJPEGINFO& in = m_sourceInfo;
  in.xDensity = in.yDensity = 96;
  in.colorKind = 0;
  in.quantTableCount = in.dcTableCount = in.acTableCount = 0;
  in.restartInterval = 0;
  in.componentCount = 0;
  // Tables of an earlier run must not pass for tables this stream has defined.
  for (int32_t k = 0; k < 4; ++k) {
    m_dcDecodeTables[k].Release();
    m_acDecodeTables[k].Release();
  }
  delete m_coefBuffer;
  m_coefBuffer = nullptr;
  try {
    ReplaceReadBuffer();
  } catch (const VekBHError&) {
    EndOutput();
    return false;
  }
  if (!ScanSOI()) {
    EndOutput();
    return false;
  }
  bool ended = false;
  try {
    if (m_output) {
      PutByte(0xFF);
      PutByte(kVekBHMarkerSOI);
    }
    m_exifWritten = false;
    Progress(0);
    ended = RunMarkers(writer, thumbnail, replaceThumbnail, rotated);
  } catch (const VekBHError&) {
    ended = false;
  }
  if (!ended) {
    EndOutput();
    return false;
  }
  // The loop stopped on a pause: the output is ended as far as it got, so true does not mean a
  // whole image.
  if (m_lineRead || !m_continue) {
    EndOutput();
    return true;
  }
  if (!m_output) {
    if (!m_coefBuffer) return false;
    try {
      m_coefBuffer->Flush(password);
      Progress(kProgressWhole);
    } catch (const VekBHError&) {
      return false;
    }
    return true;
  }
  if (!m_coefBuffer || m_scansRead == 0) {
    EndOutput();
    return false;
  }
  try {
    WriteOutput();
  } catch (const VekBHError&) {
    EndOutput();
    return false;
  }
  return true;
}

// True when the loop met the end of the image (or a pause); false when the data ended, the
// source was refused, or a type-1 table could not be made.
bool VekBHJpegXferBase::RunMarkers(VekBHJImageWriter& writer, VekZBuffer<unsigned char>* thumbnail,
                                   bool replaceThumbnail, const VEKBHJIMAGEINFO* rotated) {
  VEKBHJPEGINFO& in = m_sourceInfo;
  for (;;) {
    // The try stands inside the loop, so that an error in one segment drops it and reading goes on
    // with the next marker. A refusal or the end of the data leaves through the handler.
    try {
      const int32_t marker = m_readBuffer->ReadMarker();
      if ((marker == kVekBHMarkerSOF0 && m_frameSeen) || marker == kVekBHMarkerEOI) return true;
      if (marker == kVekBHMarkerSOF0) {
        ReadSOF(true);
        delete m_coefBuffer;
        m_coefBuffer = nullptr;
        m_coefBuffer = new VekBHJCoefWriteBuffer(&in, &writer);
        writer.SetMCUInfo(in.mcu.mcusPerRow, in.mcu.mcuRows, in.mcu.mcuWidth, in.mcu.mcuHeight);
        m_frameSeen = true;
        if (m_xferType == kXferScramble && m_output) {
          m_xferTable = new (std::nothrow) VekBHXferTable;
          bool made = false;
          if (m_xferTable) {
            VekZStBlock<VekZSemaphore> lock(m_passwordLock);
            made = m_xferTable->Initialize(m_password, in.mcu.mcusPerRow * in.mcu.mcuRows);
          }
          // Every output MCU needs its entry: without a whole table the run ends.
          if (!made) return false;
        }
        continue;
      }
      if (XferIsOtherFrame(marker)) VekBHRaiseError(kVekBHErrUnsupported);
      switch (marker) {
        case kVekBHMarkerDHT:
          ReadDHT();
          break;
        case kVekBHMarkerSOS:
          ReadScan();
          if (!m_continue || m_lineRead) return true;
          break;
        case kVekBHMarkerDQT:
          ReadDQT();
          break;
        // Not copied: WriteOutput writes its own DRI, with the interval fitted to the output's MCU
        // rows.
        case kVekBHMarkerDRI: {
          VekBHJReadMarker seg(m_readBuffer);
          in.restartInterval = seg.Read2Byte();
          break;
        }
        case kVekBHMarkerAPP0: {
          VekBHJReadMarker seg(m_readBuffer);
          if (!m_jfifSeen) {
            if (ReadJFIFAPP0(seg)) {
              m_jfifSeen = true;
              if (m_output) WriteJFIFAPP0();
            } else {
              WriteXferFile(marker, seg);
            }
          } else if (seg.m_end - seg.m_data > 6 && std::memcmp(seg.m_data, "JFXX", 5) == 0) {
            // When replacing, the old extension is dropped even if the new thumbnail is missing,
            // empty or over 65527 bytes.
            if (!replaceThumbnail) WriteXferFile(marker, seg);
            else if (thumbnail && m_output && thumbnail->GetCount() > 0 && thumbnail->GetCount() + 8 <= 65535)
              WriteJFXXAPP0(thumbnail);
          } else {
            WriteXferFile(marker, seg);
          }
          break;
        }
        case kVekBHMarkerAPP1: {
          VekBHJReadMarker seg(m_readBuffer);
          if (!m_exifWritten && seg.m_end - seg.m_data > 5 && std::memcmp(seg.m_data, "Exif", 5) == 0) {
            if (m_output) WriteEXIFAPP1(seg, thumbnail, rotated, rotated ? replaceThumbnail : true);
            // Set even when the rewrite failed or there is no output; a segment that could not be
            // rewritten is left out, and later Exif segments are copied as they are.
            m_exifWritten = true;
          } else {
            WriteXferFile(marker, seg);
          }
          break;
        }
        default:
          // Restart markers carry no length, so reading a segment here would swallow the data that
          // follows.
          if (XferIsRST(marker)) break;
          if (marker == kVekBHMarkerSOI) {
            // No length follows SOI: it is copied as the bare marker.
            if (m_output) {
              PutByte(0xFF);
              PutByte(marker);
            }
            break;
          }
          {
            VekBHJReadMarker seg(m_readBuffer);
            WriteXferFile(marker, seg);
          }
          break;
      }
    } catch (const VekBHError& e) {
      if (m_refused) return false;
      if (e.m_kind == VekBHError::kProblem && e.m_code == kVekBHProbDataEnded) {
        if (m_coefBuffer) {
          try {
            m_coefBuffer->Flush(nullptr);
          } catch (const VekBHError&) {
          }
        }
        return false;
      }
    }
  }
}

void VekBHJpegXferBase::WriteOutput() {
  // An interval of whole source rows stays one of whole output rows: 80 with 40 MCUs per row is 2
  // rows, and with 30 per output row becomes 60. Any other interval is kept as a plain MCU count.
  const int32_t r = m_sourceInfo.restartInterval, C = m_sourceInfo.mcu.mcusPerRow;
  int32_t rOut = r;
  if (r != 0 && C > 0 && r % C == 0) rOut = (r / C) * m_outputInfo.mcu.mcusPerRow;
  if (rOut > 65535) rOut = r;  // DRI holds 16 bits
  m_outputInfo.restartInterval = rOut;
  // Tables, restart interval and a frame header held back by ReadSOF must stand ahead of the scan
  // that uses them.
  MakeHuffmanTable();
  WriteHuffmanTable(m_outputInfo, 0);
  if (rOut != 0) WriteDRI(m_outputInfo);
  if (!m_sofWritten) {
    WriteSOF(kVekBHMarkerSOF0, m_outputInfo);
    m_sofWritten = true;
  }
  if (!WriteScan()) VekBHRaiseProblem(kVekBHProbTableUndefined);
  PutByte(0xFF);
  PutByte(kVekBHMarkerEOI);
  // The last bytes may still be staged. Afterwards m_output is null, so Decompress has nothing
  // left to close.
  m_output->m_staging.Flush();
  delete m_bitWriter;
  m_bitWriter = nullptr;
  m_output->Close();
  delete m_output;
  m_output = nullptr;
}

// ---------------------------------------------------------------------------------------
// The storage binding.

bool VekBHJpegXferStorage::Open(VekZStorage* storage) {
  if (!storage || m_open) return false;
  m_storage = storage;
  // The image may begin inside a larger storage; Rewind returns to this position and not to the
  // storage's beginning.
  m_startMarker = storage->GetMarker();
  m_open = true;
  return true;
}

bool VekBHJpegXferStorage::Close() {
  if (!m_open) return false;
  m_open = false;
  return true;
}

int32_t VekBHJpegXferStorage::ReadNBytes(uint8_t* dst, int32_t n) {
  if (!m_storage || n <= 0) return 0;
  // A null dst skips: the result is the distance the position really moved, so a storage that
  // stops short gives less than n.
  if (!dst) {
    const int32_t before = m_storage->GetMarker();
    m_storage->SetMarker(n, STORAGE_FROM_CURRENT);
    return m_storage->GetMarker() - before;
  }
  int32_t count = n;
  m_storage->Read(dst, &count);
  return count < 0 ? 0 : count;
}

void VekBHJpegXferStorage::Rewind() {
  if (m_storage) m_storage->SetMarker(m_startMarker, STORAGE_FROM_BEGIN);
}

bool VekBHJpegXferStorage::ReportProgression(int32_t percent) {
  m_percent = percent;
  return m_callback ? m_callback(m_userData, percent) != 0 : true;
}

bool VekBHJpegXferStorage::Decompress(VekBHJImageWriter& writer, const char* password, bool transcode,
                                      VekZStorage* output, VEKBHXFERTYPE type, VekZBuffer<unsigned char>* thumbnail,
                                      bool replaceThumbnail) {
  if (transcode) {
    if (!output) return false;
    EndOutput();
    m_output = new (std::nothrow) VekBHJpegWriteStorage(*this);
    if (!m_output) return false;
    // Connects the staging buffer to the output that owns it, which has to happen before anything
    // is staged.
    m_output->m_staging.SetOutput(m_output);
    if (!m_output->Open(output)) {
      delete m_output;
      m_output = nullptr;
      return false;
    }
  }
  return VekBHJpegXferBase::Decompress(writer, password, transcode, type, thumbnail, replaceThumbnail);
}
