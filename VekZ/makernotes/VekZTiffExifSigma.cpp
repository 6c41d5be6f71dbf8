// Sigma's X3F container.
#include "VekZTiffExifSigma.h"

#include <cstring>
#include <new>

#include "VekZStorage.h"

namespace {

// Reads an X3F file: a fixed header, sections, and a directory whose position stands in the file's
// last four bytes. ReadInternal loads the directory, ReadSections notes which sections hold the
// raw image, JPEG, thumbnail, properties and CAMF, and the getters reach them through the indices
// kept. Read starts from the storage's end, while Read4CheckX3F first searches for the directory
// and then calls ReadInternal with the header already loaded. CAMF bytes are unscrambled on
// loading; the look-ups and Dump then walk them block by block through SigmaCamfBlockAt.
uint32_t SigmaLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t SigmaLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The bits are copied rather than cast, which avoids alignment and aliasing trouble: bytes 00 00
// 80 3F give 1.0.
float SigmaFloat(const uint8_t* p) {
  const uint32_t bits = SigmaLE32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
bool SigmaIsType(const uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }
// Read4CheckX3F accepts a directory only when all its entries have one of these types, so a new
// section type must be added here for such files to be found.
bool SigmaKnownSection(const uint8_t* p) {
  return SigmaIsType(p, "IMA2") || SigmaIsType(p, "IMAG") || SigmaIsType(p, "CAMF") || SigmaIsType(p, "PROP");
}

// A zero-terminated text at at inside [0, end) of data; null when no zero ends it there.
const char* SigmaTextIn(const uint8_t* data, int64_t at, int64_t end) {
  if (at < 0 || at >= end) return nullptr;
  // Bounding the search for the zero is what lets callers use strcmp and "%s" on the result
  // without leaving the block.
  const void* zero = std::memchr(data + at, 0, static_cast<size_t>(end - at));
  return zero ? reinterpret_cast<const char*>(data + at) : nullptr;
}

// One CAMF block: its kind, the end of its bytes inside the data, its name (null when the
// name does not lie inside the block) and its payload offset from the data's start (-1 when
// it does not lie inside the block).
struct SigmaCamfBlock {
  char kind = 0;
  int64_t start = 0;
  // The length as stored, which may run past the data. The walks step by it, while reads are
  // bounded by end.
  int64_t length = 0;
  int64_t end = 0;
  const char* name = nullptr;
  int64_t payload = -1;
};

// The block at pos of the CAMF data; false at the end of the walk (no "CMb", length 0).
bool SigmaCamfBlockAt(const uint8_t* data, int64_t size, int64_t pos, SigmaCamfBlock* b) {
  // 20 bytes are needed because the offsets at bytes 12 and 16 are read below.
  if (pos < 0 || pos + 20 > size || std::memcmp(data + pos, "CMb", 3) != 0) return false;
  b->kind = static_cast<char>(data[pos + 3]);
  b->start = pos;
  b->length = SigmaLE32(data + pos + 8);
  // A length of 0 would keep a walk at the same place for good.
  if (b->length == 0) return false;
  // A block at 900 with length 200 in 1000 bytes of data ends at 1000.
  b->end = pos + b->length < size ? pos + b->length : size;
  // Name and payload offsets count from the block's start, not from the start of the data.
  b->name = SigmaTextIn(data, pos + int64_t{SigmaLE32(data + pos + 12)}, b->end);
  const int64_t payload = pos + int64_t{SigmaLE32(data + pos + 16)};
  b->payload = payload < b->end ? payload : -1;
  return true;
}

// The elements' size of a matrix type; 0 for the types sized by the block.
int64_t SigmaElementBytes(uint32_t type) {
  switch (type) {
    case 0: case 6: return 2;
    case 1: case 2: case 3: return 4;
    case 4: return 8;
    case 5: return 1;
    default: return 0;
  }
}

}  // namespace

// ---- the header object ----

VekZTiffExifSigma::VekZTiffExifSigmaFOVb::VekZTiffExifSigmaFOVb(const uint8_t* header) {
  // The caller must supply 232 bytes: the last float read below starts at 104 + 4 * 31 = 228.
  // Unless bytes 4 and 5 are 2 and 0, the members keep their initial values.
  if (!header || header[4] != 0x02 || header[5] != 0x00) return;
  m_Columns = SigmaLE16(header + 28);
  m_Rows = SigmaLE16(header + 32);
  m_Rotation = SigmaLE16(header + 36);
  // The 32 bytes are copied without a closing zero, so a reader must bound the text, as Dump does
  // with "%.32s".
  std::memcpy(m_WhiteBalance, header + 40, 32);
  for (int k = 0; k < 32; ++k) {
    const uint8_t kind = header[72 + k];
    // Byte 72 + k tells which adjustment slot k holds and the float at 104 + 4 * k is its value:
    // kind 8 in slot 2 puts the float at 112 into m_Extended[8]. Kinds outside 1 to 10 are
    // dropped, and of two slots with one kind the later wins.
    if (kind >= 1 && kind <= 10) m_Extended[kind] = SigmaFloat(header + 104 + 4 * k);
  }
}

// The base is built fresh instead of being copied, so no state of the other object's base passes
// over.
VekZTiffExifSigma::VekZTiffExifSigmaFOVb::VekZTiffExifSigmaFOVb(const VekZTiffExifSigmaFOVb& other)
    : VekZObjContents(), m_Columns(other.m_Columns), m_Rows(other.m_Rows), m_Rotation(other.m_Rotation) {
  std::memcpy(m_WhiteBalance, other.m_WhiteBalance, sizeof m_WhiteBalance);
  std::memcpy(m_Extended, other.m_Extended, sizeof m_Extended);
}

VekZTiffExifSigma::VekZTiffExifSigmaFOVb* VekZTiffExifSigma::VekZTiffExifSigmaFOVb::Dup() const {
  return new (std::nothrow) VekZTiffExifSigmaFOVb(*this);
}

// ---- object services ----

VekZTiffExifSigma::VekZTiffExifSigma(const VekZTiffExifSigma& other) : VekZTiffExifWithMakerNote(other) {
  CopyInternal(other);
}

VekZTiffExif* VekZTiffExifSigma::Dup() const { return new (std::nothrow) VekZTiffExifSigma(*this); }

VekZTiffExifSigma& VekZTiffExifSigma::operator=(const VekZTiffExifSigma& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  CopyInternal(other);
  return *this;
}

// Used by both the copy constructor and the assignment, so a new member needs adding here alone.
// The header object is duplicated, which leaves the two files without a common one.
void VekZTiffExifSigma::CopyInternal(const VekZTiffExifSigma& other) {
  m_SectionList = other.m_SectionList;
  m_Header = other.m_Header;
  m_CamfData = other.m_CamfData;
  m_PropertyList = other.m_PropertyList;
  m_CamfIndex = other.m_CamfIndex;
  m_PropertyIndex = other.m_PropertyIndex;
  m_JpegIndex = other.m_JpegIndex;
  m_RawIndex = other.m_RawIndex;
  m_ThumbnailIndex = other.m_ThumbnailIndex;
  m_ModelCode = other.m_ModelCode;
  m_HeaderPosition = other.m_HeaderPosition;
  const VekZTiffExifSigmaFOVb* header = other.m_FOVb.PeekContents();
  m_FOVb.ReleaseAndSet(header ? header->Dup() : nullptr);
}

void VekZTiffExifSigma::InitInternal() {
  // -1 stands for a section that was not found.
  m_CamfIndex = m_PropertyIndex = m_JpegIndex = m_RawIndex = m_ThumbnailIndex = -1;
  m_ModelCode = -1;
}

int32_t VekZTiffExifSigma::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  if (!bytes || count < 8 || std::memcmp(bytes, "SIGMA\0", 6) != 0) return -1;
  return 8;
}

int16_t VekZTiffExifSigma::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  std::memcpy(out, "SIGMA\0", 6);
  return 0;
}

// ---- getters ----

int32_t VekZTiffExifSigma::GetJpegOffset() const {
  // dataOffset already lies past the image section's own header and counts from the X3F header, so
  // ReadInternal adds the start position before seeking.
  const VekZTiffExifSigmaEntry* e = Section(m_JpegIndex);
  return e ? e->dataOffset : -1;
}
int32_t VekZTiffExifSigma::GetThumbnailOffset() const {
  const VekZTiffExifSigmaEntry* e = Section(m_ThumbnailIndex);
  return e ? e->dataOffset : -1;
}
int32_t VekZTiffExifSigma::GetRawOffset() const {
  const VekZTiffExifSigmaEntry* e = Section(m_RawIndex);
  return e ? e->dataOffset : -1;
}
int32_t VekZTiffExifSigma::GetRawImageWidth() const {
  const VekZTiffExifSigmaEntry* e = Section(m_RawIndex);
  return e ? e->columns : -1;
}
int32_t VekZTiffExifSigma::GetRawImageHeight() const {
  const VekZTiffExifSigmaEntry* e = Section(m_RawIndex);
  return e ? e->rows : -1;
}
int32_t VekZTiffExifSigma::GetRawDataFormat() const {
  const VekZTiffExifSigmaEntry* e = Section(m_RawIndex);
  return e ? e->dataFormat : -1;
}
// The word at byte 24 of the image section's header, not the section length from the directory.
int32_t VekZTiffExifSigma::GetRawLength() const {
  const VekZTiffExifSigmaEntry* e = Section(m_RawIndex);
  return e ? e->lengthWord : -1;
}
// The valid size comes from the file header, whereas GetRawImageWidth and GetRawImageHeight take
// the size stored in the raw section.
int32_t VekZTiffExifSigma::GetValidRawWidth() const {
  const VekZTiffExifSigmaFOVb* h = m_FOVb.PeekContents();
  return h ? h->m_Columns : -1;
}
int32_t VekZTiffExifSigma::GetValidRawHeight() const {
  const VekZTiffExifSigmaFOVb* h = m_FOVb.PeekContents();
  return h ? h->m_Rows : -1;
}

// Red and blue adjustments relative to green: red 1.5 with green 0.75 gives 2.0. Without a header,
// or with green not above zero, both results are 1.0, and the status is 0 either way.
int16_t VekZTiffExifSigma::GetWhiteBalance(double* red, double* blue) const {
  double r = 1.0, b = 1.0;
  const VekZTiffExifSigmaFOVb* h = m_FOVb.PeekContents();
  if (h && h->m_Extended[VekZTiffExifSigmaFOVb::COLOR_GREEN] > 0.0f) {
    const float green = h->m_Extended[VekZTiffExifSigmaFOVb::COLOR_GREEN];
    r = static_cast<double>(h->m_Extended[VekZTiffExifSigmaFOVb::COLOR_RED] / green);
    b = static_cast<double>(h->m_Extended[VekZTiffExifSigmaFOVb::COLOR_BLUE] / green);
  }
  if (red) *red = r;
  if (blue) *blue = b;
  return 0;
}

VekZString VekZTiffExifSigma::GetPropertyValue(const char* name) const {
  VekZString value;
  // The loop does not stop at a match, so of several properties with one name the last counts. A
  // name that is absent gives an empty text.
  for (int32_t i = 0; i < m_PropertyList.GetNum(); ++i) {
    const VekZTiffExifSigmaPropertyElm* pair = m_PropertyList.GetValue(i);
    if (pair->name == name) value = pair->value;
  }
  return value;
}

// ---- checks ----

int16_t VekZTiffExifSigma::PreCheckX3F(const VekZBuffer<uint8_t>& bytes) {
  // The codes tell the failures apart: -1 for too few bytes, -2 for another file mark, -3 for a
  // header with an empty size or a rotation that is no quarter turn.
  if (bytes.GetCount() < kHeaderBytes || !bytes.GetPtr()) return -1;
  if (std::memcmp(bytes.GetPtr(), "FOVb", 4) != 0) return -2;
  const VekZTiffExifSigmaFOVb header(bytes.GetPtr());
  const int32_t r = header.m_Rotation;
  if (header.m_Columns > 0 && header.m_Rows > 0 && (r == 0 || r == 90 || r == 180 || r == 270)) return 0;
  return -3;
}

// ---- reading ----

int16_t VekZTiffExifSigma::Read(VekZStorage* storage) {
  if (!storage) return -1;
  // The storage must end where the file ends, since the directory's position is taken from its
  // last four bytes.
  return ReadInternal(storage, storage->GetLength(), 1);
}

void VekZTiffExifSigma::ReadProperties(const uint8_t* section, int64_t length) {
  // The section has its pair count at byte 8, a word at 12 that must be 0, and from 24 on pairs of
  // offsets for name and value. The characters follow the pairs.
  if (length < 24) return;
  const int64_t count = SigmaLE32(section + 8);
  if (SigmaLE32(section + 12) != 0) return;
  const int64_t chars = 24 + 8 * count;
  auto text = [&](uint32_t characterOffset) {
    VekZString out;
    // Offsets count 16-bit units: with 2 pairs the characters start at byte 40, and offset 5 means
    // byte 50. A text ends at a zero unit, after 255 units or at the section's end.
    for (int64_t at = chars + 2 * int64_t{characterOffset}, n = 0; n < 255 && at + 2 <= length; at += 2, ++n) {
      const uint16_t unit = SigmaLE16(section + at);
      if (unit == 0) break;
      // The low byte of the unit is kept, so 0x0041 becomes "A".
      out += static_cast<char>(unit & 0xFF);
    }
    return out;
  };
  // The second condition stops a count that is larger than the section can hold.
  for (int64_t k = 0; k < count && 24 + 8 * k + 8 <= length; ++k) {
    VekZTiffExifSigmaPropertyElm pair;
    pair.name = text(SigmaLE32(section + 24 + 8 * k));
    pair.value = text(SigmaLE32(section + 28 + 8 * k));
    m_PropertyList.InsBottom(pair);
  }
}

// A section that cannot be read does not stop the walk. The result is the status of the last image
// or property section tried; the status of the CAMF decoding does not enter it.
int16_t VekZTiffExifSigma::ReadSections(VekZStorage* storage, int64_t start) {
  const int64_t storageLength = storage->GetLength();
  int16_t last = 0;
  for (int32_t i = 0; i < m_SectionList.GetNum(); ++i) {
    VekZTiffExifSigmaEntry* e = m_SectionList.GetValue(i);
    const uint32_t word = static_cast<uint32_t>(e->type);
    // Taking the word apart from its low end restores the order the bytes had in the file,
    // whatever the host's byte order.
    const uint8_t type[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    // Offsets are stored signed but meant unsigned; the cast keeps those from 2^31 up from turning
    // negative.
    const int64_t at = start + int64_t{static_cast<uint32_t>(e->offset)};
    if (SigmaIsType(type, "IMA2") || SigmaIsType(type, "IMAG")) {
      uint8_t head[kImageHeaderBytes];
      last = at + kImageHeaderBytes > storageLength ? int16_t{-1} : SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
      if (last == 0) last = ReadStorage(storage, head, kImageHeaderBytes);
      // Without the "SECi" mark the entry keeps its initial values and cannot become the JPEG,
      // thumbnail or raw section.
      if (last != 0 || std::memcmp(head, "SECi", 4) != 0) continue;
      const int32_t imageType = static_cast<int32_t>(SigmaLE32(head + 8));
      const int32_t format = static_cast<int32_t>(SigmaLE32(head + 12));
      e->imageType = imageType;
      e->dataFormat = format;
      e->columns = static_cast<int32_t>(SigmaLE32(head + 16));
      e->rows = static_cast<int32_t>(SigmaLE32(head + 20));
      e->lengthWord = static_cast<int32_t>(SigmaLE32(head + 24));
      e->dataOffset = static_cast<int32_t>(static_cast<uint32_t>(e->offset) + kImageHeaderBytes);
      const bool ima2 = SigmaIsType(type, "IMA2");
      // Image type and format pick the role, and the JPEG must also be an "IMA2" section. When
      // several sections fit one role, the last in the directory is kept.
      if (imageType == 2 && format == 18 && ima2) m_JpegIndex = i;
      if (imageType == 2 && format == 3) m_ThumbnailIndex = i;
      if (imageType == 3) m_RawIndex = i;
    } else if (SigmaIsType(type, "CAMF")) {
      // Must be set before the call below, which finds its section through this index.
      m_CamfIndex = i;
      DecodeCamfileData(&m_CamfData, storage);
    } else if (SigmaIsType(type, "PROP")) {
      m_PropertyIndex = i;
      const int64_t length = static_cast<uint32_t>(e->length);
      // The section must lie inside the storage before memory is taken for it.
      if (length <= 0 || at + length > storageLength) {
        last = -1;
        continue;
      }
      VekZBuffer<uint8_t> section;
      last = SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
      if (last == 0 && !section.Alloc(static_cast<int32_t>(length))) last = -1;
      if (last == 0) last = ReadStorage(storage, section.GetPtr(), static_cast<int32_t>(length));
      if (last == 0) ReadProperties(section.GetPtr(), length);
    }
  }
  return last;
}

int16_t VekZTiffExifSigma::DecodeCamfileData(VekZBuffer<uint8_t>* out, VekZStorage* storage) {
  const VekZTiffExifSigmaEntry* e = Section(m_CamfIndex);
  if (!e || !out || !storage) return -1;
  // S is where the directory's offsets count from: the header's position.
  const int64_t start = m_HeaderPosition;
  const int64_t at = start + int64_t{static_cast<uint32_t>(e->offset)};
  const int64_t length = static_cast<uint32_t>(e->length);
  // The data starts at byte 28 of the section, after a word at 24 that starts the unscrambling.
  // The section must lie inside the storage before memory is taken for it.
  if (length < 28 || at + length > storage->GetLength() || length - 28 > INT32_MAX) return -1;
  int16_t status = SeekStorageAt(storage, 0, static_cast<uint64_t>(at + 24));
  uint8_t word[4];
  if (status == 0) status = ReadStorage(storage, word, 4);
  if (status != 0) return status;
  const int32_t n = static_cast<int32_t>(length - 28);
  // A section of exactly 28 bytes is valid but holds no data, so the buffer is emptied.
  if (n == 0) {
    out->DeleteFunc();
    return 0;
  }
  if (!out->Alloc(n)) return -1;
  if ((status = ReadStorage(storage, out->GetPtr(), n)) != 0) {
    // Drops a partly read buffer, so that the look-ups do not meet bytes that are still scrambled.
    out->DeleteFunc();
    return status;
  }
  UnscrambleCamf(out->GetPtr(), n, SigmaLE32(word));
  return 0;
}

// Each byte is XORed with a key byte from a running number that starts at w, so a second pass with
// the same start would undo the first. Bytes must be handled from the front, as each step needs
// the number before it.
void VekZTiffExifSigma::UnscrambleCamf(uint8_t* bytes, int64_t count, uint32_t w) {
  for (int64_t i = 0; i < count; ++i) {
    // A start word near 2^32 wraps in this 32-bit product, and the wrap is part of the result, so
    // w must not be widened. Later values are below 244944 and do not wrap.
    w = (w * 1597u + 51749u) % 244944u;
    // This and the next line work out 256 * w / 244944, rounded down, without a division, so t
    // lies in 0 to 255. Start word 0 gives w = 51749 and t = 54 for the first byte. The product
    // here needs 64 bits.
    const uint32_t v = static_cast<uint32_t>((uint64_t{w} * 301593171u) >> 24);
    const uint32_t t = ((((w << 8) - v) >> 1) + v) >> 17;
    bytes[i] ^= static_cast<uint8_t>(t);
  }
}

void VekZTiffExifSigma::SetModelCode() {
  VekZString model;
  // When the Model cannot be had, the code keeps its former value.
  if (GetModel(&model, 0) != 0) return;
  if (model == "SIGMA SD10")
    m_ModelCode = 1;
  else if (model == "SIGMA SD14")
    m_ModelCode = 2;
  else if (model == "x530")
    m_ModelCode = 3;
  else
    m_ModelCode = -1;
}

int16_t VekZTiffExifSigma::ReadInternal(VekZStorage* storage, int64_t end, uint8_t full) {
  if (!storage) return -1;
  // The marker must stand at the header when this is called; directory and section offsets count
  // from there. end is a position in the storage, just past the file's last four bytes.
  const int64_t start = storage->GetMarker();
  // Set before the sections are read, because DecodeCamfileData takes its start from here.
  m_HeaderPosition = start;
  int16_t status = 0;
  // Failures after this point leave through here, so header, CAMF data and properties do not
  // survive a failed read.
  auto fail = [&](int16_t code) {
    m_Header.DeleteFunc();
    m_CamfData.DeleteFunc();
    m_PropertyList.DelAll();
    SetModelCode();
    return code;
  };
  if (full) {
    if (!m_Header.Alloc(kHeaderBytes)) return fail(-1);
    if ((status = ReadStorage(storage, m_Header.GetPtr(), kHeaderBytes)) != 0) return fail(status);
    if (std::memcmp(m_Header.GetPtr(), "FOVb", 4) != 0) return fail(-2);
    m_FOVb.ReleaseAndSet(new (std::nothrow) VekZTiffExifSigmaFOVb(m_Header.GetPtr()));
  } else {
    // Without full, the header must have been loaded beforehand, as Read4CheckX3F does; it is then
    // stepped over instead of read again.
    if (m_Header.GetCount() != kHeaderBytes || !m_FOVb.PeekContents()) return fail(-1);
    if ((status = SeekStorage(storage, kHeaderBytes, STORAGE_FROM_CURRENT)) != 0) return fail(status);
  }
  uint8_t word[4];
  if (end < 4 || end > storage->GetLength() || SeekStorageAt(storage, 0, static_cast<uint64_t>(end - 4)) != 0)
    return fail(-7);
  if (ReadStorage(storage, word, 4) != 0) return fail(-6);
  // The last four bytes hold the directory's distance from the header.
  const int64_t directory = start + int64_t{SigmaLE32(word)};
  // The 4 bytes taken off are that pointer. What remains is a 12-byte head and 12 bytes an entry,
  // so 5 entries give 72. A size that passes is at least 12, which covers the mark and the count
  // read below.
  const int64_t size = end - directory - 4;
  if (size <= 0 || size % 12 != 0) return fail(-5);
  if (size > INT32_MAX) return fail(-4);
  VekZBuffer<uint8_t> dir;
  if (!dir.Alloc(static_cast<int32_t>(size)) || SeekStorageAt(storage, 0, static_cast<uint64_t>(directory)) != 0 ||
      ReadStorage(storage, dir.GetPtr(), static_cast<int32_t>(size)) != 0 || std::memcmp(dir.GetPtr(), "SECd", 4) != 0)
    return fail(-4);
  const int64_t count = SigmaLE32(dir.GetPtr() + 8);
  // The count must agree with the size exactly, which also keeps the loop below inside the buffer.
  if (size != 12 * count + 12) return fail(-3);
  for (int64_t k = 0; k < count; ++k) {
    const uint8_t* entry = dir.GetPtr() + 12 + 12 * k;
    VekZTiffExifSigmaEntry e;
    e.offset = static_cast<int32_t>(SigmaLE32(entry));
    e.length = static_cast<int32_t>(SigmaLE32(entry + 4));
    e.type = static_cast<int32_t>(SigmaLE32(entry + 8));
    m_SectionList.InsBottom(e);
  }
  if ((status = ReadSections(storage, start)) != 0) return fail(status);

  int16_t result = 0;
  // The JPEG's tags are preferred. The base class is named in the call because this class's own
  // Read would expect an X3F header at the JPEG.
  if (GetJpegOffset() >= 0) {
    if ((result = SeekStorageAt(storage, 0, static_cast<uint64_t>(start + GetJpegOffset()))) == 0)
      result = VekZTiffExif::Read(storage);
  } else {
    // The tags below go into IFD 0, so an empty one is made when there is none.
    if (GetIFDCount() == 0) InsertIFD(VekZTiffExifIFD(), -1);
    const VekZString make = GetPropertyValue("CAMMANUF");
    const VekZString model = GetPropertyValue("CAMMODEL");
    VekZString text;
    VekZTiffExifTag tag;
    // Properties fill in Model (272) and Make (271) where the tags are missing or empty; a value
    // already present is kept.
    if (GetModel(&text, 0) != 0 || text.IsEmpty()) tag.SetASCII(272, model), InsertOrReplaceTag(tag, 0);
    if (GetMake(&text, 0) != 0 || text.IsEmpty()) tag.SetASCII(271, make), InsertOrReplaceTag(tag, 0);
  }
  // Comes last, so that it sees the Model from either source.
  SetModelCode();
  return result;
}

int16_t VekZTiffExifSigma::IsValidX3F(VekZStorage* storage, int32_t* validLength) {
  return Read4CheckX3F(storage, validLength);
}

int16_t VekZTiffExifSigma::Read4CheckX3F(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int64_t start = storage->GetMarker();
  // Header bytes and header object stay in the members, where ReadInternal expects them further
  // down.
  if (!m_Header.Alloc(kHeaderBytes)) return -1;
  int16_t status = ReadStorage(storage, m_Header.GetPtr(), kHeaderBytes);
  if (status != 0) return status;
  if (std::memcmp(m_Header.GetPtr(), "FOVb", 4) != 0) return -2;
  m_FOVb.ReleaseAndSet(new (std::nothrow) VekZTiffExifSigmaFOVb(m_Header.GetPtr()));

  // The search goes no further than this position, however long the storage is.
  const int64_t limit = storage->GetLength() < kScanLimit ? storage->GetLength() : kScanLimit;
  static constexpr int64_t kWindow = 4096, kHalf = 2048;
  uint8_t window[kWindow];
  int64_t windowAt = start + kHeaderBytes;  // the file position of window[0]
  int64_t filled = 0;
  int64_t length = -1;
  auto fill = [&](int64_t from) -> bool {
    // Fills the window from index from up to its end or the limit. Having nothing left to read is
    // no error: filled then stays as it was.
    const int64_t want = kWindow - from;
    const int64_t pos = windowAt + from;
    const int64_t left = limit - pos;
    const int64_t n = left < want ? left : want;
    if (n <= 0) return true;
    if (SeekStorageAt(storage, 0, static_cast<uint64_t>(pos)) != 0 ||
        ReadStorage(storage, window + from, static_cast<int32_t>(n)) != 0)
      return false;
    filled = from + n;
    return true;
  };
  if (!fill(0)) return -1;
  while (length < 0) {
    if (filled <= 0 || windowAt >= limit) return -1;
    const int64_t bound = filled < kHalf ? filled : kHalf;
    for (int64_t i = 0; i <= 2046 && i < filled && length < 0; i += 2) {
      if (i + 12 > bound || std::memcmp(window + i, "SECd", 4) != 0) continue;
      const int64_t n = SigmaLE32(window + i + 8);
      // The directory's 12-byte head, 12 bytes an entry and the 4-byte pointer behind it: 5
      // entries give 76.
      const int64_t y = 12 * n + 16;
      if (i + y > bound) continue;
      const int64_t relative = windowAt + i - start;
      // The word behind a real directory points back at that directory. This turns down a "SECd"
      // that merely occurs in image data.
      if (int64_t{SigmaLE32(window + i + y - 4)} != relative) continue;
      bool known = true;
      for (int64_t k = 0; k < n && known; ++k) known = SigmaKnownSection(window + i + 12 + 12 * k + 8);
      // The file ends with the pointer word: a directory at 10000 with y = 76 gives a length of
      // 10076.
      if (known) length = relative + y;
    }
    if (length >= 0) break;
    // The window moves on by its first half. What the last fill brought past that half is
    // still to be scanned, also when the data ended within the window; nothing past it: the
    // data ran out.
    if (filled <= kHalf) return -1;
    std::memmove(window, window + kHalf, static_cast<size_t>(filled - kHalf));
    windowAt += kHalf;
    // A window that was not full had already reached the limit, so there is nothing more to fetch.
    const bool whole = filled == kWindow;
    filled -= kHalf;
    if (windowAt >= limit) return -1;
    if (whole && !fill(kHalf)) return -1;
  }
  // ReadInternal takes the marker as the header's position, so it must stand at the start again
  // after the search.
  if ((status = SeekStorageAt(storage, 0, static_cast<uint64_t>(start))) != 0) return status;
  if (start + length > INT32_MAX) return -1;
  if ((status = ReadInternal(storage, start + length, 0)) != 0) return status;
  // Counted from the header, not from the storage's start.
  if (validLength) *validLength = static_cast<int32_t>(length);
  return 0;
}

// ---- CAMF look-ups ----

const char* VekZTiffExifSigma::GetCamfileParam(const VekZBuffer<uint8_t>& camf, const char* block, const char* param) {
  const uint8_t* data = camf.GetPtr();
  const int64_t size = camf.GetCount();
  if (!data || !block || !param) return nullptr;
  SigmaCamfBlock b;
  // A block that has the right name but lacks the parameter does not end the search; later blocks
  // are tried too.
  for (int64_t pos = 0; pos < size - 12 && SigmaCamfBlockAt(data, size, pos, &b); pos += b.length) {
    if (b.kind != 'P' || !b.name || std::strcmp(b.name, block) != 0 || b.payload < 0 || b.payload + 8 > b.end) continue;
    const int64_t count = SigmaLE32(data + b.payload);
    // The payload starts with the pair count and the offset of the texts from the block's start.
    // Pairs of text offsets follow, and these count from base.
    const int64_t base = b.start + int64_t{SigmaLE32(data + b.payload + 4)};
    for (int64_t k = 0; k < count; ++k) {
      const int64_t pair = b.payload + 8 + 8 * k;
      if (pair + 8 > b.end) break;
      const char* name = SigmaTextIn(data, base + int64_t{SigmaLE32(data + pair)}, b.end);
      const char* value = SigmaTextIn(data, base + int64_t{SigmaLE32(data + pair + 4)}, b.end);
      // The text returned lies inside camf, so it is valid as long as that buffer is kept
      // unchanged.
      if (name && value && std::strcmp(name, param) == 0) return value;
    }
  }
  return nullptr;
}

// The first block with the name decides. An unknown name gives 0 with nothing added, so the caller
// must look at the lists to tell whether a matrix was found. Elements are added as raw 32-bit
// words.
int16_t VekZTiffExifSigma::GetCamfileMatrix(const VekZBuffer<uint8_t>& camf, const char* block,
                                            VekZListTemplate<uint32_t>* values, VekZListTemplate<int32_t>* dimensions) {
  const uint8_t* data = camf.GetPtr();
  const int64_t size = camf.GetCount();
  if (!data || !block) return 0;
  SigmaCamfBlock b;
  for (int64_t pos = 0; pos < size - 12 && SigmaCamfBlockAt(data, size, pos, &b); pos += b.length) {
    if (b.kind != 'M' || !b.name || std::strcmp(b.name, block) != 0 || b.payload < 0 || b.payload + 12 > b.end) continue;
    // Type 3 has 4-byte elements, which Dump shows as floats; matrices of other types are refused.
    if (SigmaLE32(data + b.payload) != 3) return -1;
    const int64_t dims = SigmaLE32(data + b.payload + 4);
    const int64_t elements = b.start + int64_t{SigmaLE32(data + b.payload + 8)};
    int64_t product = 1;
    for (int64_t d = 0; d < dims; ++d) {
      // A dimension takes 12 bytes, of which the first 4 are its size. A 3 by 3 matrix has these
      // at 12 and 24 of the payload, and the product 9 means 36 bytes of elements.
      const int64_t entry = b.payload + 12 + 12 * d;
      if (entry + 4 > b.end) {
        // A dimension table that is cut off gives no elements, though sizes already added to the
        // list stay there.
        product = 0;
        break;
      }
      const uint32_t n = SigmaLE32(data + entry);
      if (dimensions) dimensions->InsBottom(static_cast<int32_t>(n));
      product *= n;
      if (product > size) product = size;  // no more elements than bytes: the cut below holds
    }
    if (product <= 0 || !values) return 0;
    for (int64_t k = 0; k < product && elements + 4 * k + 4 <= b.end; ++k)
      values->InsBottom(SigmaLE32(data + elements + 4 * k));
    return 0;
  }
  return 0;
}

// ---- dump ----

int16_t VekZTiffExifSigma::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status != 0) return status;
  VekZString line;
  auto put = [&](const char* text) { DumpPuts(text, func, context); };
  if (const VekZTiffExifSigmaFOVb* h = m_FOVb.PeekContents()) {
    // The place in this list is the kind of adjustment from the header. Kind 0 does not exist,
    // which is why the loop below starts at 1.
    static const char* const kLabels[11] = {nullptr,           "ExposureAdjust", "ContrastAdjust",  "ShadowAdjust",
                                            "HighlightAdjust", "SaturationAdjust", "SharpnessAdjust", "ColorAdjustRed",
                                            "ColorAdjustGreen", "ColorAdjustBlue", "X3FillLightAdjust"};
    line.Format("\n<<< HOVb Header[%dbytes] >>>\n", m_Header.GetCount()), put(line);
    line.Format("ImageColumn :\t%d\n", h->m_Columns), put(line);
    line.Format("ImageRows :\t%d\n", h->m_Rows), put(line);
    line.Format("Rotation :\t%d\n", h->m_Rotation), put(line);
    line.Format("WhiteBalance :\t%.32s\n", h->m_WhiteBalance), put(line);
    for (int k = 1; k <= 10; ++k) line.Format("%s :\t%f\n", kLabels[k], double{h->m_Extended[k]}), put(line);
  }
  const VekZTiffExifSigmaEntry* prop = Section(m_PropertyIndex);
  if (m_PropertyList.GetNum() > 0 && prop) {
    line.Format("\n<<< Property section [%08x][%dbytes] >>>\n", prop->offset, prop->length), put(line);
    for (int32_t i = 0; i < m_PropertyList.GetNum(); ++i) {
      const VekZTiffExifSigmaPropertyElm* pair = m_PropertyList.GetValue(i);
      line.Format("\"%s\" = \"%s\"\n", static_cast<const char*>(pair->name), static_cast<const char*>(pair->value));
      put(line);
    }
  }
  const VekZTiffExifSigmaEntry* camfEntry = Section(m_CamfIndex);
  const uint8_t* data = m_CamfData.GetPtr();
  const int64_t size = m_CamfData.GetCount();
  // A file without CAMF data ends the dump here with success.
  if (!data || size <= 0 || !camfEntry) return status;
  line.Format("\n<<< Camfile section [%08x][%dbytes] >>>\n", camfEntry->offset, camfEntry->length), put(line);
  SigmaCamfBlock b;
  for (int64_t pos = 0; pos < size - 12 && SigmaCamfBlockAt(data, size, pos, &b); pos += b.length) {
    const char* name = b.name ? b.name : "";
    const uint32_t at = static_cast<uint32_t>(pos);
    const int32_t len = static_cast<int32_t>(b.length);
    switch (b.kind) {
      case 'T': {
        line.Format("CMbT: %.255s [%08x][%dbytes]\n", name, at, len), put(line);
        // The text starts 4 bytes into the payload.
        const char* text = b.payload >= 0 ? SigmaTextIn(data, b.payload + 4, b.end) : nullptr;
        line.Format(" %.255s\n", text ? text : ""), put(line);
        break;
      }
      case 'P': {
        line.Format("CMbP: %.255s [%08x][%dbytes]\n", name, at, len), put(line);
        if (b.payload < 0 || b.payload + 8 > b.end) break;
        const int64_t count = SigmaLE32(data + b.payload);
        const int64_t base = b.start + int64_t{SigmaLE32(data + b.payload + 4)};
        line.Format(" ElemantCount:%d\n", static_cast<int32_t>(count)), put(line);
        // The bound is the end of pair k: 8 bytes before the pairs, 8 * k for those before it and
        // 8 of its own.
        for (int64_t k = 0; k < count && b.payload + 16 + 8 * k <= b.end; ++k) {
          const int64_t pair = b.payload + 8 + 8 * k;
          const char* n = SigmaTextIn(data, base + int64_t{SigmaLE32(data + pair)}, b.end);
          const char* v = SigmaTextIn(data, base + int64_t{SigmaLE32(data + pair + 4)}, b.end);
          line.Format("  \"%.255s\" = \"%.255s\"\n", n ? n : "", v ? v : ""), put(line);
        }
        break;
      }
      case 'M': {
        line.Format("CMbM: %.255s [%08x][%dbytes]\n", name, at, len), put(line);
        if (b.payload < 0 || b.payload + 12 > b.end) break;
        const uint32_t type = SigmaLE32(data + b.payload);
        const int64_t dims = SigmaLE32(data + b.payload + 4);
        const int64_t elements = b.start + int64_t{SigmaLE32(data + b.payload + 8)};
        line.Format(" MatrixType:%u, Dimension:%d ", type, static_cast<int32_t>(dims)), put(line);
        int64_t total = 1;
        for (int64_t d = 0; d < dims && b.payload + 12 + 12 * d + 4 <= b.end; ++d) {
          const uint32_t n = SigmaLE32(data + b.payload + 12 + 12 * d);
          line.Format("[%u]", n), put(line);
          total *= n;
          // Capping at the data's size keeps the product from overflowing when the sizes are
          // absurd; the count printed is then the cap.
          if (total > size) total = size;
        }
        line.Format(" TotalElmCount:%d\n", static_cast<int32_t>(total)), put(line);
        int64_t unit = SigmaElementBytes(type);
        // For other types the size follows from the bytes left in the block: 64 bytes for 16
        // elements give 4. If that yields something other than 1, 2, 4 or 8, the elements are not
        // printed.
        if (unit == 0) unit = total > 0 && b.end > elements ? (b.end - elements) / total : 0;
        for (int64_t k = 0; unit > 0 && k < total && elements + unit * (k + 1) <= b.end; ++k) {
          const uint8_t* p = data + elements + unit * k;
          if (unit == 1) line.Format("  %02x", p[0]);
          else if (unit == 2) line.Format("  %04x", SigmaLE16(p));
          else if (unit == 4 && type == 3) line.Format("  %f", double{SigmaFloat(p)});
          else if (unit == 4) line.Format("  %08x", SigmaLE32(p));
          else if (unit == 8) {
            // The low word comes first. The double is put together as a 64-bit number and then
            // copied bit by bit, as in SigmaFloat.
            const uint64_t bits = uint64_t{SigmaLE32(p)} | uint64_t{SigmaLE32(p + 4)} << 32;
            double v;
            std::memcpy(&v, &bits, 8);
            line.Format("  %f", v);
          } else {
            continue;
          }
          put(line);
        }
        put("\n");
        break;
      }
      default:
        line.Format("CMb%c: %.255s [%08x][%dbytes]\n", b.kind, name, at, len), put(line);
        put(" UnknownBlock\n");
        break;
    }
  }
  return status;
}
