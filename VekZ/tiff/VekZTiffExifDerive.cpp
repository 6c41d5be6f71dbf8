// The output derivations: the tag set of a JPEG or TIFF file written from an input
// container, the lists of IFD0 tags they keep, and the erasure of the developer's own
// information.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "VekZTiffExif.h"
#include "VekZTypes.h"

// Derives the tag container of a JPEG or TIFF output file from an input container, which stays
// unchanged because the work is done on a duplicate. DupForJPEG and DupForTIFF both begin with
// DupForOutput, which filters IFD 0 by a tag list or by fixed tables, and then put the tags that
// describe the output. Since filtering comes first, a tag put later is present even when the list
// does not name it. The tag lists are sorted and free of duplicates, which their binary search
// relies on. The erasure methods, in contrast, cut down the very container they are called on.
const int32_t VekZTiffExif::s_BasicTagList[32] = {256, 257, 258, 259, 262, 270, 271, 272, 273, 274, 277,
                                                  278, 279, 282, 283, 284, 296, 301, 305, 306, 315, 318,
                                                  319, 513, 514, 529, 530, 531, 532, 33432, 34665, 34853};
const int32_t VekZTiffExif::s_RemoveTagList4TIFF[5] = {513, 514, 529, 530, 531};
// The source's size and layout tags leave IFD 0 here; DupForJPEG writes the output size to the
// Exif IFD instead, as 40962 and 40963.
const int32_t VekZTiffExif::s_RemoveTagList4JPEG[14] = {256, 257, 258, 259, 262, 273, 277,
                                                        278, 279, 284, 513, 514, 530, 532};
// Not in ascending order (50780 stands before 50719), so this array cannot be searched by
// bisection; AddList sorts the tags in one by one.
const int32_t VekZTiffExif::s_DNGTagList[48] = {
    50706, 50707, 50708, 50709, 50710, 50711, 50712, 50713, 50714, 50715, 50716, 50717,
    50718, 50780, 50719, 50720, 50778, 50779, 50721, 50722, 50723, 50724, 50725, 50726,
    50727, 50728, 50729, 50730, 50731, 50732, 50733, 50734, 50735, 50736, 50737, 50738,
    50740, 50741, 50739, 50781, 50827, 50828, 50829, 50830, 50831, 50832, 50833, 50834};

// --- tag lists ---

int32_t VekZTiffExif::VekZTiffExifTagList::FindTag(int32_t tag, int32_t* insertPos) const {
  // lower_bound gives the first entry not below the tag, which is also the place where a missing
  // tag belongs. In {256, 258}, tag 257 returns -1 with insertPos 1, and 258 returns 1.
  auto it = std::lower_bound(m_Tags.begin(), m_Tags.end(), tag);
  if (insertPos) *insertPos = static_cast<int32_t>(it - m_Tags.begin());
  return (it != m_Tags.end() && *it == tag) ? static_cast<int32_t>(it - m_Tags.begin()) : -1;
}

// Returns the position taken, or -1 both for a tag already listed and for failed memory. Inserting
// at the place FindTag reports keeps the list sorted and unique.
int32_t VekZTiffExif::VekZTiffExifTagList::InsertTag(int32_t tag) {
  int32_t pos = 0;
  if (FindTag(tag, &pos) >= 0) return -1;
  try {
    m_Tags.insert(m_Tags.begin() + pos, tag);
  } catch (...) {
    return -1;
  }
  return pos;
}

int32_t VekZTiffExif::VekZTiffExifTagList::RemoveTag(int32_t tag) {
  const int32_t index = FindTag(tag, nullptr);
  if (index < 0) return 0;
  m_Tags.erase(m_Tags.begin() + index);
  return 1;
}

// Tags already listed are passed over, and the result is the size of the whole list, not the
// number added. A null array adds nothing.
int32_t VekZTiffExif::VekZTiffExifTagList::AddList(const int32_t* tags, int32_t count) {
  for (int32_t i = 0; tags && i < count; ++i) InsertTag(tags[i]);
  return GetCount();
}

int32_t VekZTiffExif::VekZTiffExifTagList::AddList(const VekZTiffExifTagList& list) {
  if (&list == this) return GetCount();
  return AddList(list.m_Tags.data(), list.GetCount());
}

int32_t VekZTiffExif::VekZTiffExifTagList::RemoveList(const int32_t* tags, int32_t count) {
  for (int32_t i = 0; tags && i < count; ++i) RemoveTag(tags[i]);
  return GetCount();
}

int32_t VekZTiffExif::VekZTiffExifTagList::RemoveList(const VekZTiffExifTagList& list) {
  // Walking the list while erasing from it would skip entries: in {256, 257, 258}, once 256 is
  // gone index 1 already holds 258. Hence the direct clear.
  if (&list == this) {
    m_Tags.clear();
    return 0;
  }
  return RemoveList(list.m_Tags.data(), list.GetCount());
}

int32_t VekZTiffExif::VekZTiffExifTagList::Create(const VekZTiffExifTagList* removeList,
                                                  const VekZTiffExifTagList* addList) {
  // The lists given may be this one: they are read before it is emptied.
  std::vector<int32_t> remove, add;
  if (removeList) remove = removeList->m_Tags;
  if (addList) add = addList->m_Tags;
  m_Tags.clear();
  // Removal comes before addition, so a tag named in both lists ends up in the result.
  AddList(s_BasicTagList, 32);
  RemoveList(remove.data(), static_cast<int32_t>(remove.size()));
  return AddList(add.data(), static_cast<int32_t>(add.size()));
}

// Leaves 25 of the 32 basic tags. Tag 284 is missing from the list, yet DupForTIFF writes its own
// after the filtering.
int32_t VekZTiffExif::VekZTiffExifTagList::Create4TIFF() {
  Create(nullptr, nullptr);
  RemoveList(s_RemoveTagList4TIFF, 5);
  RemoveTag(270);
  RemoveTag(284);
  return GetCount();
}

// Leaves 17 of the 32 basic tags: 14 go with the list and 270 separately.
int32_t VekZTiffExif::VekZTiffExifTagList::Create4JPEG() {
  Create(nullptr, nullptr);
  RemoveList(s_RemoveTagList4JPEG, 14);
  RemoveTag(270);
  return GetCount();
}

// The 25 TIFF tags and the 48 DNG tags do not overlap, which makes 73.
int32_t VekZTiffExif::VekZTiffExifTagList::Create4DNG() {
  Create4TIFF();
  return AddList(s_DNGTagList, 48);
}

// --- tag filtering ---

int16_t VekZTiffExif::ValidateTag(const VekZTiffExifTagList& tagList, int32_t ifdIndex) {
  const int32_t count = GetTagCount(ifdIndex);
  if (count < 0) return -1;
  VekZTiffExifTag tag;
  // Runs from the last tag to the first, because a deletion moves the later tags down and would
  // make a forward loop skip one. A failure stops the loop with the IFD partly filtered.
  for (int32_t pos = count - 1; pos >= 0; --pos) {
    if (GetTag(&tag, ifdIndex, pos) != 0) return -99;
    if (tagList.FindTag(tag.GetTagNo(), nullptr) >= 0) continue;
    const int16_t status = DeleteTag(ifdIndex, pos);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZTiffExif::DeleteDNGTags(int32_t ifdIndex) {
  // The results are ignored, so a DNG tag the IFD does not hold is no error.
  for (int32_t tag : s_DNGTagList) SearchAndDeleteTag(ifdIndex, static_cast<uint16_t>(tag));
  return 0;
}

int16_t VekZTiffExif::KeepOnly(int32_t set, int32_t index, const uint16_t* keep, int32_t count) {
  VekZTiffExifIFD* ifd = SetIFDPtr(set, index);
  // An IFD that does not exist has nothing to remove and counts as success; the erasures thus also
  // work on a container without Exif.
  if (!ifd) return 0;
  for (int32_t pos = ifd->GetTagCount() - 1; pos >= 0; --pos) {
    const VekZTiffExifTag* tag = ifd->GetConstTagPtr(pos);
    if (!tag) return -99;
    if (std::find(keep, keep + count, tag->GetTagNo()) != keep + count) continue;
    const int16_t status = ifd->DeleteTag(pos);
    if (status != 0) return status;
  }
  return 0;
}

// --- erasures ---

int16_t VekZTiffExif::EraseBrenvossInfoCommon() {
  int16_t status = DeleteGPSIFDAll();
  if (status == 0) status = DeleteSubIFDAll();
  // Keeps IFD 0 and IFD 1 and, in the next loop, the first Exif IFD. Both loops delete from the
  // back so that the remaining indices stay valid, and the first failure ends the deletions, while
  // the count-zero cleaning below runs in either case.
  for (int32_t i = GetIFDCount() - 1; status == 0 && i >= 2; --i) status = DeleteIFD(i);
  for (int32_t i = GetExifIFDCount() - 1; status == 0 && i >= 1; --i) status = DeleteExifIFD(i);
  DeleteCountZeroTagsAll();
  DeleteExifCountZeroTagsAll();
  DeleteIOCountZeroTagsAll();
  DeleteGPSCountZeroTagsAll();
  return status;
}

int16_t VekZTiffExif::EraseBrenvossInfo4Tiff() {
  static const uint16_t kKeep0[] = {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296, 305, 34665};
  static const uint16_t kKeepExif[] = {36864, 40960, 40961, 41985};
  int16_t status = EraseBrenvossInfoCommon();
  if (status != 0) return status;
  // Only IFD 0 and the first Exif IFD are reduced to their keep lists; IFD 1 keeps its tags apart
  // from those with count zero. The counts passed must match the arrays, as KeepOnly cannot see
  // their length.
  status = KeepOnly(SET_CHAIN, 0, kKeep0, 15);
  if (status == 0) status = KeepOnly(SET_EXIF, 0, kKeepExif, 4);
  return status;
}

int16_t VekZTiffExif::EraseBrenvossInfo4Jpeg() {
  // Unlike the TIFF list this one has no size or strip tags; the size stays in the Exif IFD
  // through 40962 and 40963.
  static const uint16_t kKeep0[] = {274, 282, 283, 296, 305, 531, 34665};
  static const uint16_t kKeepExif[] = {36864, 37121, 40960, 40961, 40962, 40963, 41985};
  int16_t status = EraseBrenvossInfoCommon();
  if (status != 0) return status;
  status = KeepOnly(SET_CHAIN, 0, kKeep0, 7);
  if (status == 0) status = KeepOnly(SET_EXIF, 0, kKeepExif, 7);
  return status;
}

// --- output derivations ---

namespace {

template <size_t N>
void DeleteAll(VekZTiffExif* exif, int32_t index, const uint16_t (&tags)[N]) {
  for (uint16_t t : tags) exif->SearchAndDeleteTag(index, t);
}

// Tag insertions inside a derivation report nothing: a tag that cannot be made is missing.
void Put(VekZTiffExif* exif, int16_t setStatus, const VekZTiffExifTag& tag) {
  // Callers set the tag and pass it within one argument list. That works because tag is taken by
  // reference: whichever argument is evaluated first, the body sees the tag as set.
  if (setStatus == 0) exif->InsertOrReplaceTag(tag, 0);
}

void PutExif(VekZTiffExif* exif, int16_t setStatus, const VekZTiffExifTag& tag) {
  if (setStatus == 0) exif->InsertOrReplaceExifTag(tag, 0);
}

void PutIO(VekZTiffExif* exif, int16_t setStatus, const VekZTiffExifTag& tag) {
  if (setStatus == 0) exif->InsertOrReplaceIOTag(tag, 0);
}

// The Exif version as four characters: 0x0221 gives "0221".
void PutVersions(VekZTiffExif* exif, int32_t exifVersion) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(exifVersion));
  VekZTiffExifTag tag;
  // The length 4 leaves out the terminating zero, and of a longer text it takes the first four
  // characters.
  PutExif(exif, tag.SetUNDEFINED(36864, text, 4), tag);
  PutExif(exif, tag.SetUNDEFINED(40960, "0100", 4), tag);
}

// White point and primaries of Adobe RGB (1998).
void PutAdobeRGBChromaticities(VekZTiffExif* exif) {
  VekZTiffExifTag tag;
  VekZBuffer<VekZTiffExifRational> v;
  const uint32_t white[2][2] = {{313, 1000}, {329, 1000}};
  // x and y pairs for red, green and blue: (0.64, 0.33), (0.21, 0.71) and (0.15, 0.06).
  const uint32_t primaries[6][2] = {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}};
  if (VekZTiffExifRational* p = v.Alloc(2)) {
    for (int i = 0; i < 2; ++i) p[i] = {white[i][0], white[i][1]};
    Put(exif, tag.SetRATIONAL(318, v), tag);
  }
  if (VekZTiffExifRational* p = v.Alloc(6)) {
    for (int i = 0; i < 6; ++i) p[i] = {primaries[i][0], primaries[i][1]};
    Put(exif, tag.SetRATIONAL(319, v), tag);
  }
}

// The Interoperability IFD of the colour space: index text and version.
void PutInterop(VekZTiffExif* exif, const char* index) {
  // The two tags below go into the Interoperability IFD at index 0, so one has to exist first.
  if (exif->GetIOIFDCount() == 0) exif->InsertIOIFD(VekZTiffExifIFD(), -1);
  VekZTiffExifTag tag;
  PutIO(exif, tag.SetASCII(1, index), tag);
  PutIO(exif, tag.SetUNDEFINED(2, "0100", 4), tag);
}

}  // namespace

VekZTiffExif* VekZTiffExif::DupForOutput(int32_t* width, int32_t* height, const VekZTiffExifTagList* tagList,
                                         uint8_t forTIFF, uint8_t deleteDNGTags) const {
  // The caller owns the copy returned. width and height must not be null: a negative value is
  // replaced through the pointer by the size in the source's IFD 0, or by 0 when that is negative
  // too.
  VekZTiffExif* copy = Dup();
  if (!copy) return nullptr;
  copy->DeleteCountZeroTagsAll();
  copy->DeleteExifCountZeroTagsAll();
  copy->DeleteIOCountZeroTagsAll();
  copy->DeleteGPSCountZeroTagsAll();
  copy->DeleteCountZeroAllIFD();
  if (*width < 0) *width = std::max(GetImageWidth(0), 0);
  if (*height < 0) *height = std::max(GetImageLength(0), 0);

  static const uint16_t kJpeg0[] = {254, 256, 257, 258, 259, 262, 273,   277,   278, 279, 284, 513, 514,
                                    530, 532, 33723, 34675, 330, 46273, 34310, 700, 322, 323, 324, 325, 50341};
  static const uint16_t kTiff0[] = {254, 513, 514, 529, 530, 531, 330, 46273, 34310, 700, 322, 323, 324, 325, 50341};
  static const uint16_t kIfd1[] = {254, 330};
  if (tagList) {
    copy->ValidateTag(*tagList, 0);
  } else {
    // Without a list, tags 1 to 253 go as well; they lie below 254, where the TIFF tag numbers
    // start. The loop runs backwards for the same reason as in ValidateTag.
    for (int32_t pos = copy->GetTagCount(0) - 1; pos >= 0; --pos) {
      VekZTiffExifTag tag;
      if (copy->GetTag(&tag, 0, pos) == 0 && tag.GetTagNo() >= 1 && tag.GetTagNo() <= 253) copy->DeleteTag(0, pos);
    }
    if (forTIFF)
      DeleteAll(copy, 0, kTiff0);
    else
      DeleteAll(copy, 0, kJpeg0);
  }
  // A JPEG loses the DNG tags in any case. For a TIFF a given list has the last word, so a list
  // from Create4DNG keeps them even with deleteDNGTags set.
  if (!forTIFF || (!tagList && deleteDNGTags)) copy->DeleteDNGTags(0);
  DeleteAll(copy, 1, kIfd1);
  copy->DeleteSubIFDAll();
  copy->SetMagicNumber(42);
  copy->SetTIFF(forTIFF ? 1 : 0);
  // The derivations put their tags into IFD 0, so an empty container gets one here.
  if (copy->GetIFDCount() == 0) copy->InsertIFD(VekZTiffExifIFD(), -1);
  return copy;
}

void VekZTiffExif::PutOutputResolution(int32_t xResolution, int32_t yResolution) {
  const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  if (!ifd0) return;
  // One negative value is enough to keep the source's resolution, provided all three tags are
  // there; a value given for the other axis is then not used. If one is missing, -1 and 300 become
  // 72/1 and 300/1.
  if ((xResolution < 0 || yResolution < 0) && ifd0->FindTag(282) && ifd0->FindTag(283) && ifd0->FindTag(296)) return;
  VekZTiffExifTag tag;
  Put(this, tag.SetRATIONAL(282, xResolution < 0 ? 72u : static_cast<uint32_t>(xResolution), 1), tag);
  Put(this, tag.SetRATIONAL(283, yResolution < 0 ? 72u : static_cast<uint32_t>(yResolution), 1), tag);
  // 2 is the inch, so the values count as dots per inch.
  Put(this, tag.SetSHORT(296, 2), tag);
}

void VekZTiffExif::PutOutputThumbnail(int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                      uint8_t thumbIsJpeg) {
  // A zero size and a negative size differ: zero switches the customizing off, while a negative
  // size or an empty thumbnail returns with the copied state as it is.
  if (thumbWidth == 0 || thumbHeight == 0) {
    SetCustomize(0);
    return;
  }
  if (thumbWidth < 0 || thumbHeight < 0 || !thumbnail || thumbnail->GetCount() <= 0) return;
  // The image goes into IFD 1; DupForOutput has ensured IFD 0, so one insertion is enough.
  if (GetIFDCount() < 2) InsertIFD(VekZTiffExifIFD(), -1);
  SetCustomize(1);
  if (thumbIsJpeg)
    SetIFD1JpegImage(thumbnail, 72, 72);
  else
    SetIFD1UncompressedImage(thumbnail, thumbWidth, thumbHeight, 72, 72);
}

VekZTiffExif* VekZTiffExif::DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                                       int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                       uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB,
                                       uint16_t ycbcrPositioning, int32_t exifVersion,
                                       const VekZTiffExifTagList* tagList) const {
  VekZTiffExif* copy = DupForOutput(&width, &height, tagList, 0, 1);
  if (!copy) return nullptr;
  VekZTiffExifTag tag;
  // For these three tags the source's value wins; the defaults fill gaps only.
  if (tag.SetSHORT(274, 1) == 0) copy->InsertIfNoneTag(tag, 0);
  if (tag.SetASCII(271, " ") == 0) copy->InsertIfNoneTag(tag, 0);
  if (tag.SetASCII(272, " ") == 0) copy->InsertIfNoneTag(tag, 0);
  copy->PutOutputResolution(xResolution, yResolution);
  Put(copy, tag.SetSHORT(531, ycbcrPositioning), tag);
  copy->PutOutputThumbnail(thumbWidth, thumbHeight, thumbnail, thumbIsJpeg);
  // The version is packed as hexadecimal digits, so plain number order is version order: 0x0221
  // and 0x0230 both pass, 0x0220 does not.
  if (adobeRGB && exifVersion > 0x0220) {
    PutAdobeRGBChromaticities(copy);
    VekZBuffer<VekZTiffExifRational> v;
    if (VekZTiffExifRational* p = v.Alloc(3)) {
      p[0] = {299, 1000};
      p[1] = {587, 1000};
      p[2] = {114, 1000};
      Put(copy, tag.SetRATIONAL(529, v), tag);
    }
  }
  // Without withExif none of the steps below touches the copied Exif IFD.
  if (withExif) {
    if (copy->GetExifIFDCount() == 0) copy->InsertExifIFD(VekZTiffExifIFD(), -1);
    copy->SearchAndDeleteExifTag(0, 41730);
    copy->SearchAndDeleteExifTag(0, 42240);
    if (tag.SetASCII_NowDateTime(36867) == 0) copy->InsertIfNoneExifTag(tag, 0);
    if (tag.SetASCII_NowDateTime(36868) == 0) copy->InsertIfNoneExifTag(tag, 0);
    PutVersions(copy, exifVersion);
    const uint8_t components[4] = {1, 2, 3, 0};
    PutExif(copy, tag.SetUNDEFINED(37121, components, 4), tag);
    PutExif(copy, tag.SetLONG(40962, static_cast<uint32_t>(width)), tag);
    PutExif(copy, tag.SetLONG(40963, static_cast<uint32_t>(height)), tag);
    // This asks the source, not the copy. If it held an Interoperability size, the copy gets the
    // output size, since the old one would describe other pixels.
    if (SearchIOTag(nullptr, 0, 4097, nullptr) == 0) {
      PutIO(copy, tag.SetSHORT(4097, static_cast<uint16_t>(width)), tag);
      PutIO(copy, tag.SetSHORT(4098, static_cast<uint16_t>(height)), tag);
    }
    if (adobeRGB) {
      PutExif(copy, tag.SetSHORT(40961, 65535), tag);
      // Up to version 2.20 this colour space is marked by 65535 alone, so the Interoperability IFD
      // goes. Later versions add 22/10 and the index R03; 42240 was deleted above so that it
      // stands in this case only.
      if (exifVersion <= 0x0220) {
        copy->DeleteIOIFDAll();
      } else {
        PutExif(copy, tag.SetRATIONAL(42240, 22, 10), tag);
        PutInterop(copy, "R03");
      }
    } else {
      PutExif(copy, tag.SetSHORT(40961, 1), tag);
      PutInterop(copy, "R98");
    }
  }
  return copy;
}

VekZTiffExif* VekZTiffExif::DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                                       const _VEKZPIXEL64* minSample, const _VEKZPIXEL64* maxSample,
                                       int32_t xResolution, int32_t yResolution, int32_t thumbWidth,
                                       int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                       uint8_t withExif, uint8_t adobeRGB, int32_t exifVersion, uint8_t deleteDNGTags,
                                       const VekZTiffExifTagList* tagList) const {
  // Held by a unique_ptr so that the early returns below free the copy; release hands it to the
  // caller at the end.
  std::unique_ptr<VekZTiffExif> copy(DupForOutput(&width, &height, tagList, 1, deleteDNGTags));
  if (!copy) return nullptr;
  if (bitsPerSample < 0) {
    bitsPerSample = copy->GetBitsPerSample(0);
    if (bitsPerSample < 0) bitsPerSample = 8;
  }
  if (samplesPerPixel < 0) {
    samplesPerPixel = copy->GetSamplesPerPixel(0);
    if (samplesPerPixel < 0) samplesPerPixel = 3;
  }
  // 16 bits give 65535. The shift is limited to 32 so that it stays within the 64-bit type for
  // larger depths.
  const int64_t fullScale = (int64_t{1} << std::min(bitsPerSample, 32)) - 1;
  // One strip per row; a row's bytes and the strips' end must stay addressable in 32 bits.
  const int64_t rowBytes = (int64_t{width} * bitsPerSample * samplesPerPixel + 7) / 8;
  if (rowBytes > int64_t{UINT32_MAX} || int64_t{height} * rowBytes > int64_t{UINT32_MAX}) return nullptr;
  std::vector<uint32_t> counts, offsets;
  std::vector<uint16_t> bits;
  try {
    counts.assign(static_cast<size_t>(height), static_cast<uint32_t>(rowBytes));
    // The offsets are zero for now, but their number is final: the container's size depends on it,
    // and the real offsets depend on that size.
    offsets.assign(static_cast<size_t>(height), 0);
    bits.assign(static_cast<size_t>(std::max(samplesPerPixel, 0)), static_cast<uint16_t>(bitsPerSample));
  } catch (...) {
    return nullptr;
  }
  VekZTiffExifTag tag;
  VekZTiffExif* c = copy.get();
  Put(c, tag.SetLONG(256, static_cast<uint32_t>(width)), tag);
  Put(c, tag.SetLONG(257, static_cast<uint32_t>(height)), tag);
  Put(c, tag.SetSHORT(258, bits.data(), static_cast<int32_t>(bits.size())), tag);
  Put(c, tag.SetSHORT(259, 1), tag);
  Put(c, tag.SetSHORT(262, 2), tag);
  Put(c, tag.SetLONG(273, offsets.data(), height), tag);
  if (tag.SetSHORT(274, 1) == 0) c->InsertIfNoneTag(tag, 0);
  Put(c, tag.SetSHORT(277, static_cast<uint16_t>(samplesPerPixel)), tag);
  Put(c, tag.SetLONG(278, 1u), tag);
  Put(c, tag.SetLONG(279, counts.data(), height), tag);
  Put(c, tag.SetSHORT(284, 1), tag);

  bool min280 = false, max281 = false, rbw = false;
  if (samplesPerPixel == 3) {
    // A missing minimum counts as zero and a missing maximum as full scale. The range is written
    // only for three samples and only when it differs from that: as 280 and 281 without Exif, or
    // as 532 with Exif, which needs both pointers.
    const bool minZero = !minSample || (minSample->r == 0 && minSample->g == 0 && minSample->b == 0);
    const bool maxFull = !maxSample || (maxSample->r == fullScale && maxSample->g == fullScale &&
                                        maxSample->b == fullScale);
    if (!withExif) {
      min280 = minSample && !minZero;
      max281 = maxSample && !maxFull;
    } else {
      rbw = minSample && maxSample && !(minZero && maxFull);
    }
  }
  if (min280) {
    const uint16_t v[3] = {minSample->r, minSample->g, minSample->b};
    Put(c, tag.SetSHORT(280, v, 3), tag);
  } else {
    // A value copied from the source would describe the source's pixels, so it is removed when
    // none is written; the same holds for 281 and 532.
    c->SearchAndDeleteTag(0, 280);
  }
  if (max281) {
    const uint16_t v[3] = {maxSample->r, maxSample->g, maxSample->b};
    Put(c, tag.SetSHORT(281, v, 3), tag);
  } else {
    c->SearchAndDeleteTag(0, 281);
  }
  if (rbw) {
    // Minimum and maximum alternate channel by channel, unlike 280 and 281, which hold one bound
    // for three channels.
    const uint32_t v[6] = {minSample->r, maxSample->r, minSample->g, maxSample->g, minSample->b, maxSample->b};
    Put(c, tag.SetLONG(532, v, 6), tag);
  } else {
    c->SearchAndDeleteTag(0, 532);
  }

  c->PutOutputResolution(xResolution, yResolution);
  c->PutOutputThumbnail(thumbWidth, thumbHeight, thumbnail, thumbIsJpeg);
  if (adobeRGB && exifVersion > 0x0220) PutAdobeRGBChromaticities(c);
  if (withExif) {
    static const uint16_t kExif[] = {37121, 37122, 40962, 40963, 40965, 41730, 42240};
    if (c->GetExifIFDCount() == 0) c->InsertExifIFD(VekZTiffExifIFD(), -1);
    // 40962 and 40963 go because the size of a TIFF stands in 256 and 257. 42240 returns below
    // only for adobeRGB with a version above 2.20.
    for (uint16_t t : kExif) c->SearchAndDeleteExifTag(0, t);
    c->DeleteIOIFDAll();
    PutVersions(c, exifVersion);
    if (adobeRGB) {
      PutExif(c, tag.SetSHORT(40961, 65535), tag);
      if (exifVersion > 0x0220) PutExif(c, tag.SetRATIONAL(42240, 22, 10), tag);
    } else {
      PutExif(c, tag.SetSHORT(40961, 1), tag);
    }
  }
  c->DeleteIOIFDAll();

  // The pixel rows follow the written container; strips ending past 4 GiB cannot be
  // addressed by 32-bit offsets, so no such copy is made.
  const int64_t start = c->CalcWriteBytes();
  if (start <= 0 || start + int64_t{height} * rowBytes > (int64_t{1} << 32)) return nullptr;
  // With start 1000 and rows of 24000 bytes the offsets are 1000, 25000 and 49000.
  for (int32_t row = 0; row < height; ++row) offsets[static_cast<size_t>(row)] = static_cast<uint32_t>(start + row * rowBytes);
  // Replaces the zero offsets by the same number of values of the same type, so the size measured
  // above still holds.
  if (height > 0) Put(c, tag.SetLONG(273, offsets.data(), height), tag);
  return copy.release();
}
