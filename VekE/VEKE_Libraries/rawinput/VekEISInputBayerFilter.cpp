/*
 * Presents another image server as a Bayer input, without touching the storage itself.
 * SetSrcISContainer attaches the source, and the geometry queries, sequential reads and rows are
 * forwarded to it. OpenInternal does not open the source but asks it for format, rectangle and
 * range, copies its image information and adds raw information with neutral gains plus a
 * calibration chosen by the source's object type. The source must therefore be attached before an
 * open or a read, which otherwise return -1.
 */
#include "VekEISInputBayerFilter.h"

#include <atomic>
#include <new>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZMatrix3.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"

namespace {

// Shared by all instances in the process, and atomic because setting and reading it may happen on
// different threads. While it is null, OpenInternal skips the call.
std::atomic<VekEISInputBayerFilter::GeneratorToXYZFunc> g_BayerFilterToXYZ{nullptr};

void BayerFilterSetCM(VekERawInfoCM* cm, const VekZMatrix3& m) {
  cm->m_bValid = 1;
  for (int row = 0; row < 3; ++row) {
    // Stored row by row: the element at row 1, column 2 goes to index 5.
    for (int col = 0; col < 3; ++col) cm->m_Matrix[3 * row + col] = m(row, col);
  }
}

void BayerFilterSetWB(VekERawInfoWB* wb, double gainR, double gainB, double temperature, double deviation) {
  wb->m_bValid = 1;
  wb->m_GainR = gainR;
  wb->m_GainB = gainB;
  wb->m_ColorTemp = temperature;
  wb->m_ColorDeviation = deviation;
}

}  // namespace

void VekEISInputBayerFilter::SetGeneratorToXYZFunc(GeneratorToXYZFunc func) {
  // The release here pairs with the acquire in the getter, so data prepared before the function
  // was installed is visible to a thread that then calls it.
  g_BayerFilterToXYZ.store(func, std::memory_order_release);
}

VekEISInputBayerFilter::GeneratorToXYZFunc VekEISInputBayerFilter::GetGeneratorToXYZFunc() {
  return g_BayerFilterToXYZ.load(std::memory_order_acquire);
}

VekEISInputBayerFilter::VekEISInputBayerFilter() = default;

// The close runs in the destructor body, while m_SrcIS and the other members still exist.
VekEISInputBayerFilter::~VekEISInputBayerFilter() { CloseFile(); }

// The new object has no source and no maximum override; both must be set on it separately.
VekEImageServerInput* VekEISInputBayerFilter::NewMySelf() const { return new (std::nothrow) VekEISInputBayerFilter(); }

VekZRect VekEISInputBayerFilter::GetImageValidRect() const {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  return source.PeekContents() ? source.PeekContents()->GetImageValidRect() : VekZRect(0, 0, 0, 0);
}

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerFilter::GetColorAddress() const {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  return source.PeekContents() ? source.PeekContents()->GetColorAddress()
                               : static_cast<VekZBV2TypeDefine::_COLORADDRESS>(0);
}

int32_t VekEISInputBayerFilter::GetAspectType() const { return m_AspectType; }

bool VekEISInputBayerFilter::IsOverheadPartialGet() const {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  return source.PeekContents() ? source.PeekContents()->IsOverheadPartialGet() : true;
}

int16_t VekEISInputBayerFilter::SetSrcISContainer(VekZObjContainer<VekEImageServer> source) {
  // Nothing is checked: an empty container detaches the source, after which opens and reads return
  // -1.
  m_SrcIS = source;
  return 0;
}

// On -1 the caller's container is left unchanged.
int16_t VekEISInputBayerFilter::GetSrcISContainer(VekZObjContainer<VekEImageServer>* out) const {
  if (out == nullptr) return -1;
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  if (!source.PeekContents()) return -1;
  *out = source;
  return 0;
}

int16_t VekEISInputBayerFilter::SetPixelMaxValue(const _VEKZPIXEL64* maximum) {
  // Null resets the override to all zeros, which OpenInternal takes as no override.
  m_PixelMaxValue = maximum != nullptr ? *maximum : _VEKZPIXEL64{0, 0, 0, 0};
  return 0;
}

int16_t VekEISInputBayerFilter::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  if (!source.PeekContents()) return -1;
  // The source starts first because GetLineInternal draws its rows from it. If the base class then
  // fails, the source is closed again so that the two reads do not get out of step.
  int16_t status = source.PeekContents()->OpenSequentialRead(rect, progress);
  if (status != 0) return status;
  status = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (status != 0) source.PeekContents()->CloseSequentialRead();
  return status;
}

int16_t VekEISInputBayerFilter::CloseSequentialRead() {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  if (!source.PeekContents()) return -1;
  const int16_t status = source.PeekContents()->CloseSequentialRead();
  const int16_t own = VekEISInputBayerBase::CloseSequentialRead();
  // Both reads are closed even when the first close fails; the source's status takes precedence
  // over the own one.
  return status != 0 ? status : own;
}

int16_t VekEISInputBayerFilter::GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT, const VekZRect&, const VekZRect&,
                                                const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t) {
  VekZObjContainer<VekEImageServer> source(m_SrcIS);
  if (!source.PeekContents()) return -1;
  // The line number is not passed on, so rows arrive in the order of the source's own sequential
  // read, and the caller cannot pick one here.
  return source.PeekContents()->GetLine(dst);
}

int16_t VekEISInputBayerFilter::CloseInternal() { return 0; }

VekZObjContainer<VekEImageServer> VekEISInputBayerFilter::CreateSubImageISInternal(VekZStorage*, const VekZTiffExif*,
                                                                                    _SUBIMAGE_KIND, int32_t) {
  return VekZObjContainer<VekEImageServer>();
}

int16_t VekEISInputBayerFilter::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                             _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                             VekEImageInfo* info) {
  VekZObjContainer<VekEImageServer> holder(m_SrcIS);
  VekEImageServer* source = holder.PeekContents();
  if (source == nullptr || info == nullptr) return -1;
  // A source without image information has nothing to describe the picture with.
  const VekEImageInfo* sourceInfo = source->GetImageInfoPtr();
  if (sourceInfo == nullptr) return -1;
  // The base class gets no rectangle pointer, since the rectangle is the source's and is written
  // further down.
  int16_t status = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (status != 0) return status;
  const _PIXEL_FORMAT sourceFormat = source->GetPixelFormat();
  // Rows are handed through unconverted, so only the source's own format, or leaving the choice
  // open, can be granted.
  if (requested != VekEImageTypeDefine::PF_CHOOSE && requested != sourceFormat) return -1;

  VekERawInfo raw;
  // The raw information left by the base open has to be saved before the assignment below replaces
  // the whole image information with the source's.
  if (const VekERawInfo* held = info->GetRawInfo()) raw = *held;
  if (format != nullptr) *format = sourceFormat;
  *info = *sourceInfo;
  if (imageRect != nullptr) *imageRect = source->GetImageRect();
  if (minimum != nullptr) *minimum = source->GetPixelMinValue();
  if (maximum != nullptr) {
    // The override counts as a whole: a single non-zero field, such as g = 4095, puts all four
    // fields in force, including those that are 0.
    const _VEKZPIXEL64& o = m_PixelMaxValue;
    *maximum = (o.b | o.g | o.r | o.a) == 0 ? source->GetPixelMaxValue() : o;
  }

  // Replaces these fields in the saved raw information; fields not named here or in the branches
  // below keep what the base open left.
  raw.m_bTMCValid = 1;
  raw.m_TMCValue1 = 0;
  raw.m_TMCValue2 = 0;
  raw.m_bDevelopGainValid = 1;
  raw.m_DevelopGain = 1.0;
  raw.m_AsShotWB.m_bValid = 1;
  raw.m_AsShotWB.m_GainR = 1.0;
  raw.m_AsShotWB.m_GainB = 1.0;
  raw.m_bBlackLevelValid = 1;
  for (uint16_t& level : raw.m_BlackLevel) level = 0;
  BayerFilterSetCM(&raw.m_CM[0], VekZMatrix3::m_unit);

  const int32_t type = source->GetObjectType();
  // These two object types get a calibration computed from the sRGB primaries and white; other
  // sources get unit matrices and fixed white balances.
  if (type == 6030 || type == 6040) {
    _VEKZVECTOR2 prims[3], white;
    VekZColorCIE::GetsRGB(prims, &white);
    if (GeneratorToXYZFunc toXYZ = GetGeneratorToXYZFunc()) toXYZ(source);
    double temperature = 0.0, deviation = 0.0;
    VekZColorCIE::xy2Kelvin(&temperature, white, &deviation);
    // These are Y/X and Y/Z of the white, the factors that bring its X, Y and Z to the same value.
    // For a white of x = 0.3127, y = 0.3290 they are about 1.052 and 0.918.
    const double g1 = white.y / white.x;
    const double g2 = white.y / (1.0 - white.x - white.y);
    _VEKZMATRIX3 m;
    // The white point given is (1/3, 1/3), where X, Y and Z are equal, because the two gains above
    // already account for the real white.
    VekZColorCIE::CalcXYZ2vRGBMatrix(&m, prims, _VEKZVECTOR2{1.0 / 3.0, 1.0 / 3.0});
    const VekZMatrix3 forward(m);
    VekZMatrix3 reversed;
    // Reversing the nine elements turns round both rows and columns: (row, col) takes the value of
    // (2 - row, 2 - col), so the first and third channels change places on both sides.
    for (int k = 0; k < 9; ++k) reversed.At(k) = forward.At(8 - k);
    BayerFilterSetCM(&raw.m_CM[10], reversed);
    BayerFilterSetWB(&raw.m_WB_A, g1, g2, temperature, deviation);
  } else {
    BayerFilterSetCM(&raw.m_CM[10], VekZMatrix3::m_unit);
    BayerFilterSetWB(&raw.m_WB_A, 1.0, 1.0, 5200.0, 0.003);
    // Only this branch fills the second matrix and white balance; the computed branch leaves those
    // fields as they were.
    BayerFilterSetCM(&raw.m_CM_A, VekZMatrix3::m_unit);
    BayerFilterSetWB(&raw.m_WB_B, 0.5, 2.0, 3000.0, 0.0);
  }
  // The status is kept until the end, so the container below is still set when storing the raw
  // information fails.
  status = info->SetRawInfo(&raw);

  // If no container can be created, the image information stays as it is and the open does not
  // fail for that reason.
  if (VekZTiffExif* exif = VekEHostServices::CreateTiffExif()) {
    exif->SetCustomize(0);
    // The model is written to IFD 0, which a fresh container may not have yet.
    if (exif->GetIFDCount() < 1) exif->InsertIFD(VekZTiffExifIFD(), -1);
    exif->InsertOrReplaceModel("ISGenerator", 0);
    info->SetTiffExif(exif);
    delete exif;
  }
  return status;
}
