/*
 * Serves rows of Minolta raw samples as 16-bit values, unpacking 12-bit pairs through a line
 * buffer or reading 16-bit samples straight into the destination. OpenInternal takes what the
 * reads depend on from the maker note: offset, depth, byte order, valid area and, for 12-bit data,
 * the size of the buffer. GetLineInternal then works out each position from the line number, so
 * lines may come in any order and be repeated. The checker methods at the end hand recognition to
 * shared helpers together with the Minolta container's own tests.
 */
#include "VekEISInputBayerMRW.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifMinolta.h"

VekEISInputBayerMRW::VekEISInputBayerMRW() {
  const VekZTiffExifMinolta prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerMRW::~VekEISInputBayerMRW() { m_LineBuffer.Alloc(0); }

VekEImageServerInput* VekEISInputBayerMRW::NewMySelf() const { return new (std::nothrow) VekEISInputBayerMRW(); }

// Both members are set by OpenInternal; before that they are -1 and 0, which gives 1. The camera
// is tested first, so camera 100 gets 3 even with 16-bit data.
VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerMRW::GetColorAddress() const {
  if (m_CameraID == 100) return VekZBV2TypeDefine::_COLORADDRESS(3);
  return VekZBV2TypeDefine::_COLORADDRESS(m_Bits == 16 ? 0 : 1);
}

int16_t VekEISInputBayerMRW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_MINOLTA) return -1;
  const auto* note = static_cast<const VekZTiffExifMinolta*>(exif);

  VekZTiffExifMinolta::_VEKZTIFFEXIFMINOLTA_CAMERA_SETTING setting{};
  // A missing setting block does not fail the open: the height limit below is skipped and the
  // gains are sought in the WBG block.
  const bool settingsRead = note->GetCameraSetting(&setting) == 0;
  m_CameraID = note->GetCameraID();

  const int32_t width = note->GetRawImageWidth();
  const int32_t height = note->GetRawImageHeight();
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);

  // The casts keep the low 16 bits, so the valid size is within 0 to 65535 and cannot enter the
  // arithmetic below as a negative number.
  int32_t vw = static_cast<uint16_t>(note->GetRawValidImageWidth());
  int32_t vh = static_cast<uint16_t>(note->GetRawValidImageHeight());
  if (vw == 0 || vh == 0) return -1;
  // With word 37 at 0 or 1 the valid height is held to 1920, so 1936 becomes 1920. This must
  // happen before the area is centred.
  if (settingsRead && setting.word[37] <= 1u && vh > 1920) vh = 1920;

  {
    int64_t left = 0, top = 0;
    // Camera 100 has a fixed corner. For others the area touches the right edge and is centred
    // vertically: a 3016 x 2008 raw with a valid 3008 x 2000 gives left 8 and top 4.
    if (m_CameraID == 100) {
      left = 14;
      top = 1;
    } else {
      left = int64_t{width} - vw;
      top = (int64_t{height} - vh) / 2;
    }
    int64_t right = left + vw, bottom = top + vh;
    const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < width && y < height; };
    // right and bottom are exclusive, so the last pixel inside is tested. A valid width of 3010 in
    // a raw width of 3000 gives left -10, which is clamped to 0.
    if (!inside(left, top) || !inside(right - 1, bottom - 1)) {
      left = std::clamp<int64_t>(left, 0, width);
      top = std::clamp<int64_t>(top, 0, height);
      right = std::clamp<int64_t>(right, 0, width);
      bottom = std::clamp<int64_t>(bottom, 0, height);
    }
    // If clamping leaves nothing, the area becomes all zero rather than inverted, and the open
    // still goes on.
    if (right <= left || bottom <= top) {
      m_ValidRect = VekZRect(0, 0, 0, 0);
    } else {
      m_ValidRect = VekZRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                             static_cast<int32_t>(bottom));
    }
  }

  {
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    if (settingsRead) {
      // The words are fixed point with 256 as 1.0. Word 29 becomes the develop gain, and the red
      // and blue gains are taken relative to it: words 640, 320, 480 give g = 1.25, red 2.5 / 1.25
      // = 2.0 and blue 1.875 / 1.25 = 1.5.
      const double g = setting.word[29] / 256.0;
      raw.m_bDevelopGainValid = 1;
      raw.m_DevelopGain = g;
      raw.m_AsShotWB.m_bValid = 1;
      raw.m_AsShotWB.m_GainR = (setting.word[28] / 256.0) / g;
      raw.m_AsShotWB.m_GainB = (setting.word[30] / 256.0) / g;
    } else if (note->IsEnableWBG()) {
      double r = 1.0, b = 1.0, g = 1.0;
      VekZBuffer<uint8_t> shift;
      VekZBuffer<short> gain;
      // Bits are still 0 here: the address is 3 for camera 100, else 1.
      const int32_t address = m_CameraID == 100 ? 3 : 1;
      // If either table is missing or has fewer than four entries, all three gains stay at 1.
      if (note->GetWBGValueShift(&shift) == 0 && note->GetWBGValueGain(&gain) == 0 && shift.GetCount() >= 4 &&
          gain.GetCount() >= 4 && (address == 1 || address == 3)) {
        double a[4];
        for (int i = 0; i < 4; ++i) {
          const int s = shift[i] & 31;  // a shift beyond the word is meaningless; keep it defined
          // The divisor doubles with each step of shift: a gain of 384 with shift 2 is 384 / 256 =
          // 1.5.
          a[i] = static_cast<double>(gain[i]) / static_cast<double>(int64_t{64} << s);
        }
        // The four values follow the colour address. Address 1 has the greens at 1 and 2, address
        // 3 at 0 and 3. Red and blue are each divided by the green of their own pair, and the mean
        // of the greens becomes the develop gain.
        if (address == 1) {
          r = a[0] / a[1];
          b = a[3] / a[2];
          g = (a[1] + a[2]) * 0.5;
        } else {
          r = a[2] / a[3];
          b = a[1] / a[0];
          g = (a[3] + a[0]) * 0.5;
        }
      }
      raw.m_bDevelopGainValid = 1;
      raw.m_DevelopGain = g;
      raw.m_AsShotWB.m_bValid = 1;
      raw.m_AsShotWB.m_GainR = r;
      raw.m_AsShotWB.m_GainB = b;
    }
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  m_bBigEndian = note->IsIndeanBig() ? 1 : 0;
  // The container's raw offset is already the first byte after its header; rows count from
  // there (eight bytes earlier would read the container's tail as the first samples).
  m_RawOffset = note->GetRawImageOffset();
  if (m_RawOffset < 0) return -1;
  int32_t bits = 0;
  // Cleared first so that a reopened object does not keep an earlier depth. Any depth but 12,
  // including 0, is later read as two bytes a sample.
  m_Bits = 0;
  if (note->GetRawImageBytes(&bits) > 0) m_Bits = bits;
  if (m_Bits == 12) {
    // Room for one whole packed row, rounded up: 3001 samples need 4502 bytes, the same as
    // PackedRowBytes gives.
    const int64_t bytes = (int64_t{3} * width + 1) / 2;
    if (bytes > INT32_MAX || !m_LineBuffer.Alloc(static_cast<int32_t>(bytes))) return -1;
  }
  return 0;
}

int16_t VekEISInputBayerMRW::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  // A null destination counts as success and nothing is read.
  if (!dst) return 0;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t count = int64_t{seqRect.right} - seqRect.left;
  const int64_t width = int64_t{imageRect.right} - imageRect.left;
  if (count <= 0) return 0;
  if (x0 < 0 || x0 + count > width || line < 0) return -1;
  auto* out = static_cast<uint16_t*>(dst);
  if (m_Bits == 12) {
    if (!m_LineBuffer.GetPtr()) return -1;
    const int64_t row = int64_t{m_RawOffset} + int64_t{line} * PackedRowBytes(width);
    // Two samples share three bytes, so an odd first column lies inside a pair and the read must
    // start at that pair's first byte. Column 11 starts at 10 / 2 * 3 = 15, and four samples from
    // there take 5 + 3 = 8 bytes.
    const bool odd = (x0 & 1) != 0;
    const int64_t at = odd ? row + (x0 - 1) / 2 * 3 : row + (x0 * 12 + 7) / 8;
    const int64_t bytes = odd ? ((count - 1) * 12 + 7) / 8 + 3 : (count * 12 + 7) / 8;
    if (at < 0 || bytes > m_LineBuffer.GetCount()) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
    if (st != 0) return st;
    st = VekZStorageTools::ReadStorage(storage, m_LineBuffer.GetPtr(), static_cast<int32_t>(bytes));
    if (st != 0) return st;
    const unsigned char* p = m_LineBuffer.GetPtr();
    int64_t n = 0;
    if (odd) {
      // The first byte of a pair holds the top four bits of the first sample in its low half and
      // the bottom four bits of the second in its high half. Bytes A3 45 67 (hex) unpack to 0x345
      // and 0x67A.
      out[n++] = static_cast<uint16_t>((p[2] << 4) | (p[0] >> 4));
      p += 3;
    }
    for (; n + 1 < count; n += 2, p += 3) {
      out[n] = static_cast<uint16_t>(((p[0] & 0x0F) << 8) | p[1]);
      out[n + 1] = static_cast<uint16_t>((p[2] << 4) | (p[0] >> 4));
    }
    // An unpaired last sample needs just two bytes, which is all that was read for it.
    if (n < count) out[n] = static_cast<uint16_t>(((p[0] & 0x0F) << 8) | p[1]);
    return 0;
  }
  const int64_t at = int64_t{m_RawOffset} + (int64_t{line} * width + x0) * 2;
  if (at < 0 || count * 2 > INT32_MAX) return -1;
  int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
  if (st != 0) return st;
  st = VekZStorageTools::ReadStorage(storage, out, static_cast<int32_t>(count * 2));
  if (st != 0) return st;
  if (m_bBigEndian) {
    // The shifts work on int, so the cast is what drops the bits above 16: 0x1234 becomes 0x3412.
    for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>((out[i] >> 8) | (out[i] << 8));
  }
  return 0;
}

VekZFileFormatChecker* VekEISInputBayerMRW::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerMRW(); }

VekZString VekEISInputBayerMRW::FukkatsuGetFileExtSelf() const { return VekZString("MRW"); }

int32_t VekEISInputBayerMRW::FukkatsuGetPreCheckBytesSelf() const { return 256; }

// The 256 passed on here must agree with FukkatsuGetPreCheckBytesSelf.
uint8_t VekEISInputBayerMRW::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 256, &VekZTiffExifMinolta::PreCheckMRW);
}

uint8_t VekEISInputBayerMRW::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifMinolta>(storage, value, &VekZTiffExifMinolta::IsValidMRW);
}
