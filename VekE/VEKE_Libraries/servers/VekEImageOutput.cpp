/*
 * Drives a picture from a source server into a storage, leaving the file format to the kind's
 * OpenInternal, DoOutputInternal and CloseInternal. OpenFile prepares a temporary file and passes
 * it to Open. DoOutput first offers the picture to the line-by-line route where that is allowed,
 * and otherwise renders it and reduces thumbnail and screennail with MakeUpThumbnail.
 * m_bOutputDone links the steps: DoOutput sets it on success, and CloseFile reads it to choose
 * between renaming and removing the temporary file. Source and settings must therefore be in place
 * before OpenFile, and a failed DoOutput costs the file.
 */
#include "VekEImageOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageRowTee.h"
#include "VekEImageServer.h"
#include "VekEImageServerTccb.h"
#include "PosixStandIn.h"
#include "VekYFileGuard.h"
#include "VekZBlockSemaphore.h"
#include "VekZFile.h"
#include "VekZMapping2.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"
#include "VekZTiffExif.h"

// ---- VekEImageOutput ----

VekEImageOutput::~VekEImageOutput() = default;

// An empty held buffer counts as no given profile, so ICC_GIVEN without bytes yields null and not
// a pointer to a zero-length profile.
const VekZBuffer<unsigned char>* VekEImageOutput::GetOutputICCProfile(const VekZTiffExif* exif) const {
  const VekZBuffer<unsigned char>* given = m_OutputICC.GetCount() > 0 ? &m_OutputICC : nullptr;
  if (m_ICCOutputMethod == ICC_GIVEN) return given;
  if (m_ICCOutputMethod == ICC_EXIF) return exif != nullptr ? exif->GetICCProfile() : nullptr;
  // Values above ICC_EXIF_OR_GIVEN act like it, because the setter stores the method unchecked.
  // Zero and negative values fall through to null.
  if (m_ICCOutputMethod >= ICC_EXIF_OR_GIVEN) {
    const VekZBuffer<unsigned char>* own = exif != nullptr ? exif->GetICCProfile() : nullptr;
    return own != nullptr ? own : given;
  }
  return nullptr;
}

void VekEImageOutputStorage::SetOutputICCProfileOf(VekZTiffExif* target, bool write) const {
  const VekZBuffer<unsigned char>* profile = write ? GetOutputICCProfile(target) : nullptr;
  // The comparison is of pointers: it holds when the target's own profile was picked, or when
  // there is neither a pick nor a held profile. Past this point the pick is the writer's own
  // buffer or null.
  if (profile == target->GetICCProfile()) return;
  // SetICCProfile is handed a private copy, so the const buffer held by the writer is never passed
  // on for change. The copy ends with this function.
  VekZBuffer<unsigned char> copy;
  if (profile != nullptr) copy = *profile;
  target->SetICCProfile(profile != nullptr ? &copy : nullptr);
}

int16_t VekEImageOutput::SetSrc(VekEImageServer* src) {
  m_pSrc = src;
  return 0;
}
int16_t VekEImageOutput::SetPixelFormat(int32_t format) {
  m_PixelFormat = format;
  return 0;
}
int16_t VekEImageOutput::SetTagOutputMethod(int32_t method) {
  m_TagOutputMethod = method;
  return 0;
}
int16_t VekEImageOutput::SetThumbnailMode(int32_t mode, int32_t width, int32_t height) {
  m_ThumbnailMode = mode;
  m_ThumbnailWidth = width;
  m_ThumbnailHeight = height;
  return 0;
}
int16_t VekEImageOutput::SetScreennailMode(int32_t mode, int32_t width, int32_t height) {
  m_ScreennailMode = mode;
  m_ScreennailWidth = width;
  m_ScreennailHeight = height;
  return 0;
}

int16_t VekEImageOutput::SetOutputICC(int32_t method, const unsigned char* bytes, int32_t length) {
  m_ICCOutputMethod = method;
  // The method is already stored here, so it stays changed even when a later step returns -1. The
  // other methods leave the held bytes alone, and a later switch back finds them only if they are
  // passed in again.
  if (method != ICC_GIVEN && method != ICC_EXIF_OR_GIVEN) return 0;
  // Giving back the held array must not reach NewFunc, which could drop the bytes before memcpy
  // reads them. With the same length there is nothing to do.
  if (bytes != nullptr && bytes == m_OutputICC.GetPtr()) return length == m_OutputICC.GetCount() ? 0 : -1;
  if (bytes != nullptr && length > 0) {
    if (m_OutputICC.NewFunc(length, 1) == nullptr) return -1;
    std::memcpy(m_OutputICC.GetPtr(), bytes, static_cast<size_t>(length));
    return 0;
  }
  m_OutputICC.DeleteFunc();
  return 0;
}

int16_t VekEImageOutput::SetExifVersion(int32_t version) {
  if (version != 544 && version != 545) return -1;
  m_ExifVersion = version;
  return 0;
}

int16_t VekEImageOutput::SetThumbTccb(const VekZObjContainer<VekZTccb>* holder) {
  if (holder == nullptr) return -1;
  m_ThumbTccb = *holder;
  return 0;
}

// ---- VekEImageOutputStorage ----

VekEImageOutputStorage::~VekEImageOutputStorage() {
  // The kind is gone: its CloseInternal cannot run here. An unfinished file is removed.
  m_bOpen = 0;
  m_pStorage = nullptr;
  // After CloseFile has run, m_pFile is null and m_TempLock is -1, so a kind that called
  // CloseFileFromDestructor leaves nothing to do here. What remains is a file whose kind never
  // closed it, and it is removed even if its DoOutput succeeded.
  if (m_pFile != nullptr) {
    m_pFile->Close();
    delete m_pFile;
    m_pFile = nullptr;
    if (!m_TempPath.empty()) unlink(m_TempPath.c_str());
  }
  if (m_TempLock >= 0) close(m_TempLock);
}

// Runs while the kind's virtual methods can still be called, so a finished output is put in place
// here. The status of CloseFile is dropped: a caller that must know whether the file arrived calls
// CloseFile itself first.
bool VekEImageOutputStorage::VekZObjContentsAutomaticFinalize() {
  CloseFile();
  return VekEImageOutput::VekZObjContentsAutomaticFinalize();
}

int16_t VekEImageOutputStorage::OpenFile(const void* file) {
  // Settles an earlier output, renaming or removing its file, before the paths and the lock are
  // overwritten. Its status is not reported.
  CloseFile();
  {
    // The file storage of the target names the file; the bytes go to a temporary file beside
    // it until the output is known to be whole.
    std::unique_ptr<VekZStorageFile> target(VekEImageBasicFunctions::CreateStorageFile(file, 0));
    if (!target) return -1;
    const char* path = target->GetSpecify().GetFullPathName();
    m_TargetPath = path != nullptr ? path : "";
  }
  // The reference of a folder names it with a closing slash: the temporary file goes beside the
  // folder, not into it, and the rename at the end reports the folder in the way.
  while (m_TargetPath.size() > 1 && m_TargetPath.back() == '/') m_TargetPath.pop_back();
  // A null path became an empty string above and is refused here. The slash loop turns "/a/b//"
  // into "/a/b" but stops at one character, so the root stays "/" and is refused too.
  if (m_TargetPath.empty() || m_TargetPath == "/") return -1;
  int16_t error = 0;
  m_TempLock = sysposix::OpenOwnedTempBeside(m_TargetPath, &m_TempPath, &error);
  // No file exists yet, so clearing the paths is enough to bring back the closed state. An error
  // code of 0 is turned into -1 so that the failure cannot read as success.
  if (m_TempLock < 0) {
    m_TempPath.clear();
    m_TargetPath.clear();
    return error != 0 ? error : int16_t{-1};
  }
  VekZFileSpecify4html spec;
  spec.SetFullPathName(m_TempPath.c_str());
  m_pFile = new VekZStorageFile(spec);
  // Until a DoOutput succeeds, closing means removing: OpenFile followed directly by CloseFile
  // leaves the target untouched.
  m_bOutputDone = 0;
  int16_t st = m_pFile->Open(VekZFile::OPEN_PERM_READWRITE);
  if (st == 0) st = Open(m_pFile);
  // CloseFile copes with a half-opened state: with m_bOpen still 0 it skips the kind's close, then
  // closes and deletes m_pFile, unlinks the temporary file and releases the lock. The status
  // returned is that of the failed opening step, not of this cleanup.
  if (st != 0) CloseFile();
  return st;
}

int16_t VekEImageOutputStorage::CloseFile() {
  // A kind that cannot finish its file, or a file that does not close cleanly, leaves a file
  // that is not whole: it never replaces the target.
  int16_t st = m_bOpen != 0 ? Close() : int16_t{0};
  if (st != 0) {
    // The kind keeps itself open after a refused close; the file goes regardless.
    m_bOpen = 0;
    m_pStorage = nullptr;
  }
  // Without an own file the storage came from the caller through Open, so there is nothing to
  // rename or remove, and the kind's close alone gives the status.
  if (m_pFile == nullptr) {
    m_bOutputDone = 0;
    return st;
  }
  // The file is closed even after the kind refused, and the first failure is the one reported. It
  // has to come before the rename, since an error reported only at closing must still keep the
  // target from being replaced.
  const int16_t closed = m_pFile->Close();
  if (st == 0) st = closed;
  delete m_pFile;
  m_pFile = nullptr;
  if (m_bOutputDone != 0 && st == 0) {
    st = sysposix::CommitTempOver(m_TempPath, m_TargetPath);
  } else {
    unlink(m_TempPath.c_str());
  }
  // The lock is released only after the rename or removal. Released earlier, it would let another
  // writer in the folder take the temporary file for an abandoned one.
  if (m_TempLock >= 0) close(m_TempLock);
  m_TempLock = -1;
  m_bOutputDone = 0;
  m_TempPath.clear();
  m_TargetPath.clear();
  return st;
}

int16_t VekEImageOutputStorage::Open(VekZStorage* storage) {
  if (m_pSrc == nullptr || m_bOpen != 0) return -1;
  // m_pStorage and m_bOpen are set only once the kind has accepted, so after a refusal the writer
  // is still closed and Open may be called again.
  const int16_t st = OpenInternal(storage, m_pSrc, m_PixelFormat);
  if (st != 0) return st;
  m_pStorage = storage;
  m_bOpen = 1;
  return 0;
}

int16_t VekEImageOutputStorage::Close() {
  if (m_bOpen == 0) return -1;
  const int16_t st = CloseInternal();
  if (st != 0) return st;
  m_pStorage = nullptr;
  m_bOpen = 0;
  return 0;
}

// Process-wide switches, read at the start of an output or a thumbnail. Relaxed order is enough
// because no other data is published through them.
std::atomic<bool> VekEImageOutputStorage::s_bStreamRows{true};
std::atomic<bool> VekEImageOutputStorage::s_bThumbnail32ByLines{true};

int16_t VekEImageOutputStorage::DoOutputStreamed(const _VEKZRECT&, VekZProgress*, bool* taken) {
  *taken = false;
  return 0;
}

VekEImageInfo* VekEImageOutputStorage::DescribeStreamedRows(VekEImageServer* src, const _VEKZRECT& rect,
                                                            bool makeThumb, VekEImageServerTccb* described) {
  // The third argument is 0 here and 1 in DoOutput; that is the difference between describing the
  // rectangle and rendering it.
  if (described->SetIS(src, &rect, 0, nullptr, 0, 1, 0) != 0) return nullptr;
  VekEImageInfo* info = described->GetImageInfoPtr();
  if (info == nullptr) return nullptr;
  // IFDs are deleted from the last index down to 2, so a deletion does not shift the ones still to
  // come: with five IFDs, 4, 3 and 2 go, and 0 and 1 stay. DoOutput makes the same cut on the
  // rendered route, which keeps the two files alike.
  if (m_TagOutputMethod == TOM_FRESH || m_TagOutputMethod == TOM_FOR_WRITE) {
    VekZTiffExif* exif = info->GetTiffExif();
    if (exif != nullptr)
      for (int32_t i = exif->GetIFDCount() - 1; i >= 2; --i) exif->DeleteIFD(i);
  }
  // Written before the thumbnail exists. ReadThroughRowTee later fails the output if the fit
  // settles on another orientation, so this value holds.
  if (makeThumb) info->SetThumbnailOrientation(1);
  return info;
}

// Uses the thumbnail sides as they are, so both must be positive; StreamedThumbnailFits checks
// this for a made thumbnail. The caller disposes of the buffer.
VekZTccb* VekEImageOutputStorage::MakeStandInThumbnail() const {
  VekZTccb* stand = VekEImageBasicFunctions::CreateTccb(4);
  if (stand == nullptr) return nullptr;
  const unsigned char black[4] = {0, 0, 0, 255};
  VekZTccbTools::FillArea(stand, _VEKZRECT{0, 0, m_ThumbnailWidth, m_ThumbnailHeight}, black);
  return stand;
}

bool VekEImageOutputStorage::StreamedThumbnailFits(bool makeThumb) const {
  if (makeThumb)
    return m_ThumbnailWidth > 0 && m_ThumbnailHeight > 0 && m_bThumbnailByLines != 0 &&
           VekEHostServices::GetReductions().stretchConverted08 != nullptr;
  return m_ThumbnailMode == TM_NONE || m_ThumbnailMode == TM_KEEP;
}

int16_t VekEImageOutputStorage::ReadThroughRowTee(VekEImageRowTee* tee, const _VEKZRECT& rect, bool makeThumb,
                                                  VekZTccb** thumb, bool* opened) {
  *thumb = nullptr;
  *opened = false;
  const int32_t H = rect.bottom - rect.top;
  int16_t st = 0;
  // The reduction itself pulls the lines through the tee, so one pass over the source serves both
  // the thumbnail and whatever the tee does with the rows. Starting at orientation 1 keeps the
  // thumbnail unturned.
  if (makeThumb) {
    int32_t orientation = 1;
    _VEKZRECT reductionRect = rect;
    *thumb = MakeUpThumbnail(tee, &reductionRect, m_ThumbnailWidth, m_ThumbnailHeight, nullptr, &orientation);
    // If MakeUpThumbnail gave up before opening the tee, the source is unread. Returning with
    // *opened false lets the caller still choose the rendered route, so no buffer may be left in
    // *thumb.
    if (!tee->Opened()) {
      VekEImageServer::DisposeTccbLocked(*thumb);
      *thumb = nullptr;
      return 0;
    }
    // A refused close reports the tee's own status; should that be 0, the close repeated below
    // supplies the status. On failure *thumb may still hold a buffer, which the caller must
    // dispose of.
    if (tee->CloseSequentialRead() != 0)
      st = tee->Status();
    else if (*thumb == nullptr || orientation != 1)
      st = -1;
  } else {
    std::vector<unsigned char> line;
    try {
      // The factors are widened before multiplying so that a large line does not overflow 32 bits.
      // Running out of memory here happens before the tee is opened, so it counts as not taken and
      // not as a failed output.
      line.resize(static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(tee->GetPixelBytes()));
    } catch (const std::exception&) {
      return 0;
    }
    st = tee->OpenSequentialRead(&rect, nullptr);
    if (!tee->Opened()) return 0;
    // The one buffer is overwritten by each line and its content is not used here; the reading is
    // done for its passage through the tee.
    for (int32_t y = 0; y < H && st == 0; ++y) st = tee->GetLine(line.data());
    // The read is closed even after a failed line, and the earlier status wins over that of the
    // close.
    const int16_t closed = tee->CloseSequentialRead();
    if (st == 0) st = closed;
  }
  *opened = true;
  if (st == 0) st = tee->CloseSequentialRead();
  if (tee->SourceFailed()) m_bSourceFailed = 1;
  // A reduction can succeed without having asked for every line. With a rectangle of 100 lines and
  // 99 passed through, the file would lack one, so this is a failure.
  if (st == 0 && tee->Rows() != H) st = -1;
  return st;
}

int16_t VekEImageOutputStorage::DoOutput(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_bOpen == 0) return -1;
  // Cleared before anything can fail, so a second DoOutput that fails also withdraws the success
  // of the first, and CloseFile then removes the file.
  m_bOutputDone = 0;
  m_bSourceFailed = 0;
  const _VEKZRECT outRect = rect != nullptr ? *rect : static_cast<_VEKZRECT>(m_pSrc->GetImageValidRect());
  // The unsigned comparison makes a negative mode count as a wanted thumbnail: -1 becomes
  // 4294967295. Modes up to TM_KEEP need no buffer made here.
  const bool wantThumb = static_cast<uint32_t>(m_ThumbnailMode) > static_cast<uint32_t>(TM_KEEP);
  const bool wantScreen = m_ScreennailMode != SM_NONE;

  // A tiled buffer is served as it lies: rendering it again costs only page references. Only
  // the writer's own temporary file is written as the lines come: a source failing part way
  // then leaves nothing (a caller's storage is written only once the picture is rendered).
  if (s_bStreamRows.load(std::memory_order_relaxed) && m_pFile != nullptr && m_pStorage == m_pFile &&
      dynamic_cast<VekEImageServerTccb*>(m_pSrc) == nullptr) {
    bool taken = false;
    const int16_t streamed = DoOutputStreamed(outRect, progress, &taken);
    // Once taken, the status is final even if it is a failure: lines may already be in the file,
    // so rendering after it is no option. m_bOutputDone then stays 0.
    if (taken) {
      if (streamed == 0) m_bOutputDone = 1;
      return streamed;
    }
  }

  std::unique_ptr<VekEImageServerTccb> rendered(new VekEImageServerTccb());
  int16_t st = rendered->SetIS(m_pSrc, &outRect, 1, progress, 0, 1, 0);
  if (st != 0) {
    // Whatever stops the rendering is put down to the source, since the storage has not been
    // touched by this route yet.
    m_bSourceFailed = 1;
    return st;
  }

  // The screennail only where the kind will place it, unless the former form is asked for.
  const bool makeScreen =
      wantScreen && (m_bScreennailOnlyWhenTaken == 0 || TakesScreennail(rendered.get(), m_ScreennailMode));
  VekZTccb* thumb = nullptr;
  VekZTccb* screen = nullptr;
  _VEKZRECT screenRect{0, 0, 0, 0};
  if (wantThumb || makeScreen) {
    // Both reductions read the rendered picture, not m_pSrc, so the source is not read again for
    // them.
    VekEImageServer* reduction = rendered.get();
    _VEKZRECT reductionRect = outRect;
    std::unique_ptr<VekEImageServerTccb> callers;
    // In these modes the caller's buffer replaces the rendered picture as the origin of the
    // thumbnail and also of the screennail, and its own image rectangle replaces outRect. The main
    // picture still comes from the rendering.
    if (m_ThumbnailMode == TM_CALLER || m_ThumbnailMode == TM_CALLER_JPEG) {
      // The caller's buffer; without one there is nothing to reduce.
      VekZTccb* given = m_ThumbTccb.PeekContents();
      if (given == nullptr) {
        st = -1;
      } else {
        callers.reset(new VekEImageServerTccb());
        callers->SetTccb(given, nullptr, nullptr, nullptr, nullptr, nullptr);
        reduction = callers.get();
        reductionRect = callers->GetImageRect();
      }
    }
    if (st == 0 && wantThumb) {
      int32_t orientation = 1;
      thumb = MakeUpThumbnail(reduction, &reductionRect, m_ThumbnailWidth, m_ThumbnailHeight, nullptr, &orientation);
      if (thumb == nullptr) {
        st = -1;
      } else if (reduction->GetImageInfoPtr() != nullptr) {
        reduction->GetImageInfoPtr()->SetThumbnailOrientation(orientation);
      }
    }
    // A null orientation means the screennail is never turned, so screenRect is in the coordinates
    // of the buffer that is handed on.
    if (st == 0 && makeScreen) {
      screen = MakeUpThumbnail(reduction, &reductionRect, m_ScreennailWidth, m_ScreennailHeight, &screenRect, nullptr);
      if (screen == nullptr) st = -1;
    }
  }

  if (st == 0) {
    if (m_TagOutputMethod == TOM_FRESH || m_TagOutputMethod == TOM_FOR_WRITE) {
      VekEImageInfo* info = rendered->GetImageInfoPtr();
      VekZTiffExif* exif = info != nullptr ? info->GetTiffExif() : nullptr;
      if (exif != nullptr)
        for (int32_t i = exif->GetIFDCount() - 1; i >= 2; --i) exif->DeleteIFD(i);
    }
    st = DoOutputInternal(m_pStorage, rendered.get(), outRect, m_PixelFormat, m_TagOutputMethod, m_ThumbnailMode,
                          thumb, m_ScreennailMode, screen, screenRect, m_WriteFormatType);
  }
  // The kind only borrows the two buffers; they are disposed of here whether or not it succeeded,
  // and also when an earlier step failed after making one of them.
  VekEImageServer::DisposeTccbLocked(thumb);
  VekEImageServer::DisposeTccbLocked(screen);
  rendered.reset();
  if (st == 0) m_bOutputDone = 1;
  return st;
}

bool VekEImageOutputStorage::TakesScreennail(VekEImageServerTccb*, int32_t) { return true; }

namespace {

// The 16.16 image of a rectangle's corners (as the thumbnail fit maps them).
_VEKZRECT MapRectFixedForThumbnail(const _VEKZRECT& r, int32_t s16, int32_t x, int32_t y) {
  _VEKZRECT out;
  out.left = VekZMapping2::MapFixed(r.left, s16) + x;
  out.top = VekZMapping2::MapFixed(r.top, s16) + y;
  // When shrinking or at full size, the last pixel inside is mapped and 1 added, so that pixel
  // keeps a place in the result. At s16 = 32768 and x = 0, a right edge of 101 maps pixel 100 to
  // 50 and gives 51. When enlarging, one pixel covers several, so the edge itself is mapped.
  if (s16 <= 65536) {
    out.right = VekZMapping2::MapFixed(static_cast<int64_t>(r.right) - 1, s16) + x + 1;
    out.bottom = VekZMapping2::MapFixed(static_cast<int64_t>(r.bottom) - 1, s16) + y + 1;
  } else {
    out.right = VekZMapping2::MapFixed(r.right, s16) + x;
    out.bottom = VekZMapping2::MapFixed(r.bottom, s16) + y;
  }
  return out;
}

int32_t FixedOfThumbnail(double v) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The limits come before the cast, because
  // converting a double outside the int32_t range is undefined.
  const double f = std::floor(v + 0.5);
  if (f >= 2147483647.0) return INT32_MAX;
  if (f <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(f);
}

_VEKZRECT IntersectForThumbnail(const _VEKZRECT& a, const _VEKZRECT& b) {
  _VEKZRECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Rectangles that merely touch count as disjoint: 0 to 10 and 10 to 20 meet with left = right =
  // 10 and give the all-zero rectangle, never one with negative sides.
  if (r.right <= r.left || r.bottom <= r.top) r = _VEKZRECT{0, 0, 0, 0};
  return r;
}

}  // namespace

VekZTccb* VekEImageOutputStorage::MakeUpThumbnail(VekEImageServer* server, const _VEKZRECT* rect, int32_t width,
                                                  int32_t height, _VEKZRECT* pictureRect, int32_t* orientation) {
  if (server == nullptr || (width <= 0 && height <= 0)) return nullptr;
  const VekEHostServices::Reductions services = VekEHostServices::GetReductions();
  // Declared before blockRead and therefore destroyed after it, so the block read is closed while
  // the converted copy it belongs to still exists.
  std::unique_ptr<VekEImageServer> converted;
  VekEImageServer* source = server;
  const int32_t bits = server->GetPixelBits();
  const bool deep = bits == 48 || bits == 64;
  // A deep picture's lines are converted as the reduction reads them, unless the former
  // form, a converted copy of the whole picture first, is asked for.
  // So are the lines of a 32-bit picture that would otherwise be rendered whole for its block.
  const bool lines32 = bits == 32 && server->GetPixelBytes() == 4 &&
                       s_bThumbnail32ByLines.load(std::memory_order_relaxed) &&
                       dynamic_cast<VekEImageServerTccb*>(server) == nullptr;
  const bool byLines = (deep || lines32) && m_bThumbnailByLines != 0 && services.stretchConverted08 != nullptr;
  if (deep && !byLines) {
    if (services.convert08Channel == nullptr) return nullptr;
    converted.reset(services.convert08Channel(server, rect));
    if (!converted) return nullptr;
    source = converted.get();
  }
  if (!byLines && services.stretchTransferEx == nullptr) return nullptr;
  // Closes the source's block read (none is opened in the line-by-line form).
  struct BlockRead {
    VekEImageServer* server = nullptr;
    ~BlockRead() {
      if (server != nullptr) server->CloseTccbRead();
    }
  } blockRead;
  VekZTccb* src = nullptr;
  if (!byLines) {
    // The guard is armed only after the opening succeeded, so a refused read is not closed. From
    // then on every return and exception closes it.
    if (source->OpenTccbRead(rect, nullptr, nullptr) != 0) return nullptr;
    blockRead.server = source;
    src = source->GetTccb();
    if (src == nullptr) return nullptr;
  }
  // The converted copy's valid rectangle is the rectangle converted (null: the server's).
  const _VEKZRECT R = rect != nullptr ? *rect
                      : byLines       ? static_cast<_VEKZRECT>(server->GetImageValidRect())
                                      : src->GetValidRect();
  const int32_t rw = R.right - R.left;
  const int32_t rh = R.bottom - R.top;
  // An empty picture gives no sides to fit (and nothing to divide by).
  if (rw <= 0 || rh <= 0) return nullptr;
  // Must be noted before the missing side is filled in, since afterwards both sides may be
  // positive and the black ground would be painted for a one-sided request too.
  const bool fixed = width > 0 && height > 0;
  // The 64-bit product avoids overflow, and the division truncates: a 3000 x 2000 picture with
  // width 160 gets height 106. A very flat picture can get 0, for which the fit below is skipped.
  if (width <= 0) width = static_cast<int32_t>(static_cast<int64_t>(height) * rw / rh);
  if (height <= 0) height = static_cast<int32_t>(static_cast<int64_t>(width) * rh / rw);

  int32_t o = 1;
  if (orientation != nullptr) {
    o = *orientation;
    // A picture and box of opposite shapes get 6: 2000 x 3000 in 160 x 120 gives 6, while 3000 x
    // 2000 gives 1. Squares lean on the comparisons: in a square box an upright picture gives 1, a
    // wide or square one 6.
    if (o == -1) {
      if (rw < rh)
        o = width > height ? 6 : 1;
      else
        o = width <= height ? 6 : 1;
    }
    if (!VekZTiffExif::IsValidOrientation(o)) o = 1;
    *orientation = o;
  }
  const _VEKZRECT box{0, 0, width, height};
  // T is the box as it lies before the turn. The picture is fitted and drawn unturned into T, and
  // the finished buffer is turned at the end.
  const _VEKZRECT T = VekZTccbPixelsIO::ConvertRect(box, o, 0);
  const int32_t tw = T.right - T.left;
  const int32_t th = T.bottom - T.top;

  // These values, full size without a shift, stay in force when the fit finds no area to work
  // with.
  double s = 1.0, x = 0.0, y = 0.0;
  if (tw > 0 && th > 0) {
    // The smaller ratio makes the whole picture fit, and the clamp to 1 prevents enlarging. An 80
    // x 60 picture at the origin in a 160 x 120 box has ratio 2, clamped to 1; centring gives x1 =
    // 80 - 40 = 40 and y1 = 60 - 30 = 30.
    double s1 = std::min(static_cast<double>(tw) / rw, static_cast<double>(th) / rh);
    s1 = std::clamp(s1, 0.0, 1.0);
    const double x1 = (T.left + T.right) / 2.0 - s1 * (R.left + R.right) / 2.0;
    const double y1 = (T.top + T.bottom) / 2.0 - s1 * (R.top + R.bottom) / 2.0;
    if (s1 > 0) {
      const _VEKZRECT m = MapRectFixedForThumbnail(R, FixedOfThumbnail(s1 * 65536.0), FixedOfThumbnail(x1),
                                                   FixedOfThumbnail(y1));
      if (m.right > m.left && m.bottom > m.top) {
        // The first fit was rounded to whole pixels in m, so scale and shift are derived again
        // from m. The larger ratio makes the picture fill m in both directions, where the smaller
        // could leave an edge uncovered. For the 80 x 60 picture, m is 40, 30, 120, 90, and the
        // scale stays 1.
        double s2 = std::max(static_cast<double>(m.right - m.left) / rw, static_cast<double>(m.bottom - m.top) / rh);
        s2 = std::clamp(s2, 0.0, 1.0);
        if (s2 > 0) {
          s = s2;
          x = (m.left + m.right) / 2.0 - s2 * (R.left + R.right) / 2.0;
          y = (m.top + m.bottom) / 2.0 - s2 * (R.top + R.bottom) / 2.0;
        }
      }
    }
  }
  VekZMapping2 mapping;
  mapping.SetMapping(s, _VEKZVECTOR2{x, y});

  VekZTccb* thumb = VekEImageBasicFunctions::CreateTccb(4);
  if (thumb == nullptr) return nullptr;
  if (fixed) {
    const unsigned char black[4] = {0, 0, 0, 255};
    VekZTccbTools::FillArea(thumb, T, black);
  }
  // Rounding may carry the mapped rectangle a little beyond the box; the intersection keeps the
  // drawing inside T.
  const _VEKZRECT D = IntersectForThumbnail(
      MapRectFixedForThumbnail(R, FixedOfThumbnail(s * 65536.0), FixedOfThumbnail(x), FixedOfThumbnail(y)), T);
  int16_t drawn = -1;
  try {
    drawn = byLines ? services.stretchConverted08(server, rect, thumb, D, mapping, 0, 2)
                    : services.stretchTransferEx(src, thumb, D, mapping, 0, 2);
  } catch (...) {
    // A reduction that throws (memory running short) gives its block back before it goes on.
    VekEImageServer::DisposeTccbLocked(thumb);
    throw;
  }
  if (drawn != 0) {
    VekEImageServer::DisposeTccbLocked(thumb);
    return nullptr;
  }
  if (pictureRect != nullptr) {
    // Rounding inwards counts only pixels covered whole: edges at 10.3 and 49.7 give 11 and 49
    // with a small allowance. The allowance keeps a tiny arithmetic error, such as 40.0000001 for
    // 40, from costing a pixel.
    const double a = VekZMath::m_allowance;
    const _VEKZRECT p{static_cast<int32_t>(std::ceil(R.left * s + x - a)),
                      static_cast<int32_t>(std::ceil(R.top * s + y - a)),
                      static_cast<int32_t>(std::floor(R.right * s + x + a)),
                      static_cast<int32_t>(std::floor(R.bottom * s + y + a))};
    *pictureRect = IntersectForThumbnail(p, T);
  }
  if (o != 1) {
    VekZTccb* turned = nullptr;
    // Without a section no second buffer can be made; turned stays null, the status becomes -1 and
    // the unturned thumbnail is given up as well.
    VekZTccbSection* section = thumb->m_pSection;
    if (section != nullptr) {
      // The section is locked before the buffer, and both locks end with this block, before
      // TransferImage and DisposeTccbLocked are called.
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(thumb->GetLock());
      turned = section->DupTccb(_VEKZRECT{0, 0, 0, 0}, thumb, 1, -1, 0, nullptr);
    }
    const int16_t st = turned != nullptr ? VekZTccbPixelsIO::TransferImage(turned, thumb, o, nullptr, 0, 1) : -1;
    VekEImageServer::DisposeTccbLocked(thumb);
    thumb = nullptr;
    // Exactly one buffer outlives the turn: the turned one on success, none on failure. The
    // caller's orientation has already been written by then, so it means something only with a
    // non-null result.
    if (st == 0) {
      thumb = turned;
    } else {
      VekEImageServer::DisposeTccbLocked(turned);
    }
  }
  return thumb;
}
