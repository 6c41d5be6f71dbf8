// The one-call conversion of an input file: develop, then write, with the host's modifier
// callback and the raw-data formats (the raw input of the chain written instead of the
// developed image).
#include <exception>
#include <new>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilter.h"
#include "VekEISFilterBayer2RGB.h"
#include "VekEImageServerTccb.h"
#include "VekYPathSpec.h"
#include "VekYPerformanceProfiler.h"
#include "VekYThreadBase.h"
#include "VekZBlockSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

namespace {

// Converts one input file to an output file in a single call: it checks the file's kind, opens a
// develop chain and passes the resulting image server to Write. For raw-data formats the chain is
// first replaced by the raw input its manager supplies. A host modifier, when given, sees the
// chain as built and again once rendered, and a nonzero answer ends the call before writing. Small
// scope guards handle the timing and the thread priority on all return paths.
typedef VekEImageTypeDefine TD;

// The rendering of the developed image before the host's second look, and the writing;
// each section is made on first use and records only when profiling was on at that time.
VekYPerformanceProfiler& DevelopAndWriteRenderSection() {
  static VekYPerformanceProfiler section("VekE::DevelopAndWrite() : 展開時間");
  return section;
}
VekYPerformanceProfiler& DevelopAndWriteWriteSection() {
  static VekYPerformanceProfiler section("VekE::DevelopAndWrite() : 書き込み時間");
  return section;
}

class DevelopAndWriteTimed {
 public:
  // Enter and Exit are paired by scope, so an early return still closes the measurement. In
  // "return Write(...)" the destructor runs after Write has finished, which puts the whole write
  // inside the section.
  explicit DevelopAndWriteTimed(VekYPerformanceProfiler& section) : m_section(section) { m_section.Enter(); }
  ~DevelopAndWriteTimed() { m_section.Exit(); }
  // A copy would call Exit a second time for a single Enter.
  DevelopAndWriteTimed(const DevelopAndWriteTimed&) = delete;
  DevelopAndWriteTimed& operator=(const DevelopAndWriteTimed&) = delete;

 private:
  VekYPerformanceProfiler& m_section;
};

// Applies the facade's thread priority for the length of a develop-and-write and puts the
// normal priority back on every way out, when the priority was taken.
class DevelopAndWritePriority {
 public:
  // Priority 0 means leave the thread alone: m_status becomes 1, which the destructor treats like
  // a failed change.
  explicit DevelopAndWritePriority(int32_t priority)
      : m_status(priority != 0 ? VekYThreadBase::SetThreadPriorityStatic(priority) : 1) {}
  ~DevelopAndWritePriority() {
    // The value put back is the fixed normal priority, not the one the thread had before.
    if (m_status == 0) VekYThreadBase::SetThreadPriorityStatic(VekYThreadBase::PRIORITY_NORMAL);
  }
  DevelopAndWritePriority(const DevelopAndWritePriority&) = delete;
  DevelopAndWritePriority& operator=(const DevelopAndWritePriority&) = delete;

 private:
  int16_t m_status;
};

// The develop pixel format a write format asks of the chain; PF_UNKNOWN refuses the pair.
TD::_PIXEL_FORMAT DevelopPixelFormatOf(int32_t writeFormat, int32_t pixelFormatII) {
  // Only the two TIFF formats look at pixelFormatII: RGB24 gives PF_32 and RGB48 gives PF_64. The
  // others fix their own format, so WF_JPEG with PFII_RGB48 still develops as PF_32.
  switch (writeFormat) {
    case TD::WF_TIFF:
    case TD::WF_TIFF_LZW:
      if (pixelFormatII == TD::PFII_RGB24) return TD::PF_32;
      if (pixelFormatII == TD::PFII_RGB48) return TD::PF_64;
      return TD::PF_UNKNOWN;
    case TD::WF_JPEG:
    case TD::WF_DNG_RGB:
    case TD::WF_DNG_162:
    case TD::WF_DNG_CFA:
    case TD::WF_DNG_298:
      return TD::PF_32;
    case TD::WF_TIFF_FROM_RAW:
      return TD::PF_64;
    default:
      return TD::PF_UNKNOWN;
  }
}

// Formats that write the raw input of the develop chain instead of the developed image.
bool WritesRawData(int32_t writeFormat) {
  // This test also decides who receives the develop manager and whether a reduced thumbnail may be
  // made, so a new raw-data format must be added here as well as in DevelopPixelFormatOf.
  return writeFormat == TD::WF_DNG_RGB || writeFormat == TD::WF_DNG_162 || writeFormat == TD::WF_TIFF_FROM_RAW ||
         writeFormat == TD::WF_DNG_CFA || writeFormat == TD::WF_DNG_298;
}

// The stage that shows undeveloped Bayer samples as 16-bit RGB (write format 256).
VekEImageServerFilter* CreateBayerToRGBStage() { return new (std::nothrow) VekEISFilterBayer2RGB(); }

// A page-sharing copy of a reduced develop of the input, for the thumbnail of a raw-data
// file; empty when any step fails (the call goes on without it).
VekZObjContainer<VekZTccb> DevelopAndWriteReducedThumbnail(VekYPathSpecA* input, const VekBRawReadParam* param,
                                                           TD::_PIXEL_FORMAT format, uint8_t rotateByFile,
                                                           int32_t orientation, uint8_t developGraph,
                                                           const VekBRawReadParam* param2) {
  VekZObjContainer<VekZTccb> thumb;
  VekZObjContainer<VekEImageServer> chain;
  VekZObjContainer<VekEImageServerInput> inputIS;
  VekZObjContainer<VekEDevelopISManager> manager;
  // Opens a second chain, separate from the one being written, at a fixed reduction factor of 8
  // and with its own local manager.
  if (VekE::CreateOpenISForInput(&chain, input, param, 8, format, rotateByFile,
                                 static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(orientation), nullptr, &inputIS,
                                 developGraph, -1, &manager, param2) != 0 ||
      chain.PeekContents() == nullptr) {
    return thumb;
  }
  VekEImageServerTccb rendered;
  if (rendered.SetIS(chain.PeekContents(), nullptr, 1, nullptr, 0, 1, 1) != 0) return thumb;
  VekZTccb* tccb = rendered.GetTccb();
  // The section is needed both for its lock and for making the duplicate, so a buffer without one
  // gives no thumbnail.
  if (tccb == nullptr || tccb->m_pSection == nullptr) return thumb;
  VekZTccb* copy = nullptr;
  {
    // Section first, then the buffer (the tiled buffers' lock order).
    VekZStBlock<VekZBlockSemaphore> sectionLock(tccb->m_pSection->GetLock());
    // Both locks go at the end of this block, the buffer's first, before the container takes the
    // copy.
    VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
    copy = tccb->m_pSection->DupTccb(tccb, -1, 0, nullptr);
  }
  if (copy != nullptr) thumb.ReleaseAndSet(copy);
  return thumb;
}

}  // namespace

// Returns -1 for a null input, a kind that is not enabled, a refused format pair or failed
// allocation, and -101 when the chain or its raw input cannot be had. Otherwise the status comes
// from the modifier, the rendering or Write.
int16_t VekE::DevelopAndWrite(
    VekYPathSpecA* input, VekYPathSpecA& output, const VekBRawReadParam* param, uint8_t rotateByFile,
    VekZTiffExifTypeDefine::_ORIENTATION addOrientation, VekEImageTypeDefine::_WRITE_FORMAT_TYPE format,
    VekEImageTypeDefine::_PIXEL_FORMAT_II pixelFormatII, VekEImageTypeDefine::_TAG_OUTPUT_METHOD tagOutputMethod,
    VekEImageTypeDefine::_THUMBNAIL_MODE thumbnailMode, VekEImageOutputJpeg::QUALITY_TYPE qualityType,
    int32_t quality, int32_t ycbcrPositioning, VekEImageTypeDefine::_SCREENNAIL_MODE screennailMode,
    int32_t exifVersion, const _VEKZRECT* rect, VekZProgress* progress, int32_t reductionFactor,
    uint8_t developGraph, VekZObjContainer<VekEDevelopISManager>* managerOut, ISModifierFunc modifier,
    void* modifierContext, int32_t outputDpi, const VekZTiffExifDNGWriteInfo* dngWriteInfo,
    uint8_t keepOrientation, VekZTiffExifTypeDefine::_ORIENTATION explicitOrientation,
    VekEImageOutput::BRENVOSS_INFO_MASK infoMask, VekZObjContainer<VekZTccb>* thumbTccb,
    VekEImageTypeDefine::_ICC_OUTPUT_METHOD* iccOutputMethod, const VekBRawReadParam* param2) {
  // Declared outside the try block, so the priority is still restored when the handler below
  // returns.
  DevelopAndWritePriority priority(m_ThreadPriority);
  try {
    if (input == nullptr) return -1;
    // With force 0 a kind already stored in the path is reused; the content is probed only when
    // the stored kind is -1.
    const _APPFILEKIND_ID kind = CheckFileKind(*input, 0);
    input->SetAppFileKindID(kind);
    // Ordinary TIFF and JPEG files can pass too: while their develop flags are on, CheckFileKind
    // gives them kinds 348 and 349, which IsRawFile accepts.
    if (!IsRawFile(kind)) return -1;

    const TD::_PIXEL_FORMAT developFormat = DevelopPixelFormatOf(format, pixelFormatII);
    if (developFormat == TD::PF_UNKNOWN) return -1;

    // A factor below 1 defers to the develop record: 0 with a record holding 2 gives 2, and 0
    // without a record gives 1.
    if (reductionFactor < 1) reductionFactor = param != nullptr ? param->m_HalfResolutionFact : 1;

    // With an explicit orientation the chain turns by the additional one alone.
    int32_t chainOrientation = 1;
    // An explicit orientation of -1 means none was given. Then, without rotateByFile, the chain
    // gets 1 and the additional turn can only reach the orientation tag set further down.
    if (explicitOrientation == -1) {
      chainOrientation = rotateByFile ? addOrientation : 1;
    } else {
      chainOrientation = addOrientation;
      // Clearing the flag also lets the tag code below reach its explicit branch when
      // keepOrientation is set.
      rotateByFile = 0;
    }

    VekZObjContainer<VekEImageServer> chain;
    VekZObjContainer<VekEImageServerInput> inputIS;
    VekZObjContainer<VekEDevelopISManager> ownManager;
    const bool rawData = WritesRawData(format);
    const auto orientation = static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(chainOrientation);
    // Raw-data formats need the manager even if the caller did not ask for one, so it goes to
    // ownManager first and is handed on after the raw input is in place.
    if (CreateOpenISForInput(&chain, input, param, reductionFactor, developFormat, rotateByFile, orientation,
                             nullptr, &inputIS, developGraph, -1, rawData ? &ownManager : managerOut, param2) != 0) {
      return -101;
    }
    if (rawData) {
      VekEDevelopISManager* manager = ownManager.PeekContents();
      if (manager == nullptr) return -101;
      VekZObjContainer<VekEImageServer> rawInput;
      const bool linear = format == TD::WF_DNG_RGB || format == TD::WF_DNG_162;
      const int16_t rawStatus = linear ? manager->GetLinearRAWInputIS(&rawInput) : manager->GetRAWInputIS(&rawInput);
      if (rawStatus != 0) return -101;
      if (format == TD::WF_TIFF_FROM_RAW) {
        VekZObjContainer<VekEImageServer> stage(CreateBayerToRGBStage());
        // The cast holds because the container was just filled with a filter; a failed allocation
        // stays null and is caught by the next test.
        VekEImageServerFilter* filter = static_cast<VekEImageServerFilter*>(stage.PeekContents());
        if (filter == nullptr || filter->SetSrcISContainer(rawInput) != 0) return -101;
        chain = stage;
      } else {
        // From here on the modifier and Write work on the raw input, no longer on the developed
        // image.
        chain = rawInput;
      }
      if (managerOut != nullptr) *managerOut = ownManager;
    }

    // Must live until Write returns, since thumbToWrite may point to it.
    VekZObjContainer<VekZTccb> thumb;
    VekZObjContainer<VekZTccb>* thumbToWrite = thumbTccb;
    // A container supplied by the caller is passed on as it is, even when empty; the reduced
    // develop runs only when the pointer itself is null.
    if (rawData && (thumbnailMode == TD::TM_CALLER || thumbnailMode == TD::TM_CALLER_JPEG) && thumbTccb == nullptr) {
      thumb = DevelopAndWriteReducedThumbnail(input, param, developFormat, rotateByFile, chainOrientation,
                                              developGraph, param2);
      if (thumb.PeekContents() != nullptr) thumbToWrite = &thumb;
    }

    VekEImageServerInput* in = inputIS.PeekContents();
    VekEImageInfo* info = in != nullptr ? in->GetImageInfoPtr() : nullptr;
    if (info != nullptr) {
      // The tag is 1 when the chain was asked to rotate by the file or when orientation is not to
      // be kept. Otherwise it carries the file's orientation combined with the additional one, or
      // the explicit value.
      if (rotateByFile || !keepOrientation) {
        info->SetOrientationForWrite(1);
      } else if (explicitOrientation == -1) {
        info->SetOrientationForWrite(VekZTiffExif::AddOrientation(info->GetOrientation(), addOrientation));
      } else {
        info->SetOrientationForWrite(explicitOrientation);
      }
      info->SetOutputDpi(outputDpi);
    }

    // Without a modifier the chain goes straight to Write, and the render section is not entered.
    if (modifier == nullptr) {
      DevelopAndWriteTimed timed(DevelopAndWriteWriteSection());
      return Write(output, chain.PeekContents(), format, pixelFormatII, tagOutputMethod, thumbnailMode, qualityType,
                   quality, ycbcrPositioning, screennailMode, exifVersion, rect, progress, dngWriteInfo, infoMask,
                   thumbToWrite, iccOutputMethod);
    }

    // The modifier receives the container itself, so it can exchange the server; the contents are
    // looked up again afterwards for that reason.
    int16_t status = modifier(ISMODIFIER_PHASE_BUILT, modifierContext, &chain);
    if (status != 0) return status;
    VekZObjContainer<VekEImageServer> rendered;
    {
      VekEImageServerTccb* server = new (std::nothrow) VekEImageServerTccb();
      if (server == nullptr) return -1;
      // The container owns the server before SetIS runs, so the early return on failure frees it.
      rendered.ReleaseAndSet(server);
      // This timer's block closes before the second modifier call, keeping the host's own work out
      // of the render time.
      DevelopAndWriteTimed timed(DevelopAndWriteRenderSection());
      status = server->SetIS(chain.PeekContents(), rect, 1, progress, 0, 1, 0);
      if (status != 0) return status;
    }
    status = modifier(ISMODIFIER_PHASE_RENDERED, modifierContext, &rendered);
    if (status != 0) return status;
    DevelopAndWriteTimed timed(DevelopAndWriteWriteSection());
    return Write(output, rendered.PeekContents(), format, pixelFormatII, tagOutputMethod, thumbnailMode, qualityType,
                 quality, ycbcrPositioning, screennailMode, exifVersion, rect, progress, dngWriteInfo, infoMask,
                 thumbToWrite, iccOutputMethod);
  } catch (const std::bad_alloc&) {
    // Only a failed allocation becomes a status; other exceptions pass on to the caller.
    return -1;
  }
}
