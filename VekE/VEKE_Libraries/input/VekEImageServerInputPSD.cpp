/*
 * Reads Photoshop files and delivers their separate channel rows as interleaved pixels, 32-bit for
 * a depth of 8 and 64-bit otherwise. OpenInternal parses the file into m_pPSFile and reports size,
 * format and range; GetLineInternal then uses that object to fetch the rows of one line and
 * combine them by colour mode. CloseInternal deletes the object, and the next open creates a new
 * one.
 */
#include "VekEImageServerInputPSD.h"

#include <algorithm>
#include <new>

#include "VekEImageInfo.h"
#include "VekZEndian.h"
#include "VekZIptcRecord.h"
#include "VekZPSFile.h"
#include "VekZPSImageResource.h"
#include "VekZTiffExif.h"

namespace {

constexpr int32_t kPsdMaxChannelsRead = 5;
constexpr int32_t kPsdModeRGB = 3;
constexpr int32_t kPsdModeCMYK = 4;

// The channel rows one line reads, deleted when the line is done (array delete, as the
// reader allocates them).
struct PsdChannelRows {
  // The null start values let the destructor run after a partial read: rows never filled are null,
  // and deleting null does nothing.
  uint8_t* rows[kPsdMaxChannelsRead] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  ~PsdChannelRows() {
    for (uint8_t* row : rows) delete[] row;
  }
  int16_t Read(const VekZPSFile& file, VekZStorage* storage, int32_t channels, int32_t line) {
    for (int32_t c = 0; c < channels; ++c) {
      const int16_t status = file.ReadLine(storage, c, line, rows[c]);
      if (status != 0) return status;
      // A success status without a row still counts as failure, since the callers index the rows
      // unchecked.
      if (!rows[c]) return -1;
    }
    return 0;
  }
};

}  // namespace

VekEImageServerInputPSD::VekEImageServerInputPSD() : m_pPSFile(new (std::nothrow) VekZPSFile()) {}

VekEImageServerInputPSD::~VekEImageServerInputPSD() {
  // The close comes first while the object is whole; the delete after it covers a file object
  // still present, and is a no-op on null.
  CloseFile();
  delete m_pPSFile;
  m_pPSFile = nullptr;
}

int32_t VekEImageServerInputPSD::GetObjectType() const { return OT_INPUT_PSD; }

VekEImageServerInput* VekEImageServerInputPSD::NewMySelf() const { return new VekEImageServerInputPSD(); }

int16_t VekEImageServerInputPSD::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  // The object is missing after an earlier close, or when the constructor's allocation failed, so
  // it is made again here.
  if (!m_pPSFile) m_pPSFile = new (std::nothrow) VekZPSFile();
  if (!m_pPSFile) return -1;
  int16_t status = m_pPSFile->Read(storage);
  if (status != 0) return status;
  const int32_t depth = m_pPSFile->Depth();
  const _PIXEL_FORMAT own = depth == 8 ? VekEImageTypeDefine::PF_32 : VekEImageTypeDefine::PF_64;
  // No conversion between depths is offered: an explicit request must match the file's own format.
  if (requested != VekEImageTypeDefine::PF_CHOOSE && requested != own) return -1;
  const int32_t width = m_pPSFile->ImageWidth();
  const int32_t height = m_pPSFile->ImageHeight();
  if (width < 1 || height < 1) return -1;
  *format = own;
  *imageRect = _VEKZRECT{0, 0, width, height};
  *minimum = _VEKZPIXEL64{0, 0, 0, 0};
  const uint16_t top = depth == 8 ? 255 : 65535;
  *maximum = _VEKZPIXEL64{top, top, top, top};

  if (m_pPSFile->GetImageResource().GetSize() < 1) return -1;
  VekZTiffExif* exif = GetTiffExifPtr();
  if (VekZIptcRecord* iptc = m_pPSFile->GetImageResource().GetIptcRecord()) {
    if (exif) exif->SetIPTCRecord(iptc);
    // The record belongs to this method once fetched and is deleted even when there is no Exif
    // object to receive it.
    delete iptc;
  }
  if (info) {
    info->SetTiffExif(exif);
    info->SetPixelFormatII(25);
  }
  return 0;
}

int16_t VekEImageServerInputPSD::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                                 const VekZRect&, const VekZRect& seqRect, const _VEKZPIXEL64&,
                                                 const _VEKZPIXEL64& maximum, int32_t line) {
  if (!m_pPSFile) return -1;
  // Rows are addressed by line number, so skipping one needs no read to keep the position.
  if (dst == nullptr) return 0;  // a line skipped
  const int32_t n = static_cast<int32_t>(seqRect.Width());
  const int32_t x0 = seqRect.left;
  const int32_t channels = m_pPSFile->NumberOfChannel();
  // Rows are indexed by image column, so the span must lie within the image width. The sum is
  // taken in 64 bits: 10 + 2147483640 would overflow 32.
  if (x0 < 0 || int64_t{x0} + n > m_pPSFile->ImageWidth()) return -1;
  PsdChannelRows rows;
  if (format == VekEImageTypeDefine::PF_32) {
    const int16_t status = rows.Read(*m_pPSFile, storage, std::min(channels, kPsdMaxChannelsRead), line);
    if (status != 0) return status;
    // Alpha is the range maximum capped to 8 bits, not a channel of the file.
    const uint8_t alpha = static_cast<uint8_t>(std::min<uint16_t>(maximum.a, 255));
    auto* out = static_cast<_VEKZPIXEL32*>(dst);
    uint8_t* const* ch = rows.rows;
    if (m_pPSFile->ColorMode() == kPsdModeCMYK && channels >= 4) {
      // Stored inverted: 255 is no ink.
      for (int32_t i = 0, x = x0; i < n; ++i, ++x) {
        const int32_t k = ch[3][x];
        // Ink and black are combined by adding and subtracting 255, floored at 0: 200 with black
        // 230 gives 175, while 20 with black 100 gives -135 and so 0.
        out[i] = _VEKZPIXEL32{static_cast<uint8_t>(std::max(0, ch[2][x] + k - 255)),
                              static_cast<uint8_t>(std::max(0, ch[1][x] + k - 255)),
                              static_cast<uint8_t>(std::max(0, ch[0][x] + k - 255)), alpha};
      }
    } else if (channels <= 2) {
      // Grey, or grey with alpha: the grey channel only.
      for (int32_t i = 0, x = x0; i < n; ++i, ++x) out[i] = _VEKZPIXEL32{ch[0][x], ch[0][x], ch[0][x], alpha};
    } else {
      // Channel 2 goes first and channel 0 last, giving blue, green, red order for an RGB file.
      // Further channels are read but not used.
      for (int32_t i = 0, x = x0; i < n; ++i, ++x) out[i] = _VEKZPIXEL32{ch[2][x], ch[1][x], ch[0][x], alpha};
    }
    return 0;
  }
  if (format == VekEImageTypeDefine::PF_64) {
    // A 16-bit file of another mode or channel count does open; the refusal, -2, comes with each
    // line that has a destination.
    if (m_pPSFile->ColorMode() != kPsdModeRGB || channels != 3) return -2;
    const int16_t status = rows.Read(*m_pPSFile, storage, 3, line);
    if (status != 0) return status;
    auto* out = static_cast<_VEKZPIXEL64*>(dst);
    uint8_t* const* ch = rows.rows;
    for (int32_t i = 0, x = x0; i < n; ++i, ++x) {
      // The rows are byte arrays with two bytes a sample, high byte first: column 10 starts at
      // byte 20, and bytes 0x12 0x34 give 0x1234.
      out[i] = _VEKZPIXEL64{VekZEndianBig::GetWORD(ch[2] + 2 * x), VekZEndianBig::GetWORD(ch[1] + 2 * x),
                            VekZEndianBig::GetWORD(ch[0] + 2 * x), maximum.a};
    }
    return 0;
  }
  return -1;
}

int16_t VekEImageServerInputPSD::CloseInternal() {
  delete m_pPSFile;
  // The null marks the input as closed: GetLineInternal then returns -1, and a second close
  // deletes nothing.
  m_pPSFile = nullptr;
  return 0;
}
