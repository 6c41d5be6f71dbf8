// The CRW validity check: the root heap's end found by scanning, so that foreign bytes behind
// a salvaged file do not count, then the camera records and the entries' extents.
#include "VekZCiff.h"

#include <algorithm>
#include <cstring>

#include "VekZStorage.h"

namespace {
using TD = VekZTiffExifBasicFunctions;
// Both scans stop at 20 MiB (20,971,520 bytes), or at the end of the storage if that comes first.
constexpr int32_t kScanLimit = 0x1400000;
constexpr int32_t kWindowStep = 4096;
// Consecutive windows overlap by 46 bytes, the size of a four-entry table (2 + 4 * 10 + 4), so a
// table or marker that straddles a step is still seen whole.
constexpr int32_t kWindowBytes = kWindowStep + 46;

// JPEG fields are big-endian whatever m_bIndeanBig says about the CIFF data, so they bypass the TD
// converters.
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Reads the window at position (cut at the limit) into the buffer; its length in *n.
int16_t ReadWindow(VekZStorage* storage, int32_t position, int32_t limit, uint8_t* buffer, int32_t* n) {
  *n = std::min(kWindowBytes, limit - position);
  int16_t status = VekZStorageTools::SeekStorage(storage, position, STORAGE_FROM_BEGIN);
  if (status == 0) status = VekZStorageTools::ReadStorage(storage, buffer, *n);
  return status;
}
}  // namespace

// Fills m_RootIFD as well as *length; IsValidCRW needs both, since its record getters search that
// directory. *length is written only on success.
int16_t VekZCRW::Read4CheckCRW(VekZStorage* storage, int32_t* length) {
  if (!storage || !length) return -1;
  int32_t h = 0;
  int16_t status = ReadHeader(storage, &h);
  if (status != 0) return status;
  const int32_t limit = std::min(storage->GetLength(), kScanLimit);
  VekZBuffer<uint8_t> window;
  if (!window.Alloc(kWindowBytes)) return -1;
  uint8_t* b = window.GetPtr();

  // First scan: JPEG streams; the large one (640 x 480 or more) lies at the start of the
  // root heap's data, and the entry table lies behind it.
  int64_t start = -1;
  int32_t height = -1;
  int32_t width = -1;
  // Set by an end marker inside a stream. Without one the file is refused, and a read error after
  // one gives -1 instead of the storage's status.
  bool noted = false;
  int64_t second = h;
  bool found = false;
  for (int64_t pos = h; pos < limit && !found; pos += kWindowStep) {
    int32_t n = 0;
    status = ReadWindow(storage, static_cast<int32_t>(pos), limit, b, &n);
    if (status != 0) return noted ? -1 : status;
    for (int32_t i = 0; i <= n - 16; ++i) {
      if (start < 0) {
        // Only the sign of start matters: markers are ignored until a stream opens with FF D8 FF
        // DB. Later, FF D8 followed by anything but FF closes it and forgets the size.
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF && b[i + 3] == 0xDB) start = pos + i;
        continue;
      }
      if (b[i] != 0xFF) continue;
      if (b[i + 1] == 0xD9) {
        noted = true;
        if (height >= 480 && width >= 640) {
          // Rounds up to even because the second scan steps by two: a marker at 1000 gives 1002,
          // one at 1001 gives 1004.
          second = (pos + i + 2 + 1) & ~int64_t{1};
          found = true;
          break;
        }
      } else if (b[i + 1] == 0xD8) {
        if (b[i + 2] == 0xFF) {
          start = pos + i;
        } else {
          start = -1;
          height = width = -1;
        }
      } else if (b[i + 1] == 0xC0) {
        height = BE16(b + i + 5);
        width = BE16(b + i + 7);
      }
    }
  }
  if (!noted) return -1;
  if (!found) second = h;

  // Second scan: a count of 3 or 4 whose table pointer, behind the entries, points back at it.
  int64_t end = -1;
  for (int64_t pos = second; pos < limit && end < 0; pos += kWindowStep) {
    int32_t n = 0;
    if (ReadWindow(storage, static_cast<int32_t>(pos), limit, b, &n) != 0) return -1;
    for (int32_t k = 0; k <= n - 36; k += 2) {
      const uint16_t c = TD::Cnv_ShortToINT16U(b + k, m_bIndeanBig);
      if (c != 3 && !(c == 4 && k <= n - 46)) continue;
      const uint32_t p = TD::Cnv_LongToINT32U(b + k + 2 + 10 * c, m_bIndeanBig);
      // The pointer is relative to the heap start h. With h = 26, a table at file position 1026
      // must carry the pointer 1000; for three entries, end then becomes 1026 + 2 + 30 + 4 = 1062.
      if (int64_t{p} + h != pos + k) continue;
      for (int32_t j = 0; j < c; ++j) {
        const uint16_t code = TD::Cnv_ShortToINT16U(b + k + 2 + 10 * j, m_bIndeanBig);
        if (code != 0x2005 && code != 0x2007 && code != 0x2008 && code != 0x300A) return -1;
      }
      end = int64_t{p} + h + 2 + 10 * c + 4;
      break;
    }
  }
  if (end < 0) return -1;
  VekZCiffReadLimits limits = VekZCiffReadLimits::ForStorage(storage);
  status = m_RootIFD.Read(storage, m_bIndeanBig, h, static_cast<int32_t>(end - h), &limits);
  if (status != 0) return status;
  *length = static_cast<int32_t>(end);
  return 0;
}

int16_t VekZCRW::IsValidCRW(VekZStorage* storage, int32_t* length) {
  int32_t end = 0;
  int16_t status = Read4CheckCRW(storage, &end);
  if (status != 0) return status;
  if (GetMake().Left(5).CompareNoCase("Canon") != 0) return -1;
  _VEKCIFF_FOCAL_INFO focal;
  _VEKCIFF_EXPOSURE_INFO exposure;
  _VEKCIFF_CAMERA_INFO camera;
  if ((status = GetFocalInfo(&focal)) != 0) return status;
  if ((status = GetExposureInfo(&exposure)) != 0) return status;
  if ((status = GetCameraInfo(&camera)) != 0) return status;
  int64_t largest = 0;
  for (int32_t i = 0; i < m_RootIFD.GetTagCount(); ++i) {
    const VekZCiffTag* tag = m_RootIFD.GetTagPtr(i);
    const int64_t first = int64_t{m_RootIFD.GetHeapBase()} + tag->GetOffset();
    const int64_t dataEnd = first + tag->GetSize();
    largest = std::max(largest, dataEnd);
    if (tag->GetCode() != 0x2007) continue;
    // The tail check reads three bytes, and the positions are cast to 32 bits for seeking.
    if (tag->GetSize() < 3 || dataEnd > INT32_MAX) return -1;
    uint8_t mark[3];
    status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(first), STORAGE_FROM_BEGIN);
    if (status == 0) status = VekZStorageTools::ReadStorage(storage, mark, 2);
    if (status != 0) return status;
    if (mark[0] != 0xFF || mark[1] != 0xD8) return -1;
    status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(dataEnd - 3), STORAGE_FROM_BEGIN);
    if (status == 0) status = VekZStorageTools::ReadStorage(storage, mark, 3);
    if (status != 0) return status;
    // The end marker may be the last two bytes or be followed by one extra byte.
    const bool tail = (mark[0] == 0xFF && mark[1] == 0xD9) || (mark[1] == 0xFF && mark[2] == 0xD9);
    if (!tail) return -1;
  }
  // No root entry may reach past the end found by the scan, even if the storage itself is longer.
  if (largest > end) return -1;
  if (length) *length = end;
  return 0;
}
