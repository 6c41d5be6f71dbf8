/*
 * Starts and stops the platform layer, the tile host and its work folder, and supplies the
 * callbacks that give the facade its buffers, layer bitmaps and image files. Initialize2 brings
 * them up in order of dependence, and a failed folder or host start is unwound by GlueFail. The
 * methods share their state through function-local statics. A read goes from a file stream through
 * an importer into a canvas and out as a duplicate buffer; a write goes through the picture writer
 * into memory and then to disk.
 */
#include "VekEMacGlue.h"

#include <cstring>
#include <memory>
#include <string>

#include "MacResultCodes.h"
#include "PosixStandIn.h"
#include "VekE.h"
#include "VekMBase.h"
#include "VekMBmp.h"
#include "VekMCanvas_Tccb.h"
#include "VekMImportExport.h"
#include "VekEImageOutputPICT.h"
#include "VekEHostServices.h"
#include "VekEImageServerTccb.h"
#include "VekFBSBitmap.h"
#include "VekMPict.h"
#include "VekMQTCodec.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekYFolderRegistry.h"
#include "VekYMacTypes.h"
#include "VekZTccb.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSequential.h"
#include "tOSXFileSpec.h"

namespace {

constexpr int16_t kGlueWriteFailed = -10515;
constexpr int kGlueReadAttempts = 7;

// SetWorkFolder writes this setting and the next Initialize2 reads it, while GetWorkFolder answers
// from the running folder below. Finalize leaves it, so a restart uses it again.
std::string& GlueWorkFolderSetting() {
  static std::string folder;
  return folder;
}

VekXWorkFolder& GlueWorkFolder() {
  static VekXWorkFolder folder;
  return folder;
}

// The engine's layer bitmaps (VekEImageServer::CreateBS) are the tile host's bitmap objects.
VekZBSBase* GlueCreateBSBitmapService(VekZTccb* tccb) { return VekE::CreateBSBitmap(tccb); }

// Installs or removes the layer-bitmap factory above; another installed factory stays.
void GlueInstallBSBitmapFactory(bool install) {
  // The record is read, changed in one entry and set again, which keeps the other factories.
  // Installing replaces the present bitmap factory; the comparison guards removal alone.
  VekEHostServices::Factories factories = VekEHostServices::GetFactories();
  if (install)
    factories.createBSBitmap = &GlueCreateBSBitmapService;
  else if (factories.createBSBitmap == &GlueCreateBSBitmapService)
    factories.createBSBitmap = nullptr;
  VekEHostServices::SetFactories(factories);
}

// Undoes a start-up that failed part-way: the tile host, the platform layer, the folder.
void GlueUndoStart() {
  GlueInstallBSBitmapFactory(false);
  VekMCanvas_Tccb::SetHost(VekMCanvasTccbHost());
  VekEMacGlue::ms_xHost().reset();
  VekMBase::Finalize();
  GlueWorkFolder().Stop();
}

[[noreturn]] void GlueFail(int16_t status) {
  GlueUndoStart();
  throw LException(status);
}

// Whether the platform's graphics importer reads the file as a QuickDraw picture.
bool GlueIsQuickDrawPicture(const std::string& path) {
  FSSpec spec;
  if (!tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) return false;
  try {
    VekMQTCodec codec(spec);
    return codec.GetType() == kCodecTypePict;
  } catch (...) {
    return false;
  }
}

// Sets the fourth byte of every pixel of the buffer's valid rectangle to 255.
void GlueMakeOpaque(VekZTccb* tccb, uint8_t optimiseMode) {
  const _VEKZRECT rect = tccb->GetValidRect();
  if (VekZTccb::IsEmptyValidRect(rect)) return;
  // Both accesses walk the same rectangle in step, GetLine giving a row and SetLine storing the
  // changed one. A failure part-way ends quietly with the remaining rows unchanged.
  VekZStTccbSequential<VekZTccb> reader(tccb, tccb->BeginSequentialAccess(rect, 0, 0, 0, 0x11));
  if (!reader.Get()) return;
  VekZStTccbSequential<VekZTccb> writer(tccb, tccb->BeginSequentialAccess(rect, 1, optimiseMode, 0, 0x11));
  if (!writer.Get()) return;
  const int32_t width = rect.right - rect.left;
  std::unique_ptr<unsigned char[]> line(new unsigned char[static_cast<size_t>(width) * 4]);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const unsigned char* src = reader.Get()->GetLine();
    if (!src) return;
    for (int32_t x = 0; x < width; ++x) {
      // Three bytes are copied and the fourth is set: pixel 2 starts at byte 8, takes bytes 8 to
      // 10 from the source and gets 255 at byte 11. The buffer must have 4 bytes per pixel.
      std::memcpy(&line[static_cast<size_t>(x) * 4], src + static_cast<size_t>(x) * 4, 3);
      line[static_cast<size_t>(x) * 4 + 3] = 255;
    }
    if (writer.Get()->SetLine(line.get()) != 0) return;
  }
}

}  // namespace

std::unique_ptr<VekXTccbHost>& VekEMacGlue::ms_xHost() {
  static std::unique_ptr<VekXTccbHost> holder;
  return holder;
}

std::unique_ptr<VekEMacGlue::XTccbIdler>& VekEMacGlue::ms_xTccbIdler() {
  static std::unique_ptr<XTccbIdler> holder;
  return holder;
}

void VekEMacGlue::XTccbIdler::SpendTime(const EventRecord&) { m_LastStatus = VekXTccbHost::OnIdle(1); }

void VekEMacGlue::SetWorkFolder(const std::string& folder) { GlueWorkFolderSetting() = folder; }

const std::string& VekEMacGlue::GetWorkFolder() { return GlueWorkFolder().GetFolder(); }

void VekEMacGlue::Initialize2() {
  VekMBase::Initialize(0.1, false);
  ms_xHost().reset(new VekXTccbHost());

  // The work folder's lock comes first, so the page files of a running process stay; a
  // folder that cannot be prepared ends the start-up.
  int16_t status = GlueWorkFolder().Start(GlueWorkFolderSetting());
  if (status != 0) GlueFail(status);
  // The host needs the started folder, since its page files go to GetVMSpec. GlueFail throws, so
  // what follows runs with a working host.
  status = VekXTccbHost::Init(0x1400000, 0x2800000ULL, GlueWorkFolder().GetVMSpec(), 1, 1, 0x20000000, 4096, -1);
  if (status != 0) GlueFail(status);
  VekXTccbHost::m_TccbDisp.m_nOutsideMode = 1;

  VekMCanvasTccbHost canvasHost;
  // The section pointer is copied, not followed, so it has to be taken after Init, and Finalize
  // puts an empty canvas host back before it drops the tile host.
  canvasHost.m_pTccbSectionDefault = VekXTccbHost::m_pTccbSectionDefault;
  VekMCanvas_Tccb::SetHost(canvasHost);

  VekEInvokeFunctions functions;
  functions.initialize = &VekE_Initialize;
  functions.createTccb = &VekE_CreateTccb;
  functions.createBSBitmap = &VekE_CreateBSBitmap;
  functions.readImageFile = &VekE_ReadImageFile;
  functions.writeImageFile = &VekE_WritePictFileFunc;
  functions.setStyledTextCreator = &VekE_SetStyledTextCreatorFunc;
  VekE::SetInvokeFunctions(functions);
  GlueInstallBSBitmapFactory(true);

  VekXTccbHost::SetPolicy(VekXTccbHost::POLICY_DISK_1, VekXTccbHost::POLICY_MEM_1, -1);

  ms_xTccbIdler().reset(new XTccbIdler());
  if (!ms_xTccbIdler()) throw LException(kPPErrNilP);
  ms_xTccbIdler()->StartIdling();
}

void VekEMacGlue::Initialize() { Initialize2(); }

void VekEMacGlue::Finalize() {
  // Users go before what they use: the bitmap factory and canvas host, then the tile host, then
  // the platform layer, and the work folder last because the host's page files lie in it.
  GlueInstallBSBitmapFactory(false);
  VekMCanvas_Tccb::SetHost(VekMCanvasTccbHost());
  ms_xHost().reset();
  VekMBase::Finalize();
  GlueWorkFolder().Stop();
}

int16_t VekEMacGlue::OnIdle() {
  XTccbIdler* idler = ms_xTccbIdler().get();
  if (!idler || !idler->IsIdling()) return 0;
  EventRecord event{};
  // SpendTime ignores the event, so an empty null event will do. It returns nothing, so the status
  // comes back through GetLastStatus.
  event.what = nullEvent;
  idler->SpendTime(event);
  return idler->GetLastStatus();
}

int16_t VekEMacGlue::GetVolumeFreeBytes(int16_t vRefNum, uint64_t& bytes) {
  std::string path;
  if (vRefNum == 0) {
    // Before the start, 0 means the default folder, even if SetWorkFolder has named another.
    path = GlueWorkFolder().IsStarted() ? GlueWorkFolder().GetFolder() : VekXWorkFolder::DefaultFolder();
  } else {
    std::string name;
    if (!VekYFolderRegistry::GetVolume(vRefNum, &path, &name)) return nsvErr;
  }
  return VekXWorkFolder::GetVolumeFreeBytes(path, &bytes);
}

void VekEMacGlue::ZTraceFunc(const char*) {}

void VekEMacGlue::ZAssertFunc(const char*, int32_t, const char*) {}

int16_t VekEMacGlue::VekE_Initialize() { return 0; }

VekZTccb* VekEMacGlue::VekE_CreateTccb(int32_t bytesPerPixel) {
  VekYTccbSection* section = VekXTccbHost::m_pTccbSectionDefault;
  return section ? section->CreateTccb(bytesPerPixel, nullptr, 0, -1, 0, nullptr) : nullptr;
}

VekFBSBitmap* VekEMacGlue::VekE_CreateBSBitmap(VekZTccb* image) {
  return VekXTccbHost::CreateBSBitmapCallback(image);
}

VekZTccb* VekEMacGlue::VekE_ReadImageFile(const void* file, uint8_t optimiseMode) {
  const auto* spec = static_cast<const tOSXFileSpec*>(file);
  if (!spec || spec->IsEmpty()) return nullptr;
  const std::string path = spec->GetFullPathUTF8String();
  if (path.empty()) return nullptr;
  // An exception costs one attempt, and stream, canvas and importer are built anew for the next;
  // unwinding has released them before ResetGrowZone runs. A file that keeps failing is tried 7
  // times before null comes back.
  for (int attempt = 0; attempt < kGlueReadAttempts; ++attempt) {
    try {
      LFileStream stream(path.c_str(), 1);
      VekMCanvas_Tccb canvas;
      std::unique_ptr<VekMImporter> importer(VekMImporter::CreateImporter(stream, canvas, kImageType_Unknown));
      if (!importer) throw LException(kPPErrNilP);
      // A QuickDraw picture that the codec importer picked up goes to the picture importer
      // instead, and so is made opaque below. The stream returns to its start, since choosing an
      // importer may have moved it.
      if (dynamic_cast<VekMImporter_QTCodec*>(importer.get()) && GlueIsQuickDrawPicture(path)) {
        stream.SetMarker(0, 1);
        importer.reset(new VekMImporter_Pict(stream, canvas));
      }
      importer->Execute();
      if (!canvas.GetTccb()) throw LException(kPPErrNilP);
      // The canvas ends with this block, so the caller gets a duplicate of its buffer.
      VekZTccb* copy = canvas.GetTccb()->DupTccb(-1, 0, nullptr);
      if (copy && (dynamic_cast<VekMImporter_Pict*>(importer.get()) || dynamic_cast<VekMImporter_Bmp*>(importer.get()))) {
        GlueMakeOpaque(copy, optimiseMode);
      }
      return copy;  // a failed duplication is not retried
    } catch (...) {
      VekMBase::ResetGrowZone();
    }
  }
  return nullptr;
}

int16_t VekEMacGlue::VekE_WritePictFileFunc(VekZTccb* image, const void* file) {
  const auto* spec = static_cast<const FSSpec*>(file);
  if (!image || !spec) return kGlueWriteFailed;
  try {
    const std::string path = tOSXFileSpec(*spec).GetFullPathUTF8String();
    if (path.empty()) return kGlueWriteFailed;
    // The library's picture writer over a page-sharing copy of the image, into memory.
    VekEImageServerTccb server;
    server.SetTccb(image, nullptr, nullptr, nullptr, nullptr, nullptr);
    VekEImageOutputPICT writer;
    writer.SetSrc(&server);
    writer.SetThumbnailMode(0, 0, 0);
    VekZStorageMemoryWrite storage;
    if (writer.Open(&storage) != 0) return kGlueWriteFailed;
    const int16_t status = writer.DoOutput(nullptr, nullptr);
    // The writer is closed before the status is looked at, so a failed output is closed too, and
    // before the storage is read.
    writer.Close();
    if (status != 0) return kGlueWriteFailed;
    // The picture replaces the target whole: written beside it, then renamed over it.
    const int32_t length = storage.GetLength();
    // Up to here the target is untouched; an empty result counts as a failure and leaves an old
    // file in place.
    if (length <= 0 || !storage.GetPointer()) return kGlueWriteFailed;
    if (sysposix::WriteWholeFile(path, storage.GetPointer(), static_cast<size_t>(length)) != 0) return kGlueWriteFailed;
    return 0;
  } catch (...) {
    return kGlueWriteFailed;
  }
}
