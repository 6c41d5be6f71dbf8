/*
 * Checks and describes one-sample grey TIFF files through the BG TIFF reader, and splits 16-bit
 * ones into separate high-byte and low-byte images. The instance side keeps a TIFF reader and line
 * buffers as members; Open replaces them on each call, and the destructor frees what the last call
 * left. ReadFile shares none of that state: it opens its own reader, walks the rows once and ends
 * every access it began before reporting. The tag record's helpers decode numbers by an explicit
 * byte order, independent of the host.
 */
#include "VekBTiffMono16BitRead.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VekBGDtiff.h"
#include "VekZFile.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

// ---- the tag record ----

void VekBTiffMono16BitTiffVelmorTag::GetRGBMatrix(uint8_t* out) const {
  if (out != nullptr) std::memcpy(out, m_RGBMatrix, sizeof m_RGBMatrix);
}

void VekBTiffMono16BitTiffVelmorTag::GetInfo(uint8_t* out) const {
  // The four words go out as they lie in memory, so out needs room for 16 bytes.
  if (out != nullptr) std::memcpy(out, m_Info, sizeof m_Info);
}

int16_t VekBTiffMono16BitTiffVelmorTag::Init(const void*, uint16_t) { return -10006; }

uint16_t VekBTiffMono16BitTiffVelmorTag::Get16U(const void* data, uint16_t byteOrder) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr) return 0;
  // Bytes 0x12 0x34 give 0x3412 here and 0x1234 under 0x4D4D.
  if (byteOrder == 0x4949) return static_cast<uint16_t>(p[0] | (p[1] << 8));
  if (byteOrder == 0x4D4D) return static_cast<uint16_t>((p[0] << 8) | p[1]);
  return 0;
}

uint32_t VekBTiffMono16BitTiffVelmorTag::Get32U(const void* data, uint16_t byteOrder) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr) return 0;
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  if (byteOrder == 0x4949) return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  if (byteOrder == 0x4D4D) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return 0;
}

// ---- the reader ----

VekBTiffMono16BitRead::~VekBTiffMono16BitRead() {
  delete m_Tiff;
  m_Tiff = nullptr;
  FreeMonoBuffers();
}

void VekBTiffMono16BitRead::FreeMonoBuffers() {
  // Pointers are nulled after the delete, so repeated calls from Open, Close and the destructor
  // never free a buffer twice.
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_PackedBuf;
  m_PackedBuf = nullptr;
}

int16_t VekBTiffMono16BitRead::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                   int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  // Set ahead of the remaining checks, so the offsets are zero even when a later step fails.
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (storage == nullptr) return -1;
  VekZFileSpecify4html location;
  const int16_t status = storage->GetItsFileLocation(&location);
  if (status != 0) return status;
  if (auto* file = dynamic_cast<VekZStorageFile*>(storage)) file->VekZFile4html::Close();
  if (m_bOpen) return -1;
  // An earlier Open that did not end in the open state may have left a reader here.
  delete m_Tiff;
  m_Tiff = nullptr;
  FSSpec spec;
  if (!location.GetMacFileSpec().GetFSSpec(&spec)) return -1;
  m_Tiff = new (std::nothrow) VekBGDtiffv34(&spec);
  if (m_Tiff == nullptr || m_Tiff->Open() != 0) return -1;
  int32_t rowBytes = 0;
  VekBGCodecBase::ECompType type = VekBGCodecBase::CT_NONE;
  if (m_Tiff->GetInfo(&m_Width, &m_Height, &rowBytes, &m_Bits, &type, 0, -1) != 0) return -1;
  FreeMonoBuffers();
  if (type == VekBGCodecBase::CT_GRAY16 && m_Bits == 16) {
    m_LineBuf = new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)];
    if (m_LineBuf == nullptr) return -1;
  } else if (type == VekBGCodecBase::CT_GRAY12 && m_Bits == 12) {
    // Packed 12-bit rows need two buffers: m_PackedBuf for a row as stored, m_LineBuf for two
    // bytes per sample, so 4000 samples take 8000 bytes there.
    m_LineBuf = new (std::nothrow) uint8_t[2 * static_cast<size_t>(m_Width)];
    m_PackedBuf = new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)];
    // If just one allocation succeeded, the member still owns it, and the next Open or the
    // destructor frees it.
    if (m_LineBuf == nullptr || m_PackedBuf == nullptr) return -1;
  } else {
    return -1;
  }
  return -10006;
}

int16_t VekBTiffMono16BitRead::Close() {
  if (!m_bOpen) return -1;
  delete m_Tiff;
  m_Tiff = nullptr;
  FreeMonoBuffers();
  m_bOpen = 0;
  return 0;
}

uint16_t* VekBTiffMono16BitRead::ReadLine() { return nullptr; }

int16_t VekBTiffMono16BitRead::GetSize(int32_t* width, int32_t* height) {
  if (!m_bOpen) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBTiffMono16BitRead::ReadVelmorTag(const void*) { return -10006; }

int16_t VekBTiffMono16BitRead::GetVelmorTag(VekBTiffMono16BitTiffVelmorTag* tag) const {
  if (m_Tag == nullptr || tag == nullptr) return -1;
  *tag = *m_Tag;
  return 0;
}

uint16_t* VekBRawReadVelmor::ReadLine() {
  uint16_t* line = VekBTiffMono16BitRead::ReadLine();
  if (line == nullptr) return nullptr;
  // Scales in place in the base's buffer: 4095 becomes 65520, while a sample of 4096 or more loses
  // its top bits.
  for (int32_t x = 0; x < m_Width; ++x) line[x] = static_cast<uint16_t>(line[x] * 16);
  return line;
}

int16_t VekBTiffMono16BitRead::ReadFile(VekZTccb* high, VekZTccb* low, const void* fileSpec, int32_t* width,
                                        int32_t* height) {
  if (high == nullptr || low == nullptr || fileSpec == nullptr || width == nullptr || height == nullptr) return -1;
  // The lines built below are 4 bytes per pixel, so both buffers must match.
  if (high->m_BytesPerPixel != 4 || low->m_BytesPerPixel != 4) return -1;
  VekBGDtiffv34 tiff(fileSpec);
  if (tiff.Open() != 0) return -1;
  int32_t w = 0, h = 0, rowBytes = 0, bits = 0;
  VekBGCodecBase::ECompType type = VekBGCodecBase::CT_NONE;
  // The order matters: ReadBegin runs only once the layout and size have been accepted.
  if (tiff.GetInfo(&w, &h, &rowBytes, &bits, &type, 0, -1) != 0 || type != VekBGCodecBase::CT_GRAY16 || bits != 16 ||
      w < 1 || h < 1 || tiff.ReadBegin(0, -1) != 0) {
    tiff.Close();
    return -1;
  }
  std::vector<uint8_t> row;
  std::vector<uint8_t> highLine, lowLine;
  try {
    // The sample loop takes 2 * w bytes from this row, so rowBytes must cover them.
    row.resize(static_cast<size_t>(rowBytes));
    highLine.resize(4 * static_cast<size_t>(w));
    lowLine.resize(4 * static_cast<size_t>(w));
  } catch (const std::bad_alloc&) {
    tiff.Close();
    return -1;
  }
  const _VEKZRECT rect = {0, 0, w, h};
  VekZTccbSequential* highWriter = high->BeginSequentialAccess(rect, 1);
  VekZTccbSequential* lowWriter = low->BeginSequentialAccess(rect, 1);
  // With one writer missing the loop is skipped, yet the other writer is still ended below.
  bool ok = highWriter != nullptr && lowWriter != nullptr;
  for (int32_t y = 0; ok && y < h; ++y) {
    if (tiff.Read1Line(row.data()) != 0) {
      ok = false;
      break;
    }
    for (int32_t x = 0; x < w; ++x) {
      // The row holds the samples in the host's order, as the TIFF library gives them.
      uint16_t s;
      // Copied bytewise because the byte buffer is not declared as 16-bit values.
      std::memcpy(&s, row.data() + 2 * x, 2);
      // A sample of 0x1234 gives hi 0x12 and lo 0x34.
      const uint8_t hi = static_cast<uint8_t>(s >> 8), lo = static_cast<uint8_t>(s & 255);
      uint8_t* ph = highLine.data() + 4 * x;
      uint8_t* pl = lowLine.data() + 4 * x;
      ph[0] = ph[1] = ph[2] = hi;
      pl[0] = pl[1] = pl[2] = lo;
      ph[3] = pl[3] = 0;
    }
    ok = highWriter->SetLine(highLine.data()) == 0 && lowWriter->SetLine(lowLine.data()) == 0;
  }
  // These steps run after a failed row too, and each can only clear ok. A failure leaves width and
  // height untouched, though rows already written may remain in the buffers.
  if (highWriter != nullptr && high->EndSequentialAccess(highWriter) != 0) ok = false;
  if (lowWriter != nullptr && low->EndSequentialAccess(lowWriter) != 0) ok = false;
  if (tiff.ReadEnd() != 0) ok = false;
  if (tiff.Close() != 0) ok = false;
  if (!ok) return -1;
  *width = w;
  *height = h;
  return 0;
}
