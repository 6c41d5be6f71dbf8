// The image-buffer check, the transfer of a shot and its saving.
//
// A new shot leaves the camera only once every file of it is whole on disk: the bytes are
// collected in memory, written to a temporary file in the target folder, flushed and
// renamed over a name reserved with an exclusive create. Anything that fails on the way
// leaves the shot in the camera and tells the user.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AppAlerts.h"
#include "BusyRepeat.h"
#include "PosixStandIn.h"
#include "CStatusBarView.h"
#include "CompositeImageView.h"
#include "MainWindow.h"
#include "ShotFileNames.h"
#include "ShotFileWriter.h"
#include "TavrinController.h"
#include "UiDefaults.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

#include "CBufferThumbnailView.h"

namespace {

constexpr int32_t kFinderFormat = 4;
constexpr int32_t kFinderSize = 4;
constexpr int32_t kAllImages = 254;

bool IsRawAndJpeg(int32_t fileType) { return fileType == 3 || fileType == 4; }


using sysposix::FolderOf;
std::string FileNameOf(const std::string& path) { return sysposix::NameOf(path); }

using shotnames::ExtensionOf;
using shotnames::WithRequiredExtension;

// Paths proposed by the save panels open now, of every camera. Main thread only.
std::vector<std::string>& PanelPaths() {
  static std::vector<std::string> paths;
  return paths;
}

// The status bar names the file for as long as its transfer and saving run.
class TransferShown {
 public:
  TransferShown(WindowsController& wc, const std::string& fileName) : wc_(wc) {
    wc_.ShowTransfer(fileName);
  }
  ~TransferShown() { wc_.ShowTransfer(std::string()); }
  TransferShown(const TransferShown&) = delete;
  TransferShown& operator=(const TransferShown&) = delete;

 private:
  WindowsController& wc_;
};

// The three values an extended bracket gives its parameter, in the order the camera's menu
// item 184 asks for, and the present value the parameter returns to afterwards.
struct BracketTriple {
  bool valid = false;
  bool baAxis = false;   // white balance: the B-A axis is bracketed, not G-M
  int32_t present = 0;
  int32_t other = 0;     // white balance: the axis that keeps its value
  int32_t values[3] = {0, 0, 0};
};

template <class Mode>
BracketTriple MakeBracketTriple(const Mode& m, int32_t mode, int32_t step, int32_t order, int32_t hue) {
  BracketTriple t;
  int32_t width = step + 1;
  int32_t limit = 7;
  switch (mode) {
    case 1: {
      if (step < 0 || step > 5) return t;
      t.baAxis = step >= 3;
      t.present = t.baAxis ? m.whiteBalanceFineAdjustmentValue_BA : m.whiteBalanceFineAdjustmentValue_GM;
      t.other = t.baAxis ? m.whiteBalanceFineAdjustmentValue_GM : m.whiteBalanceFineAdjustmentValue_BA;
      width = 3 - step % 3;
      limit = 14;
      break;
    }
    case 2: t.present = m.sharpness; break;
    case 3: t.present = m.saturation; break;
    case 4: t.present = m.contrust; break;
    case 5: t.present = hue; break;
    default: return t;
  }
  if (mode != 1 && step < 0) return t;
  const int32_t lower = std::max<int32_t>(0, t.present - width);
  const int32_t upper = std::min<int32_t>(limit, t.present + width);
  const int32_t present = t.present;
  const int32_t orders[3][3] = {{present, lower, upper}, {lower, present, upper}, {upper, present, lower}};
  const int32_t row = order >= 0 && order <= 2 ? order : 0;
  std::copy(orders[row], orders[row] + 3, t.values);
  t.valid = true;
  return t;
}

// The bracket of the camera's present extended-bracket settings.
BracketTriple CurrentBracketTriple(const WindowsController& wc) {
  const int32_t mode = wc.extendBlaketMode();
  const int32_t step = wc.extendBlaketStep();
  int32_t order = 0;
  if (auto access = wc.mCameraAccess()) {
    if (access->GetMenuData(184, &order) != 0) order = 0;
  }
  if (wc.isZB617()) {
    // A Z41R has no hue setting to bracket.
    return mode == 5 ? BracketTriple{}
                     : MakeBracketTriple(wc.mInternalInfo617().modeSettingInfo, mode, step, order, 0);
  }
  const auto m = wc.mInternalInfo638().modeSettingInfo;
  return MakeBracketTriple(m, mode, step, order, m.hue);
}

// The folder the shot under way on this thread goes to, for the alert when it fails. Each
// saving runs on one thread from the choice of its folder to its alert (the polling thread,
// or the main thread for a kept image), so a thread-local value needs no lock.
thread_local std::string t_targetFolder;
// The bytes of the files the shot under way writes (the room a retry needs).
thread_local uint64_t t_fileBytes = 0;

// Failures of the target folder or its disk, as the file calls report them.
bool IsFolderFailure(int32_t result) {
  switch (result) {
    case -34: case -36: case -43: case -44: case -48: case -54: return true;
    default: return false;
  }
}

// The cause of a failed save in words.
std::string SaveFailureCause(int32_t result) {
  switch (result) {
    case -43: return t_targetFolder.empty() ? "IDS_CAUSE_NO_FOLDER_CHOSEN" : "IDS_CAUSE_NO_FOLDER";
    case -48: return "IDS_CAUSE_FILE_EXISTS";
    case -34: return "IDS_CAUSE_DISK_FULL";
    case -44: return "IDS_CAUSE_READ_ONLY_VOLUME";
    case -54: return "IDS_CAUSE_NO_PERMISSION";
    case -36: return "IDS_CAUSE_WRITE_FAILED";
    case WindowsController::kTransferStopped: return "IDS_CAUSE_DISCONNECTED";
    case WindowsController::kTransferBadBlock: return "IDS_CAUSE_DAMAGED_IMAGE";
    case WindowsController::kTransferStalled: return "IDS_CAUSE_STALLED";
    default: return "IDS_CAUSE_CAMERA";
  }
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- The transfer --------------------------------------------------------------------------

int32_t WindowsController::getImageBufferIndex(int32_t bufferNumber, std::vector<uint8_t>* bytes,
                                               int32_t format, int32_t size, int32_t update) {
  bytes->clear();
  std::shared_ptr<CVelmorCameraAccess> access = mCameraAccess();
  if (!access) return -1;
  std::lock_guard<std::mutex> fetch(m_fetchMutex);
  auto call = [this](auto&& command) {
    m_cameraAccessing = 1;
    const int32_t result = command();
    m_cameraAccessing = 0;
    return result;
  };
  if (threadON == 0) return kTransferStopped;
  SRequestImageFileParam request{bufferNumber, format, size, update};
  int32_t result = call([&] { return access->RequestImageFileInfo(&request); });
  if (result != 0) return result;
  if (threadON == 0) return kTransferStopped;
  SImageFileInfo info{};
  result = call([&] { return access->GetImageFileInfo(&info); });
  if (result != 0) return result;

  std::vector<uint8_t> block;
  uint32_t lastProgress = TickCount();
  while (info.transferState != 2) {
    if (threadON == 0) return kTransferStopped;
    if (info.transferState == 3) {
      const int32_t length = info.blockLength;
      if (length < 0 || length > kBlockBufferBytes ||
          bytes->size() + static_cast<size_t>(length) > kMaxFileBytes) {
        call([&] { return access->SetProcessResult(1); });
        return kTransferBadBlock;
      }
      block.assign(static_cast<size_t>(length), 0);
      int32_t bulb = m_BulbRelease;
      result = length == 0 ? 0
                           : access->ReadCameraMem(block.data(), info.blockAddress, length, &bulb,
                                                   &m_cameraAccessing);
      if (result != 0) {
        if (threadON != 0) call([&] { return access->SetProcessResult(1); });
        return result;
      }
      bytes->insert(bytes->end(), block.begin(), block.end());
      if (length > 0) lastProgress = TickCount();  // empty blocks are no progress
    }
    if (TickCount() - lastProgress > kTransferStallTicks) {
      call([&] { return access->SetProcessResult(1); });
      return kTransferStalled;
    }
    if (threadON == 0) return kTransferStopped;
    result = call([&] { return access->SetProcessResult(0); });
    if (result != 0) return result;
    if (threadON == 0) return kTransferStopped;
    result = call([&] { return access->GetImageFileInfo(&info); });
    if (result != 0) return result;
  }
  if (threadON == 0) return kTransferStopped;
  return call([&] { return access->SetProcessResult(0); });
}

void WindowsController::ShowTransfer(const std::string& fileName) {
  auto show = [fileName](WindowsController& wc) {
    MainWindow* window = wc.mainWindow_;
    if (window == nullptr) return;
    if (fileName.empty()) {
      window->statusBarView->clearSaveFileName();
      window->progressIndicator->StopAnimation();
      window->progressIndicator->SetHidden(true);
    } else {
      window->statusBarView->setSaveFileName(fileName);
      window->progressIndicator->SetHidden(false);
      window->progressIndicator->StartAnimation();
    }
    window->statusBarView->SetNeedsDisplay();
  };
  if (ui::IsMainThread()) {
    show(*this);
  } else {
    std::weak_ptr<WindowsController> self = weak_from_this();
    ui::PostToMain([self, show] {
      if (auto wc = self.lock()) show(*wc);
    });
  }
}

int32_t WindowsController::getImageAtBufferNumber(int32_t bufferNumber, const std::string& path,
                                                  int32_t fileType, int32_t update) {
  t_targetFolder = FolderOf(path);
  m_IsImageGettingProcess_ = 1;
  const int8_t wasPolling = m_CameraControllThread_ON;
  m_CameraControllThread_ON = 0;
  std::vector<uint8_t> bytes;
  int32_t result;
  {
    TransferShown shown(*this, FileNameOf(path));
    result = getImageBufferIndex(bufferNumber, &bytes, RequestFormatOf(fileType), RequestSize(),
                                 update);
    if (result == 0) {
      // An empty transfer is no shot: it never replaces a file nor lets the image go.
      t_fileBytes = bytes.size();
      result = bytes.empty() ? kTransferBadBlock : shotfile::WriteWholeFile(path, bytes);
    }
  }
  m_CameraControllThread_ON = wasPolling;
  m_IsImageGettingProcess_ = 0;
  DisableImageProcessingFunc(false);
  return result;
}

std::string WindowsController::BufferModeProposal(int32_t fileType) const {
  const std::string name = defaultSaveBufferFileName(saveFolder_, fileType);
  const std::string path = saveFolder_ + "/" + name;
  struct stat st;
  const auto& held = PanelPaths();
  const bool taken = ::lstat(path.c_str(), &st) == 0 || std::find(held.begin(), held.end(), path) != held.end();
  return taken ? NameOutsidePanels(saveFolder_, fileType) : name;
}

void WindowsController::getImage_bufferMode(int32_t bufferNumber) {
  const int32_t kind = imageKindMode_;
  auto saveAs = [&](int32_t fileType) {
    const ui::PanelResult answer = RunShotSavePanel(BufferModeProposal(fileType), false);
    if (!answer.ok || answer.paths.empty()) return;
    const std::string& path = answer.paths[0];
    std::string stem = path.substr(saveFolder_.size() + 1);
    stem = stem.substr(0, stem.rfind('.') == std::string::npos ? stem.size() : stem.rfind('.'));
    ui::UserDefaults::Standard().SetString("saveBufferModeBaseFileName", stem);
    DisableImageProcessingFunc(true);
    const int32_t result = getImageAtBufferNumber(bufferNumber, path, fileType, 1);
    if (result != 0) TellSaveFailure("#" + std::to_string(usb_ID()) + "/" + std::to_string(bufferNumber), result);
  };
  const int32_t mode = extendBlaketMode_;
  const BracketTriple triple = mode != 0 ? CurrentBracketTriple(*this) : BracketTriple{};
  if (triple.valid) {
    // A cancelled panel skips only its own value; no second JPEG in a bracket.
    for (const int32_t value : triple.values) {
      SetBracketValue(mode, triple.baAxis, value, triple.other);
      if (!IsCameraConnected()) break;
      saveAs(kind);
    }
    SetBracketValue(mode, triple.baAxis, triple.present, triple.other);
    return;
  }
  saveAs(kind);
  if (IsRawAndJpeg(kind)) saveAs(0);
}

// ---- Clearing ------------------------------------------------------------------------------

void WindowsController::ClearImageBuffer2(int32_t bufferNumber) {
  if (!mCameraAccess()) return;
  ClearImageBuffer(bufferNumber);
  if (bufferNumber != kAllImages && bufferNumber != 255 && bufferNumber >= 0 && bufferNumber < 32) {
    imageBufferFlags_ &= ~static_cast<int32_t>(1u << bufferNumber);
  }
}

// ---- The finder fetch ------------------------------------------------------------------------

bool WindowsController::getFinderImageBufferNumber(int32_t bufferNumber) {
  m_IsImageGettingProcess_ = 1;
  DisableImageProcessingFunc(true);
  if (m_RapidRelease == 1 && saveMode_ != 1) return true;
  std::vector<uint8_t> bytes;
  if (getImageBufferIndex(bufferNumber, &bytes, kFinderFormat, kFinderSize, 0) != 0) {
    m_IsImageGettingProcess_ = 0;
    DisableImageProcessingFunc(false);
    return false;
  }
  if (shotfile::WriteWholeFile(finderImagePath(), bytes) == 0) {
    if (isManualWhiteBalance) {
      // A measurement shot is shown in the white-balance dialog only.
      ShowManualWhiteBalanceImage(finderImagePath());
      return true;
    }
    const std::string cachePath = bufferImagePath(bufferNumber);
    shotfile::WriteWholeFile(cachePath, bytes);
    ShowFinderImage(finderImagePath(), bufferNumber, cachePath);
  }
  return true;
}

// ---- Saving ----------------------------------------------------------------------------------

std::string WindowsController::autoSaveTargetFolder() const {
  std::string folder = TavrinController::GetPreferenceValueOfKey("autoSaveFolder").StringValue();
  if (TavrinController::GetIntValuePreferenceValueOfKey("baseNameUseSubFolder") == 1) {
    folder += "/" + std::to_string(usb_ID());
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) ::mkdir(folder.c_str(), 0755);
  }
  return folder;
}

// The preferences are read on the main thread, whose event loop also writes them out.
std::string WindowsController::ProposedName(const std::string& folder, int32_t fileType) const {
  return ui::CallOnMain([&] { return NameOutsidePanels(folder, fileType); }).value_or(std::string());
}

std::string WindowsController::NameOutsidePanels(const std::string& folder, int32_t fileType) const {
  std::vector<std::string> held;
  for (const std::string& path : PanelPaths()) {
    if (FolderOf(path) == folder) held.push_back(FileNameOf(path));
  }
  return shotnames::NumberedName(folder, fileType, usb_ID(), held);
}

int32_t WindowsController::SaveAutomatically(int32_t bufferNumber) {
  const std::string folder =
      ui::CallOnMain([this] { return autoSaveTargetFolder(); }).value_or(std::string());
  t_targetFolder = folder;
  if (folder.empty()) return kTransferNoFolder;
  if (!IsFolder(folder)) return kTransferNoFolder;
  const int32_t kind = imageKindMode_;
  // The name the shot will most likely get; the reserved one replaces it below.
  TransferShown shown(*this, FileNameOf(ProposedName(folder, kind)));
  std::vector<uint8_t> main;
  std::vector<uint8_t> jpeg;
  int32_t result =
      getImageBufferIndex(bufferNumber, &main, RequestFormatOf(kind), RequestSize(), 0);
  if (result == 0 && IsRawAndJpeg(kind)) {
    result = getImageBufferIndex(bufferNumber, &jpeg, RequestFormatOf(0), RequestSize(), 0);
  }
  if (result == 0 && (main.empty() || (IsRawAndJpeg(kind) && jpeg.empty()))) {
    result = kTransferBadBlock;
  }
  if (result != 0) return result;
  t_fileBytes = main.size() + jpeg.size();

  std::string path;
  result = shotfile::ReserveName(folder, [&] { return ProposedName(folder, kind); }, &path);
  if (result != 0) return result;
  ShowTransfer(FileNameOf(path));
  std::string jpegPath;
  if (IsRawAndJpeg(kind)) {
    jpegPath = shotfile::WithExtension(path, ".jpg");
    result = shotfile::ReservePath(jpegPath);
    if (result != 0) {
      shotfile::ReleaseName(path);
      return result;
    }
  }
  result = shotfile::WriteWholeFile(path, main);
  if (result == 0 && !jpegPath.empty()) result = shotfile::WriteWholeFile(jpegPath, jpeg);
  if (result != 0) {
    shotfile::ReleaseName(path);
    if (!jpegPath.empty()) shotfile::ReleaseName(jpegPath);
    return result;
  }
  ++m_timerCaptureCount_;
  return 0;
}

void WindowsController::SetBracketValue(int32_t mode, bool baAxis, int32_t value, int32_t other) {
  switch (mode) {
    case 1:
      SetWhiteBalanceAjust(255, baAxis ? other : value, baAxis ? value : other);
      break;
    case 2: SetSharpnessValue(value); break;
    case 3: SetSaturationValue(value); break;
    case 4: SetContrastValue(value); break;
    case 5: SetHueAndTuneColorsValue(value); break;
    default: break;
  }
}

int32_t WindowsController::SaveBracket(int32_t bufferNumber, bool panels, bool* cancelled) {
  const int32_t mode = extendBlaketMode_;
  const BracketTriple triple = CurrentBracketTriple(*this);
  if (!triple.valid) {
    return panels ? SaveWithPanel(bufferNumber, cancelled) : SaveAutomatically(bufferNumber);
  }

  std::string folder;
  if (!panels) {
    folder = ui::CallOnMain([this] { return autoSaveTargetFolder(); }).value_or(std::string());
    t_targetFolder = folder;
    if (folder.empty() || !IsFolder(folder)) return kTransferNoFolder;
  }
  const int32_t kind = imageKindMode_;
  int32_t result = 0;
  for (int i = 0; i < 3 && result == 0; ++i) {
    if (!IsCameraConnected()) {
      result = kTransferStopped;
      break;
    }
    SetBracketValue(mode, triple.baAxis, triple.values[i], triple.other);
    std::string path;
    if (panels) {
      const ui::PanelResult answer = RunShotSavePanel(std::string(), false, kind);
      if (!answer.ok || answer.paths.empty()) {
        m_IsImageGettingProcess_ = 0;
        DisableImageProcessingFunc(false);
        *cancelled = i == 0;  // files already saved keep the series: the shot may go
        break;
      }
      path = answer.paths[0];
      result = getImageAtBufferNumber(bufferNumber, path, kind, 1);
      if (result != 0) break;
    } else {
      result = shotfile::ReserveName(folder, [&] { return ProposedName(folder, kind); }, &path);
      if (result != 0) break;
      result = getImageAtBufferNumber(bufferNumber, path, kind, 1);
      if (result != 0) {
        shotfile::ReleaseName(path);
        break;
      }
    }
    if (i < 2) {
      // The controls stay disabled until the series ends.
      m_IsImageGettingProcess_ = 1;
      DisableImageProcessingFunc(true);
    }
  }
  SetBracketValue(mode, triple.baAxis, triple.present, triple.other);
  return result;
}

ui::PanelResult WindowsController::RunCountedSavePanel(const ui::SavePanelSpec& panel) {
  ++m_savePanelsOpen;
  ui::PanelResult answer = ui::RunSavePanel(panel);
  --m_savePanelsOpen;
  return answer;
}

ui::PanelResult WindowsController::RunShotSavePanel(const std::string& proposed, bool limitToExtension,
                                                    int32_t numberedFileType, std::string* shown) {
  return ui::CallOnMain([&] {
    ui::SavePanelSpec panel;
    panel.title = ui::FormatText("%@ #%d", {ui::LocalizedString("IDS_FILE_SAVEFILE"), usb_ID()});
    panel.directory = saveFolder_;
    // Proposed and held in one step on the main thread: no other panel can take it between.
    panel.fileName = numberedFileType >= 0 ? NameOutsidePanels(saveFolder_, numberedFileType) : proposed;
    if (shown != nullptr) *shown = panel.fileName;
    const std::string extension = ExtensionOf(panel.fileName);
    if (limitToExtension && !extension.empty()) panel.allowedExtensions = {extension};
    panel.requiredExtension = extension;
    const std::string held = panel.directory + "/" + panel.fileName;
    PanelPaths().push_back(held);
    ui::PanelResult answer = RunCountedSavePanel(panel);
    auto& paths = PanelPaths();
    if (auto it = std::find(paths.begin(), paths.end(), held); it != paths.end()) paths.erase(it);
    if (answer.ok && !answer.paths.empty()) {
      answer.paths[0] = WithRequiredExtension(answer.paths[0], extension);
      saveFolder_ = FolderOf(answer.paths[0]);
    }
    return answer;
  }).value_or(ui::PanelResult{});
}

int32_t WindowsController::SaveWithPanel(int32_t bufferNumber, bool* cancelled) {
  const int32_t kind = imageKindMode_;
  std::string proposed;
  ui::PanelResult first = RunShotSavePanel(std::string(), true, kind, &proposed);
  if (!first.ok || first.paths.empty()) {
    *cancelled = true;
    m_IsImageGettingProcess_ = 0;
    DisableImageProcessingFunc(false);
    return 0;
  }
  int32_t result = getImageAtBufferNumber(bufferNumber, first.paths[0], kind, 0);
  if (result != 0 || !IsRawAndJpeg(kind)) return result;
  m_IsImageGettingProcess_ = 1;
  DisableImageProcessingFunc(true);
  ui::PanelResult second = RunShotSavePanel(shotfile::WithExtension(proposed, ".jpg"), false);
  if (!second.ok || second.paths.empty()) {
    m_IsImageGettingProcess_ = 0;
    DisableImageProcessingFunc(false);
    return 0;  // the user chose to keep no JPEG file of this shot
  }
  return getImageAtBufferNumber(bufferNumber, second.paths[0], 0, 0);
}

std::string WindowsController::ShownFolder(const std::string& folder) {
  std::string shown;
  for (const char c : folder) {
    if (c != '/' || shown.empty() || shown.back() != '/') shown += c;
  }
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

void WindowsController::TellSaveFailure(const std::string& name, int32_t result) {
  ui::AlertSpec alert;
  if (result == kIOReturnNotAttached || result == kIOReturnNoDevice) {
    // The body is gone: nothing stays in it, and the driver's code tells the user nothing. (A
    // transfer stopped by a disconnect command or the quit keeps the shot in the camera.)
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_SAVE_DISCONNECTED"), {usb_ID()});
  } else {
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_SAVE_FILE"),
                                   {name, ShownFolder(t_targetFolder), ui::LocalizedString(SaveFailureCause(result)), result});
  }
  alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
  ui::RunAlert(alert);
}

// A shot of a composite series: always one JPEG file, whatever the format and bracket set,
// fetched at the camera's best JPEG quality and handed to the composite view.
int32_t WindowsController::SaveForComposite(int32_t bufferNumber) {
  const std::string folder =
      ui::CallOnMain([this] { return autoSaveTargetFolder(); }).value_or(std::string());
  t_targetFolder = folder;
  if (folder.empty() || !IsFolder(folder)) return kTransferNoFolder;
  TransferShown shown(*this, FileNameOf(ProposedName(folder, 0)));
  const int32_t quality = imageQualtyMode_.exchange(0);
  std::vector<uint8_t> jpeg;
  int32_t result = getImageBufferIndex(bufferNumber, &jpeg, RequestFormatOf(0), RequestSize(), 0);
  imageQualtyMode_ = quality;
  if (result == 0 && jpeg.empty()) result = kTransferBadBlock;
  if (result != 0) return result;
  t_fileBytes = jpeg.size();
  std::string path;
  result = shotfile::ReserveName(folder, [&] { return ProposedName(folder, 0); }, &path);
  if (result != 0) return result;
  ShowTransfer(FileNameOf(path));
  result = shotfile::WriteWholeFile(path, jpeg);
  if (result != 0) {
    shotfile::ReleaseName(path);
    return result;
  }
  if (CompositeImageView* view = compositeImageView()) view->addPath(path);
  ++m_timerCaptureCount_;
  return 0;
}

int32_t WindowsController::handleNewImage(int32_t bufferNumber, bool* cancelled, int32_t told) {
  *cancelled = false;
  t_targetFolder.clear();
  t_fileBytes = 0;
  const int32_t mode = saveMode_;
  const bool timerOpen = s_timerCapture != 0;
  if (mode == 1 && !timerOpen) {
    m_IsImageGettingProcess_ = 0;
    DisableImageProcessingFunc(false);
    // The kept shot's thumbnail, from the cache file the finder fetch wrote.
    std::weak_ptr<WindowsController> self = weak_from_this();
    const std::string cache = bufferImagePath(bufferNumber);
    ui::PostToMain([self, cache, bufferNumber] {
      if (auto wc = self.lock()) {
        if (wc->bufferThumbnailView_ != nullptr) wc->bufferThumbnailView_->setImagePath(cache, bufferNumber);
      }
    });
    return 0;
  }
  const bool panels = mode != 2 && !timerOpen;
  int32_t result;
  if (m_addBubleTimerCompositImage != 0 && !panels) {
    result = SaveForComposite(bufferNumber);
  } else if (extendBlaketMode_ != 0) {
    result = SaveBracket(bufferNumber, panels, cancelled);
  } else {
    result = panels ? SaveWithPanel(bufferNumber, cancelled) : SaveAutomatically(bufferNumber);
  }
  m_IsImageGettingProcess_ = 0;
  DisableImageProcessingFunc(false);
  if (*cancelled) return 0;
  if (result == 0) {
    if (bufferNumber >= 0 && bufferNumber < 32) m_keptAfterFailure &= ~(1u << bufferNumber);  // waits no more
    ClearImageBuffer(bufferNumber);
  } else if (result != told) {
    TellSaveFailure("#" + std::to_string(usb_ID()) + "/" + std::to_string(bufferNumber), result);
  }
  return result;
}

// ---- The polling thread's hand-over -----------------------------------------------------------

template <class Info>
void WindowsController::ChecksOfCycle(const Info& info) {
  _ReleaseStatusCheck(info.cameraStatus.cpuState, info.effectiveImageFuffer);
  const auto& mode = info.modeSettingInfo;
  driveMode_ = mode.decisionDriveMode;
  extendBlaketMode_ = mode.expansionBracketMode;
  extendBlaketStep_ = mode.expansionBracketRevisionWidth;
  CheckConditions(mode.imageFormat, mode.rawFileType, mode.jpegPicture, mode.imageSize);
  conditionWindowCheck();
}

template <class Info>
void WindowsController::ImageBufferCheckOfCycle(const CameraState& state, Info CameraState::*block) {
  const int32_t flags = (state.*block).imageBufferFlags;
  if (isManualWhiteBalance != 0) {
    cameraImageBufferCheck_ManualWhiteBalance(flags);
    return;
  }
  int32_t polled = flags;
  cameraImageBufferCheck(&polled);
  if (polled == flags) return;
  // A read taken meanwhile (the manual white-balance dialog's at its close) is newer than
  // what the check handled: its flags stay.
  UpdateState([&](CameraState& s) {
    if (s.reads == state.reads) (s.*block).imageBufferFlags = polled;
  });
}

void WindowsController::RunChecksOfCycle(const CameraState& state) {
  if (isZB617()) {
    ChecksOfCycle(state.info617);
  } else {
    ChecksOfCycle(state.info638);
  }
}

void WindowsController::RunImageBufferCheckOfCycle(const CameraState& state) {
  if (isZB617()) {
    ImageBufferCheckOfCycle(state, &CameraState::info617);
  } else {
    ImageBufferCheckOfCycle(state, &CameraState::info638);
  }
}

// ---- The image-buffer check -------------------------------------------------------------------

bool WindowsController::ShouldRetryFailedShots() {
  if (m_retryFailed.exchange(false)) return true;
  const int32_t mode = saveMode_;
  if (mode != 2) return false;
  const std::string folder =
      ui::CallOnMain([this] { return autoSaveTargetFolder(); }).value_or(std::string());
  return folder != m_failedFolder;
}

std::vector<int32_t> WindowsController::WaitingShotsToTry(bool newShots) {
  std::vector<int32_t> again;
  if (m_waitingShots.empty()) return again;
  if (ShouldRetryFailedShots()) {
    for (const WaitingShot& w : m_waitingShots) again.push_back(w.bufferNumber);
    return again;
  }
  const uint32_t now = TickCount();
  const bool lookAtFolder = newShots || now - m_lastRoomCheck >= kRetryProbeTicks;
  bool looked = false;
  bool room = false;
  for (const WaitingShot& w : m_waitingShots) {
    if (IsFolderFailure(w.result)) {
      if (!lookAtFolder) continue;
      if (!looked) {
        // Room for the first of them: the ones after it wait for it.
        looked = true;
        m_lastRoomCheck = now;
        room = shotfile::CanTakeFile(m_failedFolder, w.bytes) == 0;
      }
      if (room) again.push_back(w.bufferNumber);
    } else if (newShots) {
      again.push_back(w.bufferNumber);
    }
  }
  return again;
}

void WindowsController::cameraImageBufferCheck(int32_t* polledFlags) {
  const int32_t polled = *polledFlags;
  const int32_t remembered = imageBufferFlags_;
  if (polled == 0 || polled == remembered) return;
  auto bitOf = [](int32_t n) { return 1u << n; };
  auto bitsOf = [&](const std::vector<WaitingShot>& shots) {
    uint32_t bits = 0;
    for (const WaitingShot& w : shots) bits |= bitOf(w.bufferNumber);
    return bits;
  };
  // A waiting shot whose slot was emptied meanwhile waits no more.
  std::erase_if(m_waitingShots, [&](const WaitingShot& w) {
    return (static_cast<uint32_t>(polled) & bitOf(w.bufferNumber)) == 0;
  });
  const uint32_t waiting = bitsOf(m_waitingShots);
  m_keptAfterFailure = waiting;
  const uint32_t fresh = static_cast<uint32_t>(polled) & ~static_cast<uint32_t>(remembered) & ~waiting;
  std::vector<int32_t> order = WaitingShotsToTry(fresh != 0);
  if (fresh == 0 && order.empty()) return;
  for (int32_t n = 0; n < 32; ++n) {
    if ((fresh & bitOf(n)) != 0) order.push_back(n);
  }
  m_cameraImageBufferCheck_ = 1;
  bool cancelled = false;
  for (const int32_t n : order) {
    if (cancelled || !IsCameraConnected()) break;
    if (!getFinderImageBufferNumber(n)) continue;
    auto known = std::find_if(m_waitingShots.begin(), m_waitingShots.end(),
                              [n](const WaitingShot& w) { return w.bufferNumber == n; });
    const bool wasWaiting = known != m_waitingShots.end();
    const int32_t result = handleNewImage(n, &cancelled, wasWaiting ? known->result : 0);
    if (result != 0) {
      if (wasWaiting) {
        *known = WaitingShot{n, result, t_fileBytes};
      } else {
        m_waitingShots.push_back(WaitingShot{n, result, t_fileBytes});
      }
      m_failedFolder = t_targetFolder;
    } else if (wasWaiting && !cancelled) {
      m_waitingShots.erase(known);
    }
    m_keptAfterFailure = bitsOf(m_waitingShots);  // as soon as the camera's flags tell it
  }
  if (cancelled) {
    // The user declined this shot: ask before the other kept images go too. A panel ended
    // by the quit keeps every shot without asking.
    if (!s_quitThroughModal && AskOkCancel(ui::LocalizedString("IDS_ASK_DELETE_BUFFER"))) {
      ClearImageBuffer(kAllImages);
      imageBufferFlags_ = 0;
      m_waitingShots.clear();
    } else {
      imageBufferFlags_ = polled;
    }
    m_keptAfterFailure = bitsOf(m_waitingShots);
    m_cameraImageBufferCheck_ = 0;
    return;
  }
  imageBufferFlags_ = polled;
  const int32_t mode = saveMode_;
  if ((mode == 0 || mode == 2) && isManualWhiteBalance == 0) {
    imageBufferFlags_ = 0;
    *polledFlags = 0;
  } else {
    // Outside the two saving modes new shots stay as the mode keeps them.
    std::erase_if(m_waitingShots, [&](const WaitingShot& w) { return (fresh & bitOf(w.bufferNumber)) != 0; });
  }
  m_keptAfterFailure = bitsOf(m_waitingShots);
  m_cameraImageBufferCheck_ = 0;
}
