/*
 * Holds a TIFF/Exif container in memory as five sets of IFDs (the main chain, Exif,
 * interoperability, Sub and GPS) with the image, thumbnail, IPTC, ICC and XMP data beside them,
 * and writes it out as one stream. The per-set methods generated by the macro are thin calls into
 * a few shared helpers that do the bounds checks. Writing takes two steps over the same state:
 * CalcWriteBytes puts placeholder pointer tags in place so that the IFD sizes are final, then
 * Write turns those sizes into offsets, fills them in and emits the blocks in the same order.
 * Offsets count from the TIFF header, whose storage position stays in m_TiffHeaderOffset and is
 * used again when a single tag is patched in place. Status results are 0 for success and nonzero
 * for failure.
 */
#include "VekZTiffExif.h"
#include "VekZTiffTagNumbers.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekZFile.h"
#include "VekZIptcRecord.h"
#include "VekZStorageMemory.h"

namespace {


// Image, thumbnail and screennail bytes are followed by one zero byte when their length is
// odd, so that whatever follows starts on an even offset.
int64_t Padded(int64_t n) { return (n + 1) & ~int64_t{1}; }

// Has to emit exactly as many bytes as Padded gives for the same count, because the offsets in
// Write are computed with Padded: 5 bytes are followed by one zero, 6 bytes by nothing.
int16_t WritePadded(VekZStorage* storage, const VekZBuffer<uint8_t>& bytes) {
  int16_t status = VekZStorageTools::WriteStorage(storage, bytes.GetPtr(), bytes.GetCount());
  if (status != 0 || (bytes.GetCount() & 1) == 0) return status;
  const uint8_t zero = 0;
  return VekZStorageTools::WriteStorage(storage, &zero, 1);
}

// Inserts or replaces a tag that its setter built (setStatus is the setter's result).
int16_t PutTag(VekZTiffExifIFD* ifd, int16_t setStatus, const VekZTiffExifTag& tag) {
  // The setter runs as an argument of this call and the tag is bound by reference, so the tag
  // already holds its new value here. A failed setter leaves the IFD untouched.
  return setStatus != 0 ? setStatus : ifd->InsertOrReplaceTag(tag);
}

// Deletes every tag of the list from an IFD.
void DeleteTags(VekZTiffExifIFD* ifd, std::initializer_list<uint16_t> numbers) {
  // The result is ignored, so a number the IFD does not hold does not stop the rest of the list.
  for (uint16_t n : numbers) ifd->SearchAndDeleteTag(n);
}

// Codes outside the list give "UNKNOWN", not null. The texts are literals, so the caller does not
// free them.
const char* ObjectTypeText(int32_t code) {
  switch (code) {
    case VekZTiffExif::OBJTYPE_BASE:
      return "Base";
    case VekZTiffExif::OBJTYPE_WITHMAKERNOTE:
      return "WithMakerNote";
    case VekZTiffExif::OBJTYPE_OLYMPUS:
      return "Olympus";
    case VekZTiffExif::OBJTYPE_VELMOR:
      return "Velmor";
    case VekZTiffExif::OBJTYPE_MAMIYA:
      return "Mamiya";
    case VekZTiffExif::OBJTYPE_NIKON:
      return "Nikon";
    case VekZTiffExif::OBJTYPE_MINOLTA:
      return "Minolta";
    case VekZTiffExif::OBJTYPE_FUJI:
      return "Fuji";
    case VekZTiffExif::OBJTYPE_CANON:
      return "Canon";
    case VekZTiffExif::OBJTYPE_EPSON:
      return "Epson";
    case VekZTiffExif::OBJTYPE_KODAK:
      return "Kodak";
    case VekZTiffExif::OBJTYPE_PANASONIC:
      return "Panasonic";
    case VekZTiffExif::OBJTYPE_SONY:
      return "Sony";
    case VekZTiffExif::OBJTYPE_SONYARW:
      return "Sony ARW";
    case VekZTiffExif::OBJTYPE_PHASEONE:
      return "Phase One";
    case VekZTiffExif::OBJTYPE_VEK:
      return "VEK";
    default:
      return "UNKNOWN";
  }
}

// Drops the tags of count 0 from one IFD of a set through the set's virtual operations.
template <class C>
int32_t DropCountZeroTags(C* self, int32_t index, int32_t (C::*count)(int32_t) const,
                          int16_t (C::*get)(VekZTiffExifTag*, int32_t, int32_t) const,
                          int16_t (C::*del)(int32_t, int32_t)) {
  // An index without an IFD gives a count of -1, so the loop is not entered and the result is 0.
  int32_t n = (self->*count)(index);
  int32_t i = 0, deleted = 0;
  VekZTiffExifTag tag;
  while (i < n) {
    if ((self->*get)(&tag, index, i) != 0) break;
    // After a deletion the next tag has moved into position i, so i advances only past a tag that
    // is kept. With counts 3, 0, 0, 5 the positions looked at are 0, 1, 1, 1, and two tags go.
    if (tag.GetCount() == 0) {
      if ((self->*del)(index, i) != 0) break;
      ++deleted;
      --n;
    } else {
      ++i;
    }
  }
  return deleted;
}

// Deletes the IFDs without tags from one set and returns how many went. It runs from the last to
// the first, so a deletion shifts only IFDs that were already looked at: tag counts 0, 4, 0 delete
// index 2, keep 1, delete 0 and give 2.
template <class C>
int32_t DropEmptyIFDs(C* self, int32_t (C::*ifds)() const, int32_t (C::*tags)(int32_t) const,
                      int16_t (C::*del)(int32_t)) {
  int32_t deleted = 0;
  for (int32_t i = (self->*ifds)() - 1; i >= 0; --i) {
    if ((self->*tags)(i) == 0 && (self->*del)(i) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace

VekZTiffExif::VekZTiffExif() = default;

// CopyFrom deletes the present IPTC record before it takes the other's, so m_pIPTCRecord must
// already be null when this body starts.
VekZTiffExif::VekZTiffExif(const VekZTiffExif& other) : VekZTiffExifBasicFunctions(other), VekZObjContents(other) {
  CopyFrom(other);
}

// The IPTC record is owned through a raw pointer. The tag dump string table is only borrowed and
// is not freed here.
VekZTiffExif::~VekZTiffExif() { delete m_pIPTCRecord; }

VekZTiffExif& VekZTiffExif::operator=(const VekZTiffExif& other) {
  // Self-assignment has to stop here: CopyFrom deletes the IPTC record first and would then
  // duplicate the one it had just freed.
  if (this != &other) CopyFrom(other);
  return *this;
}

// Copies member by member, so a member added to the class has to be added here too, or copies will
// silently lack it.
void VekZTiffExif::CopyFrom(const VekZTiffExif& other) {
  m_bWriteIFD0Image = other.m_bWriteIFD0Image;
  m_bIFD0ImageJpeg = other.m_bIFD0ImageJpeg;
  m_IFD0ImageWidth = other.m_IFD0ImageWidth;
  m_IFD0ImageRows = other.m_IFD0ImageRows;
  m_IFD0Image = other.m_IFD0Image;
  m_bCustomize = other.m_bCustomize;
  m_bIFD1Jpeg = other.m_bIFD1Jpeg;
  m_IFD1Width = other.m_IFD1Width;
  m_IFD1Height = other.m_IFD1Height;
  m_IFD1Image = other.m_IFD1Image;
  delete m_pIPTCRecord;
  // A duplicate, not the pointer, because both containers delete their own record.
  m_pIPTCRecord = other.m_pIPTCRecord ? other.m_pIPTCRecord->Dup() : nullptr;
  m_bIPTCRecordLONG = other.m_bIPTCRecordLONG;
  m_ICCProfile = other.m_ICCProfile;
  m_XMPMetadata = other.m_XMPMetadata;
  // Only the pointer is copied: both containers then use the same table, which has to outlive
  // them.
  m_pTagDumpStringTbl = other.m_pTagDumpStringTbl;
  m_bIndeanBig = other.m_bIndeanBig;
  m_bTIFF = other.m_bTIFF;
  m_MagicNumber = other.m_MagicNumber;
  for (int i = 0; i < 3; ++i) m_JpegPositions[i] = other.m_JpegPositions[i];
  for (int s = 0; s < SET_COUNT; ++s) m_Sets[s] = other.m_Sets[s];
  // With this offset and the value offsets in the copied tags, DirectWriteTag on the copy
  // addresses the same stream as on the original.
  m_TiffHeaderOffset = other.m_TiffHeaderOffset;
  m_Profile = other.m_Profile;
  m_Profile.DisposeCache();
  m_bReadIOIFD = other.m_bReadIOIFD;
  m_bReadSubIFD = other.m_bReadSubIFD;
  m_bScreennailForDNG = other.m_bScreennailForDNG;
  m_ScreennailForDNG = other.m_ScreennailForDNG;
  m_ScreennailIFDForDNG = other.m_ScreennailIFDForDNG;
}

// Ignores both arguments and reports success, so the storage position stays where it was.
int16_t VekZTiffExif::ReadApp3(VekZStorage*, const _VEKZTIFFEXIF_JPEGMARKER&) { return 0; }

// The caller owns the copy. Null means that there was no memory for the object.
VekZTiffExif* VekZTiffExif::Dup() const { return new (std::nothrow) VekZTiffExif(*this); }

const char* VekZTiffExif::GetObjectTypeString() const { return ObjectTypeText(GetObjectType()); }

// With the flag at 0, IsWriteIFD1Image is false and Write leaves the thumbnail bytes out. The two
// thumbnail setters raise it to 1 themselves.
int16_t VekZTiffExif::SetCustomize(uint8_t flag) {
  m_bCustomize = flag;
  return 0;
}

// The table is not copied, so it has to stay valid as long as this container or a copy of it may
// use it.
int16_t VekZTiffExif::SetTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pTagDumpStringTbl = table;
  return 0;
}

// Once the file is open it is closed whether or not Read succeeds, and the caller gets the status
// of Read, not of Close.
int16_t VekZTiffExif::ReadFile(const tOSXFileSpec* spec) {
  std::unique_ptr<VekZStorageFile> storage(CreateStorageFile(spec));
  if (!storage) return -1;
  int16_t status = storage->Open(VekZFile::OPEN_PERM_READ);
  if (status != 0) return status;
  status = Read(storage.get());
  storage->Close();
  return status;
}

// --- IFD1 thumbnail ---

bool VekZTiffExif::IsWriteIFD1Image() const { return GetIFDCount() > 1 && m_bCustomize && m_IFD1Image.GetCount() > 0; }

// Fails when there is no thumbnail and also when the one held is uncompressed, so at most one of
// the two thumbnail getters succeeds at a time.
int16_t VekZTiffExif::GetIFD1JpegImage(VekZBuffer<uint8_t>* out) const {
  if (!out || m_IFD1Image.GetCount() <= 0 || !m_bIFD1Jpeg) return -1;
  if (out == &m_IFD1Image) return 0;
  *out = m_IFD1Image;
  // The assignment's outcome is judged by its length: a count that differs from the source means
  // that the copy failed.
  return out->GetCount() == m_IFD1Image.GetCount() ? 0 : -1;
}

// The counterpart for uncompressed thumbnails. Either size output may be null, and both are
// written only after the pixel copy has succeeded.
int16_t VekZTiffExif::GetIFD1UncompressedImage(VekZBuffer<uint8_t>* out, int32_t* width, int32_t* height) const {
  if (!out || m_IFD1Image.GetCount() <= 0 || m_bIFD1Jpeg) return -1;
  if (out != &m_IFD1Image) {
    *out = m_IFD1Image;
    if (out->GetCount() != m_IFD1Image.GetCount()) return -1;
  }
  if (width) *width = m_IFD1Width;
  if (height) *height = m_IFD1Height;
  return 0;
}

// Stores a JPEG thumbnail and rewrites the tags of IFD1 to describe it. A null or empty buffer
// drops only the thumbnail bytes; IFD1 and its tags stay.
int16_t VekZTiffExif::SetIFD1JpegImage(const VekZBuffer<uint8_t>* thumbnail, int32_t xResolution, int32_t yResolution) {
  if (!thumbnail || thumbnail->GetCount() <= 0) {
    m_IFD1Image.DeleteFunc();
    return 0;
  }
  // IFD1 can only follow an IFD0, so an empty chain is refused. When IFD0 stands alone, an empty
  // IFD is appended and becomes index 1.
  if (GetIFDCount() == 0) return -1;
  if (GetIFDCount() == 1 && InsertIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  SetCustomize(1);
  m_IFD1Image = *thumbnail;
  if (m_IFD1Image.GetCount() != thumbnail->GetCount()) return -1;
  VekZTiffExifIFD* ifd1 = SetIFDPtr(SET_CHAIN, 1);
  // Takes away what an earlier uncompressed thumbnail left behind, such as its dimensions (256,
  // 257) and strips (273, 279), which would contradict the JPEG data.
  DeleteTags(ifd1, {256, 257, 258, 262, 273, 277, 278, 279, 284, 530});
  VekZTiffExifTag tag;
  int16_t status = 0;
  // The offset is 0 for now, since the thumbnail's place is known only once Write has laid out the
  // stream. The length in 514 is already final and does not include the padding byte.
  if (status == 0) status = PutTag(ifd1, tag.SetLONG(513, 0u), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetLONG(514, static_cast<uint32_t>(m_IFD1Image.GetCount())), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetRATIONAL(282, static_cast<uint32_t>(xResolution), 1), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetRATIONAL(283, static_cast<uint32_t>(yResolution), 1), tag);
  // Unit 2 is inches, so both resolutions are in dots per inch. Compression 6 is TIFF's old-style
  // JPEG, which goes with the tags 513 and 514.
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(296, 2), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(259, 6), tag);
  if (status != 0) return status;
  // This flag decides which thumbnail getter answers and whether the writer fills in one JPEG
  // offset or a list of strip offsets.
  m_bIFD1Jpeg = 1;
  return 0;
}

// Stores an 8-bit RGB thumbnail and describes it in IFD1 as one strip per row. The tags are built
// from width and height alone, so the buffer has to hold width * height * 3 bytes to match them. A
// negative resolution asks for the present one to be kept, or for 72 when there is none.
int16_t VekZTiffExif::SetIFD1UncompressedImage(const VekZBuffer<uint8_t>* thumbnail, int32_t width, int32_t height,
                                               int32_t xResolution, int32_t yResolution) {
  if (!thumbnail || thumbnail->GetCount() <= 0) {
    m_IFD1Image.DeleteFunc();
    return 0;
  }
  if (GetIFDCount() == 0 || width <= 0 || height <= 0) return -1;
  if (GetIFDCount() == 1 && InsertIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  SetCustomize(1);
  m_IFD1Image = *thumbnail;
  if (m_IFD1Image.GetCount() != thumbnail->GetCount()) return -1;
  VekZTiffExifIFD* ifd1 = SetIFDPtr(SET_CHAIN, 1);
  // Removes the JPEG offset and length (513, 514), the YCbCr tags (529 to 531) and the
  // orientation, none of which fits the RGB rows stored now.
  DeleteTags(ifd1, {513, 514, 529, 530, 531, 274});
  std::vector<uint32_t> rows;
  // A large height can make the allocation throw; the exception is turned into the -1 that callers
  // expect.
  try {
    // One byte count per row: a thumbnail of 160 by 120 gives 120 entries of 480.
    rows.assign(static_cast<size_t>(height), static_cast<uint32_t>(width) * 3u);
  } catch (...) {
    return -1;
  }
  const uint16_t bits[3] = {8, 8, 8};
  VekZTiffExifTag tag;
  int16_t status = PutTag(ifd1, tag.SetLONG(256, static_cast<uint32_t>(width)), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetLONG(257, static_cast<uint32_t>(height)), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(258, bits, 3), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(259, 1), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(262, 2), tag);
  if (status == 0) {
    // Placeholder offsets, as many as there are rows. Write replaces the values, but the count has
    // to be right already, because the size of the IFD depends on it.
    std::vector<uint32_t> zero(rows.size(), 0);
    status = PutTag(ifd1, tag.SetLONG(273, zero.data(), height), tag);
  }
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(277, 3), tag);
  // One row per strip, in agreement with the byte counts above and with RowOffsets, which Write
  // uses for the offsets.
  if (status == 0) status = PutTag(ifd1, tag.SetLONG(278, 1u), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetLONG(279, rows.data(), height), tag);
  if (status == 0) status = PutTag(ifd1, tag.SetSHORT(284, 1), tag);
  // The present resolution stays only if a negative value was passed and all three tags exist; the
  // other argument is then ignored even if it is not negative. Otherwise -1 and 300 are written as
  // 72 and 300.
  const bool keep =
      (xResolution < 0 || yResolution < 0) && ifd1->FindTag(282) && ifd1->FindTag(283) && ifd1->FindTag(296);
  if (status == 0 && !keep) {
    const uint32_t x = xResolution < 0 ? 72u : static_cast<uint32_t>(xResolution);
    const uint32_t y = yResolution < 0 ? 72u : static_cast<uint32_t>(yResolution);
    status = PutTag(ifd1, tag.SetRATIONAL(282, x, 1), tag);
    if (status == 0) status = PutTag(ifd1, tag.SetRATIONAL(283, y, 1), tag);
    if (status == 0) status = PutTag(ifd1, tag.SetSHORT(296, 2), tag);
  }
  if (status != 0) return status;
  // From here on the writer takes the strip path: it needs the height for the number of offsets
  // and the width for the distance between them.
  m_bIFD1Jpeg = 0;
  m_IFD1Width = width;
  m_IFD1Height = height;
  return 0;
}

// --- IPTC and profiles ---

VekZIptcRecord* VekZTiffExif::GetIPTCRecord() const { return m_pIPTCRecord ? m_pIPTCRecord->Dup() : nullptr; }

// Takes a duplicate, so the caller keeps its own record; null just removes the present one. The
// old record is freed before the new one is duplicated, so the argument must not be the
// container's own. GetIPTCRecord hands out a duplicate, which can be passed back.
int16_t VekZTiffExif::SetIPTCRecord(const VekZIptcRecord* record) {
  delete m_pIPTCRecord;
  m_pIPTCRecord = nullptr;
  if (!record) return 0;
  m_pIPTCRecord = record->Dup();
  return m_pIPTCRecord ? 0 : -1;
}

// Chooses the field type PutSideTags gives the IPTC tag: LONG words when set, single bytes when 0.
int16_t VekZTiffExif::SetIPTCRecordLONG(uint8_t flag) {
  m_bIPTCRecordLONG = flag;
  return 0;
}

// Null does not remove the profile but resets its stages one by one. The cached tables are dropped
// on both paths, because either one changes the settings they were made from.
int16_t VekZTiffExif::SetProfile(const VekZTiffExifColorProfile* profile) {
  if (profile) {
    m_Profile = *profile;
  } else {
    m_Profile.ResetLinear();
    m_Profile.ResetNonLinear();
    m_Profile.ResetAfterNonLinear0();
    m_Profile.ResetAfterTone();
    m_Profile.ResetAfterGamma();
    m_Profile.ResetAfterNonLinear1();
    m_Profile.ResetTone();
    m_Profile.ResetFrontMatrix();
    m_Profile.ResetAfterMatrix();
  }
  m_Profile.DisposeCache();
  return 0;
}

// Null stands for no profile, and PutSideTags relies on that to choose between writing and
// deleting the ICC tag. The pointer leads to the container's own buffer, so it must not be used
// after the profile has been set again or the container is gone.
const VekZBuffer<uint8_t>* VekZTiffExif::GetICCProfile() const {
  return m_ICCProfile.GetCount() > 0 ? &m_ICCProfile : nullptr;
}

// Null bytes or a length of 0 or less clear the profile. The source must not lie inside the stored
// profile, since Alloc works on that buffer before the bytes are read.
int16_t VekZTiffExif::SetICCProfile(const void* bytes, int32_t length) {
  if (!bytes || length <= 0) {
    m_ICCProfile.DeleteFunc();
    return 0;
  }
  uint8_t* p = m_ICCProfile.Alloc(length);
  if (!p) return -1;
  std::memcpy(p, bytes, static_cast<size_t>(length));
  return 0;
}

int16_t VekZTiffExif::SetICCProfile(const VekZBuffer<uint8_t>* profile) {
  if (!profile || profile->GetCount() <= 0) {
    m_ICCProfile.DeleteFunc();
    return 0;
  }
  // The address check allows the pointer from GetICCProfile to be passed straight back.
  if (profile != &m_ICCProfile) m_ICCProfile = *profile;
  return 0;
}

// A packet given to SetXMPMetadata takes precedence over tag 700 of IFD0. The result is -1 when
// there is neither, which includes an empty chain.
int16_t VekZTiffExif::GetXMPMetadata(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  if (m_XMPMetadata.GetCount() > 0) {
    *out = m_XMPMetadata;
    return out->GetCount() == m_XMPMetadata.GetCount() ? 0 : -1;
  }
  const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  const VekZTiffExifTag* tag = ifd0 ? ifd0->FindTag(700) : nullptr;
  if (!tag) return -1;
  return tag->GetBYTE(out);
}

// The packet is kept beside the IFDs and tag 700 is not touched here, so clearing the packet lets
// GetXMPMetadata fall back to that tag.
int16_t VekZTiffExif::SetXMPMetadata(const VekZBuffer<uint8_t>* packet) {
  if (!packet || packet->GetCount() <= 0) {
    m_XMPMetadata.DeleteFunc();
    return 0;
  }
  m_XMPMetadata = *packet;
  return m_XMPMetadata.GetCount() == packet->GetCount() ? 0 : -1;
}

// The writer pairs these screennail bytes with Sub IFD 1, not with the IFD stored here, so the
// bytes go out only when the Sub set holds at least two IFDs.
int16_t VekZTiffExif::SetScreennailForDNG(uint8_t flag, const VekZBuffer<uint8_t>& screennail,
                                          const VekZTiffExifIFD& ifd) {
  m_bScreennailForDNG = flag;
  m_ScreennailForDNG = screennail;
  m_ScreennailIFDForDNG = ifd;
  return 0;
}

// --- the five sets ---

VekZTiffExifIFD* VekZTiffExif::SetIFDPtr(int32_t set, int32_t index) {
  // The set number is not checked and has to be one of the SET_ constants; only the index is, and
  // null reports one out of range. The pointer leads into a vector, so inserting or deleting IFDs
  // in the same set makes it invalid.
  IFDSet& s = m_Sets[set];
  if (index < 0 || index >= s.m_Count) return nullptr;
  return &s.m_List[static_cast<size_t>(index)];
}

const VekZTiffExifIFD* VekZTiffExif::SetIFDPtr(int32_t set, int32_t index) const {
  const IFDSet& s = m_Sets[set];
  if (index < 0 || index >= s.m_Count) return nullptr;
  return &s.m_List[static_cast<size_t>(index)];
}

// Copies an IFD out. Passing the address of the stored IFD itself is allowed and copies nothing.
int16_t VekZTiffExif::SetGetIFD(int32_t set, VekZTiffExifIFD* ifd, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(set, index);
  if (!p || !ifd) return -1;
  if (ifd != p) *ifd = *p;
  return 0;
}

// Replaces an IFD that exists; it does not extend the set, which is the work of SetInsertIFD.
int16_t VekZTiffExif::SetSetIFD(int32_t set, const VekZTiffExifIFD& ifd, int32_t index) {
  VekZTiffExifIFD* p = SetIFDPtr(set, index);
  if (!p) return -1;
  if (p != &ifd) *p = ifd;
  return 0;
}

// Inserts before index and moves the later IFDs up; -1 appends, and so does an index equal to the
// count. A set of two accepts -1 and 0 to 2 and refuses 3.
int16_t VekZTiffExif::SetInsertIFD(int32_t set, const VekZTiffExifIFD& ifd, int32_t index) {
  IFDSet& s = m_Sets[set];
  if (index == -1) index = s.m_Count;
  if (index < 0 || index > s.m_Count) return -1;
  try {
    // Copying the IFD before the vector is touched means that a failed copy leaves the set as it
    // was, and that the argument may itself be an element of this set.
    VekZTiffExifIFD copy(ifd);
    s.m_List.insert(s.m_List.begin() + index, std::move(copy));
  } catch (...) {
    return -1;
  }
  // Raised only after the insertion has succeeded. The bounds checks and the count getters read
  // m_Count and not the vector's size, so the two have to stay equal.
  ++s.m_Count;
  return 0;
}

// Later IFDs move down by one, so a loop that deletes by index should run from the end, as
// DropEmptyIFDs does.
int16_t VekZTiffExif::SetDeleteIFD(int32_t set, int32_t index) {
  IFDSet& s = m_Sets[set];
  if (index < 0 || index >= s.m_Count) return -1;
  s.m_List.erase(s.m_List.begin() + index);
  --s.m_Count;
  return 0;
}

int16_t VekZTiffExif::SetDeleteIFDAll(int32_t set) {
  m_Sets[set].m_List.clear();
  m_Sets[set].m_Count = 0;
  return 0;
}

// Whole IFDs, set by set.
#define VEKZ_TIFF_IFD_FAMILY(NAME, SET)                                                                            \
  int16_t VekZTiffExif::Get##NAME##IFD(VekZTiffExifIFD* ifd, int32_t index) const {                                \
    return SetGetIFD(SET, ifd, index);                                                                             \
  }                                                                                                                \
  int16_t VekZTiffExif::Set##NAME##IFD(const VekZTiffExifIFD& ifd, int32_t index) {                                \
    return SetSetIFD(SET, ifd, index);                                                                             \
  }                                                                                                                \
  int16_t VekZTiffExif::Insert##NAME##IFD(const VekZTiffExifIFD& ifd, int32_t index) {                             \
    return SetInsertIFD(SET, ifd, index);                                                                          \
  }                                                                                                                \
  int16_t VekZTiffExif::Delete##NAME##IFD(int32_t index) { return SetDeleteIFD(SET, index); }                      \
  int16_t VekZTiffExif::Delete##NAME##IFDAll() { return SetDeleteIFDAll(SET); }                                    \
  int32_t VekZTiffExif::Get##NAME##IFDCount() const { return m_Sets[SET].m_Count; }                                \
  int32_t VekZTiffExif::Get##NAME##TagCount(int32_t index) const {                                                 \
    const VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                              \
    return p ? p->GetTagCount() : -1;                                                                              \
  }                                                                                                                \
  int16_t VekZTiffExif::Get##NAME##Tag(VekZTiffExifTag* tag, int32_t index, int32_t position) const {              \
    const VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                              \
    return p ? p->GetTag(tag, position) : -1;                                                                      \
  }                                                                                                                \
  int16_t VekZTiffExif::Set##NAME##Tag(const VekZTiffExifTag& tag, int32_t index, int32_t position) {              \
    VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                                    \
    return p ? p->SetTag(tag, position) : -1;                                                                      \
  }                                                                                                                \
  int16_t VekZTiffExif::Search##NAME##Tag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) \
      const {                                                                                                      \
    const VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                              \
    return p ? p->SearchTag(tag, number, position) : -1;                                                           \
  }                                                                                                                \
  int16_t VekZTiffExif::InsertOrReplace##NAME##Tag(const VekZTiffExifTag& tag, int32_t index) {                    \
    VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                                    \
    return p ? p->InsertOrReplaceTag(tag) : -1;                                                                    \
  }                                                                                                                \
  int16_t VekZTiffExif::Delete##NAME##Tag(int32_t index, int32_t position) {                                       \
    VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                                    \
    return p ? p->DeleteTag(position) : -1;                                                                        \
  }                                                                                                                \
  int16_t VekZTiffExif::SearchAndDelete##NAME##Tag(int32_t index, uint16_t number) {                               \
    VekZTiffExifIFD* p = SetIFDPtr(SET, index);                                                                    \
    return p ? p->SearchAndDeleteTag(number) : -1;                                                                 \
  }

// The empty name gives the chain its plain method names: GetIFD and GetTag here, GetExifIFD and
// GetExifTag from the next line. A tag count of -1 means that there is no such IFD, while 0 is an
// IFD without tags.
VEKZ_TIFF_IFD_FAMILY(, SET_CHAIN)
VEKZ_TIFF_IFD_FAMILY(Exif, SET_EXIF)
VEKZ_TIFF_IFD_FAMILY(IO, SET_IO)
VEKZ_TIFF_IFD_FAMILY(Sub, SET_SUB)
VEKZ_TIFF_IFD_FAMILY(GPS, SET_GPS)
#undef VEKZ_TIFF_IFD_FAMILY

const VekZTiffExifIFD* VekZTiffExif::GetConstIFDPtr(int32_t* headerOffset, int32_t index) const {
  // The header offset is written only when the IFD exists. Added to a tag's value offset it gives
  // the storage position, as in DirectWriteTagInternal. The IFD stays owned by the container.
  const VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  if (p && headerOffset) *headerOffset = m_TiffHeaderOffset;
  return p;
}
const VekZTiffExifIFD* VekZTiffExif::GetConstSubIFDPtr(int32_t* headerOffset, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_SUB, index);
  if (p && headerOffset) *headerOffset = m_TiffHeaderOffset;
  return p;
}
const VekZTiffExifIFD* VekZTiffExif::GetConstGPSIFDPtr(int32_t* headerOffset, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_GPS, index);
  if (p && headerOffset) *headerOffset = m_TiffHeaderOffset;
  return p;
}

int16_t VekZTiffExif::InsertIfNoneTag(const VekZTiffExifTag& tag, int32_t index) {
  VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  return p ? p->InsertIfNoneTag(tag) : -1;
}
int16_t VekZTiffExif::InsertIfNoneExifTag(const VekZTiffExifTag& tag, int32_t index) {
  VekZTiffExifIFD* p = SetIFDPtr(SET_EXIF, index);
  return p ? p->InsertIfNoneTag(tag) : -1;
}

// Works on a local copy of the tag. When the search fails its status is passed on and the output
// is not written, so the caller has to test the result before using the value.
int16_t VekZTiffExif::SearchSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}
int16_t VekZTiffExif::SearchSingleValue(double* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}
int16_t VekZTiffExif::SearchExifSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchExifTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}
int16_t VekZTiffExif::SearchExifSingleValue(double* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchExifTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}
int16_t VekZTiffExif::SearchSubSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchSubTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}
int16_t VekZTiffExif::SearchSubSingleValue(double* out, int32_t index, uint16_t number) const {
  VekZTiffExifTag tag;
  int16_t status = SearchSubTag(&tag, index, number, nullptr);
  return status != 0 ? status : tag.GetSingleValue(out, 0);
}

// --- count-zero clean-ups ---

int32_t VekZTiffExif::DeleteCountZeroTags(int32_t index) {
  // Returns the number of tags removed, and 0 for an index without an IFD.
  return DropCountZeroTags<VekZTiffExif>(this, index, &VekZTiffExif::GetTagCount, &VekZTiffExif::GetTag,
                                         &VekZTiffExif::DeleteTag);
}
int32_t VekZTiffExif::DeleteExifCountZeroTags(int32_t index) {
  return DropCountZeroTags<VekZTiffExif>(this, index, &VekZTiffExif::GetExifTagCount, &VekZTiffExif::GetExifTag,
                                         &VekZTiffExif::DeleteExifTag);
}
int32_t VekZTiffExif::DeleteIOCountZeroTags(int32_t index) {
  return DropCountZeroTags<VekZTiffExif>(this, index, &VekZTiffExif::GetIOTagCount, &VekZTiffExif::GetIOTag,
                                         &VekZTiffExif::DeleteIOTag);
}
int32_t VekZTiffExif::DeleteGPSCountZeroTags(int32_t index) {
  return DropCountZeroTags<VekZTiffExif>(this, index, &VekZTiffExif::GetGPSTagCount, &VekZTiffExif::GetGPSTag,
                                         &VekZTiffExif::DeleteGPSTag);
}
// Only tags go here and no IFDs, so the IFD count holds still during the loop. An IFD that loses
// its last tag stays until DeleteCountZeroIFD is called.
int32_t VekZTiffExif::DeleteCountZeroTagsAll() {
  int32_t n = 0;
  for (int32_t i = 0; i < GetIFDCount(); ++i) n += DeleteCountZeroTags(i);
  return n;
}
int32_t VekZTiffExif::DeleteExifCountZeroTagsAll() {
  int32_t n = 0;
  for (int32_t i = 0; i < GetExifIFDCount(); ++i) n += DeleteExifCountZeroTags(i);
  return n;
}
int32_t VekZTiffExif::DeleteIOCountZeroTagsAll() {
  int32_t n = 0;
  for (int32_t i = 0; i < GetIOIFDCount(); ++i) n += DeleteIOCountZeroTags(i);
  return n;
}
int32_t VekZTiffExif::DeleteGPSCountZeroTagsAll() {
  int32_t n = 0;
  for (int32_t i = 0; i < GetGPSIFDCount(); ++i) n += DeleteGPSCountZeroTags(i);
  return n;
}
// Deleting from the chain renumbers what follows: when IFD0 has no tags, the former IFD1 becomes
// IFD0.
int32_t VekZTiffExif::DeleteCountZeroIFD() {
  return DropEmptyIFDs<VekZTiffExif>(this, &VekZTiffExif::GetIFDCount, &VekZTiffExif::GetTagCount,
                                     &VekZTiffExif::DeleteIFD);
}
int32_t VekZTiffExif::DeleteCountZeroExifIFD() {
  return DropEmptyIFDs<VekZTiffExif>(this, &VekZTiffExif::GetExifIFDCount, &VekZTiffExif::GetExifTagCount,
                                     &VekZTiffExif::DeleteExifIFD);
}
int32_t VekZTiffExif::DeleteCountZeroIOIFD() {
  return DropEmptyIFDs<VekZTiffExif>(this, &VekZTiffExif::GetIOIFDCount, &VekZTiffExif::GetIOTagCount,
                                     &VekZTiffExif::DeleteIOIFD);
}
int32_t VekZTiffExif::DeleteCountZeroSubIFD() {
  return DropEmptyIFDs<VekZTiffExif>(this, &VekZTiffExif::GetSubIFDCount, &VekZTiffExif::GetSubTagCount,
                                     &VekZTiffExif::DeleteSubIFD);
}
int32_t VekZTiffExif::DeleteCountZeroGPSIFD() {
  return DropEmptyIFDs<VekZTiffExif>(this, &VekZTiffExif::GetGPSIFDCount, &VekZTiffExif::GetGPSTagCount,
                                     &VekZTiffExif::DeleteGPSIFD);
}
// Looks only at whether an IFD has tags, and a tag of count 0 is still a tag. To drop IFDs that
// hold nothing else, run the tag clean-ups first.
int32_t VekZTiffExif::DeleteCountZeroAllIFD() {
  return DeleteCountZeroIFD() + DeleteCountZeroExifIFD() + DeleteCountZeroIOIFD() + DeleteCountZeroSubIFD() +
         DeleteCountZeroGPSIFD();
}

// --- header ---

int16_t VekZTiffExif::SetIndeanBig(uint8_t bigEndian) {
  // The flags are compared as true or false, so going from 1 to another nonzero value counts as no
  // change and leaves the comment alone.
  if ((bigEndian != 0) != (m_bIndeanBig != 0)) {
    VekZTiffExifTag comment;
    // A UNICODE user comment holds 16-bit characters inside an UNDEFINED tag, whose type says
    // nothing of their width, so their bytes have to be swapped here when the byte order changes.
    // Ten bytes are the 8-byte character code and at least one character.
    if (SearchExifTag(&comment, 0, kTagUserComment, nullptr) == 0 && comment.GetFieldType() == FT_UNDEFINED &&
        comment.GetValueBytes() >= 10 && std::memcmp(comment.GetValuePtr(), "UNICODE\0", 8) == 0) {
      VekZBuffer<uint8_t> bytes;
      if (comment.GetUNDEFINED(&bytes) == 0) {
        // Starts behind the character code and takes whole pairs only: of 11 bytes, 8 and 9 change
        // places and byte 10 stays.
        for (int32_t i = 8; i + 1 < bytes.GetCount(); i += 2) {
          uint8_t t = bytes[i];
          bytes[i] = bytes[i + 1];
          bytes[i + 1] = t;
        }
        // The tag is rebuilt below, so its value offset is saved and put back;
        // DirectWriteTagInternal needs it to find the value in the storage.
        const uint32_t offset = comment.GetValueOffset();
        if (comment.SetUNDEFINED(kTagUserComment, bytes) == 0) {
          comment.SetValueOffset(offset);
          InsertOrReplaceExifTag(comment, 0);
        }
      }
    }
  }
  m_bIndeanBig = bigEndian;
  return 0;
}

int16_t VekZTiffExif::SetTIFF(uint8_t flag) {
  m_bTIFF = flag;
  return 0;
}

// Write puts this number into the header as it is. PreCheckTIFF does not look at it and accepts 42
// alone.
int16_t VekZTiffExif::SetMagicNumber(uint16_t magic) {
  m_MagicNumber = magic;
  return 0;
}

// --- chain fields ---

int32_t VekZTiffExif::GetImageWidth(int32_t index) const {
  // INT32_MIN marks a tag that is missing or cannot be read. The single-value getters that follow
  // do the same, except GetCompression.
  int32_t v;
  return SearchSingleValue(&v, index, 256) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetImageLength(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 257) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetBitsPerSample(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 258) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetCompression(int32_t index) const {
  int32_t v;
  // The failure value here is -1, not INT32_MIN, so a caller needs a different test than for the
  // neighbouring getters.
  return SearchSingleValue(&v, index, 259) == 0 ? v : -1;
}
int32_t VekZTiffExif::GetSamplesPerPixel(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 277) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetRowsPerStrip(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 278) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetJpegInterchangeFormat(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 513) == 0 ? v : INT32_MIN;
}
int32_t VekZTiffExif::GetJpegInterchangeFormatLength(int32_t index) const {
  int32_t v;
  return SearchSingleValue(&v, index, 514) == 0 ? v : INT32_MIN;
}
// TIFF allows strip offsets as SHORT or LONG. SHORT values go through GetINT32U so that the caller
// gets 32-bit numbers either way.
int16_t VekZTiffExif::GetStripOffsets(VekZBuffer<uint32_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  const VekZTiffExifTag* t = p ? p->FindTag(kTagStripOffsets) : nullptr;
  if (!t) return -1;
  if (t->GetFieldType() == FT_SHORT) return t->GetINT32U(out);
  return t->GetLONG(out);
}
int16_t VekZTiffExif::GetSubStripOffsets(VekZBuffer<uint32_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_SUB, index);
  const VekZTiffExifTag* t = p ? p->FindTag(kTagStripOffsets) : nullptr;
  return t ? t->GetLONG(out) : -1;
}
int16_t VekZTiffExif::GetSubStripByteCounts(VekZBuffer<uint32_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_SUB, index);
  const VekZTiffExifTag* t = p ? p->FindTag(kTagStripByteCounts) : nullptr;
  return t ? t->GetLONG(out) : -1;
}
int16_t VekZTiffExif::GetStripByteCounts(VekZBuffer<uint32_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  return p ? p->GetStripByteCounts(out) : -1;
}
int16_t VekZTiffExif::GetMaxSampleValue(VekZBuffer<uint16_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  return p ? p->GetMaxSampleValue(out) : -1;
}
int16_t VekZTiffExif::GetReferenceBlackWhite(VekZBuffer<uint32_t>* out, int32_t index) const {
  const VekZTiffExifIFD* p = SetIFDPtr(SET_CHAIN, index);
  return p ? p->GetReferenceBlackWhite(out) : -1;
}

// --- writer ---

int64_t VekZTiffExif::SizeOf(int32_t set, int32_t index) const {
  // An IFD that does not exist takes 0 bytes. The size changes whenever a tag is added, removed or
  // given another count, so it has to be taken after such changes.
  const VekZTiffExifIFD* p = SetIFDPtr(set, index);
  return p ? p->CalcWriteBytes() : 0;
}

// Puts a LONG tag of count zeros into an IFD as a placeholder. The size depends on the count and
// not on the values: one offset fits into the tag's own entry, while 120 offsets need 480 bytes
// outside it. Write can therefore fill in the real values later without moving anything.
int16_t VekZTiffExif::PutPointer(int32_t set, int32_t index, uint16_t number, int32_t count) {
  VekZTiffExifIFD* ifd = SetIFDPtr(set, index);
  if (!ifd || count <= 0) return -1;
  std::vector<uint32_t> zeros(static_cast<size_t>(count), 0);
  VekZTiffExifTag tag;
  if (tag.SetLONG(number, zeros.data(), count) != 0) return -1;
  return ifd->InsertOrReplaceTag(tag);
}

// Brings the tags of IFD0 in line with the IPTC record and the ICC profile. The two differ when
// there is nothing to write: without an IPTC entry the present IPTC tag stays, without a profile
// the ICC tag is deleted.
int16_t VekZTiffExif::PutSideTags() {
  VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  if (!ifd0) return 0;
  VekZTiffExifTag tag;
  if (m_pIPTCRecord && m_pIPTCRecord->GetIPTCCount() >= 1) {
    int16_t status;
    if (m_bIPTCRecordLONG) {
      VekZBuffer<uint32_t> words;
      status = m_pIPTCRecord->WriteTo(words);
      if (status == 0) status = tag.SetLONG(kTagIPTC, words);
    } else {
      VekZBuffer<uint8_t> bytes;
      status = m_pIPTCRecord->WriteTo(bytes);
      if (status == 0) status = tag.SetBYTE(kTagIPTC, bytes);
    }
    if (status == 0) status = ifd0->InsertOrReplaceTag(tag);
    if (status != 0) return status;
  }
  if (const VekZBuffer<uint8_t>* icc = GetICCProfile()) {
    if (tag.SetUNDEFINED(kTagICC, *icc) != 0) return -1;
    int16_t status = ifd0->InsertOrReplaceTag(tag);
    if (status != 0) return status;
  } else {
    ifd0->SearchAndDeleteTag(kTagICC);
  }
  return 0;
}

// Returns the size of the stream, but also changes the container: it adds the pointer tags that
// will be needed and deletes those of empty sets. Write relies on these changes, not only on the
// number. An empty chain gives the 8 header bytes.
int32_t VekZTiffExif::CalcWriteBytes() {
  if (GetIFDCount() == 0) return 8;
  PutSideTags();
  int64_t total = 8;
  if (GetExifIFDCount() == 0) {
    // A pointer tag left over from a set that is now empty would lead to a place where the new
    // stream holds no such IFD.
    SearchAndDeleteTag(0, kTagExif);
  } else {
    PutPointer(SET_CHAIN, 0, kTagExif, 1);
    // The interoperability IFD is reached through a tag of the Exif IFD, so it is counted only
    // when there is an Exif IFD.
    if (GetIOIFDCount() == 0) {
      SearchAndDeleteExifTag(0, kTagInterop);
    } else {
      PutPointer(SET_EXIF, 0, kTagInterop, 1);
      total += SizeOf(SET_IO, 0);
    }
    // Taken only now, because putting or deleting the interoperability pointer above changes the
    // size of the Exif IFD.
    total += SizeOf(SET_EXIF, 0);
  }
  if (GetGPSIFDCount() == 0) {
    SearchAndDeleteTag(0, kTagGPS);
  } else {
    PutPointer(SET_CHAIN, 0, kTagGPS, 1);
    total += SizeOf(SET_GPS, 0);
  }
  if (GetSubIFDCount() == 0) {
    SearchAndDeleteTag(0, kTagSubIFDs);
  } else {
    // A second Sub IFD is laid out only together with the screennail, and the pointer tag then
    // holds two offsets. Write repeats this test, and the two have to agree.
    const bool screennail = GetSubIFDCount() > 1 && GetScreennailForDNG();
    PutPointer(SET_CHAIN, 0, kTagSubIFDs, screennail ? 2 : 1);
    total += SizeOf(SET_SUB, 0);
    if (screennail) {
      // The screennail's strip offset goes into Sub IFD 1 before its size is taken, so that
      // the offsets computed from the sizes stay right when it had no such tag yet.
      PutPointer(SET_SUB, 1, kTagStripOffsets, 1);
      total += SizeOf(SET_SUB, 1) + Padded(m_ScreennailForDNG.GetCount());
    }
  }
  if (m_bWriteIFD0Image && m_IFD0Image.GetCount() > 0) {
    // A JPEG stream needs one offset; uncompressed rows need one each, because every row is a
    // strip.
    if (m_bIFD0ImageJpeg)
      PutPointer(SET_CHAIN, 0, kTagJpegOffset, 1);
    else
      PutPointer(SET_CHAIN, 0, kTagStripOffsets, m_IFD0ImageRows);
    total += Padded(m_IFD0Image.GetCount());
  }
  // The same test decides in Write whether the thumbnail bytes are emitted, so the size counted
  // here and the bytes written agree.
  if (IsWriteIFD1Image()) {
    if (m_bIFD1Jpeg)
      PutPointer(SET_CHAIN, 1, kTagJpegOffset, 1);
    else
      PutPointer(SET_CHAIN, 1, kTagStripOffsets, m_IFD1Height);
    total += Padded(m_IFD1Image.GetCount());
  }
  // The chain comes last because the steps above add and delete tags in IFD0 and IFD1, and their
  // sizes are final only now.
  for (int32_t i = 0; i < GetIFDCount(); ++i) total += SizeOf(SET_CHAIN, i);
  // The sum is kept in 64 bits and cut off at INT32_MAX, which Write takes as too large and
  // refuses.
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

namespace {

// Sets a LONG tag of an IFD to the values.
int16_t SetLongs(VekZTiffExifIFD* ifd, uint16_t number, const std::vector<uint32_t>& values) {
  // An empty list is refused, so RowOffsets for 0 rows ends as -1. In Write, the number of values
  // has to equal the count of the placeholder that PutPointer put there.
  if (!ifd || values.empty()) return -1;
  VekZTiffExifTag tag;
  if (tag.SetLONG(number, values.data(), static_cast<int32_t>(values.size())) != 0) return -1;
  return ifd->InsertOrReplaceTag(tag);
}

// Offsets of rows of 8-bit RGB, one strip per row, from start on.
std::vector<uint32_t> RowOffsets(int64_t start, int32_t rows, int32_t width) {
  // Each row starts width * 3 bytes after the one before: start 1000 and width 160 give 1000,
  // 1480, 1960. The product is formed in 64 bits.
  std::vector<uint32_t> v;
  for (int32_t k = 0; k < rows; ++k) v.push_back(static_cast<uint32_t>(start + int64_t{k} * width * 3));
  return v;
}

}  // namespace

// Writes the whole container at the storage's current position, which need not be 0, since the
// offsets inside count from the header. The tags of this container are updated on the way and hold
// the final offsets afterwards.
int16_t VekZTiffExif::Write(VekZStorage* storage) {
  if (!storage) return -1;
  m_TiffHeaderOffset = TellStorage(storage);
  if (GetIFDCount() > 0) {
    // CalcWriteBytes calls this too but ignores its status, so the call here is what reports a
    // failure. The second run puts the same tags again.
    int16_t status = PutSideTags();
    if (status != 0) return status;
  }
  // Not only a size check: this call puts the placeholder tags in place, and the sizes taken with
  // SizeOf below are right only after it.
  const int32_t total = CalcWriteBytes();
  if (total >= INT32_MAX) return -1;
  const uint8_t big = m_bIndeanBig ? 1 : 0;
  // The byte-order mark is "II" or "MM", then come the magic number and the offset of IFD0. That
  // is 8, directly behind the header, or 0 when the chain is empty.
  uint8_t header[8] = {big ? uint8_t('M') : uint8_t('I'), big ? uint8_t('M') : uint8_t('I')};
  Cnv_INT16UToShort(header + 2, m_MagicNumber, big);
  Cnv_INT32UToLong(header + 4, GetIFDCount() > 0 ? 8u : 0u, big);
  int16_t status = WriteStorage(storage, header, 8);
  if (status != 0 || GetIFDCount() == 0) return status;

  const int32_t chain = GetIFDCount();
  // Offset of the next chain IFD, counted from the header and not from the start of the storage.
  int64_t p = 8;
  // IFD0 and its group: Exif, Interoperability, GPS, Sub IFDs (and screennail), IFD0 image.
  {
    // The sizes are taken once, before the real offsets go in. That is sound because SetLongs
    // below replaces values and keeps the counts, so no size changes any more.
    VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
    const int64_t s0 = SizeOf(SET_CHAIN, 0);
    const bool hasExif = GetExifIFDCount() > 0;
    const bool hasIO = hasExif && GetIOIFDCount() > 0;
    const bool hasGPS = GetGPSIFDCount() > 0;
    const bool hasSub = GetSubIFDCount() > 0;
    const bool screennail = GetSubIFDCount() > 1 && GetScreennailForDNG();
    const bool image = m_bWriteIFD0Image && m_IFD0Image.GetCount() > 0;
    const int64_t e = hasExif ? SizeOf(SET_EXIF, 0) : 0;
    const int64_t io = hasIO ? SizeOf(SET_IO, 0) : 0;
    const int64_t g = hasGPS ? SizeOf(SET_GPS, 0) : 0;
    int64_t u = 0;
    if (hasSub) {
      u = SizeOf(SET_SUB, 0);
      if (screennail) u += SizeOf(SET_SUB, 1) + Padded(m_ScreennailForDNG.GetCount());
    }
    const int64_t m = image ? Padded(m_IFD0Image.GetCount()) : 0;
    // Each offset is the sum of the blocks before it. With IFD0 of 200 bytes at 8, Exif of 100,
    // interoperability of 30 and GPS of 50, they start at 208, 308 and 338, and the Sub IFDs at
    // 388.
    if (hasExif) status = SetLongs(ifd0, kTagExif, {static_cast<uint32_t>(p + s0)});
    if (status == 0 && hasIO)
      status = SetLongs(SetIFDPtr(SET_EXIF, 0), kTagInterop, {static_cast<uint32_t>(p + s0 + e)});
    if (status == 0 && hasGPS) status = SetLongs(ifd0, kTagGPS, {static_cast<uint32_t>(p + s0 + e + io)});
    const int64_t b = p + s0 + e + io + g;
    if (status == 0 && hasSub) {
      if (screennail) {
        const int64_t sub0 = SizeOf(SET_SUB, 0);
        // The screennail's bytes follow Sub IFD 1 directly. With b at 388 and Sub IFDs of 120 and
        // 90 bytes, the pointers are 388 and 508 and the strip offset is 598.
        status = SetLongs(ifd0, kTagSubIFDs, {static_cast<uint32_t>(b), static_cast<uint32_t>(b + sub0)});
        if (status == 0)
          status =
              SetLongs(SetIFDPtr(SET_SUB, 1), kTagStripOffsets, {static_cast<uint32_t>(b + sub0 + SizeOf(SET_SUB, 1))});
      } else {
        status = SetLongs(ifd0, kTagSubIFDs, {static_cast<uint32_t>(b)});
      }
    }
    // The IFD0 image comes behind all IFDs of the group, so its offset includes the Sub IFDs and
    // the screennail.
    const int64_t d = b + u;
    if (status == 0 && image) {
      if (m_bIFD0ImageJpeg)
        status = SetLongs(ifd0, kTagJpegOffset, {static_cast<uint32_t>(d)});
      else
        status = SetLongs(ifd0, kTagStripOffsets, RowOffsets(d, m_IFD0ImageRows, m_IFD0ImageWidth));
    }
    if (status != 0) return status;
    // The last argument is the number of bytes between IFD0 and the next IFD of the chain, that
    // is, the rest of its group. The writes that follow have to keep the order in which the
    // offsets were summed.
    status = ifd0->Write(storage, big, m_TiffHeaderOffset, chain == 1, static_cast<uint32_t>(e + io + g + u + m));
    // Exif and the other IFDs of the group are each written as the last of their own chain with
    // nothing behind them; they are reached through the pointer tags alone.
    if (status == 0 && hasExif) status = SetIFDPtr(SET_EXIF, 0)->Write(storage, big, m_TiffHeaderOffset, 1, 0);
    if (status == 0 && hasIO) status = SetIFDPtr(SET_IO, 0)->Write(storage, big, m_TiffHeaderOffset, 1, 0);
    if (status == 0 && hasGPS) status = SetIFDPtr(SET_GPS, 0)->Write(storage, big, m_TiffHeaderOffset, 1, 0);
    if (status == 0 && hasSub) status = SetIFDPtr(SET_SUB, 0)->Write(storage, big, m_TiffHeaderOffset, 1, 0);
    if (status == 0 && screennail) {
      status = SetIFDPtr(SET_SUB, 1)->Write(storage, big, m_TiffHeaderOffset, 1, 0);
      if (status == 0) status = WritePadded(storage, m_ScreennailForDNG);
    }
    if (status == 0 && image) status = WritePadded(storage, m_IFD0Image);
    if (status != 0) return status;
    // Now the offset of IFD1, if there is one.
    p += s0 + e + io + g + u + m;
  }
  for (int32_t i = 1; i < chain; ++i) {
    VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, i);
    const int64_t s = SizeOf(SET_CHAIN, i);
    const bool last = i == chain - 1;
    // Of the IFDs behind IFD0, only IFD1 can carry image bytes of its own; the others follow one
    // another directly.
    if (i == 1 && IsWriteIFD1Image()) {
      const int64_t t = p + s;
      if (m_bIFD1Jpeg)
        status = SetLongs(ifd, kTagJpegOffset, {static_cast<uint32_t>(t)});
      else
        status = SetLongs(ifd, kTagStripOffsets, RowOffsets(t, m_IFD1Height, m_IFD1Width));
      // The padded length is both passed as the gap to the next IFD and added to p; the bare
      // length would put the next offset one byte off for an odd thumbnail.
      const int64_t thumb = Padded(m_IFD1Image.GetCount());
      if (status == 0) status = ifd->Write(storage, big, m_TiffHeaderOffset, last, static_cast<uint32_t>(thumb));
      if (status == 0) status = WritePadded(storage, m_IFD1Image);
      p += s + thumb;
    } else {
      status = ifd->Write(storage, big, m_TiffHeaderOffset, last, 0);
      p += s;
    }
    if (status != 0) return status;
  }
  return 0;
}

// Writes to memory first and then reads the result into the buffer, so a failed write leaves the
// buffer as it was. A failure while reading back empties it.
int16_t VekZTiffExif::Write(VekZBuffer<uint8_t>* out) {
  if (!out) return -1;
  VekZStorageMemoryWrite memory;
  memory.SetEstimateSize(65536);
  int16_t status = Write(&memory);
  if (status != 0) return status;
  const int32_t n = memory.GetLength();
  if (n < 1) return -1;
  uint8_t* p = out->Alloc(n);
  if (!p) return -1;
  // Writing has left the position at the end of the memory storage, so it has to go back before
  // reading.
  status = SeekStorage(&memory, 0, STORAGE_FROM_BEGIN);
  if (status == 0) status = ReadStorage(&memory, p, n);
  if (status != 0) out->DeleteFunc();
  return status;
}

// --- checks ---

int16_t VekZTiffExif::PreCheckTIFF(const VekZBuffer<uint8_t>& bytes) {
  // Looks at four bytes only: the byte-order mark and the number 42 in that order, "MM" 0 42 or
  // "II" 42 0. Mixed forms are refused.
  if (bytes.GetCount() < 4 || !bytes.GetPtr()) return -1;
  const uint8_t* b = bytes.GetPtr();
  if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) return 0;
  if (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) return 0;
  return -1;
}

// Accepts only a TIFF with uncompressed-style tags whose data is all present, and gives its length
// rounded up to an even number. It reads the storage into this container and then checks the IFDs
// found there, so it belongs on a container whose contents are no longer needed.
int16_t VekZTiffExif::IsValidTIFF(VekZStorage* storage, int32_t* outLength) {
  if (!storage) return -1;
  const int32_t start = TellStorage(storage);
  int16_t status = Read(storage);
  if (status != 0) return status;
  if (GetIFDCount() == 0) return -1;
  auto hasAll = [](const VekZTiffExifIFD* ifd, std::initializer_list<uint16_t> numbers) {
    for (uint16_t n : numbers)
      if (!ifd->FindTag(n)) return false;
    return true;
  };
  auto hasAny = [](const VekZTiffExifIFD* ifd, std::initializer_list<uint16_t> numbers) {
    for (uint16_t n : numbers)
      if (ifd->FindTag(n)) return true;
    return false;
  };
  const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  // JPEG offset, JPEG length and YCbCr coefficients mark compressed image data, which this check
  // does not accept in IFD0.
  if (hasAny(ifd0, {513, 514, 529})) return -1;
  if (!hasAll(ifd0, {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296})) return -1;
  // The Exif IFD may be missing. If there is one, it must not hold the tags that the Exif standard
  // reserves for compressed images and must hold its basic ones.
  if (const VekZTiffExifIFD* exif = SetIFDPtr(SET_EXIF, 0)) {
    if (hasAny(exif, {37121, 37122, 40962, 40963, 40965})) return -1;
    if (!hasAll(exif, {36864, 40960, 40961})) return -1;
  }
  if (const VekZTiffExifIFD* ifd1 = SetIFDPtr(SET_CHAIN, 1)) {
    if (hasAny(ifd1, {513, 514})) return -1;
    if (!hasAll(ifd1, {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296})) return -1;
  }
  int32_t subFile = 0;
  const bool hasSubFile = ifd0->FindTag(254) != nullptr;
  const bool subFileRead = hasSubFile && ifd0->SearchSingleValue(&subFile, 254) == 0;
  // A Sub IFD without a readable tag 258 passes, whereas IFD0 has to have one in the other branch.
  // Only 8 and 16 bits are accepted.
  auto bitsOk = [](const VekZTiffExifIFD* ifd) {
    int32_t bits = 0;
    if (ifd->SearchSingleValue(&bits, 258) != 0) return true;
    return bits == 8 || bits == 16;
  };
  // A value of 1 in tag 254 says that IFD0 is a reduced image. The bit depth is then checked in
  // the first Sub IFD whose tag 254 is 0, the full image.
  if (hasSubFile && subFileRead && subFile == 1) {
    for (int32_t i = 0; i < GetSubIFDCount(); ++i) {
      const VekZTiffExifIFD* sub = SetIFDPtr(SET_SUB, i);
      int32_t v = -1;
      if (sub->SearchSingleValue(&v, 254) == 0 && v == 0) {
        if (!bitsOk(sub)) return -1;
        break;
      }
    }
  } else if (!hasSubFile || subFileRead) {
    // IFD0 holds the main image itself, so the depth is checked here.
    int32_t bits = 0;
    if (ifd0->SearchSingleValue(&bits, 258) != 0 || (bits != 8 && bits != 16)) return -1;
  }
  int32_t length = 0;
  status = GetValidDataLangth(&length);
  if (status != 0) return status;
  // The length is rounded up to even, as the writer pads. For a start of 100 and a length of 1001
  // this gives 1002, and the last byte is at 1101.
  const int64_t even = (int64_t{length} + 1) & ~int64_t{1};
  const int64_t last = int64_t{start} + even - 1;
  if (last > INT32_MAX) return -1;
  // Reading this one byte shows that the storage reaches to the end of the data and was not cut
  // short.
  status = SeekStorage(storage, static_cast<int32_t>(last), STORAGE_FROM_BEGIN);
  uint8_t byte;
  if (status == 0) status = ReadStorage(storage, &byte, 1);
  if (status != 0) return status;
  if (outLength) *outLength = static_cast<int32_t>(even);
  return 0;
}

int16_t VekZTiffExif::DirectWriteTag(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex) {
  return DirectWriteTagInternal(storage, tag, ifdIndex, 0);
}

int16_t VekZTiffExif::DirectWriteExifTag(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex) {
  return DirectWriteTagInternal(storage, tag, ifdIndex, 1);
}

// Overwrites one tag's value inside the storage without rewriting the stream. Type and count have
// to equal those of the stored tag, so that the new value fills exactly the old place. After
// success the position stays behind the value; it is put back only when the bytes there cannot be
// read or do not match.
int16_t VekZTiffExif::DirectWriteTagInternal(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex,
                                             uint8_t inExif) {
  if (!storage) return -1;
  VekZTiffExifTag stored;
  int32_t position = 0;
  int16_t status = inExif ? SearchExifTag(&stored, ifdIndex, tag.GetTagNo(), &position)
                          : SearchTag(&stored, ifdIndex, tag.GetTagNo(), &position);
  if (status != 0) return status;
  // The header itself is at offset 0, so a value offset of 0 means that the stored tag has no
  // known place in the storage.
  if (stored.GetValueOffset() == 0 || stored.GetFieldType() != tag.GetFieldType() ||
      stored.GetCount() != tag.GetCount())
    return -1;
  const int64_t bytes = tag.CalcValueBytes();
  if (bytes <= 0 || bytes > INT32_MAX) return -1;
  const uint8_t big = m_bIndeanBig ? 1 : 0;
  // The two image buffers have one byte more than the value; only the value's own bytes are
  // compared and written.
  std::vector<uint8_t> fresh(static_cast<size_t>(bytes) + 1), current(static_cast<size_t>(bytes) + 1),
      onDisk(static_cast<size_t>(bytes));
  if (tag.MakeWriteImageMemory(fresh.data(), nullptr, big) != 0) return -1;
  if (stored.MakeWriteImageMemory(current.data(), nullptr, big) != 0) return -1;
  // Only the stream this container describes is patched: the place must lie inside the
  // storage and still hold the stored tag's value.
  const int64_t at = int64_t{m_TiffHeaderOffset} + stored.GetValueOffset();
  // With the header at 12, a value offset of 300 and 8 bytes, the bytes 312 to 319 have to lie
  // inside the storage.
  if (at < 0 || at + bytes > storage->GetLength()) return -1;
  const int32_t back = TellStorage(storage);
  status = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
  if (status == 0) status = ReadStorage(storage, onDisk.data(), static_cast<int32_t>(bytes));
  // Comparing with the stored tag's image catches a storage that is another stream or has changed
  // since; nothing has been written by then.
  if (status != 0 || std::memcmp(onDisk.data(), current.data(), static_cast<size_t>(bytes)) != 0) {
    SeekStorage(storage, back, STORAGE_FROM_BEGIN);
    return -1;
  }
  status = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
  if (status == 0) status = WriteStorage(storage, fresh.data(), static_cast<int32_t>(bytes));
  if (status != 0) return status;
  // The copy takes over the stored tag's offset, so the same tag can be patched again. The
  // container is updated only after the storage write has succeeded, which keeps the two in step.
  VekZTiffExifTag replacement(tag);
  replacement.SetValueOffset(stored.GetValueOffset());
  return inExif ? SetExifTag(replacement, ifdIndex, position) : SetTag(replacement, ifdIndex, position);
}
