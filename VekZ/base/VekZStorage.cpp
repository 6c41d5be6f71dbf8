/*
 * Supplies the default behaviour of a byte storage, together with helpers that work over any
 * storage. Typed values and texts are turned into bytes here and pass through exact-count wrappers
 * to the virtual Write and Read, so a derived kind that overrides those two gets the typed layer
 * unchanged. Bulk copies pump a temporary buffer from one storage to the other and depend on both
 * markers. Members of the storage mostly report short transfers with VEKZ_ERR codes, while the
 * static tools report them as -1. The end-of-line text is the only mutable state shared between
 * storages.
 */
#include "VekZStorage.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VekZDebug.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZStatus.h"
#include "VekZString.h"

// Room for two characters and the terminator, which is the limit that SetEOL enforces.
char VekZStorageTools::ms_EndOfLine[3] = "\n";

namespace {
// A transfer buffer that never throws: null when it cannot be had.
std::unique_ptr<unsigned char[]> NewBuffer(int32_t n) {
  if (n < 1) return nullptr;
  // The bytes are left uninitialised, so callers may pass on only as many as a Read reported.
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
}

// One Write of exactly n bytes: the storage's status, or -10601 when fewer were taken.
int16_t WriteExact(VekZStorage* storage, const void* data, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Write(data, &count);
  if (status != 0) return status;
  return count == n ? 0 : VEKZ_ERR_STORAGE_WRITE;
}

// Exactly n bytes: the storage's status, or -10605 when fewer came.
int16_t ReadExact(VekZStorage* storage, void* buffer, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Read(buffer, &count);
  if (status != 0) return status;
  return count == n ? 0 : VEKZ_ERR_STORAGE_EOD;
}

template <int N>
int16_t WriteLE(VekZStorage* storage, uint64_t value) {
  unsigned char b[N];
  // Lowest byte first: with N = 2, 0x1234 goes out as 34 12. Bits above the N bytes are dropped.
  for (int i = 0; i < N; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteExact(storage, b, N);
}

template <int N>
int16_t ReadLE(VekZStorage* storage, uint64_t* value) {
  unsigned char b[N];
  int16_t status = ReadExact(storage, b, N);
  if (status != 0) return status;
  uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift. The 6-byte mantissa needs shifts of up to
  // 40, which a plain int could not hold.
  for (int i = 0; i < N; ++i) v |= uint64_t{b[i]} << (8 * i);
  *value = v;
  return 0;
}

// Fourteen nines stay below 2^47 (140737488355328), so bit 47 of the 6-byte field is free for the
// sign.
constexpr int64_t kFlt64MantissaMax = 99999999999999;
constexpr double kFlt64Scale = 1e14;
}  // namespace

// The sum is formed in 64 bits because two 32-bit values could overflow, and the result is not
// clamped: that is left to the caller. With end 100 and offset 10, STORAGE_FROM_END gives 90, or
// 110 when endAdds is set.
bool VekZStorage::MarkerTarget(int32_t offset, EStorageFrom from, int32_t end, int32_t current, bool endAdds,
                               int64_t* target) {
  switch (from) {
    case STORAGE_FROM_BEGIN:
      *target = offset;
      return true;
    case STORAGE_FROM_END:
      *target = endAdds ? int64_t{end} + offset : int64_t{end} - offset;
      return true;
    case STORAGE_FROM_CURRENT:
      *target = int64_t{current} + offset;
      return true;
    default:
      // The target stays unset here, so a caller must supply its own value on false.
      return false;
  }
}

int16_t VekZStorage::SetMarker(int32_t offset, EStorageFrom from) {
  const int32_t length = GetLength();
  int64_t target;
  if (!MarkerTarget(offset, from, length, m_Marker, false, &target)) target = m_Marker;
  // The clamp comes before the narrowing cast. With length 100, a target of 150 becomes 100 and
  // one of -5 becomes 0.
  m_Marker = static_cast<int32_t>(target < 0 ? 0 : target > length ? length : target);
  return 0;
}

int16_t VekZStorage::SetLength(int32_t length) {
  int32_t old = GetLength();
  m_Length = length;
  // Setting the marker to its own value runs it through the clamp again: marker 80 with a new
  // length of 50 ends at 50. This needs m_Length to be stored first, since SetMarker asks
  // GetLength.
  if (length < old) SetMarker(m_Marker, STORAGE_FROM_BEGIN);
  return 0;
}

int16_t VekZStorage::Write(const void*, int32_t*) { return VEKZ_ERR_NOT_SUPPORTED; }

// The zeroed count tells a caller that looks only at it that the buffer was not filled.
int16_t VekZStorage::Read(void*, int32_t* count) {
  if (count) *count = 0;
  return VEKZ_ERR_NOT_SUPPORTED;
}

int16_t VekZStorage::GetItsFileLocation(VekZFileSpecify4html*) { return -1; }

const void* VekZStorage::GetDataPtr(int32_t* remaining) {
  if (remaining) *remaining = 0;
  return nullptr;
}

int16_t VekZStorage::GetCacheManKey(VekZCacheManKey*) {
  VekZDebug::TraceR("VekZStorage::GetCacheManKey() を派生してコーディングしてください。\n");
  return -1;
}

uint8_t VekZStorage::canCopy(const VekZStorage* source) {
  const uint32_t need = STORAGE_ATTR_READ | STORAGE_ATTR_SEEK | STORAGE_ATTR_LENGTH;
  // All three bits must be present, not just one of them. The base's own attribute 227 (0xE3)
  // contains them; a null source gives 0.
  return source && (source->GetAttribute() & need) == need ? 1 : 0;
}

int16_t VekZStorage::CopyFrom(VekZStorage* source, int32_t chunk) {
  const uint32_t mine = STORAGE_ATTR_WRITE | STORAGE_ATTR_SEEK | STORAGE_ATTR_SETLENGTH;
  if (!canCopy(source) || (GetAttribute() & mine) != mine) return 1;
  const int32_t total = source->GetLength();
  if (total < 1) return 0;
  int16_t status;
  // The length is adjusted before the own marker is saved below, so the saved marker is one that
  // is valid for the new length.
  if (GetLength() != total && (status = SetLength(total)) != 0) return status;

  const int32_t sourceMarker = source->GetMarker();
  // Both storages have to start at 0 for a whole copy. If either move fails, the markers touched
  // so far are put back before returning.
  if ((status = source->SetMarker(0, STORAGE_FROM_BEGIN)) != 0) {
    source->SetMarker(sourceMarker, STORAGE_FROM_BEGIN);
    return status;
  }
  const int32_t ownMarker = GetMarker();
  if ((status = SetMarker(0, STORAGE_FROM_BEGIN)) != 0) {
    SetMarker(ownMarker, STORAGE_FROM_BEGIN);
    source->SetMarker(sourceMarker, STORAGE_FROM_BEGIN);
    return status;
  }

  const int32_t size = chunk < 1 ? total : chunk;
  std::unique_ptr<unsigned char[]> buffer = NewBuffer(size);
  if (!buffer) {
    status = 1;
  } else {
    int32_t done = 0;
    // With total 10 and size 4 the rounds move 4, 4 and 2 bytes. With total 8 the loop ends on
    // done after two rounds, without a further Read that would only meet the end.
    for (;;) {
      int32_t got = size;
      status = source->Read(buffer.get(), &got);
      // Bytes that arrive together with a failure status are still written. Write's status then
      // replaces the failure, and a shortfall shows in done.
      if (status != 0 && got <= 0) break;
      int32_t put = got;
      status = Write(buffer.get(), &put);
      if (status != 0) break;
      done += put;
      // A destination that takes fewer bytes than it was given has failed.
      if (put != got) break;
      if (done >= total || got != size) break;
    }
    // A copy that fell short is never success, whatever the last transfer said.
    if (status == 0 && done != total) status = -1;
  }
  // Reached after success and after failed transfers alike, so the markers go back in both cases.
  // The first failure is kept: a restore status counts only when nothing went wrong before it.
  int16_t restore = SetMarker(ownMarker, STORAGE_FROM_BEGIN);
  if (status == 0) status = restore;
  restore = source->SetMarker(sourceMarker, STORAGE_FROM_BEGIN);
  if (status == 0) status = restore;
  return status;
}

int16_t VekZStorage::WriteFrom(VekZStorage* source, int32_t count, int32_t chunk) {
  if (!source || count < 0) return -1;
  // Computed in 64 bits and possibly negative when the marker lies past the length; the next check
  // refuses that for a count of 0 as well.
  const int64_t available = int64_t{source->GetLength()} - source->GetMarker();
  if (available < count) return -1;
  int32_t left = count == 0 ? static_cast<int32_t>(available) : count;
  if (left <= 0) return 0;
  // A negative chunk passes through here unchanged and is refused by the next check. A chunk
  // larger than the transfer is cut down so the buffer is no bigger than needed.
  const int32_t piece = chunk == 0 || chunk > left ? left : chunk;
  if (piece < 1) return -1;
  std::unique_ptr<unsigned char[]> buffer = NewBuffer(piece);
  if (!buffer) return -1;
  int32_t size = piece;
  // A read that brings fewer bytes than asked does not end the transfer: the loop goes on until
  // left is 0. Unlike CopyFrom, neither marker is put back, so both storages end behind the moved
  // bytes, also after a failure midway.
  while (left > 0) {
    int32_t got = size;
    int16_t status = source->Read(buffer.get(), &got);
    if (status != 0) return status;
    if (got <= 0) return -1;  // the source delivers nothing more: short transfer
    int32_t put = got;
    status = Write(buffer.get(), &put);
    if (status != 0) return status;
    if (put != got) return -1;
    left -= put;
    // The last piece must not read past the requested count: for 10 bytes in pieces of 4, size
    // becomes 2 after the second round.
    size = left < piece ? left : piece;
  }
  return 0;
}

// Signed values are cast to the unsigned type of the same width, which keeps the bit pattern: -1
// goes out as the byte FF.
int16_t VekZStorage::Write_INT8S(int8_t value) { return WriteLE<1>(this, static_cast<uint8_t>(value)); }
int16_t VekZStorage::Write_INT8U(uint8_t value) { return WriteLE<1>(this, value); }
int16_t VekZStorage::Write_Boolean(uint8_t value) { return WriteLE<1>(this, value); }
int16_t VekZStorage::Write_INT16S(int16_t value) { return WriteLE<2>(this, static_cast<uint16_t>(value)); }
int16_t VekZStorage::Write_INT16U(uint16_t value) { return WriteLE<2>(this, value); }
int16_t VekZStorage::Write_INT32S(int32_t value) { return WriteLE<4>(this, static_cast<uint32_t>(value)); }
int16_t VekZStorage::Write_INT32U(uint32_t value) { return WriteLE<4>(this, value); }

namespace {
template <int N, class T>
int16_t ReadTyped(VekZStorage* storage, T* value) {
  uint64_t v = 0;
  int16_t status = ReadLE<N>(storage, &v);
  // The destination is touched only on success. The narrowing cast restores the sign, so FF read
  // as int8_t is -1 again.
  if (status == 0) *value = static_cast<T>(v);
  return status;
}
}  // namespace

int16_t VekZStorage::Read_INT8S(int8_t* value) { return ReadTyped<1>(this, value); }
int16_t VekZStorage::Read_INT8U(uint8_t* value) { return ReadTyped<1>(this, value); }
int16_t VekZStorage::Read_Boolean(uint8_t* value) { return ReadTyped<1>(this, value); }
int16_t VekZStorage::Read_INT16S(int16_t* value) { return ReadTyped<2>(this, value); }
int16_t VekZStorage::Read_INT16U(uint16_t* value) { return ReadTyped<2>(this, value); }
int16_t VekZStorage::Read_INT32S(int32_t* value) { return ReadTyped<4>(this, value); }
int16_t VekZStorage::Read_INT32U(uint32_t* value) { return ReadTyped<4>(this, value); }

// Splits the value into a fraction from 0.5 up to 1 and a power of two. For 3.0 that is 0.75 and
// 2, so the exponent field holds 2 and the mantissa 75000000000000. The two fields go out in
// separate writes, so a failure of the second leaves the exponent already written.
int16_t VekZStorage::Write_FLT64(double value) {
  int exponent = 0;
  uint64_t mantissa = 0;
  bool negative = std::signbit(value);
  if (std::isnan(value)) {
    // Exponent and mantissa keep their zeros, and a NaN's sign bit is dropped.
    negative = false;
  } else if (std::isinf(value)) {
    exponent = 32767;
    mantissa = kFlt64MantissaMax;
  } else if (value != 0.0) {
    double fraction = std::frexp(value, &exponent);
    if (exponent < -32768) exponent = -32768;
    if (exponent > 32767) exponent = 32767;
    double scaled = std::floor(std::fabs(fraction) * kFlt64Scale + 0.5);
    // Rounding can carry a fraction just below 1 up to 10^14, one more than fourteen digits hold,
    // so the result is capped.
    mantissa = scaled > static_cast<double>(kFlt64MantissaMax) ? kFlt64MantissaMax : static_cast<uint64_t>(scaled);
  }
  // Negative zero is written as zero.
  if (negative && mantissa != 0) mantissa |= uint64_t{1} << 47;
  // Gives zero a single form: all eight bytes are 0.
  if (mantissa == 0) exponent = 0;
  int16_t status = WriteLE<2>(this, static_cast<uint16_t>(static_cast<int16_t>(exponent)));
  if (status != 0) return status;
  return WriteLE<6>(this, mantissa);
}

int16_t VekZStorage::Read_FLT64(double* value) {
  uint64_t e = 0;
  uint64_t m = 0;
  int16_t status = ReadLE<2>(this, &e);
  if (status != 0) return status;
  if ((status = ReadLE<6>(this, &m)) != 0) return status;
  // The step through uint16_t and int16_t restores negative exponents: FFFF becomes -1 and not
  // 65535.
  const int exponent = static_cast<int16_t>(static_cast<uint16_t>(e));
  const bool negative = (m >> 47) & 1;
  // Only the low 47 bits are magnitude. 75000000000000 with exponent 2 gives 0.75 * 4 = 3. The
  // form written for infinity has exponent 32767, which overflows in ldexp and so comes back as
  // infinity.
  double x = std::ldexp(static_cast<double>(m & ((uint64_t{1} << 47) - 1)) / kFlt64Scale, exponent);
  *value = negative ? -x : x;
  return 0;
}

int16_t VekZStorage::Write_CString(const char* text) {
  if (!text) text = "";
  size_t len = strlen(text);
  // The length must fit a signed 32-bit value, because Read_CString takes a negative one as an
  // error.
  if (len > static_cast<size_t>(INT32_MAX)) return VEKZ_ERR_BAD_ARGUMENT;
  int16_t status = Write_INT32U(static_cast<uint32_t>(len));
  if (status != 0) return status;
  // For "abc" the storage receives 03 00 00 00 and then the three letters. An empty text still
  // makes a Write call with count 0.
  return WriteExact(this, text, static_cast<int32_t>(len));
}

int16_t VekZStorage::Read_CString(VekZString& text) {
  uint32_t raw;
  int16_t status = Read_INT32U(&raw);
  if (status != 0) return status;
  const int32_t n = static_cast<int32_t>(raw);
  if (n < 0) return VEKZ_ERR_STORAGE_MEMORY;
  std::string bytes;
  if (GetAttribute() & STORAGE_ATTR_LENGTH) {
    // With length 100 and marker 90, a stated text length of 20 is refused since only 10 bytes
    // remain.
    if (int64_t{n} > int64_t{GetLength()} - GetMarker()) return VEKZ_ERR_STORAGE_EOD;
    bytes.resize(static_cast<size_t>(n));
    if (n > 0 && (status = ReadExact(this, bytes.data(), n)) != 0) return status;
  } else {
    constexpr int32_t kPiece = 65536;
    // Each piece must arrive in full before the string grows again: 150000 bytes are read as
    // 65536, 65536 and 18928.
    for (int32_t done = 0; done < n;) {
      int32_t piece = n - done < kPiece ? n - done : kPiece;
      bytes.resize(static_cast<size_t>(done) + static_cast<size_t>(piece));
      if ((status = ReadExact(this, bytes.data() + done, piece)) != 0) return status;
      done += piece;
    }
  }
  text = bytes.c_str();
  return 0;
}

int16_t VekZStorage::Write_Point(const VekZPoint& point) {
  int16_t status = Write_INT32S(point.x);
  return status != 0 ? status : Write_INT32S(point.y);
}

int16_t VekZStorage::Read_Point(VekZPoint* point) {
  int16_t status = Read_INT32S(&point->x);
  return status != 0 ? status : Read_INT32S(&point->y);
}

int16_t VekZStorageTools::ReadStorage(VekZStorage* storage, void* buffer, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Read(buffer, &count);
  if (status != 0) return status;
  return count < n ? -1 : 0;
}

int16_t VekZStorageTools::WriteStorage(VekZStorage* storage, const void* data, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Write(data, &count);
  if (status != 0) return status;
  return count < n ? -1 : 0;
}

int16_t VekZStorageTools::SeekStorage(VekZStorage* storage, int32_t offset, EStorageFrom from) {
  return storage->SetMarker(offset, from);
}

int16_t VekZStorageTools::SeekStorageAt(VekZStorage* storage, uint64_t base, uint64_t offset) {
  // Each part is checked on its own as well, so that a sum cannot wrap round into the range.
  if (base > 0x7fffffffu || offset > 0x7fffffffu || base + offset > 0x7fffffffu) return -1;
  return storage->SetMarker(static_cast<int32_t>(base + offset), STORAGE_FROM_BEGIN);
}

int16_t VekZStorageTools::SetEOL(const char* eol) {
  if (!eol) {
    ms_EndOfLine[0] = 0;
    return 0;
  }
  size_t n = strlen(eol);
  if (n > 2) return -1;
  // The terminator is copied too, so a two-character text fills all three bytes.
  memcpy(ms_EndOfLine, eol, n + 1);
  return 0;
}

int16_t VekZStorageTools::WriteString(VekZStorage* storage, const char* text) {
  if (!text || !*text) return 0;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(INT32_MAX)) return -1;
  return WriteStorage(storage, text, static_cast<int32_t>(n));
}

int16_t VekZStorageTools::WriteStringWithEOL(VekZStorage* storage, const char* text) {
  int16_t status = WriteString(storage, text);
  // With an emptied end-of-line text this second call writes nothing and returns 0.
  return status != 0 ? status : WriteString(storage, ms_EndOfLine);
}

int16_t VekZStorageTools::CopyStorage(VekZStorage* source, VekZStorage* destination, int32_t n, int32_t chunk) {
  // A count of 0 is an error here, whereas in WriteFrom it means everything that remains.
  if (!source || !destination || n <= 0 || chunk < 1) return -1;
  const int32_t size = n < chunk ? n : chunk;
  std::unique_ptr<unsigned char[]> buffer = NewBuffer(size);
  if (!buffer) return -1;
  // Both transfers are exact, so one short read or write ends the copy with -1 instead of being
  // continued. Pieces already moved stay moved, and so do the markers.
  for (int32_t left = n; left > 0;) {
    const int32_t piece = left < size ? left : size;
    int16_t status = ReadStorage(source, buffer.get(), piece);
    if (status != 0) return status;
    if ((status = WriteStorage(destination, buffer.get(), piece)) != 0) return status;
    left -= piece;
  }
  return 0;
}

VekZStorageFile* VekZStorageTools::CreateStorageFile(const tOSXFileSpec* spec) {
  if (!spec) return nullptr;
  // Running out of memory for the object gives null as well.
  return new (std::nothrow) VekZStorageFile(VekZFileSpecify4html(*spec));
}

namespace {

// Needed as a function of its own because a pointer to CreateStorageFile has another return type
// and would not convert. The initialiser below registers it during static initialisation.
VekZObjContents* MakeStorageFileForPath(const tOSXFileSpec* spec) { return VekZStorageTools::CreateStorageFile(spec); }

// Paths of the platform layer make their file storages through the base.
const bool g_storageFileMakerInstalled = (VekYPathSpecA::SetStorageFileMaker(&MakeStorageFileForPath), true);

}  // namespace
