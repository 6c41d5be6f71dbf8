/*
 * Opens a raw file in two stages. OpenInternal settles the pixel format and a 0..4095 range, fills
 * the TIFF/Exif container and builds the raw information record from it. Once the storage input's
 * open has succeeded, Open decides whether the raw maximum must be scanned, and where the develop
 * gain calls for it lowers the maximum and the gain together. The container is read from the
 * storage or copied from a lend, which the same thread announces through a thread-local chain.
 */
#include "VekEISInputBayerBase.h"

#include <cmath>
#include <memory>
#include <typeinfo>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekYPerformanceProfiler.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZMath.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNG.h"

namespace {

// The container read of every Bayer open, timed while profiling is on
// ("... にかかる時間").
VekYPerformanceProfiler& BayerContainerReadProfile() {
  // Built at the first call and shared by later opens, so their times gather in one profile.
  static VekYPerformanceProfiler s_Profile(
      "VekEISInputBayerBase::OpenInternal() : VekZTiffExif::Read() "
      "\x82\xC9\x82\xA9\x82\xA9\x82\xE9\x8E\x9E\x8A\xD4");
  return s_Profile;
}

// A channel of the pixel maximum lowered by the reduction l: the smallest whole number not
// below m x l less the library's tolerance, kept within 0..65535.
uint16_t LowerBayerMaximumChannel(uint16_t m, double l) {
  // The tolerance comes off before rounding up, so that a product a hair above a whole number
  // through floating-point error does not climb to the next one. For example, 4095 x 0.85 =
  // 3480.75 gives 3481.
  const double v = std::ceil(static_cast<double>(m) * l - VekZMath::m_allowance);
  // The limits are tested on the double because converting an out-of-range value to uint16_t is
  // undefined.
  if (v <= 0.0) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

// The innermost container lend of this thread.
thread_local const VekEISInputBayerBase::ReadContainerLend* t_pLend = nullptr;

// The full path of the file a storage reads; empty when it names none.
std::string StorageLocation(VekZStorage* storage) {
  VekZFileSpecify4html spec;
  if (storage == nullptr || storage->GetItsFileLocation(&spec) != 0) return std::string();
  const char* path = spec.GetFullPathName();
  return path != nullptr ? std::string(path) : std::string();
}

}  // namespace

std::atomic<bool> VekEISInputBayerBase::s_bTakeLentContainer{true};
std::atomic<uint64_t> VekEISInputBayerBase::s_LentContainersTaken{0};

// The container is held by reference, but location, type and length are copied out, so Fits never
// goes back to the storage they came from. m_pOuter links to the lend that was innermost until
// now.
VekEISInputBayerBase::ReadContainerLend::ReadContainerLend(const VekZTiffExif& read, int16_t status,
                                                           VekZStorage* from, int32_t start)
    : m_Read(read), m_Status(status), m_Location(StorageLocation(from)), m_Start(start), m_pOuter(t_pLend) {
  if (from != nullptr) {
    m_StorageType = from->GetType();
    m_Length = from->GetLength();
  }
  t_pLend = this;
}

// Puts the outer lend back, which is right only if lends end in the reverse order of their making
// and on the thread that made them, as scoped objects do.
VekEISInputBayerBase::ReadContainerLend::~ReadContainerLend() { t_pLend = m_pOuter; }

const VekEISInputBayerBase::ReadContainerLend* VekEISInputBayerBase::ReadContainerLend::Current() { return t_pLend; }

bool VekEISInputBayerBase::ReadContainerLend::Fits(const VekZTiffExif& container, VekZStorage* storage) const {
  // Two storages without a file name would both give an empty location and compare equal, so an
  // empty one is refused first.
  if (m_Location.empty() || storage == nullptr) return false;
  // The class decides what a read takes (its Sub and interoperability IFDs, its maker note);
  // the customisation whether it reads the thumbnail. Only classes that hold nothing beyond
  // the plain container's fields are copied whole by its assignment.
  const std::type_info& kind = typeid(m_Read);
  if (kind != typeid(VekZTiffExifDNG) && kind != typeid(VekZTiffExif)) return false;
  if (typeid(container) != kind || container.IsCustomize() != 0 || m_Read.IsCustomize() != 0) return false;
  // The path is compared last, as it has to be built anew for each call.
  return storage->GetType() == m_StorageType && storage->GetLength() == m_Length &&
         storage->GetMarker() == m_Start && StorageLocation(storage) == m_Location;
}

VekEISInputBayerBase::VekEISInputBayerBase() = default;
VekEISInputBayerBase::~VekEISInputBayerBase() = default;

int32_t VekEISInputBayerBase::GetAspectType() const { return 0; }

bool VekEISInputBayerBase::IsOverheadPartialGet() const { return false; }

uint8_t VekEISInputBayerBase::IsNeedScanMax(double* factor) const {
  if (factor != nullptr) *factor = m_bNeedScanMax != 0 ? m_ScanMaxFactor : 1.0;
  return m_bNeedScanMax;
}

int32_t VekEISInputBayerBase::GetPixelMaxValueStatus(double* factor) const {
  if (factor != nullptr) *factor = 1.0;
  return 2;
}

int16_t VekEISInputBayerBase::Open(VekZStorage* storage, _PIXEL_FORMAT format) {
  const int16_t st = VekEImageServerInputStorage::Open(storage, format);
  if (st != 0) return st;
  // The factor goes straight into the member, so what an override reports here is what
  // IsNeedScanMax later hands out.
  const int32_t status = GetPixelMaxValueStatus(&m_ScanMaxFactor);
  if (status == 0) {
    m_bNeedScanMax = 0;
    return 0;
  }
  // Set before the gain is looked at: the returns below that find no raw record, or fail to copy
  // or store it, leave the scan requested.
  m_bNeedScanMax = 1;
  if (status == 1) return 0;

  // The camera's develop gain decides. Its validity byte is not consulted: the gain is 1.0
  // until an input gives one.
  const VekEImageInfo* info = GetImageInfoPtr();
  const VekERawInfo* raw = info != nullptr ? info->GetRawInfo() : nullptr;
  if (raw == nullptr) return 0;
  const double g = raw->m_DevelopGain;
  // A gain up to 1.001 counts as no gain: the reported maximum stands and no scan is asked for.
  if (g <= 1.001) {
    m_bNeedScanMax = 0;
    return 0;
  }
  // The reduction is a third of the way from 1 to 1 / g, with a floor of 0.85 reached at gains
  // above about 1.82. A gain of 1.25 gives (0.8 + 2) / 3 = 0.9333, which turns a maximum of 4095
  // into 3822; a gain of 2 gives 0.8333, raised to 0.85.
  double l = (1.0 / g + 2.0) / 3.0;
  if (l < 0.85) l = 0.85;
  const _VEKZPIXEL64 m = GetPixelMaxValue();
  _VEKZPIXEL64 lowered;
  lowered.b = LowerBayerMaximumChannel(m.b, l);
  lowered.g = LowerBayerMaximumChannel(m.g, l);
  lowered.r = LowerBayerMaximumChannel(m.r, l);
  lowered.a = LowerBayerMaximumChannel(m.a, l);

  // The held record is const here, so the change is made on copies and put in place as a whole.
  std::unique_ptr<VekEImageInfo> dup(info->Dup());
  std::unique_ptr<VekERawInfo> copy(raw->Clone());
  if (!dup || !copy) return 0;
  // The gain falls by the same factor as the maximum: 1.25 becomes about 1.167.
  copy->m_DevelopGain = l * g;
  copy->m_bDevelopGainValid = 1;
  if (dup->SetRawInfo(copy.get()) != 0) return 0;
  // Adopting hands the copy over, hence release(); otherwise dup keeps ownership and frees it on
  // return.
  if (s_bAdoptOpenedRecord.load(std::memory_order_relaxed))
    AdoptImageInfo(dup.release());
  else
    VekEImageServer::SetImageInfo(dup.get());
  // Comes after the new record is stored, so a failure above cannot leave a lowered maximum beside
  // the old gain.
  SetPixelMaxValue(lowered);
  return 0;
}

int16_t VekEISInputBayerBase::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                           _VEKZRECT*, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                           VekEImageInfo* info) {
  _PIXEL_FORMAT chosen;
  switch (static_cast<int32_t>(requested)) {
    case VekEImageTypeDefine::PF_16:
    case VekEImageTypeDefine::PF_BAYER:
    case VekEImageTypeDefine::PF_48:
      chosen = requested;
      break;
    case VekEImageTypeDefine::PF_CHOOSE:
      chosen = VekEImageTypeDefine::PF_BAYER;
      break;
    default:
      // Refused before any output argument has been written.
      return -1;
  }
  if (format != nullptr) *format = chosen;
  if (minimum != nullptr) *minimum = _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum != nullptr) *maximum = _VEKZPIXEL64{4095, 4095, 4095, 4095};

  VekZTiffExif* container = GetTiffExifPtr();
  if (container != nullptr) {
    // Must precede the Fits test, which refuses a container whose customisation is on.
    container->SetCustomize(0);
    VekYPerformanceProfiler& profile = BayerContainerReadProfile();
    profile.Enter();
    int16_t readStatus;
    const ReadContainerLend* lend = ReadContainerLend::Current();
    if (lend != nullptr && s_bTakeLentContainer.load(std::memory_order_relaxed) && lend->Fits(*container, storage)) {
      *container = lend->GetContainer();
      readStatus = lend->GetStatus();
      s_LentContainersTaken.fetch_add(1, std::memory_order_relaxed);
    } else {
      readStatus = container->Read(storage);
    }
    profile.Exit();
    // A container that cannot be read is not a failure of the open: the reader goes on
    // with what the container holds.
    if (readStatus == 0 && info != nullptr) {
      info->SetTiffExif(container);
      info->SetPixelFormatII(VekEImageTypeDefine::PFII_RAW16);
    }
  }

  VekERawInfo raw;
  // Runs after a failed read too, but a null container yields -1 here and so fails the open.
  int16_t st = MakeUpRawInfo(&raw, container);
  if (st == 0) st = info != nullptr ? info->SetRawInfo(&raw) : -1;
  return st;
}

int16_t VekEISInputBayerBase::MakeUpRawInfo(VekERawInfo* info, const VekZTiffExif* container) {
  if (info == nullptr || container == nullptr) return -1;
  // Any other colour space leaves both fields as the record had them.
  switch (container->GetColorSpace4Develop()) {
    case VekZTiffExifTypeDefine::COLORSPACE_SRGB:
      info->m_DevelopColorSpace = 0;
      info->m_bDevelopColorSpaceValid = 1;
      break;
    case VekZTiffExifTypeDefine::COLORSPACE_ADOBERGB:
      info->m_DevelopColorSpace = 1;
      info->m_bDevelopColorSpaceValid = 1;
      break;
    default:
      break;
  }
  const int32_t iso = container->GetExifISOSpeedRatings();
  info->m_bSensitivityValid = 1;
  info->m_SensitivityFactor1 = 1.5;
  info->m_SensitivityFactor2 = 1.2;
  // ISO 400 gives 4.0; a missing or zero ISO gives 1.0.
  info->m_Sensitivity = iso > 0 ? iso / 100.0 : 1.0;

  VekZString comment;
  const int32_t read = container->GetStringExifUserComment(&comment);
  if (read == 0 || read == 1) {
    comment.TrimLeftRight();
    info->m_UserCommentState = 1;
    info->m_UserComment = comment;
  } else {
    // Keeps -1 apart from the other failures, which are all stored as state 0; the text is emptied
    // in either case.
    info->m_UserCommentState = read == -1 ? -1 : 0;
    info->m_UserComment = VekZString();
  }
  return 0;
}
