/*
 * Reads Phase One Bayer RAW data, whose rows are variable-length coded and can each be decoded
 * alone. OpenInternal takes the size, white balance and table offsets from the container. The
 * first line request then loads two per-row tables, the row positions and a pair of black values,
 * and keeps them for later requests. Each request seeks to its row, lets DecodeRow fill
 * m_LineBuffer with the full width, and subtracts the black value of the column's side while
 * copying. The line buffer and bit counters are members, so requests on one object must not
 * overlap.
 */
#include "VekEISInputBayerPhaseOne.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifPhaseOne.h"

namespace phaseoneinput {

// The bytes are widened before shifting because p[0] << 24 as a signed int could overflow.
uint32_t Get32(const uint8_t* p, bool big) {
  return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
             : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint16_t Get16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

}  // namespace phaseoneinput

// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class.
constexpr int32_t VekEISInputBayerPhaseOne::length[10];

VekEISInputBayerPhaseOne::VekEISInputBayerPhaseOne() {
  const VekZTiffExifPhaseOne prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerPhaseOne::~VekEISInputBayerPhaseOne() = default;

VekEImageServerInput* VekEISInputBayerPhaseOne::NewMySelf() const { return new (std::nothrow) VekEISInputBayerPhaseOne(); }

// Unlike the base's status, which is passed up, failures of the later checks become -1. The row
// offsets are stored last, after SetRawInfo has succeeded.
int16_t VekEISInputBayerPhaseOne::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                               _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                               VekEImageInfo* info) {
  const int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_PHASEONE) return -1;
  const auto* ph1 = static_cast<const VekZTiffExifPhaseOne*>(exif);
  const int32_t W = ph1->GetRawImageWidth(), H = ph1->GetRawImageHeight();
  if (W <= 0 || H <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, W, H);
  VekZRect valid;
  if (ph1->GetRawValidImageRect(&valid) != 0) return -1;
  {
    VekZRect cut(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, W), std::min(valid.bottom, H));
    if (cut.left >= cut.right || cut.top >= cut.bottom) cut = VekZRect(0, 0, 0, 0);
    m_ValidRect = cut;
  }
  {
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.26;
    double red = 1.0, blue = 1.0;
    // Both gains go back to 1.0, so a failed read cannot leave half a pair.
    if (ph1->GetWhiteBalance(&red, &blue) != 0) red = blue = 1.0;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = red;
    raw.m_AsShotWB.m_GainB = blue;
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    if (info->SetRawInfo(&raw) != 0) return -1;
  }
  m_DataOffset = ph1->GetRawImageOffset();
  m_RowTableOffset = ph1->m_StripOffset;
  m_BigEndian = ph1->IsBlockBigEndian();
  m_BlackColumnOffset = ph1->m_BlackOffset;
  m_SplitColumn = ph1->m_Tag222;
  int32_t address = 0;
  if (ph1->GetColorAddress(&address) == 0) m_ColorAddress = address;
  return 0;
}

// Decodes width samples into m_LineBuffer. The caller must have placed the storage at the row's
// start and set m_BitCount to 0. The storage is read ahead in chunks, so its position afterwards
// says nothing about where the row ended.
int16_t VekEISInputBayerPhaseOne::DecodeRow(VekZStorage* storage, int32_t width) {
  // The row's words come through a small buffer; the bit reader holds the newest two.
  uint8_t chunk[4096];
  int32_t have = 0, used = 0;
  const int64_t fileLength = storage->GetLength();
  const auto word = [&](uint32_t* out) -> int16_t {
    // A chunk is shorter than 4096 bytes only at the end of the file, so the up to three bytes
    // dropped here belong to no whole word.
    if (have - used < 4) {
      const int64_t left = fileLength - storage->GetMarker();
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(sizeof chunk), std::max<int64_t>(left, 0)));
      if (want < 4) return -1;
      const int16_t st = VekZStorageTools::ReadStorage(storage, chunk, want);
      if (st != 0) return st;
      have = want;
      used = 0;
    }
    *out = phaseoneinput::Get32(chunk + used, m_BigEndian);
    used += 4;
    return 0;
  };
  uint64_t acc = 0;
  int16_t status = 0;
  const auto take = [&](int32_t n) -> uint32_t {
    // One 32-bit refill covers any n below 32, the limit the mask also needs. With 3 bits left,
    // take(16) refills to 35 and leaves 19: the result is the 3 old bits above 13 new ones. Used
    // bits remain higher up in acc, and the mask cuts them off.
    if (m_BitCount < n) {
      uint32_t w = 0;
      const int16_t st = word(&w);
      if (st != 0) {
        // The first failure is kept, and the column loop stops on it.
        if (status == 0) status = st == -1 ? -1 : st;
        w = 0;  // the row fails; its bits read as 0 until it ends
      }
      m_BitBuffer[1] = m_BitBuffer[0];
      m_BitBuffer[0] = w;
      acc = acc << 32 | w;
      m_BitCount += 32;
    }
    m_BitCount -= n;
    return static_cast<uint32_t>(acc >> m_BitCount) & ((1u << n) - 1);
  };
  unsigned short* out = m_LineBuffer.GetPtr();
  // One predictor for even and one for odd columns, both restarted at 0, so no row depends on
  // another.
  uint16_t pred[2] = {0, 0};
  // A row starts with 16-bit samples until a length code sets a length.
  int32_t L[2] = {14, 14};
  // Columns beyond the last whole group of eight carry no length codes and are stored as 16 bits
  // each: of 4004 columns, the last 4.
  const int32_t full = width & ~7;
  for (int32_t col = 0; col < width && status == 0; ++col) {
    if (col >= full) {
      L[0] = L[1] = 14;
    } else if ((col & 7) == 0) {
      // Before each group of eight come two codes, first for the even columns, then for the odd. A
      // leading 1 keeps the old length. Otherwise the zeros, at most five, choose a pair in
      // length[] and one more bit the entry: 0, 0, 1, 1 is z = 2, c = 1, so length[3]. After five
      // zeros no closing 1 is read.
      for (int32_t i = 0; i < 2; ++i) {
        int32_t z = 0;
        while (z < 5 && take(1) == 0) ++z;
        if (z == 0) continue;
        const uint32_t c = take(1);
        L[i] = length[2 * (z - 1) + static_cast<int32_t>(c)];
      }
    }
    const int32_t q = col & 1;
    // 14 serves as a mark here: the sample is a plain 16-bit value, which also restarts the
    // prediction.
    if (L[q] == 14) {
      pred[q] = static_cast<uint16_t>(take(16));
    } else {
      const uint32_t v = take(L[q]);
      // The stored number is biased so that differences can be negative: 8 bits cover -127 to 128.
      // A predictor of 1000 and v = 130 give 1000 + 130 + 1 - 128 = 1003. The sum is kept modulo
      // 65536.
      pred[q] = static_cast<uint16_t>(pred[q] + v + 1 - (1u << (L[q] - 1)));
    }
    out[col] = pred[q];
  }
  return status;
}

int16_t VekEISInputBayerPhaseOne::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT,
                                                  const VekZRect& imageRect, const VekZRect& seqRect,
                                                  const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) {
  const int64_t H = int64_t{imageRect.bottom} - imageRect.top;
  const int64_t W = int64_t{imageRect.right} - imageRect.left;
  // A filled m_StripOffsets marks the tables as loaded. Each failure after it may have been
  // allocated must therefore go through discard, or the next request would work with half-built
  // tables.
  if (!m_StripOffsets.GetPtr()) {
    const auto discard = [&](int16_t status) {
      m_StripOffsets.Alloc(0);
      m_BlackColumns[0].Alloc(0);
      m_BlackColumns[1].Alloc(0);
      m_LineBuffer.Alloc(0);
      return status;
    };
    if (!storage) return -1;
    // A negative offset is replaced by 0 for the seek, so it is not cast to a huge position, and
    // is then refused.
    int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(static_cast<int64_t>(m_RowTableOffset) < 0 ? 0 : m_RowTableOffset));
    if (m_RowTableOffset < 0) st = -1;
    if (st != 0) return st;
    if (H <= 0 || W <= 0) return -1;
    // The tables are sized in 64 bits and made only when the file holds them; a row needs at
    // least one bit a column, so the row buffer only for a width the file can hold.
    const int64_t fileLength = storage->GetLength();
    if (H > INT32_MAX / 4 || int64_t{m_RowTableOffset} + 4 * H > fileLength) return discard(-2);
    if (W > INT32_MAX / 2 || W > 8 * fileLength) return discard(-1);
    {
      VekZBuffer<uint8_t> bytes;
      if (!bytes.Alloc(static_cast<int32_t>(4 * H)) || !m_StripOffsets.Alloc(static_cast<int32_t>(H))) return discard(-2);
      if (VekZStorageTools::ReadStorage(storage, bytes.GetPtr(), static_cast<int32_t>(4 * H)) != 0) return discard(-2);
      // The file's entries count from m_DataOffset; the stored ones are positions from the start
      // of the storage.
      for (int64_t y = 0; y < H; ++y)
        m_StripOffsets[static_cast<int32_t>(y)] =
            static_cast<unsigned long>(phaseoneinput::Get32(bytes.GetPtr() + 4 * y, m_BigEndian)) +
            static_cast<unsigned long>(static_cast<uint32_t>(m_DataOffset));
    }
    if (m_BlackColumnOffset < 0 ||
        VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(m_BlackColumnOffset)) != 0)
      return discard(-3);
    if (int64_t{m_BlackColumnOffset} + 4 * H > fileLength) return discard(-4);
    {
      VekZBuffer<uint8_t> bytes;
      if (!bytes.Alloc(static_cast<int32_t>(4 * H)) || !m_BlackColumns[0].Alloc(static_cast<int32_t>(H)) ||
          !m_BlackColumns[1].Alloc(static_cast<int32_t>(H)))
        return discard(-4);
      if (VekZStorageTools::ReadStorage(storage, bytes.GetPtr(), static_cast<int32_t>(4 * H)) != 0) return discard(-4);
      for (int64_t y = 0; y < H; ++y) {
        // Four bytes a row: the black value for the left part, then the one for the right.
        m_BlackColumns[0][static_cast<int32_t>(y)] = phaseoneinput::Get16(bytes.GetPtr() + 4 * y, m_BigEndian);
        m_BlackColumns[1][static_cast<int32_t>(y)] = phaseoneinput::Get16(bytes.GetPtr() + 4 * y + 2, m_BigEndian);
      }
    }
    if (!m_LineBuffer.Alloc(static_cast<int32_t>(W))) return discard(-1);
  }
  // Comes after the table setup, so a call without a destination still loads the tables.
  if (!dst) return 0;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  if (n <= 0) return 0;
  // The tables fit the image size of the request that loaded them, so their counts are checked as
  // well.
  if (c < 0 || c + n > W || line < 0 || line >= H || line >= m_StripOffsets.GetCount() ||
      m_LineBuffer.GetCount() < W)
    return -1;
  const unsigned long offset = m_StripOffsets[line];
  if (offset > static_cast<unsigned long>(INT32_MAX) ||
      VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(offset)) != 0)
    return -5;
  // A row starts on a fresh word; bits left from the row before would shift every code.
  m_BitBuffer[0] = m_BitBuffer[1] = 0;
  m_BitCount = 0;
  // The full width is decoded even for a few columns, since each sample depends on those before
  // it.
  const int16_t st = DecodeRow(storage, static_cast<int32_t>(W));
  if (st != 0) return st;
  auto* out = static_cast<unsigned short*>(dst);
  const int32_t left = m_BlackColumns[0][line], right = m_BlackColumns[1][line];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t x = c + i;
    // With a split at 3000, column 2999 uses the left value and 3000 the right. A sample below its
    // black value becomes 0 instead of wrapping: 200 - 256 gives 0.
    const int32_t v = int32_t{m_LineBuffer[static_cast<int32_t>(x)]} - (x < m_SplitColumn ? left : right);
    out[i] = static_cast<unsigned short>(v < 0 ? 0 : v);
  }
  return 0;
}

VekZFileFormatChecker* VekEISInputBayerPhaseOne::FukkatsuNewInstanceSelf() {
  return new (std::nothrow) VekEISInputBayerPhaseOne();
}

VekZString VekEISInputBayerPhaseOne::FukkatsuGetFileExtSelf() const { return VekZString(""); }
