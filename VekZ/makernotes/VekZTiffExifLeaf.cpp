// Leaf's MOS container.
#include "VekZTiffExifLeaf.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VekZMakerNoteChecks.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifXMP.h"
#include "VekZcmsProfile.h"

namespace {

// The index is the camera id that CheckParameter stores from ShootObj_back_type, so the order must
// not change: id 12 is "Leaf Aptus 22". Ids 0 and 10 have no name. The size 18 is repeated as the
// bound in GetModelName, and the highest id as 17 in CheckParameter.
const char* const kLeafModels[18] = {"",
                                     "Leaf DCB2",
                                     "Leaf Volare",
                                     "Leaf Cantare",
                                     "Leaf CMost",
                                     "Leaf Valeo 6",
                                     "Leaf Valeo 11",
                                     "Leaf Valeo 22",
                                     "Leaf Valeo 11p",
                                     "Leaf Valeo 17",
                                     "",
                                     "Leaf Aptus 17",
                                     "Leaf Aptus 22",
                                     "Leaf Aptus 75",
                                     "Leaf Aptus 65",
                                     "Leaf Aptus 54S",
                                     "Leaf Aptus 65S",
                                     "Leaf Aptus 75S"};

// The block's name: up to its first zero byte, at most the 40 bytes of the field.
VekZString LeafBlockName(const uint8_t* block) {
  // The name follows the 4-byte signature and 4 unread bytes. A name that fills its field has no
  // zero byte, so the bounded strnlen keeps it from running on into the data length at offset 48.
  const char* name = reinterpret_cast<const char*>(block + 8);
  return VekZString(name, static_cast<int32_t>(strnlen(name, VekZTiffExifLeaf::kBlockNameBytes)));
}

// Reads the XMP of tag 700 of IFD0 into xmp; false when there is none or it does not read.
bool LeafReadXmp(const VekZTiffExif& e, VekZTiffExifXMP* xmp) {
  // Both Read and Dump come through here, so the XMP is parsed afresh from the tag's bytes for
  // each of them and is not kept in the container.
  VekZTiffExifTag tag;
  if (e.SearchTag(&tag, 0, VekZTiffExifLeaf::kXmpTag, nullptr) != 0 || !tag.HasValue() || tag.GetValueBytes() <= 0)
    return false;
  VekZStorageMemBrowse view(tag.GetValuePtr(), static_cast<uint32_t>(tag.GetValueBytes()));
  return xmp->Read(&view) == 0;
}

}  // namespace

// The base copy brings the tags and CopyInternal the values found by the block walk. A new member
// has to be added to CopyInternal, or both copying and assignment lose it.
VekZTiffExifLeaf::VekZTiffExifLeaf(const VekZTiffExifLeaf& other) : VekZTiffExifWithMakerNote(other) {
  CopyInternal(other);
}

// The caller owns the copy. The result is null when memory for the object cannot be allocated.
VekZTiffExif* VekZTiffExifLeaf::Dup() const { return new (std::nothrow) VekZTiffExifLeaf(*this); }

VekZTiffExifLeaf& VekZTiffExifLeaf::operator=(const VekZTiffExifLeaf& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  CopyInternal(other);
  return *this;
}

// m_BlockSignature is left out on purpose of the walk: Read and Dump set it again from the byte
// order before they use it.
void VekZTiffExifLeaf::CopyInternal(const VekZTiffExifLeaf& other) {
  m_CameraProfileOffset = other.m_CameraProfileOffset;
  m_CameraProfileSize = other.m_CameraProfileSize;
  m_JpegOffset = other.m_JpegOffset;
  m_JpegSize = other.m_JpegSize;
  m_ICCOffset = other.m_ICCOffset;
  m_ICCSize = other.m_ICCSize;
  m_CameraID = other.m_CameraID;
  m_CCDRect = other.m_CCDRect;
  m_CCDValidRect = other.m_CCDValidRect;
  m_RawValidRect = other.m_RawValidRect;
  m_RawDataRotation = other.m_RawDataRotation;
  m_RotationAngle = other.m_RotationAngle;
  m_CameraType = other.m_CameraType;
}

void VekZTiffExifLeaf::InitInternal() {
  m_CameraProfileOffset = m_CameraProfileSize = -1;
  m_JpegOffset = m_JpegSize = -1;
  m_ICCOffset = m_ICCSize = -1;
  m_CameraID = -1;
  m_RawDataRotation = 0;
  m_RotationAngle = 0;
}

const char* VekZTiffExifLeaf::GetModelName(CAMERA_ID id) { return id >= 0 && id < 18 ? kLeafModels[id] : ""; }

int32_t VekZTiffExifLeaf::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  if (!bytes || count < 7 || std::memcmp(bytes, "LEAF\0", 5) != 0) return -1;
  return 7;
}

// Writes five of the header's seven bytes and leaves the last two as the caller had them.
int16_t VekZTiffExifLeaf::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  std::memcpy(out, "LEAF\0", 5);
  return 0;
}

int32_t VekZTiffExifLeaf::GetColorSpace4Develop() const { return VekZMakerNoteChecks::ExifColorSpace(*this); }

int32_t VekZTiffExifLeaf::GetRawImageWidth() const {
  VekZTiffExifIFD ifd;
  if (GetIFDCount() < 1 || GetIFD(&ifd, 0) != 0) return -1;
  return ifd.GetImageWidth();
}

int32_t VekZTiffExifLeaf::GetRawImageHeight() const {
  VekZTiffExifIFD ifd;
  if (GetIFDCount() < 1 || GetIFD(&ifd, 0) != 0) return -1;
  return ifd.GetImageLength();
}

int32_t VekZTiffExifLeaf::GetRawImageOffset() const {
  VekZTiffExifIFD ifd;
  VekZBuffer<uint32_t> values;
  // The image counts as found when it is one tile. An IFD with several offsets gives -1 rather
  // than the first of them.
  if (GetIFDCount() < 1 || GetIFD(&ifd, 0) != 0 || ifd.GetTileOffsets(&values) != 0 || values.GetCount() != 1) return -1;
  return static_cast<int32_t>(values.GetPtr()[0]);
}

int32_t VekZTiffExifLeaf::GetRawImageByteCounts() const {
  VekZTiffExifIFD ifd;
  VekZBuffer<uint32_t> values;
  if (GetIFDCount() < 1 || GetIFD(&ifd, 0) != 0 || ifd.GetTileByteCounts(&values) != 0 || values.GetCount() != 1)
    return -1;
  return static_cast<int32_t>(values.GetPtr()[0]);
}

// Either pointer may be null when the caller wants just the other factor.
int16_t VekZTiffExifLeaf::GetWhiteBalance(double* red, double* blue) const {
  if (red) *red = 1.0;
  if (blue) *blue = 1.0;
  return 0;
}

int32_t VekZTiffExifLeaf::Str2INT32SList(const char* text, int32_t length, VekZListTemplate<long>* out) {
  // The final zero byte is what stops strtol inside the buffer, so text without it is refused
  // before any parsing.
  if (!text || length <= 0 || text[length - 1] != '\0') return 0;
  int32_t count = 0;
  const char* end = text + length;
  const char* at = text;
  while (at < end) {
    // The 6 bytes "10\n20\0" give 10 and 20. Text without digits counts as the value 0, so
    // "10\n\0" gives two values, 10 and 0. A null out makes this a pure count.
    const long value = std::strtol(at, nullptr, 10);
    if (out) out->InsBottom(value);
    ++count;
    const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (!newline) break;
    at = static_cast<const char*>(newline) + 1;
  }
  return count;
}

// The result tells DumpLeafBlock whether the data can be shown as text. The bytes "1\n2\0\0" give
// "1,2" and true. Out is filled even when the answer is false, so callers must go by the result
// and not by the text.
bool VekZTiffExifLeaf::MakeParamStr(VekZString* out, const uint8_t* data, int32_t length) {
  if (!out || !data || length <= 0) return false;
  const char* text = reinterpret_cast<const char*>(data);
  const int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
  *out = VekZString(text, n);
  // No zero byte within the length means the data is not a terminated string. Out then holds the
  // raw bytes, newlines unchanged.
  if (n >= length) return false;
  // Zero padding after the text is accepted; another non-zero byte there marks the data as binary.
  for (int32_t i = n + 1; i < length; ++i)
    if (data[i] != 0) return false;
  bool plain = true;
  VekZString converted;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (c == '\n') {
      converted += ',';
    } else {
      // Control characters other than newline, and bytes from 0x80 up, make the value not plain,
      // but the conversion still runs to the end.
      if (c < 0x20 || c >= 0x80) plain = false;
      converted += static_cast<char>(c);
    }
  }
  *out = converted;
  return plain;
}

// Takes one named value from a block into its member. Unknown names and values that do not fit are
// passed over with 0, so one odd block does not stop the walk. When a name occurs twice, the later
// usable value wins.
int16_t VekZTiffExifLeaf::CheckParameter(const char* name, const uint8_t* data, int32_t length) {
  if (!name) return 0;
  struct Numeric {
    const char* name;
    int32_t count;
  };
  // The position in this table is the case number in the switch below, so the two must be changed
  // together. The count is the exact number of values required.
  static const Numeric kNumeric[] = {{"CaptProf_CCD_valid_rect", 4},
                                     {"CaptProf_CCD_rect", 4},
                                     {"CaptProf_raw_data_rotation", 1},
                                     {"ImgProf_rotation_angle", 1},
                                     {"ShootObj_back_type", 1}};
  for (int k = 0; k < 5; ++k) {
    if (std::strcmp(name, kNumeric[k].name) != 0) continue;
    VekZListTemplate<long> values;
    // A differing count leaves the member untouched. This check also guarantees that the indexes
    // used by v exist; a null or empty value counts 0 and ends here.
    if (Str2INT32SList(reinterpret_cast<const char*>(data), length, &values) != kNumeric[k].count) return 0;
    auto v = [&](int32_t i) { return static_cast<int32_t>(*values.GetValue(i)); };
    switch (k) {
      case 0: m_CCDValidRect = {v(0), v(1), v(2), v(3)}; break;
      case 1: m_CCDRect = {v(0), v(1), v(2), v(3)}; break;
      case 2: m_RawDataRotation = v(0); break;
      case 3: m_RotationAngle = v(0); break;
      default:
        // An id outside 1 to 17 leaves m_CameraID as it was, which is -1 if no earlier block set
        // it. Read takes -1 as "no model known".
        if (*values.GetValue(0) >= 1 && *values.GetValue(0) <= 17) m_CameraID = v(0);
        break;
    }
    return 0;
  }
  if (std::strcmp(name, "CameraObj_camera_type") == 0 && data && length > 0) {
    const char* text = reinterpret_cast<const char*>(data);
    // Unlike the numeric values, this text needs no zero byte at its end; the block length bounds
    // it.
    m_CameraType = VekZString(text, static_cast<int32_t>(strnlen(text, static_cast<size_t>(length))));
  }
  return 0;
}

// Lays the signature out as the file stores it, so that blocks can be compared byte by byte: 50 4B
// 54 53 in a big-endian file, 53 54 4B 50 in a little-endian one. It must run before BlockAt or
// BeginsWithSignature. The member is mutable because the const Dump calls this too.
void VekZTiffExifLeaf::SetBlockSignature() const {
  const uint32_t s = kBlockSignature;
  if (IsIndeanBig()) {
    m_BlockSignature[0] = uint8_t(s >> 24), m_BlockSignature[1] = uint8_t(s >> 16);
    m_BlockSignature[2] = uint8_t(s >> 8), m_BlockSignature[3] = uint8_t(s);
  } else {
    m_BlockSignature[0] = uint8_t(s), m_BlockSignature[1] = uint8_t(s >> 8);
    m_BlockSignature[2] = uint8_t(s >> 16), m_BlockSignature[3] = uint8_t(s >> 24);
  }
}

int64_t VekZTiffExifLeaf::BlockAt(const uint8_t* list, int64_t length, int64_t p, bool* sameSignature) const {
  // The sums are 64-bit, so a 32-bit data length near its maximum cannot wrap round and pass the
  // check. In a list of 100 bytes a block at 0 may have at most 48 data bytes. On -1,
  // sameSignature is not written.
  if (p < 0 || p + kBlockHeaderBytes > length) return -1;
  const int64_t n = Cnv_LongToINT32U(list + p + 48, IsIndeanBig());
  if (p + kBlockHeaderBytes + n > length) return -1;
  *sameSignature = std::memcmp(list + p, m_BlockSignature, 4) == 0;
  return n;
}

bool VekZTiffExifLeaf::BeginsWithSignature(const uint8_t* data, int64_t length) const {
  return length > 4 && std::memcmp(data, m_BlockSignature, 4) == 0;
}

// Walks one nested list and calls itself for lists inside it. Read starts it at depth 1, so levels
// 1 to 32 are walked and a list at level 33 returns at once. That bounds the recursion whatever
// the file holds.
int16_t VekZTiffExifLeaf::ReadSubBlock(const uint8_t* data, int32_t length, int32_t depth) {
  if (!data || depth > kMaxDepth) return 0;
  for (int64_t p = 0; p + kBlockHeaderBytes < length;) {
    bool same = false;
    const int64_t n = BlockAt(data, length, p, &same);
    if (n < 0) break;
    // A block with another signature is stepped over by its length here, whereas the top-level
    // loop in Read ends at such a block.
    if (same) {
      const uint8_t* body = data + p + kBlockHeaderBytes;
      if (n > 4 && p + 56 < length && BeginsWithSignature(body, n))
        ReadSubBlock(body, static_cast<int32_t>(n), depth + 1);
      else
        CheckParameter(LeafBlockName(data + p), body, static_cast<int32_t>(n));
    }
    // The step is at least 52 bytes even for empty data, so the loop always ends.
    p += kBlockHeaderBytes + n;
  }
  return 0;
}

int16_t VekZTiffExifLeaf::Read(VekZStorage* storage) {
  // The block list, the image size and the XMP are all looked up in the tags this call reads, so
  // it comes first, and a failure leaves nothing more to do.
  const int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;

  VekZTiffExifTag list;
  if (SearchTag(&list, 0, kBlockListTag, nullptr) == 0 && list.HasValue() && list.GetValueBytes() > 0) {
    SetBlockSignature();
    const uint8_t* bytes = list.GetValuePtr();
    const int64_t total = list.GetValueBytes();
    const int64_t origin = list.GetValueOffset();
    for (int64_t p = 0; p + kBlockHeaderBytes < total;) {
      bool same = false;
      const int64_t n = BlockAt(bytes, total, p, &same);
      if (n < 0 || !same) break;
      const VekZString name = LeafBlockName(bytes + p);
      // Positions are kept as the tag's value offset plus the place in the list. With the value at
      // 1000, the first block's data is at 1052.
      const int32_t at = static_cast<int32_t>(origin + p + kBlockHeaderBytes);
      const uint8_t* body = bytes + p + kBlockHeaderBytes;
      // The ICC profile and the JPEG are recorded by position and size and not searched for
      // parameters.
      if (name == "icc_camera_profile") {
        m_ICCOffset = at, m_ICCSize = static_cast<int32_t>(n);
      } else if (name == "JPEG_preview_data") {
        m_JpegOffset = at, m_JpegSize = static_cast<int32_t>(n);
      } else {
        // camera_profile is recorded and also goes on to the nested test, so parameters inside it
        // still reach CheckParameter.
        if (name == "camera_profile") m_CameraProfileOffset = at, m_CameraProfileSize = static_cast<int32_t>(n);
        if (n > 4 && p + 56 < total && BeginsWithSignature(body, n))
          ReadSubBlock(body, static_cast<int32_t>(n), 1);
        else
          CheckParameter(name, body, static_cast<int32_t>(n));
      }
      p += kBlockHeaderBytes + n;
    }
  }
  // Set with or without a block list. Its last two values come from IFD0 and carry the getters' -1
  // when there is no IFD0.
  m_RawValidRect = {0, 0, GetRawImageWidth(), GetRawImageHeight()};

  VekZTiffExifXMP xmp;
  if (LeafReadXmp(*this, &xmp)) {
    VekZTiffExifTag tag, found;
    // XMP fills gaps: a tag the file already has in IFD0 keeps its own value. The Exif tags below
    // follow the same rule.
    for (int32_t i = 0; i < xmp.GetTagCount(0); ++i)
      if (xmp.GetTag(&tag, 0, i) == 0 && SearchTag(&found, 0, tag.GetTagNo(), nullptr) != 0) InsertOrReplaceTag(tag, 0);
    const int32_t exifTags = xmp.GetExifIFDCount() > 0 ? xmp.GetExifTagCount(0) : 0;
    // The Exif tags need an IFD to go into, and one is created just when the XMP has something to
    // put there.
    if (exifTags > 0 && GetExifIFDCount() == 0) InsertExifIFD(VekZTiffExifIFD(), -1);
    for (int32_t i = 0; i < exifTags; ++i) {
      if (xmp.GetExifTag(&tag, 0, i) != 0 || SearchExifTag(&found, 0, tag.GetTagNo(), nullptr) == 0) continue;
      VekZString text;
      // Tag 36867 is DateTimeOriginal. A longer XMP date is cut to 19 characters and given Exif
      // separators: "2008-05-01T12:34:56+09:00" becomes "2008:05:01 12:34:56". The zeroed 20th
      // byte ends the string.
      if (tag.GetTagNo() == 36867 && tag.GetASCII(&text) == 0 && text.GetLength() > 19) {
        char date[20] = {};
        std::memcpy(date, static_cast<const char*>(text), 19);
        date[4] = ':', date[7] = ':', date[10] = ' ';
        tag.SetASCII(36867, date);
      }
      InsertOrReplaceExifTag(tag, 0);
    }
  }

  // This comes after the XMP merge, so a Model or Make supplied there is kept.
  VekZString model;
  if (GetModel(&model, 0) != 0 || model.IsEmpty()) {
    VekZString made;
    // Id 12 with camera type "X" gives "Leaf Aptus 22/X". Without an id the text stays empty, and
    // the Model tag is stored with that empty text.
    if (m_CameraID != -1) {
      made = GetModelName(m_CameraID);
      if (!m_CameraType.IsEmpty()) {
        made += "/";
        made += m_CameraType;
      }
    }
    VekZTiffExifTag tag;
    tag.SetASCII(272, made);
    InsertOrReplaceTag(tag, 0);
  }
  VekZString make;
  if (GetMake(&make, 0) != 0 || make.IsEmpty()) {
    VekZTiffExifTag tag;
    tag.SetASCII(271, "Leaf");
    InsertOrReplaceTag(tag, 0);
  }
  return status;
}

// The caller has already printed the name, position and size without a line end, so each path here
// has to finish that line. Data that is not plain text gets just the line end.
void VekZTiffExifLeaf::DumpLeafBlock(const char* name, const uint8_t* data, int32_t length, DumpPutsFunc func,
                                     void* context) const {
  VekZString line;
  if (std::strcmp(name, "icc_camera_profile") == 0) {
    DumpPuts("\n", func, context);
    VekZcmsProfile profile(new (std::nothrow) VekZcmsProfileData(data, length));
    VekZString desc;
    // 0x64657363 is the ICC signature 'desc', the profile description. A profile without a
    // readable one adds nothing to the dump.
    if (profile.ReadTagString(static_cast<icTagSignature>(0x64657363), desc) && !desc.IsEmpty()) {
      line.Format("  desc : %s\n", static_cast<const char*>(desc));
      DumpPuts(line, func, context);
    }
    return;
  }
  VekZString text;
  if (MakeParamStr(&text, data, length)) {
    line.Format(" = \"%s\"\n", static_cast<const char*>(text));
    DumpPuts(line, func, context);
  } else {
    DumpPuts("\n", func, context);
  }
}

// Mirrors the walk of ReadSubBlock, with the same depth limit and the same stepping over of
// foreign signatures, so a change to one belongs in the other. base is the position of data's
// first byte and serves just for the printed addresses.
void VekZTiffExifLeaf::DumpSubBlock(const uint8_t* data, int32_t length, int64_t base, int32_t depth,
                                    DumpPutsFunc func, void* context) const {
  if (!data || depth > kMaxDepth) return;
  const VekZString prefix('>', depth);
  VekZString line;
  for (int64_t p = 0; p + kBlockHeaderBytes < length;) {
    bool same = false;
    const int64_t n = BlockAt(data, length, p, &same);
    if (n < 0) break;
    if (same) {
      const VekZString name = LeafBlockName(data + p);
      const uint8_t* body = data + p + kBlockHeaderBytes;
      line.Format(" %s %s[0x%08x][%dbyte]", static_cast<const char*>(prefix), static_cast<const char*>(name),
                  static_cast<uint32_t>(base + p + kBlockHeaderBytes), static_cast<int32_t>(n));
      DumpPuts(line, func, context);
      if (n > 4 && p + 56 < length && BeginsWithSignature(body, n)) {
        DumpPuts("\n", func, context);
        // The nested data's own position becomes the new base, which keeps addresses on one scale:
        // with base 1000 and p 0, the inner list starts at 1052 and its first data at 1104.
        DumpSubBlock(body, static_cast<int32_t>(n), base + p + kBlockHeaderBytes, depth + 1, func, context);
      } else {
        DumpLeafBlock(name, body, static_cast<int32_t>(n), func, context);
      }
    }
    p += kBlockHeaderBytes + n;
  }
}

int16_t VekZTiffExifLeaf::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status != 0) return status;
  VekZString line;
  VekZTiffExifTag list;
  if (SearchTag(&list, 0, kBlockListTag, nullptr) == 0 && list.HasValue() && list.GetValueBytes() > 0) {
    line.Format("\n<<< MakerNote[%08x][%dbytes] >>>\n", list.GetValueOffset(), list.GetValueBytes());
    DumpPuts(line, func, context);
    // Needed again here, since this object may be a copy, and copies do not carry the signature
    // bytes.
    SetBlockSignature();
    const uint8_t* bytes = list.GetValuePtr();
    const int64_t total = list.GetValueBytes();
    const int64_t origin = list.GetValueOffset();
    for (int64_t p = 0; p + kBlockHeaderBytes < total;) {
      bool same = false;
      const int64_t n = BlockAt(bytes, total, p, &same);
      if (n < 0 || !same) break;
      const VekZString name = LeafBlockName(bytes + p);
      const uint8_t* body = bytes + p + kBlockHeaderBytes;
      const int64_t at = origin + p + kBlockHeaderBytes;
      line.Format(" %s[%08x][%dbyte]", static_cast<const char*>(name), static_cast<uint32_t>(at), static_cast<int32_t>(n));
      DumpPuts(line, func, context);
      // The ICC profile is kept out of the nested test so that it reaches DumpLeafBlock, which
      // prints its description.
      if (name != "icc_camera_profile" && n > 4 && p + 56 < total && BeginsWithSignature(body, n)) {
        DumpPuts("\n", func, context);
        DumpSubBlock(body, static_cast<int32_t>(n), at, 1, func, context);
      } else {
        DumpLeafBlock(name, body, static_cast<int32_t>(n), func, context);
      }
      p += kBlockHeaderBytes + n;
    }
  }
  VekZTiffExifXMP xmp;
  if (LeafReadXmp(*this, &xmp)) {
    static const char kBanner[] = "\n<<< VekZTiffExifXMP >>> ---------------------\n";
    DumpPuts(kBanner, func, context);
    // The qualified name calls the maker-note class's Dump directly, bypassing any override in
    // VekZTiffExifXMP.
    xmp.VekZTiffExifWithMakerNote::Dump(func, context);
    DumpPuts(kBanner, func, context);
  }
  return status;
}
