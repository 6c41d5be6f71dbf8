/*
 * Opens a Fuji raw container, fills the raw development info from its playback records and serves
 * lines of 16-bit samples from one or two raw blocks. OpenInternal must run first, since it sets
 * the block offsets, compression type, byte order and photosite layout that GetLineInternal
 * depends on. Plain blocks are read from the storage line by line, while compressed ones are
 * expanded once into m_Plane and m_ExtPlane and then copied from memory. Both paths end in
 * ReadLine, which puts the samples into host order. Two-sample output passes through m_LineA and
 * m_LineB before it is interleaved.
 */
#include "VekEISInputBayerRAF.h"

#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekERawPlaneMemory.h"
#include "VekZBz2Decompress.h"
#include "VekZGlobalFlags.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifFuji.h"

VekEISInputBayerRAF::VekEISInputBayerRAF() {
  const VekZTiffExifFuji prototype;
  SetTiffExif(&prototype);
}

// Inside a destructor the virtual call resolves to this class's own CloseInternal.
VekEISInputBayerRAF::~VekEISInputBayerRAF() { CloseInternal(); }

VekEImageServerInput* VekEISInputBayerRAF::NewMySelf() const { return new (std::nothrow) VekEISInputBayerRAF(); }

// The orientation is set after the base's open has succeeded, because m_Rotated gets its value in
// OpenInternal. Both orientation fields are then overwritten with 6.
int16_t VekEISInputBayerRAF::Open(VekZStorage* storage, _PIXEL_FORMAT format) {
  const int16_t st = VekEISInputBayerBase::Open(storage, format);
  if (st == 0 && m_Rotated) {
    if (VekEImageInfo* info = GetImageInfoPtr()) {
      info->SetOrientation(6);
      info->SetRawOrientation(6);
    }
  }
  return st;
}

int16_t VekEISInputBayerRAF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // The base knows no two-sample format: it opens as the one-sample format, set again below.
  const _PIXEL_FORMAT baseFormat = static_cast<int32_t>(requested) == 47 ? _PIXEL_FORMAT(-2) : requested;
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, baseFormat, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  // Without an image info there is no container to read. The open still succeeds, but on a new
  // object the block offsets stay -1 and line requests fail.
  if (!info) return 0;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // The object type must be tested before the static_cast, which makes no run-time check of its
  // own.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_FUJI) return -1;
  const auto* fuji = static_cast<const VekZTiffExifFuji*>(exif);
  const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* P = fuji->GetPlaybackParam();
  const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* E = fuji->GetExtPlaybackParam();
  if (!P) return -1;
  m_RawOffset = fuji->GetRawImageOffset();
  m_RawLength = fuji->GetRawImageLength();
  m_ExtOffset = fuji->GetExtRawImageOffset();
  m_ExtLength = fuji->GetExtRawImageLength();
  m_CompressType = fuji->GetCompressType();

  int32_t req = static_cast<int32_t>(requested);
  // A request of -2 leaves the choice to the file: 47 when it has a second block, else 17. An
  // explicit 47 without a second block is refused.
  if (req == -2) req = m_ExtOffset > 0 ? 47 : 17;
  if (req != 16 && req != 17 && !(req == 47 && m_ExtOffset > 0)) return -1;
  if (format) *format = _PIXEL_FORMAT(req);

  m_CameraID = fuji->GetCameraID();
  m_Rotated = false;
  m_CompatCode = fuji->GetCompatibleCodeID();
  // The mask drops the lowest byte, so codes that differ only there count as one family: 0x383512
  // gives 0x383500.
  const uint32_t K = m_CompatCode & 0xFFFF00u;
  if (K == 0x383500u) {
    m_BigEndian = true;
    m_Rotated = true;
  }
  const int32_t W = P->fullWidth, H = P->fullHeight;
  if (W == 0 || H == 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, W, H);
  // A plain block must hold 2 x W x H bytes (formed in 64 bits); a shorter one is compressed.
  if (m_CompressType == 0 && int64_t{m_RawLength} < int64_t{2} * W * H) m_CompressType = 1;
  // The buffers take a full row, so a later request for any part of a row fits.
  if (req == 47 && (!m_LineA.Alloc(W) || !m_LineB.Alloc(W))) return -1;

  {
    // Work starts from a copy of the raw info already held, so values not set below survive the
    // SetRawInfo at the end.
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    const int32_t top = P->cropTop, left = P->cropLeft;
    const int32_t innerH = P->croppedHeight, innerW = P->croppedWidth;
    const auto setMaximum = [&](uint16_t v) {
      if (maximum) *maximum = _VEKZPIXEL64{v, v, v, v};
    };
    const uint16_t* asShot = P->wbLevels2FF0;  // G1, R, G2, B
    if (K == 0x383500u) {
      // The crop's axes are exchanged: its height, doubled, becomes the width, and half its width
      // becomes the height. With top 10, left 20, height 100 and width 300 the valid area is (17,
      // 16, 217, 166).
      const int32_t l = 2 * top - 3, t = left / 2 + 6;
      m_ValidRect = VekZRect(l, t, l + 2 * innerH, t + innerW / 2);
      const VekZRect active(36, 28, W - 34, H - 25);
      SetImageActiveRect(&active);
      setMaximum(3723);
      raw.m_bBlackLevelValid = 1;
      for (uint16_t& b : raw.m_BlackLevel) b = 127;
      // The greens are divisors, so a zero in either leaves the as-shot balance as it was copied.
      // Red 600 over green 300 gives 600 * 0.91 / 300 = 1.82.
      if (asShot[0] != 0 && asShot[2] != 0) {
        raw.m_AsShotWB.m_bValid = 1;
        raw.m_AsShotWB.m_GainR = asShot[1] * 0.91 / asShot[0];
        raw.m_AsShotWB.m_GainB = asShot[3] * 0.92 / asShot[2];
      }
    } else if (K == 0x392000u || K == 0x392200u) {
      // Here the crop keeps its axes and moves by one column and one row. A family that matches
      // neither branch leaves the valid area, maximum, black level and as-shot balance untouched
      // at this point.
      const int32_t l = left + 1, t = top + 1;
      m_ValidRect = VekZRect(l, t, l + innerW, t + innerH);
      const VekZRect active(36, 4, W - 36, H - 4);
      SetImageActiveRect(&active);
      setMaximum(15553);
      raw.m_bBlackLevelValid = 1;
      for (uint16_t& b : raw.m_BlackLevel) b = 0;
      if (asShot[0] != 0 && asShot[2] != 0) {
        raw.m_AsShotWB.m_bValid = 1;
        raw.m_AsShotWB.m_GainR = static_cast<double>(asShot[1]) / asShot[0];
        raw.m_AsShotWB.m_GainB = static_cast<double>(asShot[3]) / asShot[2];
      }
      if (VekZGlobalFlags::m_bRAFWBCorrection) {
        const struct {
          const uint16_t* levels;
          int32_t entry;
          bool described;
          double temperature, second;
        } sources[] = {{P->wbLevels2000, 8, false, 0, 0},
                       {P->wbLevels2100, 0, true, 5000, 0.003},
                       {P->wbLevels2200, 2, true, 6000, -10.0},
                       {P->wbLevels2400, 6, true, 3200, 0.0}};
        for (const auto& s : sources) {
          // g is the sum of both greens, hence the factor 2 below: red 600 with greens 290 and 310
          // gives 2.0 * 600 / 600 = 2.0. A sum of 0 skips the entry and its preset stays as it
          // was.
          const int32_t g = s.levels[0] + s.levels[2];
          if (g == 0) continue;
          VekERawInfoWB& wb = raw.m_WBPreset[s.entry].m_WB;
          wb.m_bValid = 1;
          wb.m_GainR = 2.0 * s.levels[1] / g;
          wb.m_GainB = 2.0 * s.levels[3] / g;
          if (s.described) {
            wb.m_ColorTemp = s.temperature;
            wb.m_ColorDeviation = s.second;
          }
        }
      }
    }
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;
    if (E) {
      // This preset holds the second block's balance relative to the main one, each first
      // normalised to its mean green. Red over green of 2.2 in E and 2.0 in P gives a red gain of
      // 1.1.
      const double gE = (E->wbLevels2100[0] + E->wbLevels2100[2]) / 2.0;
      const double gP = (P->wbLevels2100[0] + P->wbLevels2100[2]) / 2.0;
      VekERawInfoWB& wb = raw.m_WBPreset[VekERawInfo::WBP_SR2].m_WB;
      wb.m_bValid = 1;
      wb.m_GainR = (E->wbLevels2100[1] / gE) / (P->wbLevels2100[1] / gP);
      wb.m_GainB = (E->wbLevels2100[3] / gE) / (P->wbLevels2100[3] / gP);
    }
    const int32_t s = fuji->GetDynamicRangeSetting();
    const int32_t v = fuji->GetDynamicRangeSettingValue();
    // Setting 4 carries its gain as a percentage, so a value of 400 gives 4.0. Settings outside
    // this test leave the copied gain in place.
    if (s == 1 || s == 2 || (s == 4 && v > 0)) {
      raw.m_bAsShotGain2Valid = 1;
      raw.m_AsShotGain2 = s == 1 ? 2.3 : s == 2 ? 4.0 : v / 100.0;
    }
    raw.m_bDevelopGainValid = 1;
    // Settings 0, 1, 2, and 4 with a value other than 100, reach the else branch. There the gain
    // is 4.0 unless both the second playback record and the second block are present.
    if (s < 0 || s == 3 || s > 4 || (s == 4 && v == 100)) raw.m_DevelopGain = 1.0;
    else raw.m_DevelopGain = (E && m_ExtOffset != 0 && m_ExtLength != 0) ? 1.0 : 4.0;
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  // Camera 3 takes layout 0 without a look at the layout bytes; otherwise the first four bytes
  // must match one of two patterns. The value is reset first so that an earlier open cannot leave
  // its layout behind.
  m_Layout = -1;
  if (m_CameraID == 3) {
    m_Layout = 0;
  } else {
    const uint8_t* b = P->layout;
    if (b[0] == 0x00 && b[1] == 0x01 && b[2] == 0x02 && b[3] == 0x01) m_Layout = 0;
    else if (b[0] == 0x80 && b[1] == 0x81 && b[2] == 0x82 && b[3] == 0x83) m_Layout = 1;
  }
  return 0;
}

int16_t VekEISInputBayerRAF::CloseInternal() {
  m_LineA.Alloc(0);
  m_LineB.Alloc(0);
  m_Plane.Alloc(0);
  m_ExtPlane.Alloc(0);
  return 0;
}

// The byte count must fit the 32-bit size that ReadStorage is given. The samples are read straight
// into the destination and then converted there by the other overload, which sees the same pointer
// twice.
int16_t VekEISInputBayerRAF::ReadLine(VekZStorage* storage, int64_t offset, unsigned short* samples,
                                      int64_t count) const {
  if (offset < 0 || count * 2 > INT32_MAX) return -1;
  int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(offset));
  if (st == 0) st = VekZStorageTools::ReadStorage(storage, samples, static_cast<int32_t>(count * 2));
  if (st != 0) return st;
  return ReadLine(samples, samples, count);
}

int16_t VekEISInputBayerRAF::ReadLine(unsigned short* samples, const unsigned short* source, int64_t count) const {
  // The copy is skipped for an in-place conversion, as memcpy must not be given overlapping
  // ranges.
  if (samples != source) std::memcpy(samples, source, static_cast<size_t>(count) * 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
  for (int64_t i = 0; i < count; ++i) {
    const unsigned char* p = bytes + 2 * i;
    // Both bytes are fetched before the sample is overwritten, so working in place is sound. Bytes
    // 0x12 0x34 become 0x1234 when m_BigEndian is set and 0x3412 otherwise, on any host.
    samples[i] = m_BigEndian ? static_cast<unsigned short>(p[0] << 8 | p[1]) : static_cast<unsigned short>(p[1] << 8 | p[0]);
  }
  return 0;
}

int16_t VekEISInputBayerRAF::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect, const _VEKZPIXEL64&,
                                             const _VEKZPIXEL64&, int32_t line) {
  if (m_RawOffset <= 0 || m_RawLength <= 0 || !dst || m_Layout == -1) return -1;
  if (m_CompressType != 0 && m_CompressType != 1) return -1;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  const int64_t h = int64_t{imageRect.bottom} - imageRect.top;
  if (n <= 0) return 0;
  if (c < 0 || c + n > w || line < 0 || line >= h) return -1;
  const int64_t i = int64_t{line} * w + c;
  const bool sr = static_cast<int32_t>(format) == 47;
  auto* out = static_cast<unsigned short*>(dst);
  // Each site takes three output slots, of which the first two are written; the third keeps what
  // the caller had there.
  const auto interleave = [&]() {
    for (int64_t k = 0; k < n; ++k) {
      out[3 * k] = m_LineA[static_cast<int32_t>(k)];
      out[3 * k + 1] = m_LineB[static_cast<int32_t>(k)];
    }
  };

  if (m_CompressType == 0) {
    if (!sr) return ReadLine(storage, int64_t{m_RawOffset} + 2 * i, out, n);
    if (!m_LineA.GetPtr() || !m_LineB.GetPtr() || m_LineA.GetCount() < n || m_LineB.GetCount() < n ||
        m_ExtOffset <= 0 || m_ExtLength <= 0)
      return -1;
    int16_t st = ReadLine(storage, int64_t{m_RawOffset} + 2 * i, m_LineA.GetPtr(), n);
    if (st == 0) st = ReadLine(storage, int64_t{m_ExtOffset} + 2 * i, m_LineB.GetPtr(), n);
    if (st != 0) return st;
    interleave();
    return 0;
  }

  // m_Plane doubles as the mark that decompression is done. The second block is expanded along
  // with the first even when the current request is for one sample a site, so a later request for
  // format 47 finds it ready.
  if (!m_Plane.GetPtr()) {
    // Each block: 4 bytes, then a bzip2 stream that must come to 2 x W x H bytes. Blocks too
    // short for a stream or reaching beyond the file fail before anything is allocated.
    const int64_t bytes = int64_t{2} * w * h;
    const int64_t length = storage ? static_cast<int64_t>(storage->GetLength()) : 0;
    const auto blockFits = [&](int64_t offset, int64_t size) { return offset > 0 && size >= 5 && offset + size <= length; };
    const bool withExt = m_ExtLength >= 1;
    if (bytes > INT32_MAX || !blockFits(m_RawOffset, m_RawLength) || (withExt && !blockFits(m_ExtOffset, m_ExtLength)))
      return -1;
    const auto decompress = [&](int64_t offset, int64_t size, VekZBuffer<unsigned short>* plane) {
      if (!plane->Alloc(static_cast<int32_t>(w * h))) return false;
      vekerawinput::AdviseLargePages(plane->GetPtr(), static_cast<size_t>(bytes));
      if (VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(offset + 4)) != 0) return false;
      return VekZBz2Decompress::Decompress(storage, static_cast<int32_t>(size - 4), plane->GetPtr(),
                                           static_cast<int32_t>(bytes)) == 0;
    };
    // Both planes are dropped if either fails. Otherwise a filled m_Plane would make the next
    // request skip decompression and miss the second plane.
    if (!decompress(m_RawOffset, m_RawLength, &m_Plane) ||
        (withExt && !decompress(m_ExtOffset, m_ExtLength, &m_ExtPlane))) {
      m_Plane.Alloc(0);
      m_ExtPlane.Alloc(0);
      return -1;
    }
  }
  if (!m_Plane.GetPtr()) return -1;
  // The planes stay in file byte order and conversion happens on the copy. Converting a plane in
  // place would swap its samples again at every request.
  if (!sr) return ReadLine(out, m_Plane.GetPtr() + i, n);
  if (!m_LineA.GetPtr() || !m_LineB.GetPtr() || m_LineA.GetCount() < n || m_LineB.GetCount() < n ||
      m_ExtOffset <= 0 || m_ExtLength <= 0)
    return -3;
  if (!m_ExtPlane.GetPtr()) return -2;
  ReadLine(m_LineA.GetPtr(), m_Plane.GetPtr() + i, n);
  ReadLine(m_LineB.GetPtr(), m_ExtPlane.GetPtr() + i, n);
  interleave();
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerRAF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                const VekZTiffExif* container,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result = VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
  if (result.PeekContents() || !container || container->GetObjectType() != VekZTiffExif::OBJTYPE_FUJI) return result;
  // The embedded JPEG is tried only when the base found nothing, the container is Fuji's and the
  // kind has a bit of this mask. A negative offset means there is none, and the empty result is
  // returned.
  if (!(static_cast<uint32_t>(kind) & 0x00F00700u)) return result;
  const int32_t offset = static_cast<const VekZTiffExifFuji*>(container)->GetScreennailJpegOffset();
  if (offset < 0) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, offset, n));
}

VekZFileFormatChecker* VekEISInputBayerRAF::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerRAF(); }

VekZString VekEISInputBayerRAF::FukkatsuGetFileExtSelf() const { return VekZString("RAF"); }

uint8_t VekEISInputBayerRAF::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The 16 must agree with FukkatsuGetPreCheckBytesSelf in the header.
  return vekerawinput::PreCheckFirstBytes(bytes, 16, &VekZTiffExifFuji::PreCheckRAF);
}

uint8_t VekEISInputBayerRAF::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifFuji>(storage, value, &VekZTiffExifFuji::IsValidRAF);
}
