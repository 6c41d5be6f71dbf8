// The saved form of a layer object: the 812-byte object record, then the colour blend and the
// appendix. Records are the writer's memory image; a reader of the other byte order reverses
// each 32-bit and 64-bit field it uses, never the name or the 8-bit flags.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "VekZBSAppendix.h"
#include "VekZBSBase.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZImageFileIO.h"
#include "VekZStatus.h"

namespace {

// Field offsets of the object record.
enum : int32_t {
  kOffVersion = 0,
  kOffSize = 4,
  kOffName = 8,
  kNameField = 512,
  kOffMapX = 520,
  kOffMapY = 528,
  kOffFactor = 536,
  kOffPrecision = 544,
  kOffDisplay = 548,
  kOffAlphaBlend = 549,
  kOffGroup = 552,
  kOffAppendix = 556,
  kOffRasterFact = 560,
  kOffDisplayRasterFact = 568,
  kOffDisplayPrecision = 576,
  kOffLimitX = 580,
  kOffLimitY = 584,
  kOffDisplayLimitX = 588,
  kOffDisplayLimitY = 592,
  kOffEncodeKind = 596,
  kOffEncodeSetting = 600,
  kOffCreateFlag = 604,
  kOffCreateNo = 608,
  kOffLimitMinX = 612,
  kOffLimitMinY = 616,
  kOffDisplayLimitMinX = 620,
  kOffDisplayLimitMinY = 624,
  // A version-1 record ends its fields with the appendix position.
  kVersion1End = 560,
};

// The image-encode record's slot that carries the encode setting.
constexpr int32_t kEncodeSlot = 2;
constexpr int32_t kDefaultEncodeSetting = 75;

void Put32(unsigned char* record, int32_t at, int32_t v) { std::memcpy(record + at, &v, 4); }
void PutDouble(unsigned char* record, int32_t at, double v) { std::memcpy(record + at, &v, 8); }

int32_t Get32(const unsigned char* record, int32_t at, bool swap) {
  uint32_t v;
  std::memcpy(&v, record + at, 4);
  if (swap) v = __builtin_bswap32(v);
  return static_cast<int32_t>(v);
}

double GetDouble(const unsigned char* record, int32_t at, bool swap) {
  uint64_t v;
  std::memcpy(&v, record + at, 8);
  if (swap) v = __builtin_bswap64(v);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace

int16_t VekZBSBase::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* /*progress*/,
                            VekZImageFileIOLayerInfo* /*record*/, VekZTccbSaveTbl* /*saveTable*/, uint8_t saveCreateNo) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);

  unsigned char record[kRecordSize] = {};
  Put32(record, kOffVersion, 2);
  Put32(record, kOffSize, kRecordSize);
  if (m_pName) std::memcpy(record + kOffName, m_pName, std::min<size_t>(std::strlen(m_pName), kNameField - 1));
  PutDouble(record, kOffMapX, m_Mapping.GetOffset().x);
  PutDouble(record, kOffMapY, m_Mapping.GetOffset().y);
  PutDouble(record, kOffFactor, m_Mapping.GetFactor());
  Put32(record, kOffPrecision, m_RenderingPrecision);
  record[kOffDisplay] = m_bDisplay;
  record[kOffAlphaBlend] = m_bAlphaBlend;
  Put32(record, kOffGroup, m_GroupNo);
  PutDouble(record, kOffRasterFact, m_RasterizeResolutionFact);
  PutDouble(record, kOffDisplayRasterFact, m_DisplayRasterizeResolutionFact);
  Put32(record, kOffDisplayPrecision, m_DisplayRenderingPrecision);
  Put32(record, kOffLimitX, m_RasterizeSizeLimit.x);
  Put32(record, kOffLimitY, m_RasterizeSizeLimit.y);
  Put32(record, kOffDisplayLimitX, m_DisplayRasterizeSizeLimit.x);
  Put32(record, kOffDisplayLimitY, m_DisplayRasterizeSizeLimit.y);
  Put32(record, kOffEncodeKind, static_cast<int32_t>(m_ImageEncode));
  int32_t setting = kDefaultEncodeSetting;
  if (m_pImageEncode && m_pImageEncode->GetMiscInfoBufSize(kEncodeSlot) >= 4) {
    std::unique_ptr<unsigned char[]> slot(
        new (std::nothrow) unsigned char[static_cast<size_t>(m_pImageEncode->GetMiscInfoBufSize(kEncodeSlot))]);
    if (slot && m_pImageEncode->GetMiscInfo(kEncodeSlot, slot.get()) == 0) std::memcpy(&setting, slot.get(), 4);
  }
  Put32(record, kOffEncodeSetting, setting);
  record[kOffCreateFlag] = saveCreateNo;
  Put32(record, kOffCreateNo, m_CreateNo);
  Put32(record, kOffLimitMinX, m_RasterizeSizeLimitMin.x);
  Put32(record, kOffLimitMinY, m_RasterizeSizeLimitMin.y);
  Put32(record, kOffDisplayLimitMinX, m_DisplayRasterizeSizeLimitMin.x);
  Put32(record, kOffDisplayLimitMinY, m_DisplayRasterizeSizeLimitMin.y);

  int16_t st = file->Write(record, kRecordSize);
  if (st == 0) st = m_ColorBlend.WriteTo(file);
  if (st) return st;
  if (m_pAppendix) {
    const int32_t appendixAt = stream.GetFilePointer();
    if (appendixAt < 0) return static_cast<int16_t>(appendixAt);
    Put32(record, kOffAppendix, appendixAt - start);
    st = m_pAppendix->WriteTo(file, kind == 0xFFFFFFFFu ? m_ImageEncode : kind);
    if (st) return st;
  }
  const int32_t end = stream.GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  if ((st = stream.SetFilePointer(start)) != 0) return st;
  if ((st = file->Write(record, kRecordSize)) != 0) return st;
  return stream.SetFilePointer(end);
}

int16_t VekZBSBase::ReadFrom(VekZFileFormat* file, VekZProgress* /*progress*/, VekZTccbSaveTbl* /*saveTable*/,
                             uint8_t restoreCreateNo) {
  if (!file) return -1;
  // Reads stay inside the session: a record that points past it is damaged, not a reason to
  // read the next session.
  VekZFileFormatRecordStream stream(file);
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  const int64_t sessionEnd = stream.GetFileSize();
  unsigned char record[kRecordSize];
  int16_t st = stream.Read(record, kRecordSize);
  if (st) return st;
  const bool swap = file->IsNeedLBConv();
  const int32_t version = Get32(record, kOffVersion, swap);
  const int32_t size = Get32(record, kOffSize, swap);
  if (version != 1 && version != 2) return VEKZ_ERR_FF_FORMAT;
  // The colour blend follows at start + size; the fields read must lie inside the record.
  if (size < (version == 1 ? kVersion1End : kRecordSize) || start + int64_t{size} > sessionEnd)
    return VEKZ_ERR_FF_FORMAT;
  const int32_t appendixAt = Get32(record, kOffAppendix, swap);

  if (appendixAt != 0) {
    // A damaged or foreign appendix is dropped; the object is read without one.
    std::unique_ptr<VekZBSAppendix> appendix(new (std::nothrow) VekZBSAppendix());
    if (appendix && appendixAt > 0 && start + int64_t{appendixAt} < sessionEnd &&
        stream.SetFilePointer(start + appendixAt) == 0 && appendix->ReadFrom(file) == 0)
      SetBSAppendix(appendix.release());
  }
  if ((st = stream.SetFilePointer(start + size)) != 0) return st;
  if ((st = m_ColorBlend.ReadFrom(file)) != 0) return st;

  // At most 511 bytes of name: a field without a zero byte keeps its first 511.
  char name[kNameField];
  std::memcpy(name, record + kOffName, kNameField - 1);
  name[kNameField - 1] = 0;
  SetName(name[0] ? name : nullptr);
  const double factor = GetDouble(record, kOffFactor, swap);
  if (factor > 0)
    m_Mapping.SetMapping(factor, _VEKZVECTOR2{GetDouble(record, kOffMapX, swap), GetDouble(record, kOffMapY, swap)});
  m_RenderingPrecision = static_cast<_RENDERING_PRECISION>(Get32(record, kOffPrecision, swap));
  m_GroupNo = Get32(record, kOffGroup, swap);
  m_bDisplay = record[kOffDisplay];
  m_bAlphaBlend = record[kOffAlphaBlend];
  if (version == 1) return 0;

  // The setters' own checks keep the present values for factors and limits they refuse.
  SetRasterizeResolutionFact(GetDouble(record, kOffRasterFact, swap));
  SetDisplayRasterizeResolutionFact(GetDouble(record, kOffDisplayRasterFact, swap));
  m_DisplayRenderingPrecision = static_cast<_RENDERING_PRECISION>(Get32(record, kOffDisplayPrecision, swap));
  SetRasterizeSizeLimit(VekZPoint(Get32(record, kOffLimitX, swap), Get32(record, kOffLimitY, swap)));
  SetDisplayRasterizeSizeLimit(VekZPoint(Get32(record, kOffDisplayLimitX, swap), Get32(record, kOffDisplayLimitY, swap)));
  SetRasterizeSizeLimitMin(VekZPoint(Get32(record, kOffLimitMinX, swap), Get32(record, kOffLimitMinY, swap)));
  SetDisplayRasterizeSizeLimitMin(
      VekZPoint(Get32(record, kOffDisplayLimitMinX, swap), Get32(record, kOffDisplayLimitMinY, swap)));
  m_ImageEncode = static_cast<uint32_t>(Get32(record, kOffEncodeKind, swap));
  if (!m_pImageEncode) m_pImageEncode = new (std::nothrow) VekZImageFileIOLayerInfo();
  if (m_pImageEncode) {
    const int32_t setting = Get32(record, kOffEncodeSetting, swap);
    m_pImageEncode->SetMiscInfo(kEncodeSlot, &setting, 4);
  }
  if (record[kOffCreateFlag] && restoreCreateNo) m_CreateNo = Get32(record, kOffCreateNo, swap);
  return 0;
}
