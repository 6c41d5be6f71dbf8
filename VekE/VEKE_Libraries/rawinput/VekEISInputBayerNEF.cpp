/*
 * Serves rows of 12-bit Nikon raw samples from one chosen sub-IFD, each widened to 16 bits.
 * OpenInternal picks the sub-IFD, checks offsets and sizes against the file length, and settles on
 * one of three layouts in m_Compression: packed pairs, ten samples in sixteen bytes, or
 * compressed. GetLineInternal branches on that layout. The first two seek for each line and can be
 * read in any order, while compressed data runs through the decompressor made by
 * OpenSequentialRead and must be read downwards. All three work through the same m_LineBuffer, so
 * one object must not serve two lines at once.
 */
#include "VekEISInputBayerNEF.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifIFD.h"

// One pointer for all instances. When it is set, OpenInternal asks it for the white balance before
// the maker note; null leaves the maker note as the only source.
VekEISInputBayerNEF::ClassGetWB* VekEISInputBayerNEF::m_pClassGetWB = nullptr;

// Indexed by an input of 0 to 255; OpenInternal turns it into tone curve points for camera id 102
// by dividing both index and entry by 255.
const uint8_t VekEISInputBayerNEF::s_ToneTbl_E8700[256] = {
    0,   5,   9,   14,  19,  24,  29,  34,  39,  44,  48,  53,  57,  61,  65,  68,  72,  75,  78,  81,  84,  87,
    89,  92,  94,  97,  99,  101, 104, 106, 108, 110, 112, 114, 116, 118, 119, 121, 123, 125, 126, 128, 130, 131,
    133, 135, 136, 138, 139, 141, 142, 144, 145, 146, 148, 149, 151, 152, 153, 155, 156, 157, 158, 160, 161, 162,
    163, 165, 166, 167, 168, 169, 170, 171, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186,
    187, 188, 189, 189, 190, 191, 192, 193, 194, 195, 196, 196, 197, 198, 199, 200, 200, 201, 202, 203, 203, 204,
    205, 206, 206, 207, 208, 208, 209, 210, 210, 211, 212, 212, 213, 213, 214, 215, 215, 216, 216, 217, 218, 218,
    219, 219, 220, 220, 221, 221, 222, 222, 223, 223, 224, 224, 225, 225, 226, 226, 227, 227, 228, 228, 228, 229,
    229, 230, 230, 230, 231, 231, 232, 232, 232, 233, 233, 234, 234, 234, 235, 235, 235, 236, 236, 236, 237, 237,
    237, 238, 238, 238, 238, 239, 239, 239, 240, 240, 240, 240, 241, 241, 241, 242, 242, 242, 242, 243, 243, 243,
    243, 244, 244, 244, 244, 245, 245, 245, 245, 246, 246, 246, 246, 246, 247, 247, 247, 247, 248, 248, 248, 248,
    248, 249, 249, 249, 249, 249, 250, 250, 250, 250, 250, 251, 251, 251, 251, 251, 252, 252, 252, 252, 252, 252,
    253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255, 255, 255};

namespace {

// The object type check is what makes the cast valid. Callers have one null to test for missing
// information, a missing container or a container of another kind.
const VekZTiffExifNikon* NEFNikonOf(const VekEImageInfo* info) {
  if (!info) return nullptr;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_NIKON) return nullptr;
  return static_cast<const VekZTiffExifNikon*>(exif);
}

// These ids store the picture as two fields, even lines first and then odd lines; OpenInternal and
// GetLineInternal both depend on this test agreeing.
bool NEFIsCoolpix(int32_t id) { return id >= 100 && id <= 105; }

// Bytes of a packed 12-bit row of w samples.
int64_t NEFPackedBytes(int64_t w) { return (w * 12 + 7) / 8; }

// Ten samples from a sixteen-byte block (five packed pairs, one unused byte).
void NEFUnpackBlock(const unsigned char* in, uint16_t* out) {
  // Here the samples lie in plain bit order, high bits first: bytes 12 34 56 (hex) give 0x123 and
  // 0x456. The sixteenth byte is not touched.
  for (int i = 0; i < 5; ++i) {
    const unsigned char* p = in + 3 * i;
    out[2 * i] = static_cast<uint16_t>(p[0] * 16 + (p[1] >> 4));
    out[2 * i + 1] = static_cast<uint16_t>((p[1] & 15) * 256 + p[2]);
  }
}

}  // namespace

VekEISInputBayerNEF::VekEISInputBayerNEF() {
  const VekZTiffExifNikon prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerNEF::~VekEISInputBayerNEF() { m_Decompressor.ReleaseAndSet(nullptr); }

VekEImageServerInput* VekEISInputBayerNEF::NewMySelf() const { return new (std::nothrow) VekEISInputBayerNEF(); }

// Answers from the current image information, so without a Nikon container it is 0. The one camera
// with type 1 also has a valid area about three times as wide as high (4016 x 1308).
int32_t VekEISInputBayerNEF::GetAspectType() const {
  const VekZTiffExifNikon* note = NEFNikonOf(GetImageInfoPtr());
  return note && note->GetCameraID() == 1 ? 1 : 0;
}

// Right and bottom are exclusive. Ids 3 and 11 have two raw sizes, told apart by a width of 4000,
// and an unlisted id loses a border of 8 on each side: 3000 x 2000 gives (8, 8, 2992, 1992).
// Nothing is checked against the image here; OpenInternal trims the result.
VekZRect VekEISInputBayerNEF::ValidRectOf(int32_t id, int32_t w, int32_t h) {
  switch (id) {
    case 0:
    case 2: return VekZRect(6, 6, 2006, 1318);
    case 1: return VekZRect(6, 7, 4022, 1315);
    case 3: return w <= 4000 ? VekZRect(9, 9, 3225, 2145) : VekZRect(15, 10, 4303, 2858);
    case 4: return VekZRect(15, 9, 2479, 1641);
    case 5: return VekZRect(13, 12, 3021, 2012);
    case 6:
    case 8:
    case 9: return VekZRect(15, 7, 3023, 2007);
    case 7: return VekZRect(16, 9, 2480, 1641);
    case 10:
    case 12: return VekZRect(16, 12, 3888, 2604);
    case 11: return w <= 4000 ? VekZRect(10, 9, 3226, 2145) : VekZRect(16, 10, 4304, 2858);
    case 13: return VekZRect(16, 9, 3024, 2009);
    case 14: return VekZRect(14, 9, 3886, 2601);
    case 102: return VekZRect(5, 1, 3269, 2449);
    case 103: return VekZRect(5, 1, 2597, 1945);
    case 104:
    case 105: return VekZRect(5, 2, 3269, 2450);
    default: return VekZRect(8, 8, w - 8, h - 8);
  }
}

// Members are filled step by step, so after a failure they can be a mix of old and new values and
// only a successful open makes them usable. Without image information the open succeeds but sets
// none of them.
int16_t VekEISInputBayerNEF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExifNikon* note = NEFNikonOf(info);
  if (!note) return -1;
  m_CameraID = note->GetCameraID();
  if (m_CameraID == -1) return -1;

  // The raw sub-IFD.
  const int32_t subs = note->GetSubIFDCount();
  int32_t chosen = -1;
  // Searched from the end, so the last sub-IFD that is uncompressed (1) or Nikon compressed
  // (34713) is taken. With a single sub-IFD there is nothing to choose and the search is skipped.
  for (int32_t i = subs - 1; subs > 1 && i >= 0; --i) {
    const int32_t c = note->GetSubCompression(i);
    if (c == 1 || c == 34713) {
      chosen = i;
      break;
    }
  }
  // Without a match the first sub-IFD is used, except that camera 6 takes the second when there is
  // one.
  if (chosen < 0) chosen = (m_CameraID == 6 && subs > 1) ? 1 : 0;

  const int32_t w = note->GetSubImageWidth(chosen);
  const int32_t h = note->GetSubImageLength(chosen);
  if (w <= 0 || h <= 0) return -1;
  const VekZRect image(0, 0, w, h);
  if (imageRect) *imageRect = image;

  VekZRect valid = ValidRectOf(m_CameraID, w, h);
  const auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // The fixed areas can be larger than the picture at hand: id 13 asks for a right edge of 3024,
  // which is trimmed to 3000 in a picture 3000 wide. If nothing is left the area is a default
  // rectangle.
  if (!inside(valid.left, valid.top) || !inside(valid.right - 1, valid.bottom - 1)) {
    valid = VekZRect(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, w), std::min(valid.bottom, h));
    if (valid.left >= valid.right || valid.top >= valid.bottom) valid = VekZRect();
  }
  m_ValidRect = valid;

  {
    VekERawInfo raw;
    // Fields that no source below provides keep the values already present, because the whole
    // structure goes back through SetRawInfo.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;
    double red = 1.0, blue = 1.0, third = 1.0;
    bool got = false;
    if (m_pClassGetWB && m_pClassGetWB->GetWB(m_CameraID, storage, &red, &blue, &third) == 0) got = true;
    if (!got) {
      // The values are reset because the failed call may have changed them, and the maker note
      // should start from neutral gains.
      red = blue = third = 1.0;
      got = note->GetWhiteBalance(&red, &blue, &third) == 0;
    }
    // If both sources fail, the white balance carried over in raw stays, while the develop gain is
    // replaced and marked valid in either case.
    if (got) {
      raw.m_AsShotWB.m_GainR = red;
      raw.m_AsShotWB.m_GainB = blue;
      raw.m_AsShotWB.m_bValid = 1;
    }
    raw.m_DevelopGain = third;
    raw.m_bDevelopGainValid = 1;
    int16_t ob[4] = {0, 0, 0, 0};
    if (note->GetOBCorrect(ob) == 0) {
      for (int i = 0; i < 4; ++i) raw.m_BlackLevel[i] = static_cast<uint16_t>(ob[i]);
      raw.m_bBlackLevelValid = 1;
    }
    double m[3][3];
    if (note->GetColorMatrix(m) == 0) {
      // Stores the matrix transposed, with m[r][c] at index 3 * c + r, so m[0][1] lands at index
      // 3. Slots 0 and 7 receive the same values.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) raw.m_CM[0].m_Matrix[3 * c + r] = raw.m_CM[7].m_Matrix[3 * c + r] = m[r][c];
      raw.m_CM[0].m_bValid = raw.m_CM[7].m_bValid = 1;
    }
    if (m_CameraID == 102) {
      _VEKZVECTOR2 points[256];
      for (int i = 0; i < 256; ++i) points[i] = _VEKZVECTOR2{i / 255.0, s_ToneTbl_E8700[i] / 255.0};
      raw.m_ToneCurve.SetPoint(points, 256, 0);
      // The curve counts as valid only if it holds at least two points after SetPoint; otherwise
      // it is emptied so that no partial curve goes along.
      raw.m_bToneCurveValid = raw.m_ToneCurve.GetCount() >= 2 ? 1 : 0;
      if (!raw.m_bToneCurveValid) raw.m_ToneCurve.SetPoint(nullptr, 0, 0);
    }
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  st = note->GetSubStripOffsets(&m_StripOffsets, chosen);
  if (st != 0) return st;
  m_RowsPerStrip = note->GetSubRowsPerStrip(chosen);
  // GetLineInternal divides by this number, so zero must not get through.
  if (m_RowsPerStrip <= 0) return -1;
  m_BitsPerSample = note->GetSubBitsPerSample(chosen);
  // The unpacking code handles one 12-bit sample a pixel and nothing else.
  if (m_BitsPerSample != 12 || note->GetSubSamplesPerPixel(chosen) != 1) return -1;
  if (m_StripOffsets.GetCount() < 1) return -1;

  // Every size the file gives is formed in 64 bits and checked against the file before a
  // buffer is sized by it.
  const int64_t fileLength = storage ? storage->GetLength() : 0;
  // The second field has no offset taken from the file: it is placed after h / 2 packed rows of
  // the first. For 3280 x 2454 that is 4920 * 1227 = 6036840 bytes further on.
  if (NEFIsCoolpix(m_CameraID)) {
    const int64_t second = int64_t{m_StripOffsets[0]} + NEFPackedBytes(w) * (h / 2);
    if (second > fileLength) return -1;
    // Saved before Alloc resizes the array, so the result does not depend on Alloc keeping the old
    // contents.
    const uint32_t first = m_StripOffsets[0];
    if (!m_StripOffsets.Alloc(2)) return -1;
    m_StripOffsets[0] = first;
    m_StripOffsets[1] = static_cast<uint32_t>(second);
    m_RowsPerStrip = h / 2;
    if (m_RowsPerStrip <= 0) return -1;
  }

  // A colour of 0 to 3 from the file wins; otherwise ids 102 to 105 get 3 and the rest 0.
  const int32_t cfa = note->GetExifCFATopLeftColor();
  m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(
      (cfa >= 0 && cfa <= 3) ? cfa : ((m_CameraID >= 102 && m_CameraID <= 105) ? 3 : 0));

  const int32_t compression = note->GetSubCompression(chosen);
  const int64_t length = storage ? storage->GetLength() : 0;
  int64_t lineBytes = NEFPackedBytes(w);
  // A compression of -1 is handled like 1, as packed rows.
  if (compression == 1 || compression == -1) {
    m_Compression = LAYOUT_PACKED;
  } else if (compression == 34713) {
    VekZBuffer<uint32_t> counts;
    if (note->GetSubStripByteCounts(&counts, chosen) != 0 || counts.GetCount() != 1) return -1;
    // The one strip must lie inside the file, and hold at least one bit a sample (each
    // sample takes one code): a file stripped of its raw data is refused.
    if (int64_t{m_StripOffsets[0]} + counts[0] > length || int64_t{counts[0]} * 8 < int64_t{w} * h) return -1;
    m_Compression = LAYOUT_COMPRESSED;
    const int64_t blockBytes = (int64_t{w} + 9) / 10 * 16;
    // This layout carries the same compression number as real compressed data, so it is recognised
    // by its exact size. A width of 3040 makes 304 blocks or 4864 bytes a row, against 4560
    // packed; the strip must hold just that for all h rows, and the maker note version must be at
    // least 200.
    if (note->GetMakerNoteVersion() >= 200 && int64_t{counts[0]} == blockBytes * h) {
      m_Compression = LAYOUT_TEN_IN_SIXTEEN;
      lineBytes = blockBytes;
    } else {
      // Compressed rows have no fixed stored length, so the check below tests only where the strip
      // starts.
      lineBytes = 0;
    }
  } else {
    return -1;
  }
  if (lineBytes > length || int64_t{m_StripOffsets[0]} >= length) return -1;

  // Two bytes a sample (decoded lines), and room for a whole packed span with its pair or
  // block edges.
  const int64_t bufferBytes = std::max<int64_t>(2 * int64_t{w}, lineBytes) + 16;
  if (bufferBytes > INT32_MAX || !m_LineBuffer.Alloc(static_cast<int32_t>(bufferBytes))) return -1;
  // Kept in a member because the decompressor is opened later, in OpenSequentialRead.
  note->GetDecodeData(&m_DecodeData);
  return 0;
}

// Gives up the line buffer that all layouts read through; the next OpenInternal with image
// information allocates it again.
int16_t VekEISInputBayerNEF::CloseInternal() {
  m_LineBuffer.Alloc(0);
  return 0;
}

int16_t VekEISInputBayerNEF::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  VekZStorage* storage = GetInputStoragePtr();
  // Without strips (an open without image information) there is nothing to read.
  st = (storage && m_StripOffsets.GetCount() > 0)
           ? VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(std::min<uint32_t>(m_StripOffsets[0], INT32_MAX)),
                                           STORAGE_FROM_BEGIN)
           : int16_t{-1};
  // The storage now stands at the first strip, where the decompressor is to begin, so nothing may
  // move it before Open.
  if (st == 0) {
    auto* decompressor = new (std::nothrow) VekZDecompressorNikon();
    // The holder takes the new object before Open is called, so the failure path below can release
    // it, and one left from an earlier read is replaced.
    m_Decompressor.ReleaseAndSet(decompressor);
    st = decompressor ? decompressor->Open(storage, &m_DecodeData) : int16_t{-1};
    if (st == 0) {
      m_DecodedLines = 0;
      return 0;
    }
    m_Decompressor.ReleaseAndSet(nullptr);
  }
  // Reached by each failure after the base's read was opened, which therefore has to be closed
  // here.
  VekEISInputBayerBase::CloseSequentialRead();
  return st;
}

int16_t VekEISInputBayerNEF::CloseSequentialRead() {
  // The decompressor is closed before it is released; without a sequential read there is none and
  // only the base is closed.
  if (VekZDecompressorNikon* decompressor = m_Decompressor.PeekContents()) decompressor->Close();
  m_Decompressor.ReleaseAndSet(nullptr);
  return VekEISInputBayerBase::CloseSequentialRead();
}

int16_t VekEISInputBayerNEF::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  if (!dst) return 0;
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  int64_t strip = line / m_RowsPerStrip, row = line % m_RowsPerStrip;
  if (NEFIsCoolpix(m_CameraID)) {
    strip = line % 2;
    row = line / 2;
  }
  if (strip >= m_StripOffsets.GetCount()) return -1;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  if (n <= 0) return 0;
  if (c < 0 || c + n > w) return -1;
  unsigned char* buffer = m_LineBuffer.GetPtr();
  if (!buffer) return -1;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const int64_t offset = m_StripOffsets[static_cast<int32_t>(strip)];

  // Reads to the start of m_LineBuffer, overwriting what was there. Positions above INT32_MAX are
  // refused because SeekStorage is given a signed 32-bit value, and a span larger than the buffer
  // is refused too.
  const auto readAt = [&](int64_t at, int64_t bytes) -> int16_t {
    if (at < 0 || at > INT32_MAX || bytes > m_LineBuffer.GetCount()) return -1;
    int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, buffer, static_cast<int32_t>(bytes));
    return st;
  };

  if (m_Compression == LAYOUT_PACKED) {
    const int64_t lineStart = offset + row * NEFPackedBytes(w);
    int64_t i = 0;
    const unsigned char* p = buffer;
    // An even column begins a three-byte pair, so the span can be read from its own first byte:
    // column 10 is at byte 15.
    if (c % 2 == 0) {
      const int16_t st = readAt(lineStart + (c * 12 + 7) / 8, (n * 12 + 7) / 8);
      if (st != 0) return st;
    } else {
      // An odd column is the second half of a pair, so the read steps back to the pair's start.
      // Column 11 gives 18 - 3 = 15, and four samples take 5 + 3 = 8 bytes. After that first
      // sample the loop is on a pair boundary.
      const int16_t st = readAt(lineStart + ((c + 1) * 12 + 7) / 8 - 3, ((n - 1) * 12 + 7) / 8 + 3);
      if (st != 0) return st;
      out[i++] = static_cast<uint16_t>((p[1] & 15) * 256 + p[2]);
      p += 3;
    }
    for (; i + 1 < n; i += 2, p += 3) {
      out[i] = static_cast<uint16_t>(p[0] * 16 + (p[1] >> 4));
      out[i + 1] = static_cast<uint16_t>((p[1] & 15) * 256 + p[2]);
    }
    // A last sample without a partner is complete in two bytes.
    if (i < n) out[i] = static_cast<uint16_t>(p[0] * 16 + (p[1] >> 4));
    return 0;
  }

  if (m_Compression == LAYOUT_TEN_IN_SIXTEEN) {
    // The span is widened to whole blocks. For 15 samples from column 23, f is 20 and e is 40, so
    // two blocks are read from byte 32 of the row; columns 20 to 22 are skipped below and output
    // stops after column 37.
    const int64_t f = c / 10 * 10;
    const int64_t e = (c + n + 9) / 10 * 10;
    const int64_t st = readAt(offset + row * ((w + 9) / 10) * 16 + f / 10 * 16, (e - f) / 10 * 16);
    if (st != 0) return static_cast<int16_t>(st);
    uint16_t block[10];
    int64_t done = 0;
    for (int64_t b = 0; b < (e - f) / 10 && done < n; ++b) {
      NEFUnpackBlock(buffer + 16 * b, block);
      for (int64_t k = 0; k < 10 && done < n; ++k) {
        const int64_t x = f + 10 * b + k;
        if (x >= c) out[done++] = block[k];
      }
    }
    return 0;
  }

  if (m_Compression == LAYOUT_COMPRESSED) {
    VekZDecompressorNikon* decompressor = m_Decompressor.PeekContents();
    if (!decompressor || m_LineBuffer.GetCount() < 2 * w) return -1;
    auto* samples = reinterpret_cast<unsigned short*>(buffer);
    // Codes cannot be skipped without decoding them, so each line in between is decoded into the
    // buffer and overwritten by the next.
    while (m_DecodedLines < line) {
      const int16_t st = decompressor->Read(samples, static_cast<int32_t>(w));
      if (st != 0) return st;
      ++m_DecodedLines;
    }
    // The decompressor has already passed this line; a repeated line ends here as well.
    if (m_DecodedLines != line) return -1;
    // A full row is decoded even for a narrow span, because the decompressor must end at the start
    // of the next line; the wanted columns are cut out afterwards.
    const int16_t st = decompressor->Read(samples, static_cast<int32_t>(w));
    if (st != 0) return st;
    ++m_DecodedLines;
    std::memcpy(out, samples + c, static_cast<size_t>(n) * sizeof(uint16_t));
    return 0;
  }
  return -2;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerNEF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEISInputBayerBase::CreateSubImageISInternal(storage, container, kind, n);
  // A sub image from the base wins. For kinds outside the mask, or without a container, its empty
  // result goes back unchanged.
  if (result.PeekContents() || !container || (static_cast<uint32_t>(kind) & 0xF00F1u) == 0) return result;
  int32_t origin = 0;
  // The origin filled in here goes along with the IFD and the byte order to
  // CreateSubImageISFromIFD.
  const VekZTiffExifIFD* ifd0 = container->GetConstIFDPtr(&origin, 0);
  if (!ifd0) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd0, origin, container->IsIndeanBig(), n,
                                                    VekEImageTypeDefine::PF_CHOOSE));
}

VekZFileFormatChecker* VekEISInputBayerNEF::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerNEF(); }

VekZString VekEISInputBayerNEF::FukkatsuGetFileExtSelf() const { return VekZString("NEF"); }

int32_t VekEISInputBayerNEF::FukkatsuGetPreCheckBytesSelf() const { return 512; }

// The length passed on must match FukkatsuGetPreCheckBytesSelf, which tells the caller how many
// bytes to supply.
uint8_t VekEISInputBayerNEF::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifNikon::PreCheckNEF);
}

uint8_t VekEISInputBayerNEF::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifNikon>(storage, value, &VekZTiffExifNikon::IsValidNEF);
}
