// The tile host's own image and layer files, and the roads through the image-file hooks.
//
// Every file this code writes is made as a temporary file beside its target and renamed over
// it once whole, so that a failed write leaves the old file (or the old ".rgb"/".vpr" pair)
// as it was. Every file read is hostile input: header numbers are checked against each other
// and against the file's real length before anything is allocated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "VekFTccbRotate.h"
#include "VekFBSBitmap.h"
#include "VekXTccbHost.h"
#include "VekXTccbHostFilesInternal.h"
#include "VekYBase.h"
#include "VekYFileGuard.h"
#include "VekZBSBitmap.h"
#include "VekZFileFormat.h"
#include "VekZImageFileIO.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSequential.h"

namespace vekxfiles {

bool HasExtension(const char* path) { return path != nullptr && std::strrchr(path, '.') != nullptr; }

// Either member of the pair leads to both names: "a/pic.rgb" gives "a/pic.vpr" and "a/pic.rgb".
// Without a dot it returns false and leaves the outputs alone.
bool SplitPair(const char* path, std::string* vpr, std::string* rgb) {
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (dot == nullptr) return false;
  const std::string base(path, static_cast<size_t>(dot - path));
  *vpr = base + ".vpr";
  *rgb = base + ".rgb";
  return true;
}

// The fields are set before they are all checked, so the struct is only to be used when 0 is
// returned. The text "640 480 0 0" gives a 640 x 480 image at the origin and bytes = 921600.
int16_t ParsePairHeader(const char* text, PairHeader* header) {
  if (text == nullptr) return VekXTccbHost::kErrImageRead;
  // The first line only, at most 127 characters.
  char line[128];
  size_t n = 0;
  while (n < sizeof(line) - 1 && text[n] != '\0' && text[n] != '\n' && text[n] != '\r') {
    line[n] = text[n];
    ++n;
  }
  line[n] = '\0';
  // Numbers outside 32 bits are refused rather than wrapped by sscanf.
  long long v[4];
  // The fifth conversion only takes up a character after the numbers; four are enough, so text
  // behind them does not make the header invalid.
  char tail = 0;
  if (std::sscanf(line, "%lld %lld %lld %lld%c", &v[0], &v[1], &v[2], &v[3], &tail) < 4)
    return VekXTccbHost::kErrImageRead;
  for (long long x : v)
    if (x < INT32_MIN || x > INT32_MAX) return VekXTccbHost::kErrImageRead;
  header->width = static_cast<int32_t>(v[0]);
  header->height = static_cast<int32_t>(v[1]);
  header->left = static_cast<int32_t>(v[2]);
  header->top = static_cast<int32_t>(v[3]);
  // A size of zero or below names no image; the rectangle must stay inside 32 bits.
  if (header->width <= 0 || header->height <= 0) return VekXTccbHost::kErrImageRead;
  // ReadPair adds left + width and top + height in 32 bits and relies on this test. Left
  // 2147483000 with width 1000 would pass 2147483647 and is refused.
  if (static_cast<int64_t>(header->left) + header->width > INT32_MAX ||
      static_cast<int64_t>(header->top) + header->height > INT32_MAX)
    return VekXTccbHost::kErrImageRead;
  // Three bytes a pixel: sizes whose length passes 64 bits name no file that can exist.
  const int64_t pixels = static_cast<int64_t>(header->width) * header->height;
  // The product of two positive 32-bit numbers stays below 2^62 and fits, but three times that
  // need not, hence a test by division before multiplying.
  if (pixels > INT64_MAX / 3) return VekXTccbHost::kErrImageRead;
  header->bytes = pixels * 3;
  return 0;
}

// Opens the temporary file at once. If that fails, m_Temp is emptied, which makes Commit return -1
// and leaves Discard no file to remove.
TempTarget::TempTarget(const char* target) : m_Target(target ? target : "") {
  if (m_Target.empty()) return;
  OSErr error = 0;
  m_Lock = vekyplatform::OpenTempBeside(m_Target, &m_Temp, &error);
  if (m_Lock < 0) m_Temp.clear();
  else m_Spec.SetFullPathName(m_Temp.c_str());
}

// A return before Commit drops the temporary file here. After Commit m_Temp is empty, so the
// finished target is not touched.
TempTarget::~TempTarget() { Discard(); }

int16_t TempTarget::Commit() {
  if (m_Temp.empty()) return -1;
  // The data must reach the disk before the rename: otherwise a crash could leave the target's
  // name on an incomplete file in place of the old one.
  if (m_Lock >= 0 && fsync(m_Lock) != 0) {
    Discard();
    return -1;
  }
  const int16_t status = vekyplatform::CommitTempOver(m_Temp, m_Target);
  m_Temp.clear();  // renamed, or removed by the commit
  Discard();
  return status;
}

// May run more than once: the cleared name and the -1 keep a second call from removing a file or
// closing a descriptor number that has been reused since.
void TempTarget::Discard() {
  if (!m_Temp.empty()) unlink(m_Temp.c_str());
  m_Temp.clear();
  if (m_Lock >= 0) close(m_Lock);
  m_Lock = -1;
}

}  // namespace vekxfiles

using vekxfiles::TempTarget;

namespace {

VekZImageFileIORead* ReaderHook() { return static_cast<VekZImageFileIORead*>(VekXTccbHost::m_pImageFileIORead); }
VekZImageFileIOWrite* WriterHook() { return static_cast<VekZImageFileIOWrite*>(VekXTccbHost::m_pImageFileIOWrite); }

// The path text, copied once.
std::string PathOf(const VekZFileSpecify& file) {
  const char* p = file.GetFullPathName();
  // A null path becomes empty text, so the callers can pass c_str() on without a test.
  return p ? std::string(p) : std::string();
}

// write may take less than asked: of 100 bytes it may accept 60, and the loop then offers the
// remaining 40 from the moved pointer.
bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Zero bytes accepted counts as a failure too, since repeating it could loop without end.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void DisposeBuffer(VekZTccb* tccb) {
  if (tccb != nullptr && VekXTccbHost::m_pTccbSectionDefault != nullptr)
    VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(tccb);
}

// ---- ".rgb" / ".vpr" ----

int16_t ReadPair(VekZTccb* target, const std::string& path, uint8_t optimize, uint32_t alpha) {
  // The header is read first, then the pixel file's length is held against it, and only then are
  // lines moved. A failure halfway leaves the lines already set in the target, so a caller that
  // made the buffer must discard it.
  const int16_t fail = VekXTccbHost::kErrImageRead;
  std::string vprPath, rgbPath;
  if (target == nullptr || target->m_BytesPerPixel != 4 || !vekxfiles::SplitPair(path.c_str(), &vprPath, &rgbPath))
    return fail;
  vekxfiles::PairHeader header;
  {
    FILE* vpr = std::fopen(vprPath.c_str(), "r");
    if (vpr == nullptr) return fail;
    char text[128] = {};
    const bool got = std::fgets(text, sizeof(text), vpr) != nullptr;
    std::fclose(vpr);
    if (!got || vekxfiles::ParsePairHeader(text, &header) != 0) return fail;
  }
  FILE* rgb = std::fopen(rgbPath.c_str(), "rb");
  if (rgb == nullptr) return fail;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(rgb, &std::fclose);
  // fstat asks the opened file itself, so the length checked belongs to the file that is read. It
  // must be exact: 640 x 480 needs 921600 bytes, neither fewer nor more.
  struct stat st;
  if (fstat(fileno(rgb), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_size) != header.bytes)
    return fail;
  const size_t rowBytes = static_cast<size_t>(header.width) * 3;
  std::vector<unsigned char> in, out;
  try {
    in.resize(rowBytes);
    out.resize(static_cast<size_t>(header.width) * 4);
  } catch (const std::bad_alloc&) {
    return fail;
  }
  const _VEKZRECT rect{header.left, header.top, header.left + header.width, header.top + header.height};
  VekZTccbSequential* seq = target->BeginSequentialAccess(rect, 1, optimize);
  if (seq == nullptr) return fail;
  // Ends the line access on every return from here on, so no path needs its own call.
  VekZStTccbSequential<VekZTccb> end(target, seq);
  const auto a = static_cast<unsigned char>(alpha & 0xFF);
  for (int32_t y = 0; y < header.height; ++y) {
    if (std::fread(in.data(), 1, rowBytes, rgb) != rowBytes) return fail;
    for (int32_t x = 0; x < header.width; ++x) {
      // The file holds red, green, blue and the buffer blue, green, red, alpha: 10 20 30 becomes
      // 30 20 10 a. The file has no alpha, so the pixels all get the caller's value.
      out[4 * x + 0] = in[3 * x + 2];
      out[4 * x + 1] = in[3 * x + 1];
      out[4 * x + 2] = in[3 * x + 0];
      out[4 * x + 3] = a;
    }
    if (seq->SetLine(out.data()) != 0) return fail;
  }
  return 0;
}

int16_t WritePair(VekZTccb* tccb, const std::string& path) {
  const int16_t fail = VekXTccbHost::kErrImageWrite;
  std::string vprPath, rgbPath;
  if (tccb == nullptr || tccb->m_BytesPerPixel != 4 || !vekxfiles::SplitPair(path.c_str(), &vprPath, &rgbPath))
    return fail;
  // An empty buffer still writes a pair, with size 0 x 0 in the header and no pixel bytes.
  const _VEKZRECT v = tccb->GetValidRect();
  const int32_t width = VekZTccb::IsEmptyValidRect(v) ? 0 : v.right - v.left;
  const int32_t height = VekZTccb::IsEmptyValidRect(v) ? 0 : v.bottom - v.top;
  // Both temporaries are open before anything is written; on an early return their destructors
  // remove what was not committed.
  TempTarget vpr(vprPath.c_str()), rgb(rgbPath.c_str());
  if (!vpr.IsOpen() || !rgb.IsOpen()) return fail;
  char header[64];
  // Four numbers of at most 11 characters and three spaces make 47, so 64 bytes are enough. The
  // width of four is a minimum: longer numbers are written in full.
  const int n = std::snprintf(header, sizeof(header), "%4d %4d %4d %4d", width, height, v.left, v.top);
  if (n <= 0 || !WriteAll(vpr.Descriptor(), header, static_cast<size_t>(n))) return fail;
  if (width > 0 && height > 0) {
    VekZTccbSequential* seq = tccb->BeginSequentialAccess(v, 0);
    if (seq == nullptr) return fail;
    // This guard's block ends before the commits, so the buffer is no longer held open while the
    // files are renamed.
    VekZStTccbSequential<VekZTccb> end(tccb, seq);
    std::vector<unsigned char> out;
    try {
      out.resize(static_cast<size_t>(width) * 3);
    } catch (const std::bad_alloc&) {
      return fail;
    }
    for (int32_t y = 0; y < height; ++y) {
      const unsigned char* line = seq->GetLine();
      if (line == nullptr) return fail;
      for (int32_t x = 0; x < width; ++x) {
        out[3 * x + 0] = line[4 * x + 2];
        out[3 * x + 1] = line[4 * x + 1];
        out[3 * x + 2] = line[4 * x + 0];
      }
      if (!WriteAll(rgb.Descriptor(), out.data(), out.size())) return fail;
    }
  }
  // Pixels first: should the header's rename fail, the old header no longer matches the new
  // pixel file's length (or describes the same size), and a reader refuses a mismatch.
  if (rgb.Commit() != 0) return fail;
  if (vpr.Commit() != 0) return fail;
  return 0;
}

// ---- the hooks ----

// Holds a layer record of a hook and gives it back.
template <class Hook>
struct StLayerInfo {
  StLayerInfo(Hook* hook) : m_pHook(hook), m_pInfo(hook->CreateLayerInfo()) {}
  // The record goes back to the hook that made it, so the holder must go out of scope while that
  // hook still exists; the users below keep it in an inner block for that.
  ~StLayerInfo() {
    if (m_pInfo) m_pHook->DeleteLayerInfo(m_pInfo);
  }
  StLayerInfo(const StLayerInfo&) = delete;
  StLayerInfo& operator=(const StLayerInfo&) = delete;
  Hook* m_pHook;
  VekZImageFileIOLayerInfo* m_pInfo;
};

// Copies height lines of the reader into rect of target: 0, -26005 for fewer lines, -10409
// without line access.
int16_t CopyLines(VekZImageFileIORead* reader, VekZTccb* target, const _VEKZRECT& rect, uint8_t optimize) {
  // The caller must have called BeginReadLines with the target's pixel size and a size index that
  // matches rect, and must call EndReadLines afterwards whatever comes back.
  VekZTccbSequential* seq = target->BeginSequentialAccess(rect, 1, optimize);
  if (seq == nullptr) return VEKZ_ERR_TCCB_LINE_ACCESS;
  VekZStTccbSequential<VekZTccb> end(target, seq);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const void* line = reader->ReadLine();
    if (line == nullptr || seq->SetLine(line) != 0) return VekXTccbHost::kErrImageRead;
  }
  return 0;
}

// The size index to read: the last stored size within the limits, else -1 (the full size).
int32_t ChooseSize(const VekZImageFileIOLayerInfo* info, int32_t maxWidth, int32_t maxHeight) {
  // A limit of zero or below means no limit. Otherwise the scan does not stop at the first fit:
  // with sizes 100 x 100, 200 x 200 and 400 x 400 stored in that order and limits of 250, index 1
  // is chosen. If nothing fits, the full size is read although it passes the limits.
  if (maxWidth <= 0 || maxHeight <= 0) return -1;
  const bool turned = info->GetPCDRotate90() != 0;
  int32_t chosen = -1;
  for (int32_t i = 0; i < info->GetImageSizeCount(); ++i) {
    int32_t w = 0, h = 0;
    if (info->GetImageSize(&w, &h, i) != 0) continue;
    // A turned image is stored on its side, so its height is held against the width limit: 768 x
    // 512 fits limits of 512 x 768.
    const bool fits = turned ? (h <= maxWidth && w <= maxHeight) : (w <= maxWidth && h <= maxHeight);
    if (fits) chosen = i;
  }
  return chosen;
}

// The target rectangle of a layer record at a size (offset plus size), false when it is
// empty or leaves 32 bits.
bool RectOf(const VekZImageFileIOLayerInfo* info, int32_t index, int32_t dx, int32_t dy, _VEKZRECT* rect) {
  int32_t w = 0, h = 0, x = 0, y = 0;
  if (info->GetImageSize(&w, &h, index) != 0 || w <= 0 || h <= 0) return false;
  info->GetLayerOffset(&x, &y);
  // Offset and shift are added in 64 bits, so the range test sees the true sum; rect is written
  // only after it has passed.
  const int64_t l = static_cast<int64_t>(x) + dx, t = static_cast<int64_t>(y) + dy;
  if (l < INT32_MIN || t < INT32_MIN || l + w > INT32_MAX || t + h > INT32_MAX) return false;
  *rect = _VEKZRECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(l + w),
                    static_cast<int32_t>(t + h)};
  return true;
}

// The calls must run in this order: Open, ReadLayerInfo, BeginReadLines, the lines, EndReadLines,
// Close. A failed Open is not closed, and a failed BeginReadLines is not ended. The caller has
// made sure that the default section exists.
int16_t ReadThroughHook(VekZTccb* target, const std::string& path, uint8_t optimize, int32_t maxWidth,
                        int32_t maxHeight) {
  VekZImageFileIORead* hook = ReaderHook();
  if (hook == nullptr || target == nullptr) return VekXTccbHost::kErrImageRead;
  int16_t status = hook->Open(path.c_str());
  if (status != 0) return status;
  {
    StLayerInfo<VekZImageFileIORead> info(hook);
    if (info.m_pInfo == nullptr) status = VekXTccbHost::kErrImageRead;
    if (status == 0) status = hook->ReadLayerInfo(info.m_pInfo, 0);
    if (status == 0) {
      const int32_t index = ChooseSize(info.m_pInfo, maxWidth, maxHeight);
      _VEKZRECT rect;
      int32_t w = 0, h = 0;
      info.m_pInfo->GetImageSize(&w, &h, index);
      // A record without a size is no error: status stays 0 and the target is left as it was.
      if (w > 0 && h > 0) {
        if (!RectOf(info.m_pInfo, index, 0, 0, &rect)) {
          status = VekXTccbHost::kErrImageRead;
        } else if ((status = hook->BeginReadLines(8 * target->m_BytesPerPixel, 0, index)) == 0) {
          if (info.m_pInfo->GetPCDRotate90() == 0) {
            status = CopyLines(hook, target, rect, optimize);
          } else {
            // A turned image cannot go to the target line by line, because a stored line becomes a
            // column there. It is gathered in a buffer of the target's pixel size and turned as a
            // whole.
            VekZTccb* temp = nullptr;
            {
              VekZStBlock<VekZBlockSemaphore> lock(target->GetLock());
              temp = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(target->m_BytesPerPixel, nullptr, 0, -1, 0,
                                                                     nullptr);
            }
            if (temp == nullptr) status = VekXTccbHost::kErrImageRead;
            if (status == 0) status = CopyLines(hook, temp, rect, optimize);
            if (status == 0) {
              // Turned back about the origin, its top-left corner at (0, 0).
              const VekZRect src(temp->GetValidRect());
              // Width and height change places: a stored 768 x 512 fills (0, 0) to (512, 768).
              const VekZRect dst(0, 0, src.Height(), src.Width());
              int16_t rotated = 0;
              VekFTccbRotate::Rotate(temp, &src, 0, 0, target, &dst, VekZPoint(0, 0), 90, 1, nullptr, nullptr,
                                     &rotated, nullptr);
              status = rotated;
            }
            DisposeBuffer(temp);
          }
          hook->EndReadLines();
        }
      }
    }
  }
  hook->Close();
  return status;
}

// tccb must not be null; WriteImageFile has tested it. An empty buffer passes without a line being
// written and returns 0.
int16_t WriteThroughHook(VekZTccb* tccb, const std::string& path, const VekZImageFileIOLayerInfo* given) {
  VekZImageFileIOWrite* hook = WriterHook();
  if (hook == nullptr) return VekXTccbHost::kErrImageWrite;
  if (hook->Open(path.c_str()) != 0) return VekXTccbHost::kErrImageWrite;
  int16_t status = 0;
  {
    StLayerInfo<VekZImageFileIOWrite> info(hook);
    const _VEKZRECT v = tccb->GetValidRect();
    if (info.m_pInfo == nullptr) {
      status = VekXTccbHost::kErrImageWrite;
    } else if (!VekZTccb::IsEmptyValidRect(v)) {
      // The caller's record is copied first and the buffer's own count, offset and size are put
      // over it. In the other order the caller's size could disagree with the lines written.
      if (given != nullptr) *info.m_pInfo = *given;
      info.m_pInfo->SetImageSizeCount(1);
      info.m_pInfo->SetLayerOffset(v.left, v.top);
      info.m_pInfo->SetImageSize(v.right - v.left, v.bottom - v.top, -1);
      VekZTccbSequential* seq = tccb->BeginSequentialAccess(v, 0);
      if (seq == nullptr) {
        status = VEKZ_ERR_TCCB_LINE_ACCESS;
      } else {
        VekZStTccbSequential<VekZTccb> end(tccb, seq);
        status = hook->BeginWriteLines(info.m_pInfo, 8 * tccb->m_BytesPerPixel);
        if (status != 0) {
          status = VekXTccbHost::kErrImageWrite;
        } else {
          for (int32_t y = v.top; y < v.bottom && status == 0; ++y) {
            const unsigned char* line = seq->GetLine();
            if (line == nullptr || hook->WriteLine(line) != 0) status = VekXTccbHost::kErrImageWrite;
          }
          hook->EndWriteLines();
        }
      }
    }
  }
  hook->Close();
  return status;
}

// Reads session headers until one of kind; false when the headers end or fail first.
bool FindSession(VekZFileFormat* file, uint32_t kind) {
  // On true the file stands just behind the wanted header, ready for the session's content to be
  // read. Sessions of other kinds that come earlier are passed over.
  uint32_t k = 0;
  while (file->ReadSessionHeader(&k, nullptr, nullptr) == 0)
    if (k == kind) return true;
  return false;
}

// A thumbnail session with the buffer, under its lock.
int16_t WriteThumbnailSession(VekZFileFormat* file, VekZTccb* thumbnail, uint32_t encodeType) {
  int16_t status = file->BeginSession(VekXTccbHost::kSessionThumbnail, 0);
  if (status != 0) return status;
  {
    VekZStBlock<VekZBlockSemaphore> lock(thumbnail->GetLock());
    status = VekXTccbHost::m_pTccbSectionDefault->WriteTccb(thumbnail, file, encodeType, nullptr, nullptr, nullptr);
  }
  // The session is ended even after a failed write, but the write's error is the one returned.
  const int16_t ended = file->EndSession();
  return status != 0 ? status : ended;
}

}  // namespace

// ---- images ----

int16_t VekXTccbHost::ReadImageFile(VekZTccb* target, const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                    int32_t maxWidth, int32_t maxHeight) {
  // The two roads use different arguments: the pair takes alpha and ignores the limits, the hook
  // takes the limits and ignores alpha.
  const std::string path = PathOf(file);
  if (VekYBase::CmpExt(path.c_str(), ".rgb", ".vpr", nullptr)) return ReadPair(target, path, optimize, alpha);
  // ReadThroughHook needs the section for the buffer of a turned image.
  if (m_pTccbSectionDefault == nullptr) return kErrImageRead;
  return ReadThroughHook(target, path, optimize, maxWidth, maxHeight);
}

VekZTccb* VekXTccbHost::ReadImageFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                      int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t tag,
                                      const char* name, int32_t maxWidth, int32_t maxHeight) {
  if (m_pTccbSectionDefault == nullptr) return nullptr;
  const std::string path = PathOf(file);
  // This format is read by the section itself, which makes the buffer; pixel size, pattern, alpha
  // and limits are not passed on.
  if (VekYBase::CmpExt(path.c_str(), ".vif", nullptr)) {
    const VekZFileSpecify spec(path.c_str());
    return m_pTccbSectionDefault->ReadTccb(spec, optimize, -1, tag, name);
  }
  VekZTccb* tccb = m_pTccbSectionDefault->CreateTccb(bytesPerPixel, pattern, patternLength, -1, tag, name);
  if (tccb == nullptr) return nullptr;
  // A failed read may have filled part of the buffer, so it is disposed of and the caller gets
  // null instead.
  if (ReadImageFile(tccb, file, optimize, alpha, maxWidth, maxHeight) != 0) {
    DisposeBuffer(tccb);
    return nullptr;
  }
  return tccb;
}

int16_t VekXTccbHost::ReadImageFile(VekZTccb* target, const void* data, int32_t length, int32_t x, int32_t y,
                                    uint8_t optimize) {
  VekZImageFileIORead* hook = ReaderHook();
  // A negative length must be stopped before the cast below: -1 would become 4294967295.
  if (hook == nullptr || target == nullptr || data == nullptr || length < 0) return kErrImageRead;
  VekZImageFileIORead* reader = hook->CreateReader();
  if (reader == nullptr) return kErrImageRead;
  int16_t status = reader->OpenMemory(data, static_cast<uint32_t>(length), "jpg");
  if (status != 0) {
    hook->DeleteReader(reader);
    return status;
  }
  {
    // The record was made by this reader, so the block ends before the reader is deleted.
    StLayerInfo<VekZImageFileIORead> info(reader);
    if (info.m_pInfo == nullptr) status = kErrImageRead;
    if (status == 0) status = reader->ReadLayerInfo(info.m_pInfo, 0);
    int32_t w = 0, h = 0;
    if (status == 0) info.m_pInfo->GetImageSize(&w, &h, -1);
    if (status == 0 && w > 0 && h > 0) {
      _VEKZRECT rect;
      // x and y are added to the image's own offset: an offset of 10 with x = 100 puts the left
      // edge at 110.
      if (!RectOf(info.m_pInfo, -1, x, y, &rect)) {
        status = kErrImageRead;
      } else if ((status = reader->BeginReadLines(8 * target->m_BytesPerPixel, 0, -1)) == 0) {
        status = CopyLines(reader, target, rect, optimize);
        reader->EndReadLines();
      }
    }
  }
  reader->Close();
  hook->DeleteReader(reader);
  return status;
}

int16_t VekXTccbHost::WriteImageFile(VekZTccb* tccb, const VekZFileSpecify& file,
                                     const VekZImageFileIOLayerInfo* info, uint32_t encodeType) {
  const std::string path = PathOf(file);
  if (tccb == nullptr || !vekxfiles::HasExtension(path.c_str())) return kErrImageWrite;
  if (VekYBase::CmpExt(path.c_str(), ".rgb", ".vpr", nullptr)) return WritePair(tccb, path);
  if (VekYBase::CmpExt(path.c_str(), ".vif", nullptr)) {
    if (m_pTccbSectionDefault == nullptr) return kErrImageWrite;
    TempTarget temp(path.c_str());
    if (!temp.IsOpen()) return kErrImageWrite;
    const int16_t status = m_pTccbSectionDefault->WriteTccb(tccb, temp.Spec(), encodeType, nullptr, nullptr);
    // Returning without Commit lets the destructor remove the temporary, and the old file stays.
    if (status != 0) return status;
    return temp.Commit() == 0 ? int16_t{0} : int16_t{kErrImageWrite};
  }
  return WriteThroughHook(tccb, path, info);
}

// ---- bitmap objects ----

VekXTccbHostBitmap* VekXTccbHost::ReadBSBitmapFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                             int32_t bytesPerPixel, const void* pattern, int32_t patternLength,
                                             int32_t tag, const char* name, int32_t maxWidth, int32_t maxHeight) {
  // The object is made first with a buffer of its own, then filled by one of two roads; a failure
  // on either meets at the end, where it is deleted.
  VekXTccbHostBitmap* object = CreateBSBitmap(nullptr, bytesPerPixel, pattern, patternLength, tag, name);
  if (object == nullptr) return nullptr;
  VekZBSBitmap* bitmap = object;
  const std::string path = PathOf(file);
  int16_t status = 0;
  if (VekYBase::CmpExt(path.c_str(), ".vbf", nullptr)) {
    VekZFileFormat container;
    const VekZFileSpecify spec(path.c_str());
    status = container.OpenForRead(&spec);
    if (status == 0) {
      // The first bitmap session is taken; a thumbnail session written ahead of it is passed over.
      status = FindSession(&container, kSessionBitmap) ? bitmap->ReadFrom(&container, nullptr, nullptr, 0)
                                                       : int16_t{VEKZ_ERR_FF_READ};
      container.Close();
    }
  } else {
    VekZTccb* tccb = ReadImageFile(file, optimize, alpha, bytesPerPixel, pattern, patternLength, tag, name, maxWidth,
                                   maxHeight);
    if (tccb == nullptr) {
      status = kErrImageRead;
    } else if ((status = bitmap->SetTccb(tccb, -1)) != 0) {
      DisposeBuffer(tccb);
    } else {
      bitmap->SetAlphaBlend(1);
      bitmap->SetRenderingPrecision(VekZBSBase::kPrecisionFine3);
      bitmap->SetName(VekYBase::BaseName(path.c_str()));
    }
  }
  if (status != 0) {
    delete bitmap;
    return nullptr;
  }
  return object;
}

int16_t VekXTccbHost::WriteBSBitmapFile(VekZBSBitmap* object, const VekZFileSpecify& file,
                                        const VekZImageFileIOLayerInfo* info, uint32_t encodeType) {
  if (object == nullptr) return kErrImageWrite;
  const std::string path = PathOf(file);
  // Any other extension stores only the object's buffer; a null buffer is refused by
  // WriteImageFile.
  if (!VekYBase::CmpExt(path.c_str(), ".vbf", nullptr))
    return WriteImageFile(object->GetTccbForReference(-1), file, info, encodeType);
  if (m_pTccbSectionDefault == nullptr) return kErrImageWrite;
  TempTarget temp(path.c_str());
  if (!temp.IsOpen()) return kErrImageWrite;
  VekZFileFormat container;
  int16_t status = container.OpenForWrite(&temp.Spec());
  if (status != 0) return status;
  // An object that cannot be rendered gives a file without a thumbnail.
  VekZTccb* thumbnail = vekxfiles::RenderThumbnail(object);
  // The thumbnail is written before the object, so ReadFileThumbnail meets it without passing the
  // object's session.
  if (thumbnail != nullptr) {
    status = WriteThumbnailSession(&container, thumbnail, encodeType);
    DisposeBuffer(thumbnail);
  }
  if (status == 0) status = container.BeginSession(kSessionBitmap, 0);
  if (status == 0) {
    status = object->WriteTo(&container, encodeType, nullptr, nullptr, nullptr, 0);
    // BeginSession succeeded, so the session is ended whatever WriteTo returned; the first error
    // wins.
    const int16_t ended = container.EndSession();
    if (status == 0) status = ended;
  }
  // Closing comes before Commit, and its own failure also keeps the old file in place.
  const int16_t closed = container.Close();
  if (status == 0) status = closed;
  if (status != 0) return status;
  return temp.Commit() == 0 ? int16_t{0} : int16_t{kErrImageWrite};
}

// ---- layers ----

int16_t VekXTccbHost::WriteLayerFile(VekZLayer* layer, const VekZFileSpecify& file, uint32_t encodeType) {
  const std::string path = PathOf(file);
  if (!VekYBase::CmpExt(path.c_str(), ".vlf", nullptr)) return -1;
  if (layer == nullptr || m_pTccbSectionDefault == nullptr) return kErrImageWrite;
  TempTarget temp(path.c_str());
  if (!temp.IsOpen()) return kErrImageWrite;
  VekZFileFormat container;
  int16_t status = container.OpenForWrite(&temp.Spec());
  if (status != 0) return status;
  VekZTccb* thumbnail = vekxfiles::RenderThumbnail(layer);
  // Unlike in WriteBSBitmapFile, a layer that cannot be rendered is not written at all.
  if (thumbnail == nullptr) status = VEKZ_ERR_FF_WRITE;
  if (status == 0) status = WriteThumbnailSession(&container, thumbnail, encodeType);
  if (status == 0) status = layer->WriteTo(&container, encodeType, nullptr, 1, nullptr, nullptr, 0);
  DisposeBuffer(thumbnail);
  const int16_t closed = container.Close();
  if (status == 0) status = closed;
  if (status != 0) return status;
  return temp.Commit() == 0 ? int16_t{0} : int16_t{kErrImageWrite};
}

VekZLayer* VekXTccbHost::ReadLayerFileEx(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                         int32_t bytesPerPixel, const void* pattern, int32_t patternLength,
                                         int32_t tag, const char* name, int32_t maxWidth, int32_t maxHeight,
                                         VekZProgress* progress, uint8_t background, uint8_t psdSettings,
                                         uint8_t unused1) {
  return ReadLayerFile(file, optimize, alpha, bytesPerPixel, pattern, patternLength, tag, name, maxWidth, maxHeight,
                       progress, background, psdSettings, unused1, 0, 0, nullptr);
}

VekZLayer* VekXTccbHost::ReadLayerFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                       int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t tag,
                                       const char* name, int32_t maxWidth, int32_t maxHeight, VekZProgress* progress,
                                       uint8_t background, uint8_t psdSettings, uint8_t, uint8_t readOption, uint8_t,
                                       VekZBSCreatorFunc creator) {
  if (m_pTccbSectionDefault == nullptr) return nullptr;
  const std::string path = PathOf(file);
  const char* p = path.c_str();
  // Without this test these would reach the last branch and be tried as plain images.
  if (VekYBase::CmpExt(p, ".vtf", ".txt", ".wmf", ".emf", ".DCI", nullptr)) return nullptr;
  std::unique_ptr<VekZLayer> layer(new (std::nothrow) VekZLayer());
  if (!layer) return nullptr;
  int16_t status = 0;
  if (VekYBase::CmpExt(p, ".vlf", ".daf", nullptr)) {
    if (background) {
      static const unsigned char kClear[4] = {0, 0, 0, 0};
      // A background patterned with fully transparent pixels, put in place before ReadFrom runs.
      // If it cannot be made, the layer goes on with what it had.
      VekZTccb* bg = m_pTccbSectionDefault->CreateTccb(4, kClear, 4, -1, 0, nullptr);
      if (bg != nullptr) {
        DisposeBuffer(layer->m_pBackground);
        layer->m_pBackground = bg;
      }
    }
    VekZFileFormat container;
    const VekZFileSpecify spec(p);
    status = container.OpenForRead(&spec);
    if (status == 0) {
      if (progress != nullptr) progress->ModifyProgress(container.GetFileSize(), 1);
      VekZTccbSaveTbl table;
      status = layer->ReadFrom(&container, creator ? creator : &VekXTccbHost::BSCreator, VekZLayer::kPosTop, nullptr,
                               progress, background, &table, readOption, 0);
      container.Close();
    }
    // A background that a failed read leaves behind, or that received no pixels, is taken off
    // again.
    if (background && layer->m_pBackground != nullptr &&
        (status != 0 || VekZTccb::IsEmptyValidRect(layer->m_pBackground->GetValidRect()))) {
      DisposeBuffer(layer->m_pBackground);
      layer->m_pBackground = nullptr;
    }
  } else if (ReaderHook() != nullptr && VekYBase::CmpExt(p, ".psd", ".pdd", nullptr)) {
    status = vekxfiles::ReadLayeredPsd(layer.get(), p, pattern, bytesPerPixel, patternLength, optimize, psdSettings);
  } else if (ReaderHook() != nullptr && VekYBase::CmpExt(p, ".trp", nullptr)) {
    status = vekxfiles::ReadLayeredTrp(layer.get(), p, pattern, bytesPerPixel, patternLength, optimize);
  } else {
    // An image file becomes a layer with one bitmap object. A .psd or .trp comes here as well when
    // no reader hook is set, and then fails in ReadThroughHook.
    VekXTccbHostBitmap* object = ReadBSBitmapFile(file, optimize, alpha, bytesPerPixel, pattern, patternLength, tag, name,
                                            maxWidth, maxHeight);
    VekZBSBitmap* bitmap = object;
    if (bitmap == nullptr) {
      status = kErrImageRead;
    } else if ((status = layer->InsertLayer(bitmap, 0, nullptr, nullptr, 0, nullptr)) != 0) {
      delete bitmap;
    }
  }
  if (status != 0) {
    // The layer's destructor does not know the section: its background goes here.
    DisposeBuffer(layer->m_pBackground);
    layer->m_pBackground = nullptr;
    return nullptr;
  }
  // The last object becomes the current one: with three, number 2. An empty layer keeps its
  // number, as -1 would otherwise be set.
  if (layer->GetNum() > 0) layer->m_CurrentLayerNo = layer->GetNum() - 1;
  return layer.release();
}

namespace {

// Both ReadLayerListFile calls end here. It closes the container if opened is true, also after a
// failure, and needs the default section to exist, which the callers have tested.
VekZLayerList* ReadListFrom(VekZFileFormat* container, bool opened, VekZProgress* progress, uint8_t background,
                            uint8_t readOption) {
  VekZTccb* templateTccb = nullptr;
  if (background) {
    static const unsigned char kClear[4] = {0, 0, 0, 0};
    templateTccb = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, kClear, 4, -1, 0, nullptr);
  }
  std::unique_ptr<VekZLayerList> list(new (std::nothrow) VekZLayerList());
  // A list that could not be allocated and a container that did not open take the same way out,
  // through the clean-up below.
  int16_t status = list && opened ? int16_t{0} : int16_t{VekXTccbHost::kErrImageRead};
  if (status == 0) {
    if (progress != nullptr) progress->ModifyProgress(container->GetFileSize(), 1);
    VekZTccbSaveTbl table;
    status = list->ReadFrom(container, &VekXTccbHost::BSCreator, -2, nullptr, progress, templateTccb, &table,
                            readOption);
  }
  if (opened) container->Close();
  // The template serves only this read and is disposed of whether or not it worked; it is null
  // when no background was asked for.
  DisposeBuffer(templateTccb);
  return status == 0 ? list.release() : nullptr;
}

}  // namespace

VekZLayerList* VekXTccbHost::ReadLayerListFile(const VekZFileSpecify& file, VekZProgress* progress,
                                               uint8_t background, uint8_t readOption, uint8_t) {
  const std::string path = PathOf(file);
  if (m_pTccbSectionDefault == nullptr || !VekYBase::CmpExt(path.c_str(), ".vmf", ".vhf", nullptr)) return nullptr;
  VekZFileFormat container;
  const VekZFileSpecify spec(path.c_str());
  const bool opened = container.OpenForRead(&spec) == 0;
  return ReadListFrom(&container, opened, progress, background, readOption);
}

VekZLayerList* VekXTccbHost::ReadLayerListFile(VekZStorage* storage, VekZProgress* progress, uint8_t background,
                                               uint8_t readOption, uint8_t) {
  if (m_pTccbSectionDefault == nullptr || storage == nullptr) return nullptr;
  VekZFileFormat_Storage container(storage);
  // The storage container is opened by its constructor, so the outcome is asked for here rather
  // than returned by an open call.
  return ReadListFrom(&container, container.IsOpen(), progress, background, readOption);
}

VekZTccb* VekXTccbHost::ReadFileThumbnail(const VekZFileSpecify& file) {
  const std::string path = PathOf(file);
  if (m_pTccbSectionDefault == nullptr ||
      !VekYBase::CmpExt(path.c_str(), ".daf", ".vlf", ".vtf", ".vbf", ".vif", nullptr))
    return nullptr;
  VekZFileFormat container;
  const VekZFileSpecify spec(path.c_str());
  if (container.OpenForRead(&spec) != 0) return nullptr;
  VekZTccb* thumbnail = nullptr;
  // A file without such a session gives null; otherwise the caller has to dispose of the buffer.
  if (FindSession(&container, kSessionThumbnail)) thumbnail = m_pTccbSectionDefault->ReadTccb(&container, 1, -1, 0, nullptr);
  container.Close();
  return thumbnail;
}
