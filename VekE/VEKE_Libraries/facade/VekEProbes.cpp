// The facade's file probes: they look into a TIFF structure or a JPEG frame header without
// building an image chain (a whole file is loaded by ReadICCProfile). Every offset read from the file is checked against
// the 32-bit range of the storages before the marker is moved, and every read must deliver
// all of its bytes; a short read is a failure.
#include <cstring>
#include <memory>

#include "VekBHJpegReadStorage.h"
#include "VekE.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTiffExifTypeDefine.h"

namespace {

constexpr uint16_t kProbeTagExifIFD = 34665;
constexpr uint16_t kProbeTagMakerNote = 37500;
constexpr uint16_t kProbeTagDateTimeOriginal = 36867;
constexpr uint16_t kProbeTypeAscii = 2;
constexpr uint16_t kProbeTypeLong = 4;
constexpr uint16_t kProbeTypeUndefined = 7;
constexpr int32_t kProbeEntryBytes = 12;
constexpr int32_t kProbeDateBytes = 20;

// Exactly n bytes at the marker: 0, the storage's status, or -1 when fewer came.
int16_t ProbeRead(VekZStorage* storage, void* buffer, int32_t n) {
  return VekZStorageTools::ReadStorage(storage, buffer, n);
}

uint16_t ProbeShort(const uint8_t* bytes, uint8_t order) {
  return VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(bytes, order);
}
uint32_t ProbeLong(const uint8_t* bytes, uint8_t order) {
  return VekZTiffExifBasicFunctions::Cnv_LongToINT32U(bytes, order);
}

// The byte order of a TIFF header's first two bytes: 0 "II", 1 "MM", -1 anything else.
int32_t ProbeByteOrder(const uint8_t* header) {
  if (header[0] == 'I' && header[1] == 'I') return 0;
  if (header[0] == 'M' && header[1] == 'M') return 1;
  return -1;
}

// Scans the IFD at base + ifd for the tag. A match counts when accept() says so; the last
// counting match writes its value field to *value and makes the status 0. -1 for an IFD
// that cannot be read or has no entries, or when nothing counted.
template <class Accept>
int16_t ProbeScanIFD(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t order, uint16_t tag,
                     uint32_t* value, Accept accept) {
  uint8_t countBytes[2];
  if (VekZStorageTools::SeekStorageAt(storage, base, ifd) != 0 || ProbeRead(storage, countBytes, 2) != 0) return -1;
  const uint16_t count = ProbeShort(countBytes, order);
  if (count == 0) return -1;
  int16_t status = -1;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kProbeEntryBytes];
    if (ProbeRead(storage, entry, kProbeEntryBytes) != 0) break;
    if (ProbeShort(entry, order) != tag) continue;
    if (!accept(ProbeShort(entry + 2, order), ProbeLong(entry + 4, order))) continue;
    *value = ProbeLong(entry + 8, order);
    status = 0;
  }
  return status;
}

// A read storage of the file, opened; null when it cannot be made or opened.
std::unique_ptr<VekZStorageFile> ProbeOpenFile(const void* file) {
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(file, 1));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return nullptr;
  return storage;
}

// Walks the segments of a JPEG whose first two bytes (SOI) have been read, up to the
// APP1 "Exif" segment: *tiff receives the position of its TIFF header. 0 with *tiff at the
// header, 0 with *tiff 0 at the start of the scan or the end of the image, a failing
// step's status (or -1 for a broken segment) with *tiff 0.
int16_t ProbeFindExifInJpeg(VekZStorage* storage, uint32_t* tiff) {
  *tiff = 0;
  for (;;) {
    uint8_t head[4];
    int16_t status = ProbeRead(storage, head, 4);
    if (status != 0) return status;
    const uint8_t code = head[1];
    if (head[0] != 0xFF || code == 0x00 || code == 0xFF) return -1;
    if (code == 0xD9 || code == 0xDA) return 0;
    // The length is a signed 16-bit value that counts its own two bytes: anything shorter
    // would move the walk backwards (-2 onto the same marker) again and again. Segments of
    // 32 KiB or more therefore end the walk as well.
    const int16_t length = static_cast<int16_t>((head[2] << 8) | head[3]);
    if (length < 2) return -1;
    const int32_t lengthAt = storage->GetMarker() - 2;
    if (code == 0xE1) {
      uint8_t ident[6];
      if ((status = ProbeRead(storage, ident, 6)) != 0) return status;
      if (std::memcmp(ident, "Exif\0", 5) == 0) {
        *tiff = static_cast<uint32_t>(storage->GetMarker());
        return 0;
      }
      if ((status = VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(lengthAt),
                                                    static_cast<uint32_t>(length))) != 0)
        return status;
    } else {
      if ((status = storage->SetMarker(static_cast<int32_t>(length) - 2, STORAGE_FROM_CURRENT)) != 0) return status;
    }
  }
}

}  // namespace

int16_t VekE::GetOffsetIFD0(VekZStorage* storage, uint32_t base, uint8_t* byteOrder, uint32_t* offsetIFD0) {
  if (storage == nullptr || byteOrder == nullptr || offsetIFD0 == nullptr) return -1;
  uint8_t header[8];
  if (VekZStorageTools::SeekStorageAt(storage, base, 0) != 0 || ProbeRead(storage, header, 8) != 0) return -1;
  const int32_t order = ProbeByteOrder(header);
  if (order < 0) return -1;
  *byteOrder = static_cast<uint8_t>(order);
  *offsetIFD0 = ProbeLong(header + 4, static_cast<uint8_t>(order));
  return 0;
}

int16_t VekE::GetOffsetExifIFD(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                               uint32_t* value, const uint16_t* tag) {
  if (storage == nullptr || value == nullptr) return -1;
  return ProbeScanIFD(storage, base, ifd, byteOrder, tag != nullptr ? *tag : kProbeTagExifIFD, value,
                      [](uint16_t type, uint32_t count) { return type == kProbeTypeLong && count == 1; });
}

int16_t VekE::GetOffsetMakerNote(VekZStorage* storage, uint32_t base, uint32_t exifIFD, uint8_t byteOrder,
                                 uint32_t* offset) {
  if (storage == nullptr || offset == nullptr) return -1;
  return ProbeScanIFD(storage, base, exifIFD, byteOrder, kProbeTagMakerNote, offset,
                      [](uint16_t type, uint32_t count) { return type == kProbeTypeUndefined && count > 4; });
}

int16_t VekE::GetJpegColorSpace(const void* file, _JPEG_COLORSPACE& colorSpace, _JPEG_SOF& sof) {
  colorSpace = JCS_NONE;
  sof = JSOF_NONE;
  if (file == nullptr) return -1;
  std::unique_ptr<VekZStorageFile> storage = ProbeOpenFile(file);
  if (!storage) return 0;
  VekBHJpegReadStorage reader;
  VEKBHJIMAGEINFO info{};
  if (!reader.Open(storage.get(), 1) || !reader.GetImageInfo(&info, false)) return 0;
  const int32_t marker = info.sofMarker;
  // The colour model is only known for the frames the codec analyses.
  if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && info.colorKind >= 1 && info.colorKind <= 4)
    colorSpace = static_cast<_JPEG_COLORSPACE>(info.colorKind);
  if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
    sof = static_cast<_JPEG_SOF>(marker);
  reader.Close();
  return 0;
}

int16_t VekE::GetDateTimeFromFile(const void* file, VekZString* text, uint32_t base) {
  std::unique_ptr<VekZStorageFile> storage = ProbeOpenFile(file);
  if (!storage) return -1;
  VekZStorage* s = storage.get();

  // Where the TIFF header starts, and the status the probe ends with when no date is found.
  uint32_t tiff = 0;
  int16_t status = 0;
  if (base != 0) {
    tiff = base;
    status = -1;
  } else if (s->SetMarker(0, STORAGE_FROM_BEGIN) != 0) {
    status = -1;
  } else {
    uint8_t soi[2];
    status = ProbeRead(s, soi, 2);
    if (status == 0 && soi[0] == 0xFF && soi[1] == 0xD8) status = ProbeFindExifInJpeg(s, &tiff);
  }

  uint8_t header[8];
  if (VekZStorageTools::SeekStorageAt(s, tiff, 0) != 0 || ProbeRead(s, header, 8) != 0) return status;
  const int32_t order = ProbeByteOrder(header);
  if (order < 0) return status;
  const uint8_t o = static_cast<uint8_t>(order);
  uint32_t exif = 0;
  if (GetOffsetExifIFD(s, tiff, ProbeLong(header + 4, o), o, &exif, nullptr) != 0) return status;

  uint8_t countBytes[2];
  if (VekZStorageTools::SeekStorageAt(s, tiff, exif) != 0 || ProbeRead(s, countBytes, 2) != 0) return status;
  const uint16_t count = ProbeShort(countBytes, o);
  const uint64_t entries = uint64_t{tiff} + exif + 2;
  for (uint32_t i = 0; i < count; ++i) {
    // Each entry is read at its own position: reading a date moves the marker elsewhere.
    uint8_t entry[kProbeEntryBytes];
    if (VekZStorageTools::SeekStorageAt(s, 0, entries + uint64_t{i} * kProbeEntryBytes) != 0 ||
        ProbeRead(s, entry, kProbeEntryBytes) != 0)
      break;
    if (ProbeShort(entry, o) != kProbeTagDateTimeOriginal || ProbeShort(entry + 2, o) != kProbeTypeAscii ||
        ProbeLong(entry + 4, o) != kProbeDateBytes)
      continue;
    char date[kProbeDateBytes];
    if (VekZStorageTools::SeekStorageAt(s, tiff, ProbeLong(entry + 8, o)) != 0 ||
        ProbeRead(s, date, kProbeDateBytes) != 0)
      continue;
    if (text != nullptr) *text = VekZString(date, static_cast<int32_t>(strnlen(date, kProbeDateBytes)));
    status = 0;
  }
  return status;
}
