// The DNG derivation: the TIFF derivation rearranged into the DNG layout (thumbnail IFD0,
// raw image in Sub IFD 0, screennail in Sub IFD 1) with the DNG tags of a write record.
#include <algorithm>
#include <memory>
#include <vector>

#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNGWriteInfo.h"
#include "VekZTypes.h"

namespace {

const uint8_t kDngVersion[4] = {1, 1, 0, 0};
const uint16_t kDngCFARepeatPatternDim[2] = {2, 2};

// The cells of the 2 x 2 pattern (0 red, 1 green, 2 blue, 3 cyan, 4 magenta, 5 yellow) of
// each top-left colour code.
const uint8_t kDngCFACells[12][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0},
                                     {3, 4, 5, 1}, {4, 3, 1, 5}, {5, 1, 3, 4}, {1, 5, 4, 3},
                                     {3, 5, 4, 1}, {5, 3, 1, 4}, {4, 1, 3, 5}, {1, 4, 5, 3}};

// A tag is inserted only when its setter succeeded: a tag object whose value could not be
// allocated still carries the number of the tag set before it.
void DngPut(VekZTiffExif* exif, int16_t setStatus, const VekZTiffExifTag& tag) {
  // The tag is taken by reference, so calls such as DngPut(c, tag.SetLONG(...), tag) see the
  // finished tag whatever the order in which the arguments are evaluated. A failed set drops just
  // this tag, and the derivation goes on.
  if (setStatus == 0) exif->InsertOrReplaceTag(tag, 0);
}
void DngPutSub(VekZTiffExif* exif, int16_t setStatus, const VekZTiffExifTag& tag) {
  if (setStatus == 0) exif->InsertOrReplaceSubTag(tag, 0);
}

// Rationals of real values.
bool DngRationals(VekZBuffer<VekZTiffExifRational>* out, const double* v, int32_t n) {
  VekZTiffExifRational* p = out->Alloc(n);
  if (!p) return false;
  for (int32_t i = 0; i < n; ++i) p[i] = VekZTiffExifDNGWriteInfo::ToRational(v[i]);
  return true;
}

// A 3 x 3 matrix row by row as signed rationals.
bool DngMatrix(VekZBuffer<VekZTiffExifSrational>* out, const VekZMatrix3& m) {
  VekZTiffExifSrational* p = out->Alloc(9);
  if (!p) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[3 * r + c] = VekZTiffExifDNGWriteInfo::ToSrational(m(r, c));
  return true;
}

}  // namespace

// Lets DupForTIFF build a two-IFD copy, swaps the roles of its images, adds the DNG tags and
// computes the raw strip offsets last. The source object stays unchanged. The copy is held by a
// unique_ptr until the end, so a null return on the way frees it; on success the caller owns the
// result.
VekZTiffExif* VekZTiffExif::DupForDNG(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                                      const _VEKZPIXEL64* blackPixel, const _VEKZPIXEL64* whitePixel,
                                      int32_t xResolution, int32_t yResolution, int32_t thumbWidth,
                                      int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                      uint8_t withReferenceBW, int32_t exifVersion,
                                      const VekZTiffExifDNGWriteInfo* info, const VekZTiffExifTagList* tagList) const {
  std::unique_ptr<VekZTiffExif> copy(DupForTIFF(width, height, bitsPerSample, samplesPerPixel, blackPixel, whitePixel,
                                                xResolution, yResolution, thumbWidth, thumbHeight, thumbnail,
                                                thumbIsJpeg, withReferenceBW, 0, exifVersion, 0, tagList));
  if (!copy) return nullptr;
  VekZTiffExif* c = copy.get();
  const VekZTiffExifDNGWriteInfo defaults;
  const VekZTiffExifDNGWriteInfo& wi = info ? *info : defaults;
  // Negative sizes mean those of this object's IFD0, and a missing size (negative again) becomes
  // 0. DupForTIFF above was still given the arguments as passed.
  if (width < 0) width = std::max(GetImageWidth(0), 0);
  if (height < 0) height = std::max(GetImageLength(0), 0);
  if (samplesPerPixel < 0) {
    samplesPerPixel = c->GetSamplesPerPixel(0);
    if (samplesPerPixel < 0) samplesPerPixel = 3;
  }
  const int32_t code = wi.m_TopLeftColor;
  // Keeps the index into the 12 rows of kDngCFACells in range. Codes 0 to 3 are the rows made of
  // red, green and blue; 4 to 11 use cyan, magenta, yellow and green.
  if (code < 0 || code > 11) return nullptr;
  const bool rgb = code <= 3;

  // The main image becomes Sub IFD 0, the thumbnail IFD0.
  if (c->GetIFDCount() != 2) return nullptr;
  // Both IFDs are copied out first, because the steps below delete IFD 1 and overwrite IFD0.
  // Afterwards the thumbnail is IFD0 and the main image hangs below it as Sub IFD 0.
  VekZTiffExifIFD main, thumb;
  if (c->GetIFD(&main, 0) != 0 || c->GetIFD(&thumb, 1) != 0) return nullptr;
  if (c->DeleteIFD(1) != 0 || c->SetIFD(thumb, 0) != 0 || c->InsertSubIFD(main, 0) != 0) return nullptr;
  c->m_bWriteIFD0Image = 1;
  c->m_bIFD0ImageJpeg = thumbIsJpeg;
  c->m_IFD0ImageWidth = thumbWidth;
  c->m_IFD0ImageRows = thumbHeight;
  if (thumbnail && thumbnail->GetCount() > 0) {
    c->m_IFD0Image = *thumbnail;
    // A differing count is how a failed copy of the thumbnail bytes shows itself here.
    if (c->m_IFD0Image.GetCount() != thumbnail->GetCount()) return nullptr;
  } else {
    c->m_IFD0Image.DeleteFunc();
  }
  // The thumbnail now belongs to IFD0, so the image data kept for IFD1 are emptied.
  c->SetIFD1JpegImage(nullptr, 72, 72);
  c->SetIFD1UncompressedImage(nullptr, 0, 0, 72, 72);
  c->SetCustomize(0);

  // Camera-level tags move up to IFD0.
  VekZString model;
  static const uint16_t kMoved[] = {271, 272, 305, 306, 274};
  // After the swap these tags sit in Sub IFD 0 with the main image. Each one found is put into
  // IFD0 and then removed below; one that is absent is skipped.
  for (uint16_t number : kMoved) {
    VekZTiffExifTag tag;
    if (c->SearchSubTag(&tag, 0, number, nullptr) != 0) continue;
    c->InsertOrReplaceTag(tag, 0);
    c->SearchAndDeleteSubTag(0, number);
    if (number == 272 && tag.GetFieldType() == FT_ASCII && tag.GetASCII(&model) == 0) {
      // Trailing spaces are cut from the model: "AB  " has length 4, end stops at 2 and "AB"
      // remains. A model of spaces alone brings end to 0 and is kept as it is.
      int32_t end = model.GetLength();
      while (end > 0 && model.GetAt(end - 1) == ' ') --end;
      if (end > 0) model = model.Left(end);
    }
  }
  // The pointer to the Exif IFD does not stay with the raw image either.
  c->SearchAndDeleteSubTag(0, 34665);

  VekZTiffExifTag tag;
  // NewSubfileType: 1 marks IFD0 as a reduced image, 0 marks Sub IFD 0 as the full-resolution one.
  DngPut(c, tag.SetLONG(254, 1u), tag);
  DngPutSub(c, tag.SetLONG(254, 0u), tag);
  DngPutSub(c, tag.SetSHORT(262, static_cast<uint16_t>(wi.m_PhotometricInterpretation)), tag);
  DngPutSub(c, tag.SetSHORT(33421, kDngCFARepeatPatternDim, 2), tag);
  // The four cells run row by row: code 1 gives 1, 0, 2, 1, that is green and red above blue and
  // green.
  DngPutSub(c, tag.SetBYTE(33422, kDngCFACells[code], 4), tag);
  DngPut(c, tag.SetBYTE(50706, kDngVersion, 4), tag);
  DngPut(c, tag.SetBYTE(50707, kDngVersion, 4), tag);
  // Without a model neither tag is set here. IsValidDNG looks for 50708 in IFD0 and refuses a
  // container that lacks it.
  if (!model.IsEmpty()) {
    DngPut(c, tag.SetASCII(50708, model), tag);
    DngPut(c, tag.SetASCII(50709, model), tag);
  }
  // CFAPlaneColor lists the planes as green, magenta, cyan and yellow. For red, green and blue the
  // DNG default already fits, so the tag is left out.
  if (!rgb) {
    static const uint8_t kPlaneColor[4] = {1, 4, 3, 5};
    DngPutSub(c, tag.SetBYTE(50710, kPlaneColor, 4), tag);
  }
  DngPutSub(c, tag.SetSHORT(50711, static_cast<uint16_t>(wi.m_CFALayout)), tag);
  // Without a repeat size in the record, one set of black levels serves the whole image.
  const uint16_t repeatRows = wi.m_bHasRepeatSize ? wi.m_BlackRepeatRows : 1;
  const uint16_t repeatCols = wi.m_bHasRepeatSize ? wi.m_BlackRepeatCols : 1;
  const uint16_t repeat[2] = {repeatRows, repeatCols};
  DngPutSub(c, tag.SetSHORT(50713, repeat, 2), tag);

  // Black and white levels.
  const int64_t n = int64_t{samplesPerPixel} * repeatRows * repeatCols;
  const _VEKZPIXEL64 zero = {0, 0, 0, 0};
  const _VEKZPIXEL64& black = blackPixel ? *blackPixel : zero;
  const _VEKZPIXEL64 fullScale = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const _VEKZPIXEL64& white = whitePixel ? *whitePixel : fullScale;
  // A list in the record takes precedence over the black pixel. Failing to store it ends the
  // derivation, whereas the computed levels below are put through the usual status check.
  if (wi.m_bHasBlackLevels && wi.m_BlackLevels.GetCount() > 0) {
    if (tag.SetSHORT(50714, wi.m_BlackLevels) != 0) return nullptr;
    DngPutSub(c, 0, tag);
  } else {
    // No list of its own (or an empty one): the levels of the black pixel.
    if (n <= 0 || n > 65535) return nullptr;
    std::vector<uint16_t> levels;
    try {
      levels.resize(static_cast<size_t>(n));
    } catch (...) {
      return nullptr;
    }
    // With other than three samples the levels are not split by colour, so the highest black
    // stands for all: 10, 12 and 11 give 12.
    const uint16_t highest = std::max({black.b, black.g, black.r});
    // Three samples and a 2 x 2 repeat make n = 12: red, green, blue, four times over. One sample
    // with the same repeat makes four equal levels.
    for (int64_t i = 0; i < n; ++i) {
      if (samplesPerPixel == 3) {
        const uint16_t rgbLevels[3] = {black.r, black.g, black.b};
        levels[static_cast<size_t>(i)] = rgbLevels[i % 3];
      } else {
        levels[static_cast<size_t>(i)] = highest;
      }
    }
    DngPutSub(c, tag.SetSHORT(50714, levels.data(), static_cast<int32_t>(n)), tag);
  }
  {
    if (samplesPerPixel <= 0 || samplesPerPixel > 65535) return nullptr;
    std::vector<uint16_t> levels(static_cast<size_t>(samplesPerPixel));
    // The counterpart of the black rule: outside the three-sample case the lowest white is used
    // for every sample, so 65535, 65000 and 65535 give 65000.
    const uint16_t lowest = std::min({white.b, white.g, white.r});
    const uint16_t rgbLevels[3] = {white.r, white.g, white.b};
    for (int32_t i = 0; i < samplesPerPixel; ++i)
      levels[static_cast<size_t>(i)] = samplesPerPixel == 3 ? rgbLevels[i] : lowest;
    DngPutSub(c, tag.SetSHORT(50717, levels.data(), samplesPerPixel), tag);
  }

  // Scale and crop.
  VekZBuffer<VekZTiffExifRational> rationals;
  if (!rationals.Alloc(2)) return nullptr;
  if (wi.m_CFALayout == DNG_CFALAYOUT_RECTANGULAR) {
    rationals[0] = {1, 1};
    rationals[1] = {1, 1};
  } else {
    // Horizontal scale first, then vertical: about 1.42 and 0.71, so a pixel of a staggered layout
    // counts as twice as wide as it is high.
    rationals[0] = {3024, 2128};
    rationals[1] = {3024, 4256};
  }
  DngPutSub(c, tag.SetRATIONAL(50718, rationals), tag);
  if (wi.m_CFALayout != DNG_CFALAYOUT_RECTANGULAR) {
    DngPutSub(c, tag.SetRATIONAL(50780, 4256, 3024), tag);
  }
  const uint16_t origin[2] = {wi.m_CropOriginX, wi.m_CropOriginY};
  DngPutSub(c, tag.SetSHORT(50719, origin, 2), tag);
  uint16_t size[2] = {wi.m_CropWidth, wi.m_CropHeight};
  // One zero side is enough to discard both: a crop of 0 x 3000 becomes the full width and height,
  // not a mix of the two.
  if (size[0] == 0 || size[1] == 0) {
    size[0] = static_cast<uint16_t>(width);
    size[1] = static_cast<uint16_t>(height);
  }
  DngPutSub(c, tag.SetSHORT(50720, size, 2), tag);

  // Colour matrices.
  VekZBuffer<VekZTiffExifSrational> matrix;
  if (rgb) {
    if (!DngMatrix(&matrix, wi.m_ColorMatrix1)) return nullptr;
    DngPut(c, tag.SetSRATIONAL(50721, matrix), tag);
    if (!DngMatrix(&matrix, wi.m_ColorMatrix2)) return nullptr;
    DngPut(c, tag.SetSRATIONAL(50722, matrix), tag);
  } else {
    // The four-plane colours use one fixed matrix for both illuminants; the record's own matrices
    // are 3 x 3 and serve only the branch above.
    if (VekZTiffExifDNGWriteInfo::GetColorMatrix4x3(&matrix) != 0) return nullptr;
    DngPut(c, tag.SetSRATIONAL(50721, matrix), tag);
    DngPut(c, tag.SetSRATIONAL(50722, matrix), tag);
  }

  // Balances, exposure, illuminants.
  if (rgb) {
    if (!DngRationals(&rationals, wi.m_AnalogBalance, 3)) return nullptr;
  } else {
    // Four neutral balances, one for each plane of CFAPlaneColor.
    if (!rationals.Alloc(4)) return nullptr;
    for (int i = 0; i < 4; ++i) rationals[i] = {1, 1};
  }
  DngPut(c, tag.SetRATIONAL(50727, rationals), tag);
  // Either AsShotNeutral or AsShotWhiteXY is written, not both, as DNG demands. The neutral has
  // three values, so four-colour patterns take the white point even when the record has a neutral.
  if (wi.m_bHasNeutral && rgb) {
    if (!DngRationals(&rationals, wi.m_AsShotNeutral, 3)) return nullptr;
    DngPut(c, tag.SetRATIONAL(50728, rationals), tag);
  } else {
    const double xy[2] = {wi.m_AsShotWhiteXY.x, wi.m_AsShotWhiteXY.y};
    if (!DngRationals(&rationals, xy, 2)) return nullptr;
    DngPut(c, tag.SetRATIONAL(50729, rationals), tag);
  }
  // The stored exposure is half a stop below the record's: 0 is written as -0.5, and 1 as 0.5.
  const VekZTiffExifSrational exposure = VekZTiffExifDNGWriteInfo::ToSrational(wi.m_BaselineExposure - 0.5);
  if (tag.SetSRATIONAL(50730, exposure.numerator, exposure.denominator) != 0) tag.SetSRATIONAL(50730, -5, 10);
  // The status of the second attempt is not kept, so the tag number tells the outcome. If both
  // setters failed, the object still carries the number of the white balance tag and nothing is
  // inserted.
  DngPut(c, tag.GetTagNo() == 50730 ? 0 : -1, tag);
  DngPut(c, tag.SetSHORT(50778, static_cast<uint16_t>(wi.m_Illuminant1)), tag);
  DngPut(c, tag.SetSHORT(50779, static_cast<uint16_t>(wi.m_Illuminant2)), tag);

  // The full-size preview.
  if (GetScreennailForDNG()) {
    // The preview's IFD comes from the source object, while the tags below change only the copy of
    // it inside the new container.
    if (c->InsertSubIFD(m_ScreennailIFDForDNG, 1) != 0) return nullptr;
    const uint16_t bits[3] = {8, 8, 8};
    VekZTiffExifIFD* s = c->SetIFDPtr(SET_SUB, 1);
    auto put = [s](int16_t, const VekZTiffExifTag& t) { s->InsertOrReplaceTag(t); };
    put(tag.SetLONG(254, 1u), tag);
    // Describes the preview as JPEG (7) in YCbCr (6) with three samples of 8 bits.
    put(tag.SetSHORT(259, 7), tag);
    put(tag.SetSHORT(262, 6), tag);
    put(tag.SetSHORT(258, bits, 3), tag);
    put(tag.SetSHORT(277, 3), tag);
    // The older JPEG offset and length tags go, because the strip tags below describe the same
    // data as a single strip holding all rows.
    s->SearchAndDeleteTag(513);
    s->SearchAndDeleteTag(514);
    put(tag.SetLONG(278, static_cast<uint32_t>(c->GetSubImageLength(1))), tag);
    put(tag.SetLONG(273, 0u), tag);
    put(tag.SetLONG(279, static_cast<uint32_t>(m_ScreennailForDNG.GetCount())), tag);
  }

  // The raw rows follow the written container, one strip per row.
  VekZBuffer<uint32_t> counts;
  // One byte count per row is required; this also keeps counts[row] in range in the loop below.
  if (c->GetSubStripByteCounts(&counts, 0) != 0 || counts.GetCount() != height) return nullptr;
  std::vector<uint32_t> offsets;
  try {
    offsets.resize(static_cast<size_t>(height));
  } catch (...) {
    return nullptr;
  }
  // The first row starts where the container ends: with 5000 bytes and rows of 100, the offsets
  // are 5000, 5100, 5200. The sum runs in 64 bits so that an offset beyond the 32-bit range of the
  // tag is caught before the cast.
  int64_t at = c->CalcWriteBytes();
  for (int32_t row = 0; row < height; ++row) {
    if (at > int64_t{UINT32_MAX}) return nullptr;
    offsets[static_cast<size_t>(row)] = static_cast<uint32_t>(at);
    at += counts[row];
  }
  // Without its offsets the raw image could not be found: no DNG.
  if (height > 0 && tag.SetLONG(273, offsets.data(), height) != 0) return nullptr;
  // The setter was already checked above, hence the status 0. An image without rows gets no
  // offsets here.
  if (height > 0) DngPutSub(c, 0, tag);
  return copy.release();
}
