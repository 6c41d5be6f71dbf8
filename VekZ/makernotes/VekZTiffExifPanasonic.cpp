// Panasonic's RAW container.
#include "VekZTiffExifPanasonic.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "VekZPixelDefects.h"
#include "VekZStorage.h"

namespace {
// Turns the numbered tags of IFD 0 into raw geometry, borders, black levels, white balance and
// defect points, and checks whether a storage holds such a raw file. Read comes first: the getters
// search the tags it loaded, several of them through OneShort, which wants exactly one 16-bit
// number. JudgeMakerNoteHeader leaves a flag that Read consults to decide whether the Make must be
// tested. GetCameraID caches a model number that picks fixed borders in GetRawValidImageRect.
// IsValidRAW runs Read, then some of the getters, and measures the file by its last strip.
constexpr uint16_t kPanaVersion = 1;
constexpr uint16_t kPanaWidth = 2;
constexpr uint16_t kPanaHeight = 3;
constexpr uint16_t kPanaTop = 4;
constexpr uint16_t kPanaLeft = 5;
constexpr uint16_t kPanaBottom = 6;
constexpr uint16_t kPanaRight = 7;
constexpr uint16_t kPanaColorAddress = 9;
constexpr uint16_t kPanaWB1 = 0x11;
constexpr uint16_t kPanaWB2 = 0x12;
constexpr uint16_t kPanaWBTable = 0x13;
constexpr uint16_t kPanaGain = 0x17;
constexpr uint16_t kPanaBlack28 = 28;
constexpr uint16_t kPanaBlack29 = 29;
constexpr uint16_t kPanaBlack30 = 30;
constexpr uint16_t kPanaDefects = 0x1F;
constexpr uint16_t kPanaPackedDetail = 0x2D;
constexpr uint16_t kPanaScreennail = 0x2E;
constexpr uint16_t kPanaNoteWBMode = 3;
constexpr uint16_t kPanaExifISO = 34855;

// The defect and white-balance tables are fetched as plain bytes, so their numbers are put
// together here in the file's byte order: bytes 01 02 give 258 when big, 513 otherwise.
uint32_t PanaGet16(const uint8_t* p, bool big) { return big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
}  // namespace

VekZTiffExifPanasonic::VekZTiffExifPanasonic() = default;
VekZTiffExifPanasonic::VekZTiffExifPanasonic(const VekZTiffExifPanasonic& other)
    : VekZTiffExifWithMakerNote(other),
      m_MakerNoteRecognised(other.m_MakerNoteRecognised),
      m_CameraId(other.m_CameraId) {}
VekZTiffExifPanasonic::~VekZTiffExifPanasonic() = default;

// The cached camera id travels with the base part, from whose Model it was worked out. This
// operator and the copy constructor both list the fields by hand, so a new field goes into both.
VekZTiffExifPanasonic& VekZTiffExifPanasonic::operator=(const VekZTiffExifPanasonic& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_MakerNoteRecognised = other.m_MakerNoteRecognised;
  m_CameraId = other.m_CameraId;
  return *this;
}

VekZTiffExif* VekZTiffExifPanasonic::Dup() const { return new (std::nothrow) VekZTiffExifPanasonic(*this); }

int32_t VekZTiffExifPanasonic::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  const char* p = static_cast<const char*>(bytes);
  // The length test comes before the compares, which read up to 10 bytes. Both names are compared
  // with their closing zero, so "Panasonic2" does not pass.
  if (!p || count < GetMakerNoteHeaderBytes()) return -1;
  if (std::memcmp(p, "Panasonic\0", 10) != 0 && std::memcmp(p, "LEICA\0", 6) != 0) return -1;
  // Read leaves out its own Make test once this is set.
  m_MakerNoteRecognised = 1;
  return 12;
}

int16_t VekZTiffExifPanasonic::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // Fills 10 of the 12 header bytes; the last two keep what the caller had in them.
  std::memcpy(out, "Panasonic\0", 10);
  return 0;
}

int16_t VekZTiffExifPanasonic::Read(VekZStorage* storage) {
  int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  if (!m_MakerNoteRecognised) {
    VekZString make;
    if (GetMake(&make, 0) != 0) return -1;
    if (std::strcmp(make, "Panasonic") != 0 && std::strcmp(make, "LEICA") != 0) return -1;
  }
  const int32_t gain = GetRawAnalogGain();
  // A missing or malformed gain arrives as -1 and counts as no gain: the read still succeeds and
  // the Exif ISO stays as the file had it.
  if (gain < 1) return 0;
  VekZTiffExifTag iso;
  if ((status = iso.SetSHORT(kPanaExifISO, static_cast<uint16_t>(gain))) != 0) return status;
  // The tag needs an Exif IFD to go into, so an empty one is made first when the file has none.
  if (GetExifIFDCount() == 0 && InsertExifIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  return InsertOrReplaceExifTag(iso, 0);
}

// ---- IFD 0 values ----

int16_t VekZTiffExifPanasonic::OneShort(uint16_t number, int32_t* out) const {
  // On failure *out is left alone. A failed search passes its status up; a tag that does not yield
  // exactly one SHORT gives -1.
  VekZTiffExifTag tag;
  const int16_t status = SearchTag(&tag, 0, number, nullptr);
  if (status != 0) return status;
  VekZBuffer<uint16_t> values;
  if (tag.GetSHORT(&values) != 0 || values.GetCount() != 1) return -1;
  *out = values[0];
  return 0;
}

int32_t VekZTiffExifPanasonic::GetRawImageWidth() const {
  int32_t v = 0;
  return OneShort(kPanaWidth, &v) == 0 ? v : -1;
}

int32_t VekZTiffExifPanasonic::GetRawImageHeight() const {
  int32_t v = 0;
  return OneShort(kPanaHeight, &v) == 0 ? v : -1;
}

int32_t VekZTiffExifPanasonic::GetRawAnalogGain() const {
  int32_t v = 0;
  return OneShort(kPanaGain, &v) == 0 ? v : -1;
}

int16_t VekZTiffExifPanasonic::GetWhiteBalance(double* first, double* second) const {
  if (!first || !second) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchMakerNoteTag(&tag, kPanaNoteWBMode);
  if (status != 0) return status;
  VekZBuffer<uint16_t> mode;
  if (tag.GetSHORT(&mode) != 0 || mode.GetCount() != 1) return -1;
  // Four values of the maker note's mode have a key into the table of IFD 0. With other values key
  // stays -1 and the two single tags further down are used.
  int32_t key = -1;
  switch (mode[0]) {
    case 2: key = 9; break;
    case 3: key = 10; break;
    case 4: key = 3; break;
    case 8: key = 4; break;
    default: break;
  }
  if (key >= 0) {
    if ((status = SearchTag(&tag, 0, kPanaWBTable, nullptr)) != 0) return status;
    VekZBuffer<uint8_t> table;
    if (tag.GetUNDEFINED(&table) != 0 || table.GetCount() < 2 || !table.GetPtr()) return -1;
    const bool big = IsIndeanBig() != 0;
    const uint8_t* p = table.GetPtr();
    const int64_t n = PanaGet16(p, big);
    // The table is a 16-bit count n and then n entries of 6 bytes: key, first level, second level.
    // The size must fit exactly, so n = 7 needs 44 bytes; this also keeps the loop inside the
    // buffer.
    if (6 * n + 2 != table.GetCount()) return -1;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = p + 2 + 6 * i;
      // The first entry with the key wins. Its levels are in 256ths, so a stored 384 gives 1.5.
      if (static_cast<int32_t>(PanaGet16(e, big)) != key) continue;
      *first = PanaGet16(e + 2, big) / 256.0;
      *second = PanaGet16(e + 4, big) / 256.0;
      return 0;
    }
    // A table without the key is a failure; the single tags are not tried in its place.
    return -1;
  }
  int32_t v = 0;
  if ((status = SearchTag(&tag, 0, kPanaWB1, nullptr)) != 0) return status;
  if (OneShort(kPanaWB1, &v) == 0) *first = v / 256.0;
  if ((status = SearchTag(&tag, 0, kPanaWB2, nullptr)) != 0) return status;
  if (OneShort(kPanaWB2, &v) != 0) return -1;
  *second = v / 256.0;
  return 0;
}

int32_t VekZTiffExifPanasonic::GetCameraID() const {
  // -1 means not worked out yet. The failure value -2 is kept as well, so the Model is not looked
  // up again.
  if (m_CameraId != -1) return m_CameraId;
  VekZString model;
  if (GetModel(&model, 0) != 0) return m_CameraId = -2;
  // The position in this list is the id, and GetRawValidImageRect tests 0 to 3 by number, so new
  // names belong at the end. Names must match whole, spaces included.
  static const char* const kModels[] = {"DMC-LC1", "DMC-LX1", "DMC-FZ30", "D-LUX2", "DMC-L1",
                                        "DMC-FZ50", "DMC-LX2", "DMC-FZ8", "D-LUX 3", "DIGILUX 3",
                                        "DMC-L10", "DMC-FZ18", "DIGILUX 2", "V-LUX 1"};
  for (int32_t i = 0; i < int32_t(sizeof kModels / sizeof kModels[0]); ++i)
    if (std::strcmp(model, kModels[i]) == 0) return m_CameraId = i;
  return m_CameraId = -2;
}

int16_t VekZTiffExifPanasonic::GetRawValidImageRect(_VEKZRECT* out) const {
  if (!out) return -1;
  // Ids 0 to 3 have borders fixed here, with right minus left as the width: for id 0, 2562 - 2 =
  // 2560 by 1924 - 4 = 1920. Other cameras, unknown ones included, use the border tags.
  const int32_t id = GetCameraID();
  if (id == 0) {
    *out = {2, 4, 2562, 1924};
    return 0;
  }
  if (id == 1 || id == 3) {
    *out = {10, 2, 3850, 2162};
    return 0;
  }
  if (id == 2) {
    VekZTiffExifTag tag;
    int16_t status = SearchTag(&tag, 0, kPanaHeight, nullptr);
    if (status != 0) return status;
    int32_t height = 0;
    if ((status = tag.GetSingleValue(&height, 0)) != 0) return status;
    int32_t bottom;
    // Each accepted height is 8 more than its bottom edge: 2186 gives 2178, hence 2176 valid rows
    // from top 2. A height not listed is refused.
    switch (height) {
      case 2186: bottom = 2178; break;
      case 2458: bottom = 2450; break;
      case 1846: bottom = 1838; break;
      default: return -1;
    }
    *out = {10, 2, 3274, bottom};
    return 0;
  }
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (OneShort(kPanaLeft, &left) != 0 || OneShort(kPanaTop, &top) != 0 || OneShort(kPanaRight, &right) != 0 ||
      OneShort(kPanaBottom, &bottom) != 0)
    return -1;
  *out = {left, top, right, bottom};
  return 0;
}

int16_t VekZTiffExifPanasonic::GetPixelDefects(VekZPixelDefects* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchTag(&tag, 0, kPanaDefects, nullptr);
  if (status != 0) return status;
  VekZBuffer<uint8_t> bytes;
  if ((status = tag.GetUNDEFINED(&bytes)) != 0) return status;
  const int64_t length = bytes.GetCount();
  // From here on an empty or malformed table counts as no defects: the result is 0 and nothing is
  // registered.
  if (length <= 2 || !bytes.GetPtr()) return 0;
  const bool big = IsIndeanBig() != 0;
  const uint8_t* p = bytes.GetPtr();
  const int64_t n = PanaGet16(p, big);
  const int32_t w = GetRawImageWidth(), h = GetRawImageHeight();
  // A 16-bit count and 4 bytes a point: 3 points need exactly 14 bytes. The image size must be
  // known too, since the registration is opened with it.
  if (4 * n + 2 != length || w <= 0 || h <= 0) return 0;
  if (out->BeginRegistration(w, h, static_cast<int32_t>(n)) != 0) return 0;
  for (int64_t i = 0; i < n; ++i)
    out->SetDefectPoint(static_cast<int32_t>(PanaGet16(p + 2 + 4 * i, big)),
                        static_cast<int32_t>(PanaGet16(p + 4 + 4 * i, big)));
  out->EndRegistration();
  return 0;
}

int32_t VekZTiffExifPanasonic::GetRawImageOffset() const {
  VekZBuffer<uint32_t> values;
  // 0 doubles as the failure value, and IsValidRAW refuses a file on it. Values past INT32_MAX
  // become 0 too, as they do not fit the return type.
  if (GetStripOffsets(&values, 0) != 0 || values.GetCount() != 1) return 0;
  return values[0] > INT32_MAX ? 0 : static_cast<int32_t>(values[0]);
}

int32_t VekZTiffExifPanasonic::GetRawImageSize() const {
  VekZBuffer<uint32_t> values;
  if (GetStripByteCounts(&values, 0) != 0 || values.GetCount() != 1) return 0;
  return values[0] > INT32_MAX ? 0 : static_cast<int32_t>(values[0]);
}

int16_t VekZTiffExifPanasonic::GetColorAddress(int32_t* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  // Searched first so that a missing tag passes its own status up, while a bad value gives -1.
  const int16_t status = SearchTag(&tag, 0, kPanaColorAddress, nullptr);
  if (status != 0) return status;
  int32_t v = 0;
  if (OneShort(kPanaColorAddress, &v) != 0 || v < 1 || v > 4) return -1;
  *out = v - 1;
  return 0;
}

int16_t VekZTiffExifPanasonic::GetOpticalBlack(VekZBuffer<unsigned short>* out, VekZStorage*) const {
  if (!out) return -1;
  int32_t b28 = 0, b29 = 0, b30 = 0;
  // All three levels must be found before out is touched.
  if (SearchSingleValue(&b28, 0, kPanaBlack28) != 0 || SearchSingleValue(&b29, 0, kPanaBlack29) != 0 ||
      SearchSingleValue(&b30, 0, kPanaBlack30) != 0)
    return -1;
  unsigned short* p = out->Alloc(4);
  if (!p) return -1;
  p[0] = static_cast<unsigned short>(b30);
  p[1] = p[2] = static_cast<unsigned short>(b29);
  p[3] = static_cast<unsigned short>(b28);
  return 0;
}

int32_t VekZTiffExifPanasonic::GetScreennailJpegOffset() const {
  VekZTiffExifTag tag;
  int32_t v = 0;
  if (SearchTag(&tag, 0, kPanaScreennail, nullptr) != 0 || tag.GetSingleValue(&v, 0) != 0) return -1;
  return v;
}

int32_t VekZTiffExifPanasonic::GetPackedDetail() const {
  int32_t v = 0;
  return SearchSingleValue(&v, 0, kPanaPackedDetail) == 0 ? v : 1;
}

VekZString VekZTiffExifPanasonic::GetVersion() const {
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> bytes;
  if (SearchTag(&tag, 0, kPanaVersion, nullptr) != 0 || tag.GetUNDEFINED(&bytes) != 0 || bytes.GetCount() != 4)
    return VekZString();
  // One byte longer than the copy and zeroed, so the four bytes end as a text even when none of
  // them is zero.
  char text[5] = {};
  std::memcpy(text, bytes.GetPtr(), 4);
  return VekZString(text);
}

int32_t VekZTiffExifPanasonic::GetColorSpace4Develop() const {
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return -1;
  return value == 1 ? 1 : value == 0xFFFF ? 2 : -1;
}

int16_t VekZTiffExifPanasonic::PreCheckRAW(const VekZBuffer<uint8_t>& bytes) {
  const uint8_t* p = bytes.GetPtr();
  if (!p || bytes.GetCount() < 8) return -1;
  // "II", then 0x55 where plain TIFF has 42, then the IFD offset in little-endian order.
  static const uint8_t kHeader[8] = {0x49, 0x49, 0x55, 0x00, 0x08, 0x00, 0x00, 0x00};
  return std::memcmp(p, kHeader, 8) == 0 ? 0 : -1;
}

int16_t VekZTiffExifPanasonic::IsValidRAW(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // Taken before Read moves the marker, because the strip's end is counted from here.
  const int32_t start = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString make;
  if ((status = GetMake(&make, 0)) != 0) return status;
  if (strncasecmp(make, "Panasonic", 9) != 0 && strncasecmp(make, "LEICA", 5) != 0) return -1;
  if (GetRawImageOffset() == 0) return -1;
  _VEKZRECT rect;
  if ((status = GetRawValidImageRect(&rect)) != 0) return status;
  VekZTiffExifTag offsetsTag, countsTag;
  if ((status = SearchTag(&offsetsTag, 0, 273, nullptr)) != 0) return status;
  if ((status = SearchTag(&countsTag, 0, 279, nullptr)) != 0) return status;
  // TIFF allows strip offsets and counts as SHORT or LONG; SHORTs are widened so that both are
  // handled as 32-bit numbers.
  auto values = [](const VekZTiffExifTag& tag, VekZBuffer<uint32_t>* out) -> int16_t {
    if (tag.GetFieldType() != FT_SHORT) return tag.GetLONG(out);
    VekZBuffer<uint16_t> shorts;
    const int16_t s = tag.GetSHORT(&shorts);
    if (s != 0) return s;
    if (!out->Alloc(shorts.GetCount())) return -1;
    for (int32_t i = 0; i < shorts.GetCount(); ++i) (*out)[i] = shorts[i];
    return 0;
  };
  VekZBuffer<uint32_t> offsets, counts;
  if ((status = values(offsetsTag, &offsets)) != 0) return status;
  if ((status = values(countsTag, &counts)) != 0) return status;
  if (offsets.GetCount() != counts.GetCount() || offsets.GetCount() < 1) return -1;
  // The last strip alone gives the length, summed in 64 bits because two 32-bit numbers can
  // overflow. Offset 4096 and count 1000 give 5096, and reading the byte at 5095 then shows that
  // the storage reaches that far.
  int64_t end = int64_t{offsets[offsets.GetCount() - 1]} + counts[counts.GetCount() - 1];
  if (end < 0) end = 0;
  if (int64_t{start} + end > INT32_MAX) return -1;
  uint8_t byte = 0;
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(start), static_cast<uint64_t>(end - 1))) != 0)
    return status;
  if ((status = ReadStorage(storage, &byte, 1)) != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}
