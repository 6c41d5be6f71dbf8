// The camera maker's maker note leaving the library or coming in from a DNG file: the
// screennail behind the maker-note IFD, the maker's output derivations and the object
// built from a DNG container.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VekZStorageMemory.h"
#include "VekZTableCache.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifVelmor.h"

namespace {

// Turns a maker note from bytes into an editable IFD and back, and derives output metadata from
// it. Coming in, Dup copies the DNG's general metadata, takes the private data or the Exif maker
// note as source and parses its IFD through VelmorReadNoteIFD, which may answer from a cache
// shared by the whole process. Going out, MakeMakerNote lays down header, IFD and screennail from
// the JPEG and rectangles that SetScreennailJPEGImage stored before. The TIFF and JPEG derivations
// let the base class build the copy and then adjust its tags. Objects handed out belong to the
// caller; a null pointer reports failure.
constexpr uint16_t kVelmorTagScreennailSize = 0x0002;
constexpr uint16_t kVelmorTagScreennailBytes = 0x0003;
constexpr uint16_t kVelmorTagScreennailOffset = 0x0004;
constexpr uint16_t kVelmorTagColorSpace = 0x0037;
constexpr uint16_t kVelmorTagScreennailPadding = 0x003E;
constexpr uint16_t kVelmorTagDNGPrivateData = 50740;
constexpr int32_t kVelmorDNGObjectType = 130;

// Reads a maker-note IFD standing at byte `skip` of the bytes; value offsets count from
// `origin` bytes before the first byte. Everything must lie inside the bytes.
int16_t VelmorReadIFDFrom(VekZTiffExifIFD* ifd, const uint8_t* bytes, int32_t count, int32_t skip, int64_t origin,
                          uint8_t bigEndian) {
  if (count <= skip) return -1;
  // The view starts at the IFD, so the point that offsets count from lies before it and comes out
  // negative. With origin 1000 and skip 6 this is -1006, and a stored offset of 1100 lands at byte
  // 94 of the view, which is byte 100 of the note.
  const int64_t storageOrigin = -origin - skip;
  if (storageOrigin < INT32_MIN || storageOrigin > INT32_MAX) return -1;
  VekZStorageMemBrowse view(bytes + skip, static_cast<uint32_t>(count - skip));
  return ifd->Read(&view, bigEndian, static_cast<int32_t>(storageOrigin), 0, 0, 1);
}

// The maker-note IFDs read last, by what they were read from. Their tags' values never
// change once read, so copies hand them on without copying their bytes.
using SharedNoteIFD = std::shared_ptr<const VekZTiffExifIFD>;
// The cache is built on the first call, which C++ makes safe between threads. VelmorReadNoteIFD
// and ForgetReadNotes both reach it through here.
VekZTableCache<SharedNoteIFD>& ReadNotes() {
  static VekZTableCache<SharedNoteIFD> notes(4);
  return notes;
}

// VelmorReadIFDFrom through the kept notes (VekZTiffExifVelmor::s_bReuseReadNotes).
int16_t VelmorReadNoteIFD(VekZTiffExifIFD* ifd, const uint8_t* bytes, int32_t count, int32_t skip, int64_t origin,
                          uint8_t bigEndian) {
  // Large notes skip the cache, so neither a key nor a kept copy of them is made. A count that
  // does not exceed skip goes the same way and gets its -1 from VelmorReadIFDFrom.
  if (!VekZTiffExifVelmor::s_bReuseReadNotes.load(std::memory_order_relaxed) ||
      count > VekZTiffExifVelmor::kReusedNoteBytes || count <= skip)
    return VelmorReadIFDFrom(ifd, bytes, count, skip, origin, bigEndian);
  // A key or a kept copy that cannot be had leaves the note read as it is read unkept.
  try {
    VekZTableCacheKey key;
    // Four words hold the numbers and the rest hold the bytes, eight to a word and rounded up: a
    // note of 100 bytes gives 4 + 13 = 17.
    key.Reserve(4 + (static_cast<size_t>(count) + 7) / 8);
    // Everything that can change the parse result goes into the key. Equal bytes read with another
    // origin or byte order give other tag values, so leaving either out would hand back the wrong
    // IFD.
    key.Add(int64_t{count});
    key.Add(int64_t{skip});
    key.Add(origin);
    key.Add(int64_t{bigEndian});
    key.Add(bytes, static_cast<size_t>(count));
    SharedNoteIFD note;
    // The IFD is parsed into a fresh object and handed to the cache only when the read returned 0,
    // so a half-read IFD is not passed on as a note.
    const bool read = ReadNotes().FindOrMake(key, &note, [&](SharedNoteIFD* out) {
      auto made = std::make_shared<VekZTiffExifIFD>();
      if (VelmorReadIFDFrom(made.get(), bytes, count, skip, origin, bigEndian) != 0) return false;
      *out = std::move(made);
      return true;
    });
    // The local shared pointer keeps the note alive during the copy below, even if the cache lets
    // go of it meanwhile.
    if (!read) return -1;
    *ifd = *note;
    return 0;
  } catch (const std::bad_alloc&) {
    return VelmorReadIFDFrom(ifd, bytes, count, skip, origin, bigEndian);
  }
}

}  // namespace

// Stores the picture and its geometry for a later MakeMakerNote and leaves the IFD alone. A null
// or empty JPEG removes the stored one and still counts as success.
int16_t VekZTiffExifVelmor::SetScreennailJPEGImage(const VekZBuffer<uint8_t>* jpeg, int32_t width, int32_t height,
                                                   const _VEKZRECT* imageArea) {
  if (!jpeg || jpeg->GetCount() <= 0 || !jpeg->GetPtr()) {
    m_ScreennailJPEG.DeleteFunc();
    m_ScreennailRect = m_ScreennailImageRect = {0, 0, 0, 0};
    return 0;
  }
  // The caller may pass the object's own buffer to change only the geometry; it is then left as it
  // is rather than assigned to itself.
  if (jpeg != &m_ScreennailJPEG) m_ScreennailJPEG = *jpeg;
  m_ScreennailRect = {0, 0, width, height};
  // Without an image area the picture fills the whole frame, which makes all four paddings zero in
  // MakeMakerNote.
  m_ScreennailImageRect = imageArea ? *imageArea : m_ScreennailRect;
  return 0;
}

// Reports what the tag says, or -1 when it cannot be found, without looking at the stored JPEG.
// After a successful MakeMakerNote with a screennail it gives the offset computed there.
int32_t VekZTiffExifVelmor::GetScreennailJPEGOffset() const {
  int32_t value = 0;
  return SearchMakerNoteSingleValue(&value, 0, kVelmorTagScreennailOffset) == 0 ? value : -1;
}

int32_t VekZTiffExifVelmor::GetScreennailJPEGCodeSize() const {
  int32_t value = 0;
  return SearchMakerNoteSingleValue(&value, 0, kVelmorTagScreennailBytes) == 0 ? value : -1;
}

// Hands out the padding as bytes whichever field type holds it. BYTE values are copied as they
// are; SHORT values, the type MakeMakerNote writes, are converted one by one in the order top,
// bottom, left, right.
int16_t VekZTiffExifVelmor::GetEmbeddingImagePadding(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  if (const VekZTiffExifTag* tag = FindMakerNoteTag(kVelmorTagScreennailPadding, FT_BYTE, 4)) {
    const int32_t n = tag->GetValueBytes();
    if (!out->Alloc(n)) return -1;
    std::memcpy(out->GetPtr(), tag->GetValuePtr(), static_cast<size_t>(n));
    return 0;
  }
  if (const VekZTiffExifTag* tag = FindMakerNoteTag(kVelmorTagScreennailPadding, FT_SHORT, 4)) {
    // Each SHORT takes two bytes, so 8 value bytes give 4 paddings.
    const int32_t n = tag->GetValueBytes() / 2;
    if (!out->Alloc(n)) return -1;
    for (int32_t i = 0; i < n; ++i) {
      uint16_t v;
      // The value pointer addresses plain bytes, so memcpy reads the SHORT without relying on its
      // alignment.
      std::memcpy(&v, tag->GetValuePtr() + 2 * i, sizeof v);
      (*out)[i] = static_cast<uint8_t>(v);
    }
    return 0;
  }
  return -1;
}

// Also changes the object: the screennail tags in m_MakerNoteIFD are deleted or replaced to match
// what is written. A negative origin places the note that many bytes after the point its offsets
// count from.
int16_t VekZTiffExifVelmor::MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t origin) {
  if (!out) return -1;
  // With no JPEG to append, the tags describing one must go, or the written note would point at a
  // picture that is not there.
  if (m_ScreennailJPEG.GetCount() <= 0) {
    for (uint16_t number : {kVelmorTagScreennailSize, kVelmorTagScreennailBytes, kVelmorTagScreennailPadding,
                            kVelmorTagScreennailOffset})
      m_MakerNoteIFD.SearchAndDeleteTag(number);
    return VekZTiffExifWithMakerNote::MakeMakerNote(out, origin);
  }
  const _VEKZRECT& frame = m_ScreennailRect;
  const _VEKZRECT& image = m_ScreennailImageRect;
  VekZTiffExifTag tag;
  const uint16_t size[2] = {static_cast<uint16_t>(frame.right - frame.left),
                            static_cast<uint16_t>(frame.bottom - frame.top)};
  // The order is top, bottom, left, right. A 160 x 120 frame whose image runs from row 7 to row
  // 113 over the full width gives 7, 7, 0, 0.
  const uint16_t padding[4] = {static_cast<uint16_t>(image.top - frame.top),
                               static_cast<uint16_t>(frame.bottom - image.bottom),
                               static_cast<uint16_t>(image.left - frame.left),
                               static_cast<uint16_t>(frame.right - image.right)};
  int16_t status = tag.SetSHORT(kVelmorTagScreennailSize, size, 2);
  if (status == 0) status = m_MakerNoteIFD.InsertOrReplaceTag(tag);
  if (status == 0) status = tag.SetLONG(kVelmorTagScreennailBytes, static_cast<uint32_t>(m_ScreennailJPEG.GetCount()));
  if (status == 0) status = m_MakerNoteIFD.InsertOrReplaceTag(tag);
  if (status == 0) status = tag.SetSHORT(kVelmorTagScreennailPadding, padding, 4);
  if (status == 0) status = m_MakerNoteIFD.InsertOrReplaceTag(tag);
  // A placeholder of zero gives the offset its entry before the IFD is measured. Measuring without
  // it would leave the size one entry short and the final offset wrong.
  if (status == 0) status = tag.SetLONG(kVelmorTagScreennailOffset, 0u);
  if (status == 0) status = m_MakerNoteIFD.InsertOrReplaceTag(tag);
  if (status != 0) return status;
  // The screennail follows the header and the IFD; its offset fits in its entry, so the
  // IFD's size does not change with it.
  const int32_t ifdBytes = m_MakerNoteIFD.CalcWriteBytes();
  // With an IFD of 200 bytes and origin 0 the JPEG starts at 206; with origin -1000 its stored
  // offset is 1206.
  const int64_t offset = int64_t{ifdBytes} + 6 - origin;
  const int64_t total = 6 + int64_t{ifdBytes} + m_ScreennailJPEG.GetCount();
  // The offset must fit an unsigned LONG, while the buffer size and the origin passed to Write
  // must fit int32_t. The sums are made in 64 bits so that these tests see the true values.
  if (offset < 0 || offset > UINT32_MAX || total > INT32_MAX || int64_t{origin} - 6 < INT32_MIN) return -1;
  status = tag.SetLONG(kVelmorTagScreennailOffset, static_cast<uint32_t>(offset));
  if (status == 0) status = m_MakerNoteIFD.InsertOrReplaceTag(tag);
  if (status != 0) return status;
  VekZBuffer<uint8_t> ifd;
  // The IFD begins 6 bytes into the note, so its own origin is 6 less than the note's.
  status = m_MakerNoteIFD.Write(&ifd, IsIndeanBig(), origin - 6, 1, 0);
  if (status != 0) return status;
  // The caller's buffer is untouched until here, so earlier failures on this path leave its
  // contents alone.
  uint8_t* p = out->Alloc(static_cast<int32_t>(6 + int64_t{ifd.GetCount()} + m_ScreennailJPEG.GetCount()));
  if (!p) return -1;
  status = MakeMakerNoteHeader(p);
  if (status != 0) return status;
  std::memcpy(p + 6, ifd.GetPtr(), static_cast<size_t>(ifd.GetCount()));
  std::memcpy(p + 6 + ifd.GetCount(), m_ScreennailJPEG.GetPtr(), static_cast<size_t>(m_ScreennailJPEG.GetCount()));
  return 0;
}

// Any nonzero adobeRGB is stored as 1. Both derivations call this so that the maker note names the
// colour space of the output rather than that of the shot.
int16_t VekZTiffExifVelmor::SetColorSpaceTag(uint8_t adobeRGB) {
  VekZTiffExifTag tag;
  const int16_t status = tag.SetSHORT(kVelmorTagColorSpace, adobeRGB ? 1 : 0);
  return status != 0 ? status : InsertOrReplaceMakerNoteTag(tag, 0);
}

VekZTiffExif* VekZTiffExifVelmor::DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample,
                                             int32_t samplesPerPixel, const _VEKZPIXEL64* minSample,
                                             const _VEKZPIXEL64* maxSample, int32_t xResolution, int32_t yResolution,
                                             int32_t thumbWidth, int32_t thumbHeight,
                                             const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                             uint8_t withExif, uint8_t adobeRGB, int32_t exifVersion) const {
  std::unique_ptr<VekZTiffExif> copy(VekZTiffExif::DupForTIFF(width, height, bitsPerSample, samplesPerPixel, minSample,
                                                              maxSample, xResolution, yResolution, thumbWidth,
                                                              thumbHeight, thumbnail, thumbIsJpeg, withExif, adobeRGB,
                                                              exifVersion, 1, nullptr));
  if (!copy) return nullptr;
  // The base class returns a general pointer, so the object type is checked before the cast. On
  // failure the unique_ptr frees the unfinished copy.
  if (copy->GetObjectType() == OBJTYPE_VELMOR && static_cast<VekZTiffExifVelmor*>(copy.get())->SetColorSpaceTag(adobeRGB) != 0)
    return nullptr;
  // 34675 is the TIFF tag for an ICC profile. It leaves every IFD before CalcWriteBytes runs,
  // since its bytes would otherwise push the strip offsets too far.
  for (int32_t i = 0; i < copy->GetIFDCount(); ++i) copy->SearchAndDeleteTag(i, 34675);
  copy->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));

  // One strip per row, right behind the metadata, as the derived IFD 0 describes the image.
  const int64_t rows = copy->GetImageLength(0);
  // Rows are padded to whole bytes: 101 pixels of one 12-bit sample are 1212 bits, which gives 152
  // bytes.
  const int64_t rowBytes = (int64_t{copy->GetImageWidth(0)} * copy->GetBitsPerSample(0) * copy->GetSamplesPerPixel(0) + 7) / 8;
  const int32_t metadata = copy->CalcWriteBytes();
  // TIFF offsets have 32 bits, so even the end of the last row has to stay within that range.
  if (rows < 0 || rowBytes < 0 || metadata < 0 || metadata + rows * rowBytes > int64_t{UINT32_MAX}) return nullptr;
  std::vector<uint32_t> offsets;
  try {
    offsets.resize(static_cast<size_t>(rows));
  } catch (...) {
    return nullptr;
  }
  // With 1000 bytes of metadata and 152 bytes per row the offsets run 1000, 1152, 1304 and so on.
  for (int64_t i = 0; i < rows; ++i) offsets[static_cast<size_t>(i)] = static_cast<uint32_t>(metadata + i * rowBytes);
  if (rows > 0) {
    VekZTiffExifTag tag;
    if (tag.SetLONG(273, offsets.data(), static_cast<int32_t>(rows)) != 0 || copy->InsertOrReplaceTag(tag, 0) != 0)
      return nullptr;
  }
  return copy.release();
}

// Unlike DupForTIFF this leaves profile and strip tags as the base class made them and only sets
// the colour space. A failed base copy passes through as null.
VekZTiffExif* VekZTiffExifVelmor::DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                                             int32_t thumbWidth, int32_t thumbHeight,
                                             const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                             uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                                             int32_t exifVersion) const {
  std::unique_ptr<VekZTiffExif> copy(VekZTiffExif::DupForJPEG(width, height, xResolution, yResolution, thumbWidth,
                                                              thumbHeight, thumbnail, thumbIsJpeg, withExif, adobeRGB,
                                                              ycbcrPositioning, exifVersion, nullptr));
  if (copy && copy->GetObjectType() == OBJTYPE_VELMOR &&
      static_cast<VekZTiffExifVelmor*>(copy.get())->SetColorSpaceTag(adobeRGB) != 0)
    return nullptr;
  return copy.release();
}

// Switching this off only bypasses the cache; notes already kept stay there until ForgetReadNotes.
std::atomic<bool> VekZTiffExifVelmor::s_bReuseReadNotes{true};

void VekZTiffExifVelmor::ForgetReadNotes() { ReadNotes().Clear(); }

// Private data wins over the Exif maker note. If the tag is present but malformed the result is
// null, and the maker note is not tried instead.
VekZTiffExifVelmor* VekZTiffExifVelmor::Dup(const VekZTiffExifDNG& dng) {
  if (dng.GetObjectType() != kVelmorDNGObjectType) return nullptr;
  std::unique_ptr<VekZTiffExifVelmor> object;
  try {
    object.reset(new VekZTiffExifVelmor);
  } catch (...) {
    return nullptr;
  }
  VekZTiffExifTag privateData;
  if (dng.SearchTag(&privateData, 0, kVelmorTagDNGPrivateData, nullptr) == 0) {
    // The camera's private data: "VELMOR", four bytes, then a big-endian IFD whose offsets
    // count from the first byte of the private data.
    const uint8_t* p = privateData.GetValuePtr();
    const int32_t n = privateData.GetValueBytes();
    // The length is tested before the signature is compared. Exactly 10 bytes pass here but leave
    // nothing for the IFD, so VelmorReadNoteIFD then refuses them.
    if (privateData.GetFieldType() != FT_BYTE || !p || n < 10 || std::memcmp(p, "VELMOR", 6) != 0) return nullptr;
    // Only the base part comes from the DNG; the maker-note members are filled in afterwards.
    object->VekZTiffExif::operator=(dng);
    object->m_ScreennailRect = object->m_ScreennailImageRect = {0, 0, 0, 0};
    object->m_bMakerNoteIndeanBig = 1;
    if (VelmorReadNoteIFD(&object->m_MakerNoteIFD, p, n, 10, 0, 1) != 0) return nullptr;
    return object.release();
  }
  VekZBuffer<uint8_t> makerNote;
  // The offset is widened as unsigned below, so -1 becomes 4294967295, which VelmorReadIFDFrom
  // rejects because the resulting origin does not fit int32_t.
  int32_t offset = 0;
  if (dng.GetExifMakerNote(&makerNote, &offset) != 0) return nullptr;
  const uint8_t* p = makerNote.GetPtr();
  // The six header bytes are the four-byte signature and the two byte-order letters, which is why
  // the IFD is read from byte 6.
  if (makerNote.GetCount() < 6 || std::memcmp(p, "RXQ\0", 4) != 0) return nullptr;
  object->VekZTiffExif::operator=(dng);
  object->m_ScreennailRect = object->m_ScreennailImageRect = {0, 0, 0, 0};
  // Only "II" selects little-endian; any other pair is read as big-endian.
  object->m_bMakerNoteIndeanBig = (p[4] == 'I' && p[5] == 'I') ? 0 : 1;
  // Offsets count from the TIFF header, which lies `offset` bytes before the maker note.
  if (VelmorReadNoteIFD(&object->m_MakerNoteIFD, p, makerNote.GetCount(), 6, static_cast<uint32_t>(offset),
                        object->m_bMakerNoteIndeanBig) != 0)
    return nullptr;
  return object.release();
}
