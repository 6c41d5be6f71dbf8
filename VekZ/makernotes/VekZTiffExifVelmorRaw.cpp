// The camera maker's raw-data values: valid area, sensor size, optical black, develop gain,
// the decoding table, the pixel-defect lists and the three kinds of tone table.
#include <cstring>

#include "VekZEndian.h"
#include "VekZPixelDefects.h"
#include "VekZTiffExifVelmor.h"

int16_t VekZTiffExifVelmor::GetTwoShorts(uint16_t number, uint16_t* first, uint16_t* second) const {
  // The lookup insists on type SHORT and at least two values, so the four-byte copy below cannot
  // overrun; further values are ignored. SHORT values are copied without a byte swap.
  const VekZTiffExifTag* tag = FindMakerNoteTag(number, FT_SHORT, 2);
  if (!tag || !first || !second) return -1;
  uint16_t v[2];
  std::memcpy(v, tag->GetValuePtr(), sizeof v);
  *first = v[0];
  *second = v[1];
  return 0;
}

int16_t VekZTiffExifVelmor::GetRawValidImageTopLeft(uint16_t* left, uint16_t* top) const {
  return GetTwoShorts(0x0038, left, top);
}
int16_t VekZTiffExifVelmor::GetRawValidImageXYSize(uint16_t* width, uint16_t* height) const {
  return GetTwoShorts(0x0039, width, height);
}
int16_t VekZTiffExifVelmor::GetSensorSize(uint16_t* first, uint16_t* second) const {
  return GetTwoShorts(0x0035, first, second);
}

int16_t VekZTiffExifVelmor::GetOBCorrect(uint16_t out[4]) const {
  if (!out) return -1;
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0200, FT_SHORT, 4);
  // Zeros stand for a missing tag, so the caller cannot tell it from four stored zeros.
  if (tag)
    std::memcpy(out, tag->GetValuePtr(), 4 * sizeof(uint16_t));
  else
    std::memset(out, 0, 4 * sizeof(uint16_t));
  return 0;
}

double VekZTiffExifVelmor::GetDevelopGain() const {
  int32_t value = 0;
  // 1.0 leaves the level unchanged when the tag is missing. A stored 8192 also gives 1.0 and 12288
  // gives 1.5, while a stored 0 is passed on as a gain of 0.
  if (SearchMakerNoteSingleValue(&value, 0, 0x003D) != 0) return 1.0;
  return value / 8192.0;
}

int16_t VekZTiffExifVelmor::GetNoiseLevel(uint16_t out[4]) const {
  if (out) std::memset(out, 0, 4 * sizeof(uint16_t));
  return 0;
}

int16_t VekZTiffExifVelmor::GetRAWCompTable(_VRW_RAW_COMPTABLE* out) const {
  // The 53 bytes are the version word, 19 further words and 13 length bytes: 2 + 38 + 13.
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0220, FT_UNDEFINED, 53);
  if (!out || !tag) return -1;
  const uint8_t* p = tag->GetValuePtr();
  out->version = VekZEndianBig::GetWORD(p);
  if (out->version != 1) return -1;
  uint16_t values[19];
  // The words are one initial value, five reserved ones and 13 codes, so the codes start at
  // values[6]. They are swapped to host order here; the lengths at byte 40 are single bytes and
  // are copied as they stand.
  for (int i = 0; i < 19; ++i) values[i] = VekZEndianBig::GetWORD(p + 2 + 2 * i);
  out->initialValue = values[0];
  out->reserved1 = values[1];
  std::memcpy(out->reserved4, values + 2, sizeof out->reserved4);
  std::memcpy(out->code, values + 6, sizeof out->code);
  std::memcpy(out->length, p + 40, sizeof out->length);
  return 0;
}

namespace {

// The entries of a defect list: its count word, cut to the whole entries the list holds.
int64_t VelmorDefectEntries(const uint8_t* bytes, int32_t length, uint8_t bigEndian) {
  if (!bytes || length < 4) return 0;
  // The count is held in 64 bits because four times a 32-bit count can exceed 32 bits.
  int64_t count = VekZEndian(bigEndian).GetDWORD(bytes);
  // A list of 22 bytes that claims 10 entries is cut to (22 - 4) / 4 = 4; the two bytes left over
  // are ignored.
  if (4 + 4 * count > length) count = (int64_t{length} - 4) / 4;
  return count;
}

// An entry names at most 15 pixels.
constexpr int64_t kVelmorPixelsPerDefectEntry = 15;
// At 15 pixels per entry, this limit takes effect from 4370 entries on, whose room would be 65550.
constexpr int32_t kVelmorMaxDefects = 65536;

}  // namespace

int16_t VekZTiffExifVelmor::Get_PixelDefects(VekZPixelDefects* defects) const {
  if (!defects) return -1;
  const VekZTiffExifTag* white = FindMakerNoteTag(0x0400, FT_UNDEFINED, 1);
  const VekZTiffExifTag* black = FindMakerNoteTag(0x0401, FT_UNDEFINED, 1);
  // Both lists must be present; one alone is a failure and nothing is registered.
  if (!white || !black) return -1;
  const int32_t width = GetImageWidth(0), height = GetImageLength(0);
  if (width < 1 || height < 1) return -1;
  // Room for every pixel the lists can name, at most the table's limit: copies of the table
  // then carry only what a file can fill.
  const int64_t entries = VelmorDefectEntries(white->GetValuePtr(), white->GetValueBytes(), IsIndeanBig()) +
                          VelmorDefectEntries(black->GetValuePtr(), black->GetValueBytes(), IsIndeanBig());
  const int64_t room = entries * kVelmorPixelsPerDefectEntry;
  // Two empty lists still ask for room for one pixel, so the capacity is never 0.
  const int32_t capacity = room < 1 ? 1 : room > kVelmorMaxDefects ? kVelmorMaxDefects : static_cast<int32_t>(room);
  // Registration takes the last valid column and row, whereas DecodeDefects below takes the width
  // and height themselves.
  int16_t status = defects->BeginRegistration(width - 1, height - 1, capacity);
  if (status != 0) return status;
  status = DecodeDefects(defects, white->GetValuePtr(), white->GetValueBytes(), width, height, IsIndeanBig());
  if (status == 0)
    status = DecodeDefects(defects, black->GetValuePtr(), black->GetValueBytes(), width, height, IsIndeanBig());
  // Reached after a failed decode too, so a registration that was begun is always ended; the
  // decode's status is what the caller gets.
  defects->EndRegistration();
  return status;
}

int16_t VekZTiffExifVelmor::DecodeDefects(VekZPixelDefects* defects, const uint8_t* bytes, int32_t length,
                                          int32_t width, int32_t height, uint8_t bigEndian) {
  // A null or too short list counts as an empty one and succeeds without registering anything.
  if (!defects || !bytes || length < 4) return 0;
  const VekZEndian order(bigEndian);
  // A count that promises more entries than the list holds stops at the last whole one.
  const int64_t count = VelmorDefectEntries(bytes, length, bigEndian);
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t entry = order.GetDWORD(bytes + 4 + 4 * i);
    // 0x2300A014 gives x = 20, y = 10, n = 3 and kind 1: the pixels 20 to 22 of row 10. Bit 28 is
    // not read.
    const int32_t x = entry & 0xFFF, y = (entry >> 12) & 0xFFF, n = (entry >> 24) & 0xF, kind = entry >> 29;
    // Such an entry is skipped without an error, so the rest of the list still counts. A length of
    // 0 drops even a single point, which otherwise makes no use of its length.
    if (n == 0 || x >= width || y >= height || kind >= 5) continue;
    int16_t status = 0;
    switch (kind) {
      case 0:
        status = defects->SetDefectPoint(x, y);
        break;
      case 1:
        // Right and bottom are one past the last pixel, so a run of n pixels in a row spans x to x
        // + n and y to y + 1.
        status = defects->SetDefectRect({x, y, x + n, y + 1});
        break;
      case 2:
        status = defects->SetDefectRect({x, y, x + 1, y + n});
        break;
      // Only kinds 3 and 4 get here, as higher ones were skipped above. They mark every second
      // pixel along a row or a column: x = 20 with n = 4 gives 20, 22, 24 and 26.
      default:
        for (int32_t j = 0; j < n && status == 0; ++j)
          status = kind == 3 ? defects->SetDefectPoint(x + 2 * j, y) : defects->SetDefectPoint(x, y + 2 * j);
        break;
    }
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZTiffExifVelmor::GetToneTbl(uint8_t* out4096) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0402, FT_BYTE, 4096);
  // The caller's array must hold 4096 bytes; of a longer tag only the first 4096 are taken.
  if (!tag || !out4096) return -1;
  std::memcpy(out4096, tag->GetValuePtr(), 4096);
  return 0;
}

int16_t VekZTiffExifVelmor::GetToneTblVivid(uint32_t* count, VekZBuffer<VekZBuffer<uint8_t>>& tables) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0403, FT_UNDEFINED, 8);
  if (!tag || !count) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const uint32_t tableLength = VekZEndianBig::GetDWORD(p);
  const uint32_t tableCount = VekZEndianBig::GetDWORD(p + 4);
  *count = tableCount;
  // No tables is a success that leaves the caller's buffers alone.
  if (tableLength == 0 || tableCount == 0) return 0;
  // Both factors below 2^32: their product fits in 64 unsigned bits.
  if (8 + uint64_t{tableCount} * tableLength != uint64_t(tag->GetValueBytes())) return -1;
  if (!tables.Alloc(static_cast<int32_t>(tableCount))) return -1;
  for (uint32_t k = 0; k < tableCount; ++k) {
    VekZBuffer<uint8_t>& table = tables[static_cast<int32_t>(k)];
    if (!table.Alloc(static_cast<int32_t>(tableLength))) return -1;
    std::memcpy(table.GetPtr(), p + 8 + int64_t{k} * tableLength, tableLength);
  }
  return 0;
}

int16_t VekZTiffExifVelmor::GetCompressToneTbl(uint32_t* length, VekZBuffer<VekZBuffer<uint8_t>>& tables) const {
  if (!length) return -1;
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0404, FT_UNDEFINED, 6);
  if (!tag) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const int64_t size = tag->GetValueBytes();
  // The value holds a block count n, n block sizes and then the blocks, each with a 16-byte header
  // ahead of its scrambled words.
  const int16_t n = static_cast<int16_t>(VekZEndianBig::GetWORD(p));
  if (n < 1 || 2 + 2 * int64_t{n} > size) return -1;
  int64_t sum = 0;
  for (int32_t k = 0; k < n; ++k) sum += VekZEndianBig::GetWORD(p + 2 + 2 * k);
  // The listed sizes serve only as a check of the total. The walk below finds each block from the
  // word count in the header of the one before.
  if (2 + 2 * int64_t{n} + sum > size) return -1;
  if (!tables.Alloc(n)) return -1;
  // Failure is assumed until the last block has been decoded in full, so leaving the loop early
  // returns -1.
  int16_t result = -1;
  int64_t at = 2 + 2 * int64_t{n};
  for (int32_t k = 0; k < n; ++k) {
    if (at + 16 > size) break;
    const uint8_t* block = p + at;
    const int16_t tableLength = static_cast<int16_t>(VekZEndianBig::GetWORD(block + 4));
    const int16_t words = static_cast<int16_t>(VekZEndianBig::GetWORD(block + 6));
    const uint32_t step = VekZEndianBig::GetDWORD(block + 8);
    const uint32_t key = VekZEndianBig::GetDWORD(block + 12);
    // A block whose words cannot be located ends the walk; one that cannot be decoded is
    // passed over.
    if (words < 0 || at + 16 + 4 * int64_t{words} > size) break;
    // The position moves on before the block is judged, so a skipped block does not throw off the
    // next one. A block of 1024 words advances it by 16 + 4096 = 4112 bytes.
    at += 16 + 4 * int64_t{words};
    // The last test keeps the decoding loop inside the table, which is allocated with tableLength
    // bytes.
    if (tableLength < 0 || words > kCompressToneMaxWords || 4 * words > tableLength) continue;
    VekZBuffer<uint8_t>& table = tables[k];
    if (tableLength > 0) {
      if (!table.Alloc(tableLength)) return -1;
      // The words may cover less than the table, and the part they do not reach stays zero.
      std::memset(table.GetPtr(), 0, static_cast<size_t>(tableLength));
    } else {
      table.DeleteFunc();
    }
    // The mask starts afresh for each block, so a skipped block does not disturb the others. Word
    // w is unscrambled with the starting mask less w times the step, wrapping modulo 2^32.
    uint32_t mask = kCompressToneMask;
    for (int32_t w = 0; w < words; ++w) {
      // The result is written big-endian, so the table's bytes are the same on every host.
      VekZEndianBig::Set(table.GetPtr() + 4 * w, key ^ VekZEndianBig::GetDWORD(block + 16 + 4 * w) ^ mask);
      mask -= step;
    }
    // A table filled only in part stays in the list but does not set the length. If complete
    // tables differ in length, the last of them decides the value.
    if (4 * words == tableLength) {
      *length = static_cast<uint32_t>(tableLength);
      if (k == n - 1) result = 0;
    }
  }
  return result;
}
