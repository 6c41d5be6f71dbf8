// Phase One's raw TIFF container.
#include "VekZTiffExifPhaseOne.h"

#include <cstring>
#include <new>
#include <string>

#include "VekZStorage.h"

// Reads a TIFF file and then the maker's own block inside its MakerNote, keeping the block's
// values in members that the getters and Dump hand out. JudgeMakerNoteHeader notes the byte order
// that Read then uses for the numbers of the block. Read turns directory entries into plain
// numbers, file positions or, through ReadBlock and ReadStringData, floats and texts. Those
// helpers put the storage's marker back, so the walk can go on at the next entry. Dup gives a copy
// the caller owns, or null when its memory cannot be had.
VekZTiffExif* VekZTiffExifPhaseOne::Dup() const { return new (std::nothrow) VekZTiffExifPhaseOne(*this); }

VekZTiffExifPhaseOne& VekZTiffExifPhaseOne::operator=(const VekZTiffExifPhaseOne& other) {
  // The fields below are listed by hand, so a new member must be added here; the copy constructor
  // is defaulted and takes it by itself.
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  m_BlockValid = other.m_BlockValid;
  m_BlockBigEndian = other.m_BlockBigEndian;
  m_CameraId = other.m_CameraId;
  m_MakerNoteOffset = other.m_MakerNoteOffset;
  m_RawWidth = other.m_RawWidth;
  m_RawHeight = other.m_RawHeight;
  m_ValidLeft = other.m_ValidLeft;
  m_ValidTop = other.m_ValidTop;
  m_ValidWidth = other.m_ValidWidth;
  m_ValidHeight = other.m_ValidHeight;
  m_FormatType = other.m_FormatType;
  m_DataOffset = other.m_DataOffset;
  m_DataLength = other.m_DataLength;
  m_StripOffset = other.m_StripOffset;
  m_Black = other.m_Black;
  m_BlackOffset = other.m_BlackOffset;
  m_Tag222 = other.m_Tag222;
  m_CameraInfo = other.m_CameraInfo;
  m_MetaInfo = other.m_MetaInfo;
  m_Tag102Text = other.m_Tag102Text;
  m_Tag104Text = other.m_Tag104Text;
  m_Tag203Text = other.m_Tag203Text;
  std::memcpy(m_WbLevels, other.m_WbLevels, sizeof m_WbLevels);
  std::memcpy(m_ColorMatrix, other.m_ColorMatrix, sizeof m_ColorMatrix);
  return *this;
}

int32_t VekZTiffExifPhaseOne::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  VekZString make;
  // The Make must already be loaded when the block is judged. More than 8 bytes also covers bytes
  // 5 to 7, which are compared below.
  if (!bytes || GetMake(&make, 0) != 0 || count <= 8 || std::strncmp(make, "Phase One", 9) != 0) return -1;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  // With neither mark the flag keeps its value, which starts as little-endian.
  if (std::memcmp(b, "MMMM", 4) == 0) m_BlockBigEndian = 1;
  if (std::memcmp(b, "IIII", 4) == 0) m_BlockBigEndian = 0;
  if (std::memcmp(b + 5, "waR", 3) != 0) return -1;
  m_BlockValid = 1;
  return 0;
}

int16_t VekZTiffExifPhaseOne::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  std::memcpy(out, "Phase On", 8);
  return 0;
}

int16_t VekZTiffExifPhaseOne::ReadBlock(VekZStorage* storage, VekZBuffer<uint8_t>* out, int64_t offset, int64_t length) {
  if (!storage || !out || offset < 0 || length < 0 || offset + length > storage->GetLength()) return -1;
  const int32_t back = storage->GetMarker();
  int16_t status = SeekStorage(storage, static_cast<int32_t>(offset), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  // A length of 0 succeeds without touching out.
  if (length > 0 && !out->Alloc(static_cast<int32_t>(length))) return -1;
  status = length > 0 ? ReadStorage(storage, out->GetPtr(), static_cast<int32_t>(length)) : int16_t{0};
  // Goes back even after a failed read, as Read takes its next entry from the marker. A read error
  // outranks an error of this seek.
  const int16_t moved = SeekStorage(storage, back, STORAGE_FROM_BEGIN);
  return status != 0 ? status : moved;
}

int16_t VekZTiffExifPhaseOne::ReadStringData(VekZStorage* storage, VekZString* out, int64_t offset, int64_t length) {
  VekZBuffer<uint8_t> bytes;
  const int16_t status = ReadBlock(storage, &bytes, offset, length);
  if (status != 0 || !out) return status;
  const char* text = reinterpret_cast<const char*>(bytes.GetPtr());
  // The bytes need not hold a zero, so the search is bounded and the std::string adds the end:
  // "ab\0cd" with length 5 gives "ab", and length 0 gives the empty text.
  const size_t n = text ? strnlen(text, size_t(length)) : 0;
  *out = VekZString(std::string(text ? text : "", n).c_str());
  return 0;
}

int16_t VekZTiffExifPhaseOne::Read(VekZStorage* storage) {
  int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  // Without a recognised block the Make must match in full, where JudgeMakerNoteHeader is content
  // with the prefix.
  if (!m_BlockValid) {
    VekZString make;
    if (GetMake(&make, 0) != 0 || std::strcmp(make, "Phase One A/S") != 0) return -1;
  }
  VekZBuffer<uint8_t> note;
  int32_t noteOffset = 0;
  if ((status = GetExifMakerNote(&note, &noteOffset)) != 0) return status;
  m_MakerNoteOffset = noteOffset;
  // Bytes 8 to 11 hold the directory's offset, so 12 bytes are the least that will do.
  if (note.GetCount() <= 11) return -2;
  const uint8_t big = m_BlockBigEndian;
  const int64_t base = m_MakerNoteOffset;
  const int64_t directory = int64_t{Cnv_LongToINT32U(note.GetPtr() + 8, big)} + base;
  // A directory that cannot be reached is no error: the result is 0 and the block's values stay as
  // they were.
  if (directory < 0 || directory > INT32_MAX || SeekStorage(storage, static_cast<int32_t>(directory), STORAGE_FROM_BEGIN) != 0)
    return 0;
  uint8_t head[8];
  if (ReadStorage(storage, head, 8) != 0) return 0;
  const uint32_t count = Cnv_LongToINT32U(head, big);
  // A count larger than the data ends at the first unreadable entry with -2; values taken before
  // it stay.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[16];
    if (ReadStorage(storage, e, 16) != 0) return -2;
    // An entry has its tag at byte 0, its length at 8 and its value at 12. The value is the number
    // itself or an offset from the block's start: with the block at 1000, 512 means file position
    // 1512.
    const uint32_t tag = Cnv_LongToINT32U(e, big);
    const int64_t length = Cnv_LongToINT32U(e + 8, big);
    const uint32_t value = Cnv_LongToINT32U(e + 12, big);
    const int64_t at = int64_t{value} + base;
    const int32_t signedValue = static_cast<int32_t>(value);
    switch (tag) {
      // The status of the texts is not looked at: one that cannot be read keeps its old value and
      // the walk goes on.
      case 0x102: ReadStringData(storage, &m_Tag102Text, at, length); break;
      case 0x104: ReadStringData(storage, &m_Tag104Text, at, length); break;
      case 0x110: ReadStringData(storage, &m_MetaInfo, at, length); break;
      case 0x203: ReadStringData(storage, &m_Tag203Text, at, length); break;
      case 0x301: ReadStringData(storage, &m_CameraInfo, at, length); break;
      case 0x106:
      case 0x107: {
        const int n = tag == 0x106 ? 9 : 3;
        // 9 or 3 floats of 4 bytes make 36 or 12; an entry of another length is passed over. A
        // failed read, unlike with the texts, ends Read with its status.
        if (length != 4 * n) break;
        VekZBuffer<uint8_t> floats;
        if ((status = ReadBlock(storage, &floats, at, length)) != 0) return status;
        double* outValues = tag == 0x106 ? m_ColorMatrix : m_WbLevels;
        for (int k = 0; k < n; ++k) outValues[k] = Cnv_FloatToFLT32(floats.GetPtr() + 4 * k, big);
        break;
      }
      case 0x108: m_RawWidth = signedValue; break;
      case 0x109: m_RawHeight = signedValue; break;
      case 0x10A: m_ValidLeft = signedValue; break;
      case 0x10B: m_ValidTop = signedValue; break;
      case 0x10C: m_ValidWidth = signedValue; break;
      case 0x10D: m_ValidHeight = signedValue; break;
      case 0x10E: m_FormatType = signedValue; break;
      case 0x10F:
        m_DataOffset = static_cast<int32_t>(at);
        m_DataLength = static_cast<int32_t>(length);
        break;
      case 0x21C: m_StripOffset = static_cast<int32_t>(at); break;
      case 0x223: m_BlackOffset = static_cast<int32_t>(at); break;
      case 0x21D: m_Black = signedValue; break;
      case 0x222: m_Tag222 = signedValue; break;
      default: break;
    }
  }
  return 0;
}

int16_t VekZTiffExifPhaseOne::GetWhiteBalance(double* first, double* second) const {
  // Keeps the divisions away from zero. Levels 3, 2 and 4 give 1.5 and 2.0.
  const bool levels = m_WbLevels[1] > 0;
  if (first) *first = levels ? m_WbLevels[0] / m_WbLevels[1] : 1.0;
  if (second) *second = levels ? m_WbLevels[2] / m_WbLevels[1] : 1.0;
  return 0;
}

// The block stores a size while the rectangle wants the far edges: left 50 and width 4000 give
// right 4050.
int16_t VekZTiffExifPhaseOne::GetRawValidImageRect(VekZRect* out) const {
  if (!out) return -1;
  *out = VekZRect(m_ValidLeft, m_ValidTop, m_ValidLeft + m_ValidWidth, m_ValidTop + m_ValidHeight);
  return 0;
}

int32_t VekZTiffExifPhaseOne::GetCameraID() const {
  // -1 means not worked out yet; a failed look-up is stored as -2 and not tried again.
  if (m_CameraId != -1) return m_CameraId;
  VekZString model;
  m_CameraId = GetModel(&model, 0) == 0 && std::strcmp(model, "P21") == 0 ? 1 : -2;
  return m_CameraId;
}

int16_t VekZTiffExifPhaseOne::GetColorAddress(int32_t* out) const {
  if (!out || GetCameraID() != 1) return -1;
  *out = 1;
  return 0;
}

int16_t VekZTiffExifPhaseOne::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status != 0 || !m_BlockValid) return status;
  VekZString line;
  // One text buffer is filled and handed over line by line. Texts are cast to char pointers
  // because "%s" cannot take a VekZString object.
  auto put = [&](const char* text) { DumpPuts(text, func, context); };
  put("MakerNote Block ================================================\n");
  line.Format("RawWidth = %d\n", m_RawWidth), put(line);
  line.Format("RawHeight = %d\n", m_RawHeight), put(line);
  // Left, top, width and height, not the corners that GetRawValidImageRect gives.
  line.Format("ValidRect = (%d,%d,%d,%d)\n", m_ValidLeft, m_ValidTop, m_ValidWidth, m_ValidHeight), put(line);
  line.Format("FormatType = %d\n", m_FormatType), put(line);
  line.Format("DataOffset = 0x%08x\n", m_DataOffset), put(line);
  line.Format("DataLength = %d\n", m_DataLength), put(line);
  line.Format("StripOffset = 0x%08x\n", m_StripOffset), put(line);
  line.Format("Black = %d\n", m_Black), put(line);
  line.Format("BlackOffset = 0x%08x\n", m_BlackOffset), put(line);
  line.Format("CameraInfo = \"%s\"\n", static_cast<const char*>(m_CameraInfo)), put(line);
  line.Format("MetaInfo = \"%s\"\n", static_cast<const char*>(m_MetaInfo)), put(line);
  line.Format("Tag102 = \"%s\"\n", static_cast<const char*>(m_Tag102Text)), put(line);
  line.Format("Tag203 = \"%s\"\n", static_cast<const char*>(m_Tag203Text)), put(line);
  return status;
}
