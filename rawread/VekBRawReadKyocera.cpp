/*
 * Reads Kyocera raw data from a storage line by line and decodes the header in front of it. Open
 * attaches the storage, reads the header, skips one row and allocates the two buffers; ReadLine
 * and SkipLine then move forward from the storage's current position and count lines in m_Line.
 * GetHeaderData works on the header bytes kept by Open, not on the storage. The string functions
 * need no open storage and pick the nearest row of fixed exposure tables. Close and the destructor
 * release the buffers and detach the storage.
 */
#include "VekBRawReadKyocera.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekFDevelopDefect.h"

namespace rawreadkyocera {

// One table row. A value of -1 marks the end row, where the searches stop.
struct LabelRow {
  double value;
  const char* label;
};

// Rounded as the maker's tables store them.
double RoundTo(double v, double scale) { return std::floor(v * scale + 0.5) / scale; }

// Matched to the computed times by position alone, four labels per stop, so neighbouring rows may
// share a label and none can be dropped as a duplicate.
constexpr const char* kShutterLabels[] = {
    "32",     "27",     "22",     "19",     "16",     "13",     "11",     "9.5",     "8",       "6.5",     "5.6",
    "4.5",    "4",      "3.5",    "2.8",    "2.5",    "2",      "1.8",    "1.4",     "1.2",     "1",       "0.8",
    "0.7",    "0.6",    "1/2",    "0.4",    "1/3",    "1/3",    "1/4",    "1/5",     "1/6",     "1/6",     "1/8",
    "1/10",   "1/10",   "1/13",   "1/15",   "1/20",   "1/20",   "1/25",   "1/30",    "1/40",    "1/45",    "1/50",
    "1/60",   "1/80",   "1/90",   "1/100",  "1/125",  "1/160",  "1/180",  "1/200",   "1/250",   "1/320",   "1/350",
    "1/400",  "1/500",  "1/640",  "1/700",  "1/800",  "1/1000", "1/1250", "1/1400",  "1/1600",  "1/2000",  "1/2500",
    "1/2800", "1/3200", "1/4000", "1/5000", "1/6000", "1/6400", "1/8000", "1/10000", "1/12000", "1/13000", "1/16000"};
constexpr int32_t kShutterRows = sizeof(kShutterLabels) / sizeof(kShutterLabels[0]);
// 19 exponents from 5 down to -13 with four steps each, plus the final 2^-14, make 77.
static_assert(kShutterRows == 77, "77 shutter rows");

constexpr const char* kApertureLabels[] = {
    "1.0",  "1.1",  "1.2",  "1.2",  "1.4",  "1.6",  "1.7",  "1.8",  "2.0",  "2.2",  "2.4",  "2.5",
    "2.8",  "3.2",  "3.5",  "3.5",  "4.0",  "4.5",  "4.5",  "5.0",  "5.6",  "6.3",  "6.5",  "7.1",
    "8.0",  "9.0",  "9.5",  "10.0", "11.0", "13.0", "13.0", "14.0", "16.0", "18.0", "19.0", "20.0",
    "22.0", "25.0", "27.0", "29.0", "32.0", "36.0", "38.0", "40.0", "45.0"};
constexpr int32_t kApertureRows = sizeof(kApertureLabels) / sizeof(kApertureLabels[0]);
// 11 whole steps with four rows each, plus the closing 2^5.5, make 45.
static_assert(kApertureRows == 45, "45 aperture rows");

// The falling times 2^k, 2^(k - 1/3), 2^(k - 1/2), 2^(k - 2/3) for k = 5 .. -13, then 2^-14,
// and the end row.
const LabelRow* ShutterTable() {
  static const struct Table {
    LabelRow rows[kShutterRows + 1];
    Table() {
      const double steps[4] = {0.0, 1.0 / 3.0, 0.5, 2.0 / 3.0};
      int32_t r = 0;
      // For k = 5 the rows are 32, about 25.4, 22.6 and 20.2 seconds. The falling order is what
      // the midpoint search in ShutterSpeed2String relies on.
      for (int32_t k = 5; k >= -13; --k)
        for (double step : steps) rows[r] = {RoundTo(std::pow(2.0, k - step), 1e7), kShutterLabels[r]}, ++r;
      rows[r] = {RoundTo(std::pow(2.0, -14), 1e7), kShutterLabels[r]};
      rows[kShutterRows] = {-1.0, "Invalid"};
    }
  } table;
  return table.rows;
}

// The rising f-numbers 2^(a / 2) for a = 0, 1/3, 1/2, 2/3, 1, ... 11, and the end row.
const LabelRow* ApertureTable() {
  static const struct Table {
    LabelRow rows[kApertureRows + 1];
    Table() {
      const double steps[4] = {0.0, 1.0 / 3.0, 0.5, 2.0 / 3.0};
      int32_t r = 0;
      // The exponent is halved because one stop multiplies the f-number by the square root of 2: a
      // = 2 gives 2.0, a = 3 gives 2.8284.
      for (int32_t a = 0; a <= 10; ++a)
        for (double step : steps) rows[r] = {RoundTo(std::pow(2.0, (a + step) / 2), 1e4), kApertureLabels[r]}, ++r;
      rows[r] = {RoundTo(std::pow(2.0, 5.5), 1e4), kApertureLabels[r]};
      rows[kApertureRows] = {-1.0, "Invalid"};
    }
  } table;
  return table.rows;
}

// Each high byte is widened to uint32_t before its shift, so a top byte of 128 or more does not
// run into the sign bit of an int.
uint32_t BigU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t BigU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Copying bytes avoids any alignment demand on the record, which is a plain byte array.
void PutDouble(uint8_t* record, int32_t offset, double v) { std::memcpy(record + offset, &v, sizeof v); }

}  // namespace rawreadkyocera

VekBRawReadKyocera::~VekBRawReadKyocera() {
  FreeKyoceraBuffers();
  InvalidStorage();
}

// The pointers are nulled so that a repeated call does nothing, and so that ReadLine can tell from
// m_LineBuf that no image is open.
void VekBRawReadKyocera::FreeKyoceraBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RawBuf;
  m_RawBuf = nullptr;
}

// Also the clean-up path for each failure in Open after the storage is attached, so it has to cope
// with buffers that were not allocated yet. The header bytes and m_Line are left as they are.
int16_t VekBRawReadKyocera::Close() {
  FreeKyoceraBuffers();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

int16_t VekBRawReadKyocera::GetSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

// A trim rectangle is refused before anything changes, so an image already open stays open. Past
// that check the old image is closed, even when the new storage is null. Width and height are
// written on success alone.
int16_t VekBRawReadKyocera::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                 int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  if (storage == nullptr) return -1;
  AttachStorage(storage);
  // The header is kept only once it has been read whole.
  uint8_t header[kHeaderBytes];
  if (ReadStorage(header, kHeaderBytes, nullptr) != 0) {
    Close();
    return -1;
  }
  int32_t w = 0, h = 0;
  GetSize(&w, &h);
  // The row after the header is skipped.
  const int32_t here = TellStorage();
  // The sum is formed in 64 bits, so a position near INT32_MAX is rejected instead of wrapping
  // before the seek.
  if (w < 1 || h < 1 || here < 0 || static_cast<int64_t>(here) + kRowBytes > INT32_MAX ||
      SeekStorage(kRowBytes, STORAGE_FROM_CURRENT) != 0) {
    Close();
    return -1;
  }
  m_LineBuf = new (std::nothrow) uint16_t[kWidth];
  m_RawBuf = new (std::nothrow) uint8_t[kRowBytes];
  // If just one allocation succeeded, Close frees it, since delete[] on a null pointer does
  // nothing.
  if (m_LineBuf == nullptr || m_RawBuf == nullptr) {
    Close();
    return -1;
  }
  std::memcpy(m_Header, header, kHeaderBytes);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  m_Line = 0;
  return 0;
}

// Returns the reader's own buffer, which the next call overwrites and Close frees, so callers must
// copy what they want to keep. After a failed read it returns null and m_Line is not advanced.
uint16_t* VekBRawReadKyocera::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  // m_RawBuf was allocated with kRowBytes, so m_RowBytes must not exceed that.
  if (ReadStorage(m_RawBuf, m_RowBytes, nullptr) != 0) return nullptr;
  // Raw samples 0 .. 3069 become line samples 1 .. 3070; the last two are not used.
  for (int32_t p = 0; p < kWidth / 2; ++p) {
    // Three bytes carry two 12-bit samples, high bits first: 0x12 0x34 0x56 gives 0x123 = 291 and
    // 0x456 = 1110.
    const uint8_t* d = m_RawBuf + 3 * p;
    const int32_t x = 2 * p + 1;
    if (x < kWidth - 1) m_LineBuf[x] = static_cast<uint16_t>(d[0] * 16 + d[1] / 16);
    if (x + 1 < kWidth - 1) m_LineBuf[x + 1] = static_cast<uint16_t>((d[1] & 15) * 256 + d[2]);
  }
  // Each border sample is copied from two columns further in, which keeps odd and even columns
  // apart. This must follow the loop that fills the sources.
  m_LineBuf[0] = m_LineBuf[2];
  m_LineBuf[kWidth - 1] = m_LineBuf[kWidth - 3];
  ++m_Line;
  return m_LineBuf;
}

// Seeks without decoding. A count of zero or less succeeds and moves nothing, and m_Line changes
// only when the seek worked.
int16_t VekBRawReadKyocera::SkipLine(int32_t count) {
  if (!IsValidStorage()) return kNoStorage;
  if (count <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(count) * m_RowBytes;
  const int32_t here = TellStorage();
  if (here < 0 || here + bytes > INT32_MAX) return -1;
  const int16_t status = SeekStorage(static_cast<int32_t>(bytes), STORAGE_FROM_CURRENT);
  if (status == 0) m_Line += count;
  return status;
}

int16_t VekBRawReadKyocera::GetHeaderData(_VekFDevelopKyoceraHeader* header) const {
  using namespace rawreadkyocera;
  static_assert(sizeof(_VekFDevelopKyoceraHeader) == 152, "the header record's layout");
  if (header == nullptr) return -1;
  // Built in a zeroed local array and copied out in one go, so gaps between fields are zero in the
  // caller's record.
  uint8_t record[sizeof(_VekFDevelopKyoceraHeader)] = {};
  const uint8_t* h = m_Header;
  char* text = reinterpret_cast<char*>(record);
  // The lengths include the terminating zero: 11 takes the ten bytes 0 to 9, which is why the next
  // text starts at 10.
  RevASCIIToASCIIZ(text + HO_TEXT1, h + 0, 11);
  RevASCIIToASCIIZ(text + HO_TEXT2, h + 10, 12);
  RevASCIIToASCIIZ(text + HO_TEXT3, h + 21, 12);
  RevASCIIToASCIIZ(text + HO_TEXT4, h + 32, 21);
  record[HO_SENSITIVITY] = h[55];
  // The byte counts eighths of a stop up from 2^-14 seconds: 112 gives 1 second, 56 gives 1/128.
  PutDouble(record, HO_SHUTTER_TIME, std::pow(2.0, h[59] / 8.0 - 14.0));
  const double red = BigU16(h + 62) / 64.0, green = BigU16(h + 66) / 64.0, blue = BigU16(h + 74) / 64.0;
  // A zero green would be a divisor of zero, so all three gains fall back to 1.0. Otherwise red
  // 128 over green 64 gives a red gain of 2.0.
  const bool noGreen = BigU16(h + 66) == 0;
  PutDouble(record, HO_WB_GAIN_R, noGreen ? 1.0 : red / green);
  PutDouble(record, HO_WB_GAIN_B, noGreen ? 1.0 : blue / green);
  PutDouble(record, HO_GAIN_G, noGreen ? 1.0 : BigU16(h + 66) / 64.0);
  record[HO_TONE_MODE] = h[79];
  record[HO_BYTE83] = h[83];
  record[HO_BYTE87] = h[87];
  PutDouble(record, HO_RATIONAL88, RatinalBigToFLT64(h + 88));
  PutDouble(record, HO_SRATIONAL96, SratinalBigToFLT64(h + 96));
  PutDouble(record, HO_RATIONAL104, RatinalBigToFLT64(h + 104));
  PutDouble(record, HO_RATIONAL112, RatinalBigToFLT64(h + 112));
  ASCIIToASCIIZ(text + HO_TEXT5, h + 120, 16);
  RevASCIIToASCIIZ(text + HO_TEXT6, h + 135, 7);
  std::memcpy(header, record, sizeof record);
  return 0;
}

// Index 0 and anything outside 0 to 33 give -1. Three indexes make a doubling: 13 is ISO 100, 16
// is 200.
int32_t VekBRawReadKyocera::IsoSens2ISO(int32_t index) {
  static constexpr int32_t kIso[34] = {-1,  6,   8,   10,  12,   16,   20,   25,   32,   40,   50,   64,
                                       80,  100, 125, 160, 200,  250,  320,  400,  500,  640,  800,  1000,
                                       1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000};
  return index >= 0 && index <= 33 ? kIso[index] : -1;
}

int16_t VekBRawReadKyocera::ShutterSpeed2String(char* text, double seconds) {
  const rawreadkyocera::LabelRow* rows = rawreadkyocera::ShutterTable();
  int32_t r = 0;
  while (rows[r + 1].value > 0 && seconds < (rows[r].value + rows[r + 1].value) / 2) ++r;
  if (text != nullptr) std::strcpy(text, rows[r].label);
  return 0;
}

// The f-number is 2^(apex / 2), so apex 5 gives 5.657 and the label "5.6". The search mirrors the
// shutter one on rising values and clamps to "1.0" and "45.0".
int16_t VekBRawReadKyocera::Aperture2String(char* text, double apex) {
  const double fNumber = std::pow(2.0, apex / 2);
  const rawreadkyocera::LabelRow* rows = rawreadkyocera::ApertureTable();
  int32_t r = 0;
  while (rows[r + 1].value > 0 && (rows[r].value + rows[r + 1].value) / 2 < fNumber) ++r;
  if (text != nullptr) std::strcpy(text, rows[r].label);
  return 0;
}

// Reads eight bytes, numerator first. The division is done in double, so a zero denominator yields
// infinity or NaN instead of an integer trap.
double VekBRawReadKyocera::RatinalBigToFLT64(const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return static_cast<double>(rawreadkyocera::BigU32(p)) / static_cast<double>(rawreadkyocera::BigU32(p + 4));
}

// The casts to int32_t must come before those to double: FF FF FF FF over 2 is then -0.5 and not
// about 2.1 billion.
double VekBRawReadKyocera::SratinalBigToFLT64(const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return static_cast<double>(static_cast<int32_t>(rawreadkyocera::BigU32(p))) /
         static_cast<double>(static_cast<int32_t>(rawreadkyocera::BigU32(p + 4)));
}

// Length is the size of the target with its zero, so length - 1 bytes are read, last one first:
// "CBA" with length 4 becomes "ABC". Bad arguments leave the text untouched.
void VekBRawReadKyocera::RevASCIIToASCIIZ(char* text, const uint8_t* data, int32_t length) {
  if (text == nullptr || data == nullptr || length < 1) return;
  for (int32_t i = 0; i < length - 1; ++i) text[i] = static_cast<char>(data[length - 2 - i]);
  text[length - 1] = 0;
}

// Same length rule as the reversed form, but in stored order. A zero byte inside the data ends the
// string early for its readers.
void VekBRawReadKyocera::ASCIIToASCIIZ(char* text, const uint8_t* data, int32_t length) {
  if (text == nullptr || data == nullptr || length < 1) return;
  for (int32_t i = 0; i < length - 1; ++i) text[i] = static_cast<char>(data[i]);
  text[length - 1] = 0;
}
