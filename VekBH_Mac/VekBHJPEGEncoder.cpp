/*
 * Encodes the picture of an image reader as a sequential or progressive JPEG stream. Prepare
 * checks the request, fills m_info with frame, scan script, MCU layout and quantization tables,
 * and creates the coefficient reader; the writing methods work from that state, so it has to
 * succeed first. WriteImage then sends the head segments, the scans and EOI through m_staging in
 * one go. Alternatively BeginRows, WriteRows and EndRows deliver the scan in bands of MCU rows,
 * and WriteHead supplies the head as a separate piece. Progress is stepped per MCU, and a refusal
 * from ReportProgression stops the work through m_continue.
 */
#include "VekBHJPEGEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "VekBHJCoefWriter.h"
#include "VekBHJImageWriter.h"
#include "VekZJpegAppContainer.h"
#include "VekZTiffExif.h"

namespace {

// One row per format: the chroma divisors and the layout it asks for.
struct EncFormatRow {
  int32_t format;
  int32_t hDivisor;
  int32_t vDivisor;
  bool exif;
};
const EncFormatRow kEncFormats[] = {
    {VekBHJPEGEncoder::FORMAT_JFIF_420, 2, 2, false}, {VekBHJPEGEncoder::FORMAT_JFIF_422, 2, 1, false},
    {VekBHJPEGEncoder::FORMAT_JFIF_444, 1, 1, false}, {VekBHJPEGEncoder::FORMAT_EXIF_422, 2, 1, true},
    {VekBHJPEGEncoder::FORMAT_BARE_422, 2, 1, false}, {VekBHJPEGEncoder::FORMAT_EXIF_420, 2, 2, true},
    {VekBHJPEGEncoder::FORMAT_EXIF_444, 1, 1, true},
};

// Null also comes back for FORMAT_AS_READER, which has no row; Prepare tells that case apart from
// an unknown format.
const EncFormatRow* EncFindFormat(int32_t format) {
  for (const EncFormatRow& row : kEncFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// The scan scripts: (Ss, Se, Ah, Al, component or -1 for all interleaved).
const VEKBHJPEGINFO::SCANINFO kEncScript1[] = {{0, 63, 0, 0, -1}};
// Splits the spectrum without splitting bits: DC of all components first, then bands of component
// 0 with the other two components sent whole in between. The bands 1-2, 3-5, 6-9 and 10-63
// together cover its AC coefficients once.
const VEKBHJPEGINFO::SCANINFO kEncScript2[] = {{0, 0, 0, 0, -1}, {1, 2, 0, 0, 0},  {3, 5, 0, 0, 0},  {1, 63, 0, 0, 2},
                                               {1, 63, 0, 0, 1}, {6, 9, 0, 0, 0},  {10, 63, 0, 0, 0}};
// Also splits by bits. An AC coefficient of 7 in component 0 is first sent as 7 >> 2 = 1, then the
// scans with Ah 2 and Ah 1 add one lower bit apiece. A refinement scan must follow the scan whose
// Al equals its Ah.
const VEKBHJPEGINFO::SCANINFO kEncScript4[] = {{0, 0, 0, 1, -1}, {1, 5, 0, 2, 0},  {1, 63, 0, 1, 2}, {1, 63, 0, 1, 1},
                                               {6, 63, 0, 2, 0}, {1, 63, 2, 1, 0}, {0, 0, 1, 0, -1}, {1, 63, 1, 0, 2},
                                               {1, 63, 1, 0, 1}, {1, 63, 1, 0, 0}};

const char kEncComment[] = "VEK JpegLibrary";

}  // namespace

VekBHJPEGEncoder::VekBHJPEGEncoder(VekBHJImageReader& reader) : m_reader(reader) {
  std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
}

VekBHJPEGEncoder::~VekBHJPEGEncoder() {
  delete m_coefReader;
  ReleaseContainer();
}

// Deletes a container the encoder made itself and merely forgets one that the caller passed in.
void VekBHJPEGEncoder::ReleaseContainer() {
  if (m_ownsContainer) delete m_container;
  m_container = nullptr;
  m_ownsContainer = false;
}

VekBHJPEGEncoder::Layout VekBHJPEGEncoder::GetLayout() const {
  // m_exif is set when an Exif format meets a three-component YCbCr picture. A gray picture with
  // FORMAT_EXIF_420 therefore gets the JFIF layout.
  if (m_exif) return kLayoutExif;
  return m_format == FORMAT_BARE_422 ? kLayoutBare : kLayoutJFIF;
}

// ---------------------------------------------------------------------------------------
bool VekBHJPEGEncoder::Compress2(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
                                 JPEG_FORMAT format, VekZJpegAppContainer* container,
                                 const VekZBuffer<uint8_t>* thumbnail, bool centred, bool standardTables) {
  // An open row run may point at m_info.mcu, which Prepare rewrites, so it has to go first.
  m_rows.reset();
  if (!Prepare(quality, scanType, writeNow, restartRows, format, container, thumbnail, centred, standardTables))
    return false;
  // Without writeNow the prepared coefficients wait for WriteJPEGImage.
  return writeNow ? WriteImage(*m_coefReader) : true;
}

bool VekBHJPEGEncoder::Prepare(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
                               JPEG_FORMAT format, VekZJpegAppContainer* container,
                               const VekZBuffer<uint8_t>* thumbnail, bool centred, bool standardTables) {
  m_continue = true;
  if (thumbnail && thumbnail->GetCount() > kMaxThumbnailBytes) {
    m_status = kStatusThumbnailTooLarge;
    return false;
  }
  // A format outside the table would leave zero divisors and another scan type no scan.
  const EncFormatRow* row = EncFindFormat(format);
  if ((format != FORMAT_AS_READER && !row) || (scanType != 1 && scanType != 2 && scanType != 4) ||
      restartRows < 0) {
    m_status = kStatusQualityRefused;
    return false;
  }
  m_format = format;
  m_exif = false;
  m_standardTables = standardTables;
  m_16bitTable = false;
  ReleaseContainer();
  m_container = container;
  m_thumbnail = thumbnail;

  std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
  m_reader.GetImageInfo(&m_info);
  // What no JPEG frame can describe: no components, divisors other than 1 and 2 (the
  // readers' own), or a size outside 1..65535.
  bool describable = m_info.componentCount >= 1 && m_info.componentCount <= 4 && m_info.width >= 1 &&
                     m_info.width <= 65535 && m_info.height >= 1 && m_info.height <= 65535;
  for (int32_t c = 0; describable && c < m_info.componentCount; ++c) {
    const VEKBHJCOMPONENT& comp = m_info.components[c];
    describable = (comp.hDivisor == 1 || comp.hDivisor == 2) && (comp.vDivisor == 1 || comp.vDivisor == 2) &&
                  comp.quantTable >= 0 &&
                  comp.quantTable < 4 && comp.dcTable >= 0 && comp.dcTable < 4 && comp.acTable >= 0 &&
                  comp.acTable < 4;
  }
  if (!describable) {
    m_status = kStatusCodecError;
    return false;
  }
  // The chroma divisors of a format make sense for YCbCr alone; other pictures keep those of the
  // reader.
  if (row && m_info.colorKind == kVekBHColorYCbCr && m_info.componentCount == 3) {
    m_info.components[0].hDivisor = m_info.components[0].vDivisor = 1;
    for (int32_t c = 1; c < 3; ++c) {
      m_info.components[c].hDivisor = row->hDivisor;
      m_info.components[c].vDivisor = row->vDivisor;
    }
    m_exif = row->exif;
  }
  AttachHead(container, thumbnail);
  MakeScanRecord(scanType);
  // Needs the final divisors, hence its place after the format row. It also sets quantTableCount,
  // which the scaling in mode 1 loops over, and the MCU layout that the progress total uses.
  InitParameters(restartRows);
  // A picture 65535 wide without subsampling has 8192 MCUs per row, so 8 restart rows give 65536
  // and are refused.
  if (m_info.restartInterval > 65535) {  // DRI holds 16 bits
    m_status = kStatusQualityRefused;
    return false;
  }
  if (!SetQuality(quality)) {
    m_status = kStatusQualityRefused;
    return false;
  }

  // Progress: the MCUs of every scan, twice with a statistics pass per scan.
  int64_t total = 0;
  for (int32_t s = 0; s < m_info.scanCount; ++s) {
    MCUINFO single;
    // A single-component scan has a different number of MCUs from an interleaved one, so the sum
    // asks for the layout scan by scan.
    const MCUINFO* layout = ScanLayout(s, &single);
    total += int64_t{layout->mcusPerRow} * layout->mcuRows;
  }
  if (!standardTables) total *= 2;
  m_progressTotal = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  m_progressCount = 0;
  m_progressLast = 0;
  // A total of 4800 gives steps of 48 MCUs and values up to 100. The minimum of 1 keeps small
  // pictures from getting a zero step.
  m_progressStep = std::max(1, m_progressTotal / 100);

  // The pointer is cleared before the new reader is built, so an exception from its constructor
  // cannot leave a deleted one behind.
  delete m_coefReader;
  m_coefReader = nullptr;
  // One pass over the blocks in MCU order (a sequential scan with fixed tables, written at
  // once) needs only the row of MCUs being written: no store of the whole image to fill
  // and read back.
  const bool onePass = writeNow && standardTables && m_info.scanCount == 1 && m_info.scans[0].ss == 0 &&
                       m_info.scans[0].se == 63 && m_info.scans[0].components < 0;
  m_coefReader = new VekBHJCoefReadBuffer(&m_info, m_reader, this, centred ? 1 : 2, onePass);
  // m_continue was set to true on entry, so false here means the work was stopped in the meantime.
  // m_status is not changed for that.
  if (!m_continue) return false;
  if (!m_coefReader) {
    m_status = kStatusNoCoefficients;
    return false;
  }
  return true;
}

// Chooses the container whose segments go into the head. One from the caller is not owned and has
// to live until the head is written. For the Exif layout without a container, one is derived from
// an empty Exif record with the picture's size and densities, and the encoder owns it.
void VekBHJPEGEncoder::AttachHead(VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail) {
  ReleaseContainer();
  m_container = container;
  m_thumbnail = thumbnail;
  if (m_exif && !m_container) {
    VekZTiffExif empty;
    std::unique_ptr<VekZTiffExif> derived(empty.DupForJPEG(m_info.width, m_info.height, m_info.xDensity,
                                                            m_info.yDensity, 1, 1, thumbnail, 1, 1, 0, 1, 0x220,
                                                            nullptr));
    // If no record could be derived, m_container stays null.
    if (derived) {
      auto* own = new VekZJpegAppContainer();
      own->SetApp1From(derived.get());
      m_container = own;
      m_ownsContainer = true;
    }
  }
}

bool VekBHJPEGEncoder::Compress(const VEKBHJQUALITY& quality, int32_t scanType, bool writeNow, int32_t restartRows,
                                JPEG_FORMAT format, const VekZTiffExif* exif, const VekZBuffer<uint8_t>* thumbnail,
                                bool centred, bool standardTables) {
  if (!exif) {
    return Compress2(quality, scanType, writeNow, restartRows, format, nullptr, thumbnail, centred, standardTables);
  }
  VekZJpegAppContainer container;
  container.SetApp1From(exif);
  const bool ok =
      Compress2(quality, scanType, writeNow, restartRows, format, &container, thumbnail, centred, standardTables);
  // Compress2 can fail before it takes the container. m_container then still holds an earlier one,
  // which must not be cleared, hence the comparison.
  if (m_container == &container) m_container = nullptr;  // gone with this call
  return ok;
}

// The second half of a Compress2 call made without writeNow; returns false if no coefficients are
// there.
bool VekBHJPEGEncoder::WriteJPEGImage() {
  if (!m_coefReader) return false;
  return WriteImage(*m_coefReader);
}

// Adds to the container in use, which may be the caller's, or creates an owned one. Prepare
// replaces the container, so for a deferred write this belongs between Compress2 and
// WriteJPEGImage.
bool VekBHJPEGEncoder::SetAppData(int32_t kind, const void* data, int32_t length, const VekZBuffer<uint8_t>* prefix) {
  if (!m_container) {
    m_container = new VekZJpegAppContainer();
    m_ownsContainer = true;
  }
  return m_container->SetAppData(kind, data, length, prefix) == 0;
}

// Mode 1 scales the base tables by the quality number; mode 2 takes ready tables from the caller.
// All refusals come before the first assignment, so a refused request leaves info as it was.
bool VekBHJPEGEncoder::SetQuality(const VEKBHJQUALITY& q, VEKBHJPEGINFO& info) {
  if (q.mode == 1) {
    const int32_t n = std::min(info.quantTableCount, 4);
    for (int32_t t = 0; t < n; ++t) VekBHJScaleQtable(info.baseQuantTables[t], q.quality, info.precision, info.quantTables[t]);
    return true;
  }
  if (q.mode != 2) return false;
  if (q.componentCount != info.componentCount || q.colorKind != info.colorKind) return false;
  if (q.tableCount < 0 || q.tableCount > 4) return false;
  for (int32_t c = 0; c < info.componentCount && c < 4; ++c) {
    if (q.compQuantTable[c] < 0 || q.compQuantTable[c] >= 4) return false;
  }
  info.precision = q.precision;
  // Entries are one byte wide at 8-bit precision; otherwise the bound is the largest int16_t, the
  // type they are stored in.
  const int32_t limit = q.precision == 8 ? 255 : 32767;
  info.quantTableCount = q.tableCount;
  for (int32_t c = 0; c < info.componentCount && c < 4; ++c) info.components[c].quantTable = q.compQuantTable[c];
  for (int32_t t = 0; t < q.tableCount; ++t) {
    for (int32_t k = 0; k < 64; ++k) {
      int32_t v = q.tables[t][k];
      if (v > limit) v = limit;
      // A zero step could not be divided by. At 8 bits, 300 becomes 255 and 0 becomes 1.
      if (v <= 0) v = 1;
      info.quantTables[t][k] = static_cast<int16_t>(v);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
void VekBHJPEGEncoder::InitParameters(int32_t restartRows) {
  const int32_t n = std::min(m_info.componentCount, 4);
  int32_t quant = 0, dc = 0, hmax = 1, vmax = 1;
  for (int32_t c = 0; c < n; ++c) {
    quant = std::max(quant, m_info.components[c].quantTable);
    dc = std::max(dc, m_info.components[c].dcTable);
    hmax = std::max(hmax, m_info.components[c].hDivisor);
    vmax = std::max(vmax, m_info.components[c].vDivisor);
  }
  // The counts are the highest table index in use plus one, so a picture whose components use
  // tables 0 and 1 gets 2.
  m_info.quantTableCount = quant + 1;
  m_info.dcTableCount = dc + 1;
  MCUINFO& mcu = m_info.mcu;
  mcu.blocks = 0;
  // Clears all four entries, so components the picture lacks count no blocks.
  for (int32_t c = 0; c < 4; ++c) mcu.compH[c] = mcu.compV[c] = mcu.compBlocks[c] = 0;
  for (int32_t c = 0; c < n; ++c) {
    // Turns divisors into blocks per MCU. With divisors 1, 2, 2 in both directions hmax and vmax
    // are 2: component 0 has 2 x 2 = 4 blocks, the others have 1 apiece, and the MCU holds 6.
    mcu.compH[c] = hmax / m_info.components[c].hDivisor;
    mcu.compV[c] = vmax / m_info.components[c].vDivisor;
    mcu.compBlocks[c] = mcu.compH[c] * mcu.compV[c];
    mcu.blocks += mcu.compBlocks[c];
  }
  mcu.mcuWidth = hmax;
  mcu.mcuHeight = vmax;
  // Rounds up, so a partly covered MCU at the edge is counted: width 1000 with hmax 2 gives 999 /
  // 16 + 1 = 63.
  mcu.mcusPerRow = (m_info.width - 1) / (hmax * 8) + 1;
  mcu.mcuRows = (m_info.height - 1) / (vmax * 8) + 1;
  // Multiplied in 64 bits and clamped, so that a huge restartRows reaches Prepare's limit check as
  // a large number and not as a wrapped one.
  m_info.restartInterval = static_cast<int32_t>(std::min<int64_t>(int64_t{restartRows} * mcu.mcusPerRow, INT32_MAX));
}

// In a scan of one component the MCU is a single block, and the scan covers just that component's
// own blocks. At width 1000 a component with divisor 1 has 125 blocks per row here, against 63 x 2
// = 126 in the interleaved layout.
void VekBHJPEGEncoder::MakeSingleCompMCUInfo(MCUINFO* mcu, int32_t component) const {
  for (int32_t c = 0; c < 4; ++c) mcu->compH[c] = mcu->compV[c] = mcu->compBlocks[c] = 0;
  mcu->blocks = mcu->mcuWidth = mcu->mcuHeight = 1;
  mcu->compH[component] = mcu->compV[component] = mcu->compBlocks[component] = 1;
  mcu->mcusPerRow = (m_info.width - 1) / (m_info.components[component].hDivisor * 8) + 1;
  mcu->mcuRows = (m_info.height - 1) / (m_info.components[component].vDivisor * 8) + 1;
}

bool VekBHJPEGEncoder::MakeScanRecord(int32_t scanType) {
  const SCANINFO* script;
  int32_t count;
  switch (scanType) {
    case 1:
      script = kEncScript1, count = 1;
      break;
    case 2:
      // The counts here must match the lengths of the script arrays, since SetScanInfo copies that
      // many records.
      script = kEncScript2, count = 7;
      break;
    case 4:
      script = kEncScript4, count = 10;
      break;
    default:
      return false;
  }
  SetScanInfo(script, count);
  m_info.scanCount = count;
  return true;
}

void VekBHJPEGEncoder::SetScanInfo(const SCANINFO* scans, int32_t count) {
  for (int32_t i = 0; i < count && i < 256; ++i) m_info.scans[i] = scans[i];
}

// Lists the component indices of scan s and returns how many there are; the array must have room
// for four. A component value of -1 selects all of them.
int32_t VekBHJPEGEncoder::ScanComponents(int32_t s, int32_t* components) const {
  const int32_t which = m_info.scans[s].components;
  if (which >= 0 && which < m_info.componentCount) {
    components[0] = which;
    return 1;
  }
  const int32_t n = std::min(m_info.componentCount, 4);
  for (int32_t c = 0; c < n; ++c) components[c] = c;
  return n;
}

// The result points either at the caller's single or at m_info.mcu, so single has to live as long
// as the result is used.
const VekBHJPEGEncoder::MCUINFO* VekBHJPEGEncoder::ScanLayout(int32_t s, MCUINFO* single) const {
  const int32_t which = m_info.scans[s].components;
  if (which >= 0 && which < m_info.componentCount) {
    MakeSingleCompMCUInfo(single, which);
    return single;
  }
  return &m_info.mcu;
}

// ---------------------------------------------------------------------------------------
void VekBHJPEGEncoder::AddProgressBlocks(int64_t blocks) {
  m_progressTotal = static_cast<int32_t>(std::min<int64_t>(int64_t{m_progressTotal} + blocks, INT32_MAX));
  // StepProgress divides by the step, so a new total needs a new one. A changed step also makes
  // the band cached there stale, which its comparison of steps detects.
  m_progressStep = std::max(1, m_progressTotal / 20);
}

// Counts one MCU and calls ReportProgression when the value changes, not for every MCU. Its answer
// stays in m_continue and is returned until the next report; callers stop at the first false.
bool VekBHJPEGEncoder::StepProgress() {
  ++m_progressCount;
  int32_t value;
  if (s_bCountedWalk && m_progressStep > 0 && m_progressStep == m_progressBandStep &&
      m_progressCount >= m_progressBandLow && m_progressCount < m_progressBandEnd) {
    value = m_progressBandValue;
  } else {
    value = m_progressStep > 0 ? m_progressCount / m_progressStep : 0;
    if (m_progressStep > 0 && m_progressCount >= 0) {
      m_progressBandStep = m_progressStep;
      m_progressBandValue = value;
      // Remembers the range of counts that share this value, which saves the division: with step
      // 48, count 100 gives value 2 and the range 96 to 143.
      m_progressBandLow = int64_t{value} * m_progressStep;
      m_progressBandEnd = m_progressBandLow + m_progressStep;
    }
  }
  if (value != m_progressLast) {
    m_continue = ReportProgression(value);
    m_progressLast = value;
  }
  return m_continue;
}

// The statistics pass: counts the symbols of scan s and builds its Huffman tables in m_info. It
// must visit the same blocks and restart at the same places as EncodeMcus, or the encoder could
// meet a symbol that has no code. Returns false when progress is stopped.
bool VekBHJPEGEncoder::MakeHuffmanTable(VekBHJCoefReader& reader, int32_t s) {
  const SCANINFO& scan = m_info.scans[s];
  const int32_t tables = std::min(m_info.dcTableCount, 4);
  VekBHJHuffmanCollector collectors[4];
  VekBHJHuffmanCollector::VekBHWork works[4];
  int32_t components[4];
  const int32_t n = ScanComponents(s, components);
  MCUINFO single;
  const MCUINFO* layout = ScanLayout(s, &single);
  reader.SetMCUInfo(layout);
  for (int32_t i = 0; i < tables; ++i) collectors[i].Configure(&scan);
  const int32_t mcus = layout->mcusPerRow * layout->mcuRows;
  const int32_t interval = m_info.restartInterval;
  int32_t sinceRestart = 0;
  VEKBHJCOEFBLOCK temp;
  for (int32_t m = 0; m < mcus; ++m) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t c = components[j];
      // Statistics are gathered per table, so components sharing one add to the same collector,
      // while works keeps the DC prediction and pending EOB run per component.
      VekBHJHuffmanCollector& collector = collectors[m_info.components[c].dcTable];
      for (int32_t k = 0; k < layout->compBlocks[c]; ++k) {
        const int16_t* block = reader.GetCoef(&temp, c, m, k);
        collector.Count(*reinterpret_cast<const VEKBHJCOEFBLOCK*>(block), &works[c]);
      }
    }
    // Mirrors the restart in EncodeMcus: DC prediction starts again from 0, and an open EOB run
    // ends here and has to be counted.
    if (interval > 0 && ++sinceRestart == interval) {
      sinceRestart = 0;
      for (int32_t j = 0; j < n; ++j) {
        const int32_t c = components[j];
        works[c].lastDC = 0;
        collectors[m_info.components[c].dcTable].FlushEOBRUN(&works[c]);
      }
    }
    if (!StepProgress()) return false;
  }
  // EndScan will emit runs still open at the end of the scan, so they are counted too.
  for (int32_t j = 0; j < n; ++j) {
    const int32_t c = components[j];
    collectors[m_info.components[c].dcTable].FlushEOBRUN(&works[c]);
  }
  for (int32_t i = 0; i < tables; ++i) {
    // A table that cannot be built keeps what the information held.
    VEKBHJHUFFMANTABLE dc, ac;
    if (collectors[i].CreateTable(dc, ac)) {
      m_info.dcTables[i] = dc;
      m_info.acTables[i] = ac;
    }
  }
  return true;
}

// One scan being written: its bit packer, encoders, layout and the MCUs written so far.
struct VekBHJPEGEncoder::ScanRun {
  explicit ScanRun(VekBHJWriteBuffer* staging) : bits(staging) {}
  VekBHJWriteBitBuffer bits;
  VekBHJHuffmanEncoder encoders[4];
  int32_t components[4] = {};
  int32_t n = 0;
  // layout may point at this member, so a ScanRun must not be copied or moved once BeginScan has
  // filled it.
  MCUINFO single{};
  const MCUINFO* layout = nullptr;
  int32_t mcus = 0;
  // The first MCU not yet written; it lets successive EncodeMcus calls continue where the last one
  // stopped.
  int32_t next = 0;
  int32_t sinceRestart = 0;
  int32_t restarts = 0;
};

// The scan of BeginRows and the codes it keeps.
struct VekBHJPEGEncoder::RowsRun {
  explicit RowsRun(VekBHJWriteBuffer* staging) : run(staging) {}
  // Declared ahead of run so that the codes, whose addresses the encoders in run receive, are
  // destroyed after it.
  VekBHJHuffCTable codes[4];
  ScanRun run;
  // Set by EndRows. The run is kept afterwards, so WriteHead still works, but further rows are
  // refused.
  bool ended = false;
};

// Writes what precedes the data of scan s (Huffman tables, where due the frame header, then SOS)
// and sets up run for EncodeMcus. Returns false if the statistics pass was stopped.
bool VekBHJPEGEncoder::BeginScan(VekBHJCoefReader& reader, int32_t s, VekBHJHuffCTable* codes, ScanRun* run) {
  const Layout layoutKind = GetLayout();
  const int32_t tables = std::min(m_info.dcTableCount, 4);
  const SCANINFO& scan = m_info.scans[s];
  // A DC refinement scan sends plain bits without Huffman codes, so it needs no table and codes
  // keeps its earlier contents.
  if (!(scan.se == 0 && scan.ah != 0)) {
    if (m_standardTables) LoadStdHuffTable();
    else if (!MakeHuffmanTable(reader, s)) return false;
    for (int32_t i = 0; i < tables; ++i) {
      if (!codes[i].Expand(m_info.dcTables[i], m_info.acTables[i])) VekBHRaiseError(kVekBHErrTableNumber);
    }
    WriteHuffmanTable(s, false);
    // In the Exif and bare layouts the frame header comes after the first Huffman tables. The flag
    // keeps later scans from repeating it; the JFIF layout has it in the head already.
    if (layoutKind != kLayoutJFIF && !m_sofWritten) {
      WriteFrameHeader();
      m_sofWritten = true;
    }
  }
  WriteSOS(s, false);
  run->n = ScanComponents(s, run->components);
  run->layout = ScanLayout(s, &run->single);
  // The run stays in place while the reader holds its layout.
  reader.SetMCUInfo(run->layout);
  for (int32_t j = 0; j < run->n; ++j) {
    const int32_t c = run->components[j];
    // Encoders are indexed by component number, not by position in the scan; EncodeMcus and
    // EndScan rely on that.
    run->encoders[c].Configure(&run->bits, &scan, &codes[m_info.components[c].dcTable]);
  }
  run->mcus = run->layout->mcusPerRow * run->layout->mcuRows;
  run->next = run->sinceRestart = run->restarts = 0;
  return true;
}

// Encodes from run->next up to, but not including, end, which must not exceed run->mcus. Both
// walks deliver the blocks in the same order; the counted one avoids deriving the MCU's place anew
// for each block.
bool VekBHJPEGEncoder::EncodeMcus(VekBHJCoefReader& reader, ScanRun* run, int32_t end) {
  const int32_t interval = m_info.restartInterval;
  const int32_t n = run->n;
  const int32_t* components = run->components;
  const MCUINFO* layout = run->layout;
  VEKBHJCOEFBLOCK temp;
  // The counted walk: where every component's blocks in an MCU are its h x v rectangle of the
  // reader's layout, row by row (what GetCoef's k numbers), the MCU's place is carried on.
  const MCUINFO* places = reader.m_mcu;
  bool counted = s_bCountedWalk && places != nullptr && places->mcusPerRow > 0 && run->next >= 0;
  for (int32_t j = 0; j < n && counted; ++j) {
    const int32_t c = components[j];
    counted = layout->compBlocks[c] == places->compH[c] * places->compV[c];
  }
  // A later band can start anywhere: with 63 MCUs per row, next = 130 is column 4 of row 2.
  int32_t mcuColumn = counted ? run->next % places->mcusPerRow : 0;
  int32_t mcuRow = counted ? run->next / places->mcusPerRow : 0;
  for (int32_t m = run->next; m < end; ++m) {
    if (counted) {
      for (int32_t j = 0; j < n; ++j) {
        const int32_t c = components[j];
        const int32_t h = places->compH[c], v = places->compV[c];
        for (int32_t kv = 0; kv < v; ++kv) {
          for (int32_t kh = 0; kh < h; ++kh) {
            run->encoders[c].Encode(*reinterpret_cast<const VEKBHJCOEFBLOCK*>(
                reader.GetBlock(&temp, mcuColumn * h + kh, mcuRow * v + kv, c)));
          }
        }
      }
      if (++mcuColumn == places->mcusPerRow) {
        mcuColumn = 0;
        ++mcuRow;
      }
    } else {
      for (int32_t j = 0; j < n; ++j) {
        const int32_t c = components[j];
        for (int32_t k = 0; k < layout->compBlocks[c]; ++k) {
          run->encoders[c].Encode(*reinterpret_cast<const VEKBHJCOEFBLOCK*>(reader.GetCoef(&temp, c, m, k)));
        }
      }
    }
    // Advanced before the progress check, so an MCU already encoded counts as written even if the
    // work stops here.
    run->next = m + 1;
    // The order matters: open EOB runs go out first, then the bits are padded to a whole byte,
    // because a marker has to start on a byte boundary.
    if (interval > 0 && ++run->sinceRestart == interval) {
      run->sinceRestart = 0;
      for (int32_t j = 0; j < n; ++j) {
        run->encoders[components[j]].ResetDC();
        run->encoders[components[j]].FlushEOBRUN();
      }
      run->bits.Flush();
      // The eight restart markers are used in turn: restarts 0 to 7 give RST0 to RST7, and restart
      // 8 gives RST0 again.
      PutMarker(kVekBHMarkerRST0 + (run->restarts++ & 7));
    }
    if (!StepProgress()) return false;
  }
  return true;
}

// The encoders may still hold EOB runs, which must reach the bit packer before its last byte is
// completed.
void VekBHJPEGEncoder::EndScan(ScanRun* run) {
  for (int32_t j = 0; j < run->n; ++j) run->encoders[run->components[j]].FlushEOBRUN();
  run->bits.Flush();
}

bool VekBHJPEGEncoder::WriteScans(VekBHJCoefReader& reader) {
  m_sofWritten = false;
  // Kept across the scans because a DC refinement scan does not fill it again.
  VekBHJHuffCTable codes[4];
  for (int32_t s = 0; s < m_info.scanCount; ++s) {
    // A new run per scan starts the DC predictions and the restart numbering afresh.
    ScanRun run(&m_staging);
    if (!BeginScan(reader, s, codes, &run)) return false;
    if (!EncodeMcus(reader, &run, run.mcus)) return false;
    EndScan(&run);
  }
  return true;
}

// Writes everything from SOI up to the point where BeginScan takes over. The JFIF layout includes
// the frame header here; the other two leave it to BeginScan.
void VekBHJPEGEncoder::WriteHeadSegments() {
  WriteSOI();
  switch (GetLayout()) {
    case kLayoutJFIF:
      WriteJFIFAPP0();
      if (m_thumbnail && m_thumbnail->GetCount() > 0) WriteJFXXAPP0();
      WriteAPPx(2, 15);
      WriteCOM(kEncComment);
      WriteDRI();
      WriteQuantizeTable();
      WriteFrameHeader();
      break;
    case kLayoutExif:
      WriteEXIFAPP1();
      WriteDRI();
      WriteQuantizeTable();
      break;
    case kLayoutBare:
      // Restart markers need their interval declared.
      WriteDRI();
      WriteQuantizeTable();
      break;
  }
}

void VekBHJPEGEncoder::CatchWriteFailure(int32_t kind, int32_t code) {
  // A failed write keeps a status that is already set, as that names the cause more closely. Any
  // other error is recorded as a codec error.
  if (!(kind == VekBHError::kProblem && code == kVekBHProbWriteFailed) || m_status == 0) {
    m_status = kStatusCodecError;
  }
  // Drops the bytes not yet flushed, so they cannot turn up in the next stream.
  m_staging.m_cursor = m_staging.m_start;
}

bool VekBHJPEGEncoder::WriteImage(VekBHJCoefReader& reader) {
  m_staging.m_cursor = m_staging.m_start;  // nothing of an abandoned stream stays
  m_staging.SetOutput(this);
  try {
    WriteHeadSegments();
    const bool ok = WriteScans(reader);
    // EOI is written even when progress stopped the scans, so the output is still closed by its
    // end marker; the result is false all the same.
    WriteEOI();
    m_staging.Flush();
    return ok;
  } catch (const VekBHError& e) {
    CatchWriteFailure(e.m_kind, e.m_code);
    return false;
  }
}

// Picture rows covered by one MCU row, 8 or 16 after a successful Prepare. WriteRows counts in
// units of this height.
int32_t VekBHJPEGEncoder::McuHeight() const {
  int32_t v = 1;
  for (int32_t c = 0; c < std::min(m_info.componentCount, 4); ++c) v = std::max(v, m_info.components[c].vDivisor);
  return v * 8;
}

// Starts a banded write: one sequential scan with the standard tables, so the one-pass coefficient
// reader applies. The output begins with the Huffman tables; what belongs in front of them comes
// from WriteHead.
bool VekBHJPEGEncoder::BeginRows(const VEKBHJQUALITY& quality, int32_t restartRows, JPEG_FORMAT format, bool centred) {
  m_rows.reset();
  if (!Prepare(quality, 1, true, restartRows, format, nullptr, nullptr, centred, true)) return false;
  m_staging.m_cursor = m_staging.m_start;
  m_staging.SetOutput(this);
  m_sofWritten = false;
  try {
    // Lives on the heap because its parts point at one another; moving the unique_ptr leaves their
    // addresses unchanged. m_rows is set last, so a failed start leaves no run open.
    auto rows = std::make_unique<RowsRun>(&m_staging);
    if (!BeginScan(*m_coefReader, 0, rows->codes, &rows->run)) return false;
    m_staging.Flush();
    m_rows = std::move(rows);
    return true;
  } catch (const VekBHError& e) {
    CatchWriteFailure(e.m_kind, e.m_code);
    return false;
  }
}

bool VekBHJPEGEncoder::WriteRows(int32_t mcuRows) {
  if (!m_rows || m_rows->ended || !m_coefReader || mcuRows < 0) {
    m_status = kStatusCodecError;
    return false;
  }
  ScanRun& run = m_rows->run;
  const int32_t perRow = run.layout->mcusPerRow;
  // Computed in 64 bits, so a large mcuRows cannot wrap past the check. Asking for more rows than
  // remain is refused before anything is encoded.
  const int64_t end = int64_t{run.next} + int64_t{mcuRows} * perRow;
  if (end > run.mcus) {
    m_status = kStatusCodecError;
    return false;
  }
  try {
    if (!EncodeMcus(*m_coefReader, &run, static_cast<int32_t>(end))) return false;
    // Flushes whole bytes only: run.bits is not padded, so the next band continues in the middle
    // of a byte if need be.
    m_staging.Flush();
    return true;
  } catch (const VekBHError& e) {
    CatchWriteFailure(e.m_kind, e.m_code);
    // After an exception the stream cannot be continued, so the run is dropped and later calls are
    // refused.
    m_rows.reset();
    return false;
  }
}

bool VekBHJPEGEncoder::EndRows() {
  // The scan can be closed only when all its MCUs have been written, and only once.
  if (!m_rows || m_rows->ended || m_rows->run.next != m_rows->run.mcus) {
    m_status = kStatusCodecError;
    return false;
  }
  try {
    EndScan(&m_rows->run);
    WriteEOI();
    m_staging.Flush();
    m_rows->ended = true;
    return true;
  } catch (const VekBHError& e) {
    CatchWriteFailure(e.m_kind, e.m_code);
    m_rows.reset();
    return false;
  }
}

// Writes the head that belongs in front of the output of BeginRows. It needs a row run, open or
// ended, because the layout, size and tables come from the Prepare call made there.
bool VekBHJPEGEncoder::WriteHead(VekZJpegAppContainer* container, const VekZBuffer<uint8_t>* thumbnail) {
  if (!m_rows) {
    m_status = kStatusCodecError;
    return false;
  }
  if (thumbnail && thumbnail->GetCount() > kMaxThumbnailBytes) {
    m_status = kStatusThumbnailTooLarge;
    return false;
  }
  AttachHead(container, thumbnail);
  m_staging.m_cursor = m_staging.m_start;
  m_staging.SetOutput(this);
  try {
    WriteHeadSegments();
    m_staging.Flush();
    return true;
  } catch (const VekBHError& e) {
    CatchWriteFailure(e.m_kind, e.m_code);
    return false;
  }
}

// Feeds the stored coefficients back through a coefficient writer into an image, using the same
// quantization tables as the stream, and writes no JPEG data.
bool VekBHJPEGEncoder::WriteDecodedImage(VekBHJImageWriter& writer) {
  if (!m_coefReader) return false;
  try {
    VekBHJCoefWriter coefWriter(&m_info, &writer);
    const int32_t n = std::min(m_info.componentCount, 4);
    for (int32_t c = 0; c < n; ++c) coefWriter.SetQuantizeTable(c, m_info.quantTables[m_info.components[c].quantTable]);
    const MCUINFO* mcu = &m_info.mcu;
    // Writing a progressive stream leaves the reader on the single-component layout of the last
    // scan, so the interleaved one is set again before GetCoef is used.
    m_coefReader->SetMCUInfo(mcu);
    int16_t store[VekBHJCoefReader::MAX_BLOCK_IN_MCU][64];
    int16_t* blocks[VekBHJCoefReader::MAX_BLOCK_IN_MCU];
    for (int32_t b = 0; b < VekBHJCoefReader::MAX_BLOCK_IN_MCU; ++b) blocks[b] = store[b];
    VEKBHJCOEFBLOCK temp;
    const int32_t mcus = mcu->mcusPerRow * mcu->mcuRows;
    for (int32_t m = 0; m < mcus; ++m) {
      coefWriter.PrepareMCU(mcu, m, blocks);
      int32_t b = 0;
      for (int32_t c = 0; c < n; ++c) {
        // b runs on across the components: with 4, 1 and 1 blocks, component 0 fills 0 to 3 and
        // the others fill 4 and 5.
        for (int32_t k = 0; k < mcu->compBlocks[c]; ++k, ++b) {
          const int16_t* block = m_coefReader->GetCoef(&temp, c, m, k);
          // GetCoef may hand back a pointer other than temp, so the copy is made from what it
          // returns.
          std::memcpy(blocks[b], block, sizeof temp);
        }
      }
      coefWriter.StoreMCU(mcu, m, blocks);
    }
    coefWriter.Flush(nullptr);
  } catch (const VekBHError&) {
    return false;
  }
  return true;
}
