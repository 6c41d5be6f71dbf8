// The marker segment readers of the decoder and its stream helpers.
#include <cmath>
#include <cstring>

#include "VekBHJPEGDecoder.h"
#include "VekBHJSegmentParse.h"
#include "VekZJpegAppContainer.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

inline bool SegmentsIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

// A resolution read from Exif as a whole number of dots per inch (out-of-range values are
// not taken).
bool SegmentsDensity(double v, int32_t* out) {
  // The negated test also turns away NaN, since a comparison with NaN is false. What passes casts
  // without overflow and loses its fraction, so 300.7 gives 300.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// Slides a two-byte window over the input until it holds FF and SOI. With a limit of 2 the marker
// has to be the first two bytes. Running out of data sets the failed state, while merely reaching
// the limit returns false and leaves m_state alone.
bool VekBHJPEGDecoder::ScanSOI() {
  if (m_skipSOI) return true;
  const int32_t limit = m_wideSOISearch ? 1024 : 2;
  try {
    int32_t previous = -1;
    for (int32_t i = 0; i < limit; ++i) {
      const int32_t b = m_readBuffer->ReadByteP();
      if (previous == 0xFF && b == kVekBHMarkerSOI) return true;
      previous = b;
    }
  } catch (const VekBHError& e) {
    if (e.m_kind == VekBHError::kProblem && (e.m_code == kVekBHProbDataEnded || e.m_code == kVekBHProbNoMarker)) {
      m_state = kStateFailed;
    }
  }
  return false;
}

// Parses the frame, then settles the colour kind: an Adobe segment read earlier wins over the
// component ids, so APP14 has to be handled before this runs. A combination not listed, such as
// transform 2 with three components, keeps the kind that VekBHJParseFrame left.
void VekBHJPEGDecoder::ReadSOF() {
  VekBHJReadMarker seg(m_readBuffer);
  VEKBHJPEGINFO& in = m_info;
  VekBHJParseFrame(seg, in, m_frameMarker);
  const int32_t nf = in.componentCount;
  if (m_adobeSeen) {
    if (m_adobeTransform == 1 && nf == 3) in.colorKind = kVekBHColorYCbCr;
    else if (m_adobeTransform == 2 && nf == 4) in.colorKind = kVekBHColorYCCK;
    else if (m_adobeTransform == 0 && nf == 3) in.colorKind = kVekBHColorRGB;
    else if (m_adobeTransform == 0 && nf == 4) in.colorKind = kVekBHColorCMYK;
    else if (m_adobeTransform == 0 && nf == 1) in.colorKind = kVekBHColorGray;
  } else if (nf == 3) {
    const int32_t a = in.components[0].id, b = in.components[1].id, c = in.components[2].id;
    // Ids 1, 2, 3 or 0, 1, 2 are taken as YCbCr, and the ASCII codes of R, G and B as RGB.
    if ((a == 1 && b == 2 && c == 3) || (a == 0 && b == 1 && c == 2)) in.colorKind = kVekBHColorYCbCr;
    else if (a == 82 && b == 71 && c == 66) in.colorKind = kVekBHColorRGB;
  } else if (nf == 4) {
    in.colorKind = kVekBHColorCMYK;
  } else if (nf == 1) {
    in.colorKind = kVekBHColorGray;
  }
}

void VekBHJPEGDecoder::ReadDQT() {
  VekBHJReadMarker seg(m_readBuffer);
  VekBHJParseDQT(seg, m_info);
}

void VekBHJPEGDecoder::ReadDHT() {
  VekBHJReadMarker seg(m_readBuffer);
  VekBHJParseDHT(seg, m_info, m_dcDecodeTables, m_acDecodeTables);
}

void VekBHJPEGDecoder::ReadDRI() {
  VekBHJReadMarker seg(m_readBuffer);
  // The interval counts MCUs between restart markers; 0 means there are none.
  m_info.restartInterval = seg.Read2Byte();
}

void VekBHJPEGDecoder::ReadSOS(SCANINFO* scan) {
  VekBHJReadMarker seg(m_readBuffer);
  VekBHJParseSOS(seg, m_info, scan, m_relativeSelectors, false);
}

const VekBHJPEGDecoder::MCUINFO* VekBHJPEGDecoder::MakeMCUInfo(const SCANINFO& scan, MCUINFO* out) {
  return VekBHJScanMCU(m_info, scan, out);
}

// Returns false, with the densities untouched, unless the segment opens with the zero-terminated
// name and major version 1.
bool VekBHJPEGDecoder::ReadJFIFAPP0(VekBHJReadMarker& seg) {
  static const uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
  if (seg.Remaining() < 5 || std::memcmp(seg.m_cur, kJfif, 5) != 0) return false;
  seg.SkipNBytes(5);
  if (seg.ReadByte() != 1) return false;
  seg.ReadByte();
  const int32_t units = seg.ReadByte();
  const int32_t x = seg.Read2Byte(), y = seg.Read2Byte();
  if (units == 2) {
    // Units 2 means dots per centimetre: 118 becomes 299.72 and is rounded to 300 dots per inch.
    m_info.xDensity = static_cast<int32_t>(std::lround(x * 2.54));
    m_info.yDensity = static_cast<int32_t>(std::lround(y * 2.54));
  } else {
    m_info.xDensity = x;
    m_info.yDensity = y;
  }
  return true;
}

bool VekBHJPEGDecoder::ReadExifAPP1(VekBHJReadMarker& seg) {
  static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (seg.Remaining() < 6 || std::memcmp(seg.m_cur, kExif, 6) != 0) return false;
  // The TIFF data begins after the six signature bytes, and its internal offsets count from there.
  VekZStorageMemBrowse storage(seg.m_cur + 6, static_cast<uint32_t>(seg.Remaining() - 6));
  VekZTiffExif exif;
  if (exif.Read(&storage) != 0) return false;
  int32_t x, y;
  // The two resolutions are judged separately, so one out of range does not discard the other.
  if (SegmentsDensity(exif.GetXResolution(0), &x)) m_info.xDensity = x;
  if (SegmentsDensity(exif.GetYResolution(0), &y)) m_info.yDensity = y;
  return true;
}

void VekBHJPEGDecoder::ReadAPP14() {
  VekBHJReadMarker seg(m_readBuffer);
  // Storing the segment does not advance seg.m_cur, so the test below still sees the payload from
  // its first byte.
  ReadAPPData(seg, 14);
  static const uint8_t kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
  // The transform byte follows the 5-byte name, a 2-byte version and two 2-byte flag fields, which
  // puts it at offset 11. At least 12 bytes must therefore remain.
  if (seg.Remaining() > 11 && std::memcmp(seg.m_cur, kAdobe, 5) == 0) {
    m_adobeTransform = seg.m_cur[11];
    m_adobeSeen = true;
  }
}

bool VekBHJPEGDecoder::ReadAPPData(VekBHJReadMarker& seg, int32_t number) {
  if (!m_keepAppData) return true;
  const int32_t length = seg.Remaining();
  if (length <= 0) return false;
  VekZJpegAppContainer* container;
  {
    VekZStBlock<VekZSemaphore> lock(m_appLock);
    if (!m_appData) {
      // Managed from here on: deleted when its last reference goes.
      m_appData = new VekZJpegAppContainer;
      // This reference belongs to the decoder and is given back in ReleaseAppData.
      VekZObjContents::AddRef(m_appData, VekZObjContents::LockUse::Take);
    }
    container = m_appData;
  }
  return container->SetAppData(number, seg.m_cur, length, nullptr) == 0;
}

// A non-null result carries a reference of its own, which the caller must release. It is taken
// under the lock so that ReleaseAppData cannot drop the last one in between. Null means no segment
// has been kept.
VekZJpegAppContainer* VekBHJPEGDecoder::GetAppDataContainer() {
  VekZStBlock<VekZSemaphore> lock(m_appLock);
  if (m_appData) VekZObjContents::AddRef(m_appData, VekZObjContents::LockUse::Take);
  return m_appData;
}

void VekBHJPEGDecoder::ReleaseAppData() {
  VekZStBlock<VekZSemaphore> lock(m_appLock);
  if (m_appData) VekZObjContents::Release(m_appData, VekZObjContents::LockUse::Take);
  m_appData = nullptr;
}

bool VekBHJPEGDecoder::GetMarker(int32_t wanted, VekZBuffer<unsigned char>* buffer, const char* signature) {
  try {
    ReplaceReadBuffer(false);
    if (!ScanSOI()) return false;
    for (;;) {
      const int32_t marker = m_readBuffer->ReadMarker();
      // The search covers the header segments before the first scan.
      if (marker == kVekBHMarkerEOI || marker == kVekBHMarkerSOS) return false;
      if (marker != wanted) {
        // RST and SOI have no length field, so skipping them as segments would read the following
        // bytes as a length.
        if (!SegmentsIsRST(marker) && marker != kVekBHMarkerSOI) VekBHJReadMarker::SkipMarker(m_readBuffer);
        continue;
      }
      VekBHJReadMarker seg(m_readBuffer);
      if (signature) {
        const int32_t n = static_cast<int32_t>(std::strlen(signature));
        // The comparison includes the terminating zero: "Exif" needs 5 matching bytes, which is
        // why n must be less than what remains.
        if (!(n < seg.Remaining() && std::memcmp(seg.m_cur, signature, static_cast<size_t>(n) + 1) == 0)) continue;
      }
      const int32_t length = seg.Remaining();
      if (!buffer || !buffer->Alloc(length, 1)) return false;
      std::memcpy(buffer->GetPtr(), seg.m_cur, static_cast<size_t>(length));
      return true;
    }
  } catch (const VekBHError&) {
    return false;
  }
}

// Returns the number of bytes read up to and including EOI: AA FF D9 gives 3. A marker that is
// neither EOI nor a restart gives -3.
int32_t VekBHJPEGDecoder::SkipHaffmanDataUntilEOI(int32_t limit) {
  if (!m_readBuffer) return -1;
  int32_t count = 0;
  bool passed = false;
  try {
    const int32_t pending = m_readBuffer->m_pendingMarker;
    // A pending marker has already left the stream. EOI thus costs no bytes, and a restart marker
    // is cleared so that reading goes on behind it.
    if (pending) {
      if (pending == kVekBHMarkerEOI) return 0;
      if (!SegmentsIsRST(pending)) return -3;
      m_readBuffer->m_pendingMarker = 0;
    }
    for (;;) {
      int32_t b = m_readBuffer->ReadByteP();
      ++count;
      while (b != 0xFF) {
        if (limit > 0 && count > limit) {
          passed = true;
          break;
        }
        b = m_readBuffer->ReadByteP();
        ++count;
      }
      b = m_readBuffer->ReadByteP();
      ++count;
      // FF may be repeated as fill before the marker code.
      while (b == 0xFF) {
        b = m_readBuffer->ReadByteP();
        ++count;
      }
      // FF 00 is a stuffed data byte and restart markers belong to the scan, so neither ends it.
      if (b == 0 || SegmentsIsRST(b)) continue;
      if (b == kVekBHMarkerEOI) return count;
      return -3;
    }
  } catch (const VekBHError&) {
    return passed ? -2 : -1;
  }
}
