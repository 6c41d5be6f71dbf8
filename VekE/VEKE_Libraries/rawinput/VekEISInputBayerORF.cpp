/*
 * Turns the tags of an Olympus raw container into image geometry, a valid area and raw
 * information, then serves sensor rows as 16-bit words holding 12-bit samples. OpenInternal
 * settles the row layout and leaves it in members, from which GetLineInternal picks its unpacking
 * branch. Uncompressed rows are located by arithmetic on strip and row, so they can be asked for
 * in any order. Compressed rows need OpenSequentialRead first, because they come from one decoder
 * whose position is tracked by a count of decoded lines.
 */
#include "VekEISInputBayerORF.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekBHJLossless.h"
#include "VekBHJpegTypes.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZGlobalFlags.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifOlympus.h"

namespace orfinput {

// The valid-area origin of a camera type: the table's origin, whether the maker note's
// output offsets (with their adjustment) replace it, and whether the ten-in-sixteen layout is
// looked for.
struct ORFOrigin {
  // Used as they stand when offsets is false, and also when the maker note lacks either output
  // offset.
  int32_t left, top;
  bool offsets;
  int32_t adjustX, adjustY;
  // Only permits the layout: OpenInternal still requires the first strip's byte count to match it.
  bool tenInSixteen;
};

// dx and dy are the margins that centre the output area in the sensor image. Some types shift that
// origin by a few pixels, others replace it with fixed coordinates, and an unlisted type keeps it.
// With dx = 8 and dy = 8, SX756 starts at (1, 7).
ORFOrigin OriginOf(const VekZString& type, int32_t dx, int32_t dy) {
  const auto is = [&](const char* name) { return type.CompareNoCase(name) == 0; };
  if (is("SX558")) return {dx - 6, dy, false, 0, 0, false};
  if (is("SX756")) return {dx - 7, dy - 1, false, 0, 0, false};
  if (is("SX757")) return {dx + 4, dy, false, 0, 0, false};
  if (is("D4842")) return {dx - 6, dy - 1, false, 0, 0, false};
  if (is("D4029") || is("SX851")) return {dx, dy, false, 0, 0, false};
  if (is("SX852")) return {dx + 3, dy - 1, false, 0, 0, false};
  if (is("SX855")) return {8, 2, false, 0, 0, false};
  if (is("D4040")) return {36, 18, true, 2, 2, false};
  if (is("D4041") || is("S0003")) return {37, 40, true, 2, 2, true};
  if (is("S0009")) return {66, 54, true, 4, 4, true};
  if (is("S0004")) return {33, 35, true, 3, 3, true};
  if (is("TYPE#1_E410") || is("TYPE#1_E510")) return {36, 24, true, 0, 0, false};
  return {dx, dy, false, 0, 0, false};
}

}  // namespace orfinput

using namespace orfinput;

VekEISInputBayerORF::VekEISInputBayerORF() {
  const VekZTiffExifOlympus prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerORF::~VekEISInputBayerORF() {
  delete m_Decoder;
  m_Decoder = nullptr;
}

VekEImageServerInput* VekEISInputBayerORF::NewMySelf() const { return new (std::nothrow) VekEISInputBayerORF(); }

int32_t VekEISInputBayerORF::GetPixelMaxValueStatus(double* factor) const {
  if (m_ReducedLevel) {
    if (factor) *factor = 0.95;
    return 1;
  }
  return VekEISInputBayerBase::GetPixelMaxValueStatus(factor);
}

void VekEISInputBayerORF::StripAndRow(int64_t line, int64_t fields, int64_t rows, int64_t strips, int64_t* strip,
                                      int64_t* row) {
  if (fields <= 1) {
    *strip = line / rows;
    *row = line % rows;
    return;
  }
  const int64_t q = line / fields;
  *strip = q / rows + (line % fields) * strips / fields;
  *row = q % rows;
}

int16_t VekEISInputBayerORF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  // Without info there are no tags to read, so the open ends here with the layout members
  // untouched.
  if (!info) return 0;
  m_ReducedLevel = false;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_OLYMPUS) return -1;
  const auto* note = static_cast<const VekZTiffExifOlympus*>(exif);

  VekZString type;
  if (note->GetCameraTYPE(&type) != 0) type = VekZString("");
  const int32_t W = note->GetImageWidth(0);
  const int32_t H = note->GetImageLength(0);
  if (W <= 0 || H <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, W, H);
  m_Width = W;
  m_Height = H;

  // A missing output size means a border of 8 pixels on each side: W = 3280 gives w = 3264 and dx
  // = 8.
  const int32_t w = note->GetOutputImageWidth() > 0 ? note->GetOutputImageWidth() : W - 16;
  const int32_t h = note->GetOutputImageHeight() > 0 ? note->GetOutputImageHeight() : H - 16;
  const int32_t dx = (W - w) / 2, dy = (H - h) / 2;
  m_Packed10In16 = false;
  const ORFOrigin origin = OriginOf(type, dx, dy);
  int64_t left = origin.left, top = origin.top;
  if (origin.offsets) {
    const int32_t ox = note->GetOutputImageOffsetX(), oy = note->GetOutputImageOffsetY();
    // A -1 in either offset keeps the table's origin for both axes, so the two sources are not
    // mixed.
    if (ox != -1 && oy != -1) {
      left = int64_t{ox} + origin.adjustX;
      top = int64_t{oy} + origin.adjustY;
    }
  }
  if (origin.tenInSixteen) {
    VekZBuffer<uint32_t> counts;
    // A partial block of ten counts as a whole one. For W = 3280 a row has 328 blocks or 5248
    // bytes, against 4920 in the 12-bit packed layout, so the byte count tells the two apart.
    if (note->GetStripByteCounts(&counts, 0) == 0 && counts.GetCount() >= 1 &&
        int64_t{counts[0]} == (int64_t{W} + 9) / 10 * 16 * note->GetRowsPerStrip(0))
      m_Packed10In16 = true;
  }
  if (type.CompareNoCase("TYPE#1_E410") == 0 || type.CompareNoCase("TYPE#1_E510") == 0) {
    m_Compressed = true;
    m_ReducedLevel = true;
  }
  {
    int64_t right = left + w, bottom = top + h;
    const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < W && y < H; };
    // right and bottom are exclusive, hence the test of right - 1 and bottom - 1. An area that
    // sticks out is cut, not moved: left = -2 with w = 90 in a 100-pixel row becomes 0 to 88.
    if (!inside(left, top) || !inside(right - 1, bottom - 1)) {
      left = std::clamp<int64_t>(left, 0, W);
      top = std::clamp<int64_t>(top, 0, H);
      right = std::clamp<int64_t>(right, 0, W);
      bottom = std::clamp<int64_t>(bottom, 0, H);
    }
    if (right <= left || bottom <= top) m_ValidRect = VekZRect();
    else m_ValidRect = VekZRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                                static_cast<int32_t>(bottom));
  }

  {
    VekERawInfo raw;
    // Starting from the existing information keeps the fields not set here, since SetRawInfo below
    // is given the whole structure.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;
    double gain = 1.0;
    note->GetDigitalGain(&gain);
    if (m_ReducedLevel) {
      // The gain and the maximum shrink by the same fifth: a maximum of 4095 becomes 4095 * 80 /
      // 100 = 3276.
      gain *= 0.8;
      if (maximum) {
        maximum->b = static_cast<uint16_t>(maximum->b * 80 / 100);
        maximum->g = static_cast<uint16_t>(maximum->g * 80 / 100);
        maximum->r = static_cast<uint16_t>(maximum->r * 80 / 100);
      }
    }
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = gain;
    double r = 1.0, b = 1.0;
    if (note->GetWhiteBalance(&r, &b) == 0) {
      raw.m_AsShotWB.m_bValid = 1;
      raw.m_AsShotWB.m_GainR = r;
      raw.m_AsShotWB.m_GainB = b;
    }
    if (VekZGlobalFlags::m_bORFWBCorrection) {
      const struct {
        int16_t (VekZTiffExifOlympus::*get)(double*, double*) const;
        int32_t entry;
        double temperature, second;
      } gains[] = {{&VekZTiffExifOlympus::Get5300KGain, 0, 5300, 0.003},
                   {&VekZTiffExifOlympus::Get6000KGain, 1, 6000, 0.003},
                   {&VekZTiffExifOlympus::Get7300KGain, 2, 7300, 0.0},
                   {&VekZTiffExifOlympus::Get3000KGain, 6, 3000, 0.0}};
      for (const auto& g : gains) {
        double gr = 1.0, gb = 1.0;
        if ((note->*g.get)(&gr, &gb) != 0) continue;
        VekERawInfoWB& wb = raw.m_WBPreset[g.entry].m_WB;
        wb.m_bValid = 1;
        wb.m_GainR = gr;
        wb.m_GainB = gb;
        wb.m_ColorTemp = g.temperature;
        wb.m_ColorDeviation = g.second;
      }
    }
    int16_t black[4] = {0, 0, 0, 0};
    if (note->GetOBCorrect(black) == 0) {
      const int32_t v = note->GetValidBitsPerPixel();
      for (int i = 0; i < 4; ++i) {
        uint32_t level = static_cast<uint16_t>(black[i]);
        // Levels are brought to the 12-bit scale of the served samples: 64 at 10 valid bits and
        // 1024 at 14 both become 256. A depth of zero or less leaves the level as read. The cap of
        // 31 keeps the shift below the width of uint32_t, where a larger one would be undefined.
        if (v > 0 && v < 12) level <<= (12 - v);
        else if (v > 12) level >>= std::min(v - 12, 31);
        raw.m_BlackLevel[i] = static_cast<uint16_t>(level);
      }
      raw.m_bBlackLevelValid = 1;
    }
    _VEKZMATRIX3 m{};
    if (note->GetColorMatrix(&m) == 0) {
      // The matrix is stored transposed, x components first: v[2].y lands in element 5. Entries 0
      // and 7 receive the same values.
      for (int k : {0, 7}) {
        raw.m_CM[k].m_bValid = 1;
        for (int c = 0; c < 3; ++c) {
          raw.m_CM[k].m_Matrix[c] = m.v[c].x;
          raw.m_CM[k].m_Matrix[3 + c] = m.v[c].y;
          raw.m_CM[k].m_Matrix[6 + c] = m.v[c].z;
        }
      }
    }
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  st = note->GetStripOffsets(&m_StripOffsets, 0);
  if (st != 0) return st;
  if (m_Packed10In16 && m_StripOffsets.GetCount() == 1) {
    m_RowsPerStrip = H;
  } else {
    m_RowsPerStrip = note->GetRowsPerStrip(0);
    if (m_RowsPerStrip <= 0) return -1;
  }
  if (!m_Compressed) {
    m_BitsPerSample = note->GetBitsPerSample(0);
    if (m_BitsPerSample != 12 && m_BitsPerSample != 16) return -1;
    if (note->GetSamplesPerPixel(0) != 1) return -1;
    m_Fields = note->GetNumOfField() > 0 ? note->GetNumOfField() : 1;
  }
  const int32_t address = note->GetExifCFATopLeftColor();
  m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(address >= 1 && address <= 3 ? address : 0);
  m_BigEndian = note->IsIndeanBig() != 0;
  // Two bytes a pixel, and at least one row of sixteen-byte blocks for narrow images.
  const int64_t bytes = std::max<int64_t>(int64_t{W} * 2, (int64_t{W} + 9) / 10 * 16);
  // The size is checked before it is narrowed to 32 bits. For W = 5 the block row wins, 16 bytes
  // against 10.
  if (bytes > INT32_MAX || !m_LineBuffer.Alloc(static_cast<int32_t>(bytes))) return -1;
  return 0;
}

int16_t VekEISInputBayerORF::CloseInternal() {
  m_LineBuffer.Alloc(0);
  return 0;
}

int16_t VekEISInputBayerORF::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0 || !m_Compressed) return st;
  // The base's close is named explicitly: the override would delete m_Decoder, which in the -5
  // case is the decoder already held from an earlier open.
  const auto refuse = [&](int16_t status) {
    VekEISInputBayerBase::CloseSequentialRead();
    return status;
  };
  // The flag is sticky, so later attempts on this object end with -4 without building another
  // decoder.
  const auto fail = [&](int16_t status) {
    m_DecoderFailed = true;
    return refuse(status);
  };
  if (m_Decoder) return refuse(-5);
  if (m_DecoderFailed) return refuse(-4);
  if (m_StripOffsets.GetCount() != 1) return fail(-3);
  VekZStorage* storage = GetStorage();
  if (!storage) return fail(-1);
  st = VekZStorageTools::SeekStorageAt(storage, 0, uint64_t{m_StripOffsets[0]} + 7);
  if (st != 0) return fail(st);
  auto* decoder = new (std::nothrow) VekBHJLossLessDecoder();
  if (!decoder) return fail(-2);
  bool opened = false;
  // An exception escaping here would leak the decoder and leave the base's read open, so it is
  // turned into an ordinary refusal.
  try {
    opened = decoder->Open4Olympus(storage, VekZSize{m_Width, m_Height});
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    delete decoder;
    return fail(-1);
  }
  m_Decoder = decoder;
  m_DecodedLines = 0;
  return 0;
}

int16_t VekEISInputBayerORF::CloseSequentialRead() {
  delete m_Decoder;
  m_Decoder = nullptr;
  return VekEISInputBayerBase::CloseSequentialRead();
}

int16_t VekEISInputBayerORF::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  // No destination means nothing is read; a compressed line passed over this way is skipped by the
  // loop below at the next real request.
  if (!dst) return 0;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  if (n <= 0) return 0;
  if (c < 0 || c + n > w || line < 0) return -1;
  auto* out = static_cast<uint16_t*>(dst);
  if (m_Compressed) {
    if (!m_Decoder) return -3;
    // Data that end before the image does make the decoder throw: the decoder is given up.
    try {
      while (m_DecodedLines < line) {
        if (!m_Decoder->ReadLine(nullptr, 0, -1)) return -1;
        ++m_DecodedLines;
      }
      if (m_DecodedLines != line) return -1;
      if (!m_Decoder->ReadLine(out, static_cast<int32_t>(c), static_cast<int32_t>(n))) return -2;
    } catch (const VekBHError&) {
      delete m_Decoder;
      m_Decoder = nullptr;
      return -2;
    }
    ++m_DecodedLines;
    return 0;
  }
  if (m_RowsPerStrip <= 0) return -1;
  int64_t strip = 0, row = 0;
  StripAndRow(line, m_Fields, m_RowsPerStrip, m_StripOffsets.GetCount(), &strip, &row);
  if (strip < 0 || strip >= m_StripOffsets.GetCount()) return -1;
  const int64_t offset = m_StripOffsets[static_cast<int32_t>(strip)];
  unsigned char* buffer = m_LineBuffer.GetPtr();
  // Refuses a read larger than its target before moving the storage, so an oversized row cannot
  // overrun the line buffer.
  const auto readAt = [&](int64_t at, int64_t bytes, void* into, int64_t room) -> int16_t {
    if (!into || bytes > room) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, into, static_cast<int32_t>(bytes));
    return st;
  };

  if (m_Packed10In16) {
    if (!buffer) return -1;
    // Reading is by whole blocks: columns 13 to 22 give f = 10 and e = 30, so blocks 1 and 2 are
    // read and the loop drops the samples before c.
    const int64_t f = c / 10 * 10;
    const int64_t e = (c + n + 9) / 10 * 10;
    const int16_t st = readAt(offset + row * ((w + 9) / 10) * 16 + f / 10 * 16, (e - f) / 10 * 16, buffer,
                              m_LineBuffer.GetCount());
    if (st != 0) return st;
    int64_t done = 0;
    for (int64_t b = 0; b < (e - f) / 10 && done < n; ++b) {
      const unsigned char* block = buffer + 16 * b;
      for (int64_t k = 0; k < 10 && done < n; ++k) {
        // Each pair of samples takes three bytes, five pairs filling 15 and leaving the block's
        // last byte unused. Bytes AB CD EF (hex) give DAB, then EFC.
        const unsigned char* p = block + 3 * (k / 2);
        const uint16_t s = (k & 1) ? static_cast<uint16_t>(p[2] * 16 + (p[1] >> 4))
                                   : static_cast<uint16_t>((p[1] & 15) * 256 + p[0]);
        if (f + 10 * b + k >= c) out[done++] = s;
      }
    }
    return 0;
  }
  if (m_BitsPerSample == 12) {
    if (!buffer) return -1;
    const int64_t lineStart = offset + row * ((w * 12 + 7) / 8);
    int64_t i = 0;
    const unsigned char* p = buffer;
    if (c % 2 == 0) {
      const int16_t st = readAt(lineStart + (c * 12 + 7) / 8, (n * 12 + 7) / 8, buffer, m_LineBuffer.GetCount());
      if (st != 0) return st;
    } else {
      // An odd column starts in the middle of a byte, so the read begins at its pair. Column 5
      // with n = 4 starts at byte 6 and takes 8 bytes: 3 for the pair of columns 4 and 5, then 5
      // for the three samples after it.
      const int16_t st = readAt(lineStart + ((c + 1) * 12 + 7) / 8 - 3, ((n - 1) * 12 + 7) / 8 + 3, buffer,
                                m_LineBuffer.GetCount());
      if (st != 0) return st;
      out[i++] = static_cast<uint16_t>((p[1] & 15) * 256 + p[2]);
      p += 3;
    }
    for (; i + 1 < n; i += 2, p += 3) {
      out[i] = static_cast<uint16_t>(p[0] * 16 + (p[1] >> 4));
      out[i + 1] = static_cast<uint16_t>((p[1] & 15) * 256 + p[2]);
    }
    if (i < n) out[i] = static_cast<uint16_t>(p[0] * 16 + (p[1] >> 4));
    return 0;
  }
  if (m_BitsPerSample == 16) {
    const int16_t st = readAt(offset + row * 2 * w + 2 * c, 2 * n, out, 2 * n);
    if (st != 0) return st;
    const auto* bytes = reinterpret_cast<const unsigned char*>(out);
    // The conversion runs in place: each word is read from the same two bytes its result then
    // overwrites. The big-endian bytes AB C0 (hex) become ABC.
    for (int64_t i = 0; i < n; ++i) {
      const uint16_t word = m_BigEndian ? static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1])
                                        : static_cast<uint16_t>(bytes[2 * i + 1] << 8 | bytes[2 * i]);
      out[i] = static_cast<uint16_t>(word >> 4);
    }
    return 0;
  }
  return -1;
}

VekZFileFormatChecker* VekEISInputBayerORF::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerORF(); }

VekZString VekEISInputBayerORF::FukkatsuGetFileExtSelf() const { return VekZString("ORF"); }

// The 512 has to agree with FukkatsuGetPreCheckBytesSelf, which states the same number of bytes.
uint8_t VekEISInputBayerORF::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifOlympus::PreCheckORF);
}

uint8_t VekEISInputBayerORF::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifOlympus>(storage, value, &VekZTiffExifOlympus::IsValidORF);
}
