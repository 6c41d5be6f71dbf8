// The colour of what is written or shown: the output colour transform handed to a develop
// manager, the 8- and 16-bit materialisations of a server, and the sRGB / Adobe RGB labels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerTccb.h"
#include "VekELineLender.h"
#include "VekFTccbZoom.h"
#include "VekZTiffExif.h"
#include "VekZcmsTransform.h"

namespace {

// Colour-space codes of the develop parameters that ask for Adobe RGB output.
bool OutputColorIsAdobeRGBCode(int32_t code) {
  return code == 11 || code == 102 || code == 501 || code == 503 || code == 505;
}

// The conversion stage of the given depth over src (no colour profile).
template <class Stage>
void SetUpConversion(Stage& stage, VekEImageServer* src, VekEImageTypeDefine::_PIXEL_FORMAT format, uint16_t maximum) {
  stage.SetAutoProfileBySrc(0);
  stage.SetPixelFormat(format);
  stage.SetPixelMaxValue(_VEKZPIXEL64{maximum, maximum, maximum, maximum});
  stage.SetSrc(src);
}

// The lines of the zoom's read rectangle for a converted picture: the conversion's lines
// where the picture lies, the default colour of a new tiled buffer (all bytes 0) elsewhere,
// as a buffer holding the converted picture would hand them out.
struct ConvertedLines {
  VekEImageServer* stage = nullptr;
  _VEKZRECT read{0, 0, 0, 0};     // the zoom's read rectangle
  _VEKZRECT picture{0, 0, 0, 0};  // the converted rectangle
  int32_t rowsTop = 0, rowsBottom = 0;  // the picture's rows the zoom reads (opened on the stage)
  int32_t y = 0;  // the next line's row
  std::vector<unsigned char> scratch;  // one picture line where the zoom's line does not hold it
  // With columns set (the shared form), the stage is opened over only the picture's columns the
  // zoom reads and converts them straight into the zoom's line; else over the picture's whole
  // width, a line the zoom's line does not hold converted into scratch and its shared columns
  // copied.
  bool columns = false;
  int32_t columnsLeft = 0, columnsRight = 0;
  // The stage's lender, where its lines are taken as they stand (null: none).
  VekELineLender* lender = nullptr;

  // The next line where the stage lends it: a line of the picture, its columns the picture's
  // the read shares, with the zeros the read rectangle has beside them where the stage holds
  // them too; else none lent (*out null, nothing read).
  static int16_t Lend(void* context, const unsigned char** out) {
    auto* c = static_cast<ConvertedLines*>(context);
    *out = nullptr;
    if (c->lender == nullptr || !c->columns || c->y < c->rowsTop || c->y >= c->rowsBottom) return 0;
    const int32_t before = c->columnsLeft - c->read.left, after = c->read.right - c->columnsRight;
    const unsigned char* line = nullptr;
    const int16_t st = c->lender->LendLine(&line, before, after);
    if (st != 0 || line == nullptr) return st;
    ++c->y;
    *out = line - size_t(before) * 4;
    return 0;
  }

  static int16_t Next(void* context, void* out) {
    auto* c = static_cast<ConvertedLines*>(context);
    const int32_t y = c->y++;
    const size_t readBytes = size_t(c->read.right - c->read.left) * 4;
    if (y < c->rowsTop || y >= c->rowsBottom) {
      if (out != nullptr) std::memset(out, 0, readBytes);
      return 0;
    }
    auto* line = static_cast<unsigned char*>(out);
    if (c->columns) {
      if (line == nullptr) return c->stage->GetLine(nullptr);
      const size_t before = size_t(c->columnsLeft - c->read.left) * 4;
      const size_t bytes = size_t(c->columnsRight - c->columnsLeft) * 4;
      std::memset(line, 0, before);
      std::memset(line + before + bytes, 0, readBytes - before - bytes);
      return c->stage->GetLine(line + before);
    }
    const bool inside = c->picture.left >= c->read.left && c->picture.right <= c->read.right;
    if (line == nullptr || !inside) {
      const int16_t st = c->stage->GetLine(c->scratch.data());
      if (st != 0 || line == nullptr) return st;
      // The columns both rectangles share.
      std::memset(line, 0, readBytes);
      const int32_t left = std::max(c->read.left, c->picture.left), right = std::min(c->read.right, c->picture.right);
      if (right > left)
        std::memcpy(line + size_t(left - c->read.left) * 4, c->scratch.data() + size_t(left - c->picture.left) * 4,
                    size_t(right - left) * 4);
      return 0;
    }
    const size_t before = size_t(c->picture.left - c->read.left) * 4;
    const size_t pictureBytes = size_t(c->picture.right - c->picture.left) * 4;
    std::memset(line, 0, before);
    std::memset(line + before + pictureBytes, 0, readBytes - before - pictureBytes);
    return c->stage->GetLine(line + before);
  }
};

// The source materialised through a conversion stage of the given depth; null on failure.
template <class Stage>
VekEImageServerTccb* OutputColorConvertChannels(VekEImageServer* src, const _VEKZRECT* rect,
                                                VekEImageTypeDefine::_PIXEL_FORMAT format, uint16_t maximum) {
  if (src == nullptr) return nullptr;
  VekEImageServerTccb* result = new (std::nothrow) VekEImageServerTccb();
  if (result == nullptr) return nullptr;
  int16_t status = -1;
  {
    Stage stage;
    SetUpConversion(stage, src, format, maximum);
    status = result->SetIS(&stage, rect, 1, nullptr, 0, 1, 0);
    stage.SetSrc(nullptr);
  }
  if (status != 0) {
    delete result;
    return nullptr;
  }
  return result;
}

// The whole source in a new server labelled with a colour space and its loaded profile;
// the pixels are not converted. Null on failure.
VekEImageServerTccb* OutputColorLabelled(VekEImageServer* src, int32_t colorSpace, int32_t profileKind) {
  VekEImageServerTccb* result = new (std::nothrow) VekEImageServerTccb();
  if (result == nullptr) return nullptr;
  VekEImageInfo* info = nullptr;
  if (result->SetIS(src, nullptr, 1, nullptr, 0, 1, 0) != 0 || (info = result->GetImageInfoPtr()) == nullptr) {
    delete result;
    return nullptr;
  }
  VekZTiffExif* exif = info->GetTiffExif();
  if (exif != nullptr) {
    info->SetColorSpace(colorSpace);
    const VekZBuffer<unsigned char>& bytes = VekE::m_ICCProfileImage[profileKind];
    const VekZBuffer<unsigned char>* profile = bytes.GetCount() > 0 ? &bytes : nullptr;
    info->SetICCProfile(profile);
    exif->SetICCProfile(profile);
  }
  return result;
}

}  // namespace

int16_t VekE::SetCmsTransformFromTargetICCColor(VekEDevelopISManager* manager, const VekBRawReadParam* param) {
  if (manager == nullptr || param == nullptr) return 0;
  const int32_t code = param->GetColorSpace(nullptr, nullptr, nullptr, nullptr);
  // The copy shares the transform under the holders' locks: a concurrent replacement gives
  // either the old or the new transform, each with its own reference.
  VekZObjContainer<VekZcmsTransform> transform =
      OutputColorIsAdobeRGBCode(code) ? m_spTransformAdobeRGB : m_spTransformSRGB;
  if (transform.PeekContents() != nullptr) manager->SetCmsTransform(transform);
  return 0;
}

VekEImageServerTccb* VekE::Convert08Channel(VekEImageServer* src, const _VEKZRECT* rect) {
  return OutputColorConvertChannels<VekEImageServerFilterBackEnd>(src, rect, VekEImageTypeDefine::PF_32, 255);
}

int16_t VekE::StretchConverted08Channel(VekEImageServer* src, const _VEKZRECT* rect, VekZTccb* dst,
                                        const _VEKZRECT& dstRect, const VekZMapping2& mapping, int32_t method,
                                        int32_t quality) {
  if (src == nullptr || dst == nullptr) return -1;
  const auto zoomQuality = static_cast<VekZTccbTools::_ZOOMQUALITY>(quality);
  const auto blendMethod = static_cast<VekZTccbTools::_ALPHABLEND_METHOD>(method);
  const VekZRect dstArea(dstRect);
  // A picture of 32-bit pixels holds 8 bits a channel already: its lines are taken as they
  // stand, as a tiled buffer of them would hand them out.
  const bool asItStands = src->GetPixelFormat() == VekEImageTypeDefine::PF_32 && src->GetPixelBytes() == 4;
  if (!VekFTccbZoom::Resamples(&mapping, zoomQuality)) {
    // The tools' stretch reads the buffer as it likes: the picture's block, converted whole
    // first unless its pixels are taken as they stand.
    std::unique_ptr<VekEImageServerTccb> converted;
    VekEImageServer* block = src;
    if (!asItStands) {
      converted.reset(Convert08Channel(src, rect));
      if (!converted) return -1;
      block = converted.get();
    }
    if (block->OpenTccbRead(rect, nullptr, nullptr) != 0) return -1;
    VekZTccb* whole = block->GetTccb();
    const int16_t st = whole == nullptr ? int16_t{-1}
                                        : VekFTccbZoom::StretchTransferEx(whole, dst, dstArea, &mapping, blendMethod,
                                                                          zoomQuality, nullptr);
    block->CloseTccbRead();
    return st;
  }
  VekEImageServerFilterBackEnd stage;
  if (!asItStands) SetUpConversion(stage, src, VekEImageTypeDefine::PF_32, 255);
  VekEImageServer* pulled = asItStands ? src : static_cast<VekEImageServer*>(&stage);
  ConvertedLines lines;
  lines.stage = pulled;
  lines.read = VekFTccbZoom::ReadRectOf(dstArea, mapping, uint32_t(quality));
  lines.picture = rect != nullptr ? *rect : static_cast<_VEKZRECT>(pulled->GetImageValidRect());
  lines.y = lines.read.top;
  lines.rowsTop = std::max(lines.read.top, lines.picture.top);
  lines.rowsBottom = std::min(lines.read.bottom, lines.picture.bottom);
  int16_t st = 0;
  const bool rows = lines.rowsBottom > lines.rowsTop && lines.picture.right > lines.picture.left;
  if (rows) {
    lines.columnsLeft = std::max(lines.read.left, lines.picture.left);
    lines.columnsRight = std::min(lines.read.right, lines.picture.right);
    lines.columns = VekE::s_bThumbnailSharedColumns.load(std::memory_order_relaxed) && lines.columnsRight > lines.columnsLeft;
    try {
      if (!lines.columns) lines.scratch.resize(size_t(lines.picture.right - lines.picture.left) * 4);
    } catch (const std::exception&) {
      st = -1;
    }
    const _VEKZRECT opened = lines.columns
                                 ? _VEKZRECT{lines.columnsLeft, lines.rowsTop, lines.columnsRight, lines.rowsBottom}
                                 : _VEKZRECT{lines.picture.left, lines.rowsTop, lines.picture.right, lines.rowsBottom};
    if (st == 0) st = pulled->OpenSequentialRead(&opened, nullptr);
    if (st != 0) {
      stage.SetSrc(nullptr);
      return st;
    }
  } else {
    lines.rowsTop = lines.rowsBottom = lines.read.top;
  }
  // A picture whose lines are taken as they stand may be read where its server lends them.
  if (asItStands) lines.lender = dynamic_cast<VekELineLender*>(pulled);
  st = VekFTccbZoom::StretchLinesEx(&ConvertedLines::Next, lines.lender != nullptr ? &ConvertedLines::Lend : nullptr,
                                    &lines, dst, dstArea, &mapping, blendMethod, zoomQuality, nullptr);
  if (rows) {
    const int16_t closed = pulled->CloseSequentialRead();
    if (st == 0 && asItStands) st = closed;
  }
  stage.SetSrc(nullptr);
  return st;
}

VekEImageServerTccb* VekE::Convert16Channel(VekEImageServer* src, const _VEKZRECT* rect) {
  return OutputColorConvertChannels<VekEImageServerFilterFrontEnd>(src, rect, VekEImageTypeDefine::PF_64, 65535);
}

VekEImageServerTccb* VekE::ConvertColorMatrix_sRGB(VekEImageServer* src) {
  return OutputColorLabelled(src, VekEImageTypeDefine::CS_SRGB, 0);
}

VekEImageServerTccb* VekE::ConvertColorMatrix_adobeRGB(VekEImageServer* src) {
  return OutputColorLabelled(src, VekEImageTypeDefine::CS_ADOBERGB, 1);
}
