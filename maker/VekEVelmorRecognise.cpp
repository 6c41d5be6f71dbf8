// Recognising the maker's raw files and DNG files by their TIFF structure. Every offset comes
// from the file and is checked before the marker moves; any failure is a plain "no".
#include <cstring>
#include <memory>

#include "VekE.h"
#include "VekEVelmor.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTiffExifTypeDefine.h"

namespace {

constexpr uint16_t kRecogniseTagMake = 271;
constexpr uint16_t kRecogniseTagDNGPrivateData = 50740;
constexpr uint16_t kRecogniseTypeByte = 1;
constexpr uint16_t kRecogniseTypeAscii = 2;
constexpr uint32_t kRecogniseEntryBytes = 12;

// Exactly n bytes at base + offset: 0 or -1.
int16_t RecogniseReadAt(VekZStorage* storage, uint64_t base, uint64_t offset, void* buffer, int32_t n) {
  if (VekZStorageTools::SeekStorageAt(storage, base, offset) != 0) return -1;
  return VekZStorageTools::ReadStorage(storage, buffer, n) == 0 ? 0 : -1;
}

// Walks the IFD's entries in order; the first one that accept() takes gives its offset
// (computed by accept from the entry's position and fields). 0 or -1.
template <class Accept>
int16_t RecogniseFindEntry(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t order, uint32_t* offset,
                           Accept accept) {
  if (storage == nullptr || offset == nullptr) return -1;
  uint8_t countBytes[2];
  if (RecogniseReadAt(storage, base, ifd, countBytes, 2) != 0) return -1;
  const uint16_t count = VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(countBytes, order);
  if (count == 0) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[kRecogniseEntryBytes];
    if (VekZStorageTools::ReadStorage(storage, entry, kRecogniseEntryBytes) != 0) return -1;
    const uint16_t tag = VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(entry, order);
    const uint16_t type = VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(entry + 2, order);
    const uint32_t n = VekZTiffExifBasicFunctions::Cnv_LongToINT32U(entry + 4, order);
    const uint32_t value = VekZTiffExifBasicFunctions::Cnv_LongToINT32U(entry + 8, order);
    // The entry's value field, relative to the base.
    const uint64_t field = static_cast<uint64_t>(ifd) + 2 + i * kRecogniseEntryBytes + 8;
    uint64_t found = 0;
    if (accept(tag, type, n, value, field, &found)) {
      if (found > 0xffffffffu) return -1;
      *offset = static_cast<uint32_t>(found);
      return 0;
    }
  }
  return -1;
}

// A read storage of the file, opened; null when it cannot be made or opened.
std::unique_ptr<VekZStorageFile> RecogniseOpen(const void* file) {
  if (file == nullptr) return nullptr;
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(file, 1));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return nullptr;
  return storage;
}

// Where the TIFF header starts: 12 for a JPEG whose first segment is an Exif APP1, else 0.
uint32_t RecogniseBase(VekZStorage* storage) {
  uint8_t head[12];
  if (RecogniseReadAt(storage, 0, 0, head, 12) != 0) return 0;
  const bool exifJpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1 &&
                        std::memcmp(head + 6, "Exif", 4) == 0;
  return exifJpeg ? 12 : 0;
}

// Whether the Exif IFD of IFD0 carries a maker note; its offset in *makerNote.
bool RecogniseMakerNote(VekZStorage* storage, uint32_t base, uint32_t ifd0, uint8_t order, uint32_t* makerNote) {
  uint32_t exif = 0;
  return VekE::GetOffsetExifIFD(storage, base, ifd0, order, &exif, nullptr) == 0 &&
         VekE::GetOffsetMakerNote(storage, base, exif, order, makerNote) == 0;
}

}  // namespace

int16_t VekEVelmor::GetOffsetMaker(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                                   uint32_t* offset) {
  return RecogniseFindEntry(storage, base, ifd, byteOrder, offset,
                            [](uint16_t tag, uint16_t type, uint32_t n, uint32_t value, uint64_t field,
                               uint64_t* found) {
                              if (tag != kRecogniseTagMake || type != kRecogniseTypeAscii || n == 0) return false;
                              // A text of up to four bytes sits in the entry itself.
                              *found = n <= 4 ? field : value;
                              return true;
                            });
}

int16_t VekEVelmor::GetOffsetDNGPrivateData(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                                            uint32_t* offset) {
  return RecogniseFindEntry(storage, base, ifd, byteOrder, offset,
                            [](uint16_t tag, uint16_t type, uint32_t n, uint32_t value, uint64_t, uint64_t* found) {
                              if (tag != kRecogniseTagDNGPrivateData || type != kRecogniseTypeByte || n <= 4)
                                return false;
                              *found = value;
                              return true;
                            });
}

unsigned char VekEVelmor::IsVRW(const void* file) {
  std::unique_ptr<VekZStorageFile> storage = RecogniseOpen(file);
  if (!storage) return 0;
  const uint32_t base = RecogniseBase(storage.get());
  uint8_t order = 0;
  uint32_t ifd0 = 0, makerNote = 0;
  unsigned char answer = 0;
  if (VekE::GetOffsetIFD0(storage.get(), base, &order, &ifd0) == 0 &&
      RecogniseMakerNote(storage.get(), base, ifd0, order, &makerNote)) {
    uint8_t signature[4];
    answer = RecogniseReadAt(storage.get(), base, makerNote, signature, 4) == 0 &&
             std::memcmp(signature, "RXQ", 3) == 0;
  }
  storage->Close();
  return answer;
}

unsigned char VekEVelmor::IsDNGofVELMOR(const void* file) {
  std::unique_ptr<VekZStorageFile> storage = RecogniseOpen(file);
  if (!storage) return 0;
  const uint32_t base = RecogniseBase(storage.get());
  uint8_t order = 0;
  uint32_t ifd0 = 0, at = 0;
  unsigned char answer = 0;
  if (VekE::GetOffsetIFD0(storage.get(), base, &order, &ifd0) == 0) {
    uint8_t text[6];
    if (GetOffsetDNGPrivateData(storage.get(), base, ifd0, order, &at) == 0 &&
        RecogniseReadAt(storage.get(), base, at, text, 6) == 0 && std::memcmp(text, "VELMOR", 6) == 0) {
      answer = 1;
    } else if (GetOffsetMaker(storage.get(), base, ifd0, order, &at) == 0 &&
               RecogniseReadAt(storage.get(), base, at, text, 6) == 0 && std::memcmp(text, "VELMOR", 6) == 0) {
      uint32_t makerNote = 0;
      answer = RecogniseMakerNote(storage.get(), base, ifd0, order, &makerNote) ? 1 : 0;
    }
  }
  storage->Close();
  return answer;
}
