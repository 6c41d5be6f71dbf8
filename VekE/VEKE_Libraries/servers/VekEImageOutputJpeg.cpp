#include "VekEImageOutputJpeg.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "VekBHJFDCT.h"
#include "VekBHJPEGEncoder.h"
#include "VekBHJpegTools.h"
#include "VekBHJpegWriteStorage.h"
#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageRowTee.h"
#include "VekELineLender.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerTccb.h"
#include "VekZJpegAppContainer.h"
#include "VekZSize.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifVelmor.h"
#include "VekZTiffTagNumbers.h"
#include "VekZUnwrittenAllocator.h"

namespace {

// The JFIF density the encoder writes when the record leaves the resolution unset.
constexpr int32_t kJpegDefaultDensity = 72;

// APP1 from the Exif data without its maker note, for Exif data that did not go into APP1 as
// it was: a maker note can by itself outgrow the one segment Exif data may take (a
// medium-format back's tone tables alone take 72 KB), and the picture is then saved with the
// rest of its Exif data rather than not at all. A plain copy, so that no brand class writes
// its maker note again. Nonzero when there is no maker note to leave out or it still fails.
int16_t SetApp1WithoutMakerNote(VekZJpegAppContainer* container, const VekZTiffExif& exif) {
  VekZTiffExifTag note;
  if (exif.SearchExifTag(&note, 0, kTagMakerNote, nullptr) != 0) return -1;
  VekZTiffExif plain;
  plain = exif;
  if (plain.SearchAndDeleteExifTag(0, kTagMakerNote) != 0) return -1;
  return container->SetApp1From(&plain);
}

// The encoder writing into memory (the scan, while the rows come) until it is bound to the
// file's storage for the markers.
class ScanKeepingWriter : public VekBHJpegWriteStorage {
 public:
  explicit ScanKeepingWriter(VekBHJImageReader& reader) : VekBHJpegWriteStorage(reader) {}
  void WriteNBytes(const uint8_t* data, int32_t n) override {
    if (m_pScan == nullptr) {
      VekBHJpegWriteStorage::WriteNBytes(data, n);
      return;
    }
    if (n > 0) m_pScan->insert(m_pScan->end(), data, data + n);
  }
  void WriteByte(uint32_t b) override {
    const uint8_t c = static_cast<uint8_t>(b);
    WriteNBytes(&c, 1);
  }
  std::vector<uint8_t>* m_pScan = nullptr;
};

// A run's bytes: its lines are written whole before they are read, so none is cleared first
// (a run's margins are written as zeros where it is made).
using RunBytes = VekZUnwrittenVector<unsigned char>;

// The picture's lines as a streamed output reads them, handed on to a second reader on its own
// thread (the screennail's reduction), which reads them through this stage as from the source:
// the stage describes the picture as its source did when it was made (the reducing thread
// never asks the source, which the writer's thread reads meanwhile). The lines go over in runs
// of kRun, at most two runs waiting, so that the two threads change places a few hundred times
// a picture. Put and End are the writer's, the reads the reducing thread's.
class ScreennailLineFeed : public VekEImageServerFilter, public VekELineLender {
 public:
  // inPlace: the writer writes each line into its place in a run (PlaceFor, Placed) instead of
  // handing it over (Put).
  ScreennailLineFeed(VekEImageServer* src, const _VEKZRECT& picture, bool inPlace = false)
      : m_bInPlace(inPlace),
        m_Picture(picture),
        m_LineBytes(size_t(picture.right - picture.left) * 4),
        m_Stride(m_LineBytes + 2 * kMargin * 4),
        m_ImageRect(src->GetImageRect()),
        m_ValidRect(src->GetImageValidRect()),
        m_Format(src->GetPixelFormat()),
        m_Bits(src->GetPixelBits()),
        m_Bytes(src->GetPixelBytes()),
        m_Min(src->GetPixelMinValue()),
        m_Max(src->GetPixelMaxValue()) {
    // The runs in turn: the writer's, two waiting, the reader's, and one more.
    m_Spares.reserve(5);
  }
  int32_t GetObjectType() const override { return 3998; }
  VekZRect GetImageRect() const override { return m_ImageRect; }
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_Format; }
  int32_t GetPixelBits() const override { return m_Bits; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return m_Min; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return m_Max; }

  // The picture's next line (rows from the top, each once, in order); -1 when memory runs short.
  // A line the reader no longer takes is dropped.
  int16_t Put(const unsigned char* line) {
    try {
      if (m_Filling.capacity() < m_Stride * kRun) {
        // A run the reader has done with serves again.
        {
          std::lock_guard<std::mutex> lock(m_Mutex);
          if (m_bKeepRuns) {
            while (!m_Spares.empty() && m_Filling.capacity() < m_Stride * kRun) {
              m_Filling.swap(m_Spares.back());
              m_Spares.pop_back();
            }
          } else if (m_Spare.capacity() >= m_Stride * kRun) {
            m_Filling.swap(m_Spare);
          }
        }
        m_Filling.reserve(m_Stride * kRun);
      }
      // The line between its margins of zeros.
      m_Filling.insert(m_Filling.end(), size_t{kMargin} * 4, 0);
      m_Filling.insert(m_Filling.end(), line, line + m_LineBytes);
      m_Filling.insert(m_Filling.end(), size_t{kMargin} * 4, 0);
    } catch (const std::exception&) {
      return -1;
    }
    if (m_Filling.size() >= m_Stride * kRun) Hand(false, 0);
    return 0;
  }
  // The place of line row (rows from the top, in order) in the run being filled, the run made
  // ready at its first line (a run read taken again, else a new one): *first the place of the
  // run's first line, *firstRow its row, *rows the run's lines and *stride the bytes from a line
  // to the next. Null when memory runs short.
  unsigned char* PlaceFor(int32_t row, unsigned char** first, int32_t* firstRow, int32_t* rows, size_t* stride) {
    const int32_t top = row - m_Picture.top;
    if (m_PlaceFirst < 0 || top < m_PlaceFirst || top >= m_PlaceFirst + int32_t{kRun}) {
      if (top % int32_t{kRun} != 0) return nullptr;
      try {
        if (m_Filling.capacity() < m_Stride * kRun) {
          std::lock_guard<std::mutex> lock(m_Mutex);
          while (!m_Spares.empty() && m_Filling.capacity() < m_Stride * kRun) {
            m_Filling.swap(m_Spares.back());
            m_Spares.pop_back();
          }
        }
        // A run read keeps its size and its zero margins (lines are written between them); a
        // run made (or refilled after its reader left) has its margins written as zeros.
        if (m_Filling.size() != m_Stride * kRun) {
          m_Filling.resize(m_Stride * kRun);
          for (size_t at = 0; at < m_Filling.size(); at += m_Stride) {
            std::memset(m_Filling.data() + at, 0, size_t{kMargin} * 4);
            std::memset(m_Filling.data() + at + size_t{kMargin} * 4 + m_LineBytes, 0, size_t{kMargin} * 4);
          }
        }
      } catch (const std::exception&) {
        return nullptr;
      }
      m_PlaceFirst = top;
    }
    *first = m_Filling.data() + size_t{kMargin} * 4;
    *firstRow = m_Picture.top + m_PlaceFirst;
    *rows = int32_t{kRun};
    *stride = m_Stride;
    return *first + size_t(top - m_PlaceFirst) * m_Stride;
  }
  // Line row is in its place (PlaceFor): its run goes over once full.
  void Placed(int32_t row) {
    const int32_t top = row - m_Picture.top;
    m_Placed = top + 1 - m_PlaceFirst;
    if (m_Placed == int32_t{kRun}) {
      Hand(false, 0);
      m_PlaceFirst = -1;
      m_Placed = 0;
    }
  }
  // No more lines: what is filled goes over; status nonzero fails the reader's next read.
  void End(int16_t status) {
    // A run filled in place in part holds the lines placed.
    if (m_bInPlace && m_PlaceFirst >= 0) m_Filling.resize(size_t(m_Placed) * m_Stride);
    Hand(true, status);
  }

  // One read of a part of the picture (a reduction's zoom may leave out a last column or row it
  // does not reach); a rectangle outside it, an empty one or a second read is refused with -1.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    if (m_bOpened || !VekEImageRowTeeTakesPart(rect, m_Picture)) return -1;
    m_bOpened = true;
    m_Read = *rect;
    m_Row = m_Picture.top;
    // The lines above the part read are passed by.
    while (m_Row < m_Read.top) {
      if (Next() == nullptr) return -1;
    }
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (!m_bOpened || m_Row >= m_Read.bottom) return -1;
    const unsigned char* line = Next();
    if (line == nullptr) return -1;
    if (dst != nullptr)
      std::memcpy(dst, line + size_t(m_Read.left - m_Picture.left) * 4, size_t(m_Read.right - m_Read.left) * 4);
    return 0;
  }
  // GetLine's line where it lies in the run taken; the run holds kMargin pixels of zeros either
  // side of each picture line, so zeros beside a read that reaches the picture's edge.
  int16_t LendLine(const unsigned char** line, int32_t zerosBefore, int32_t zerosAfter) override {
    *line = nullptr;
    if (!m_bOpened || m_Row >= m_Read.bottom) return -1;
    const auto zeros = [](int32_t n, int32_t inside) { return n == 0 || (inside == 0 && n > 0 && n <= kMargin); };
    if (!zeros(zerosBefore, m_Read.left - m_Picture.left) || !zeros(zerosAfter, m_Picture.right - m_Read.right))
      return 0;
    const unsigned char* next = Next();
    if (next == nullptr) return -1;
    *line = next + size_t(m_Read.left - m_Picture.left) * 4;
    return 0;
  }
  int16_t CloseSequentialRead() override {
    Leave();
    return 0;
  }
  // The reader takes no more lines (also when it never read).
  void Leave() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLeft = true;
    m_Ready.clear();
    m_Changed.notify_all();
  }

 private:
  static constexpr size_t kRun = 32;
  // Pixels of zeros either side of each line in a run (a lent line's columns beyond the picture).
  static constexpr int32_t kMargin = 4;

  // The filled run to the reader (not after a failure: the reader is to fail, not to finish).
  void Hand(bool end, int16_t status) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Filling.empty() && !m_bLeft && status == 0) {
      m_Changed.wait(lock, [this] { return m_bLeft || m_Ready.size() < 2; });
      if (!m_bLeft) m_Ready.push_back(std::move(m_Filling));
    }
    m_Filling.clear();
    if (end) {
      m_bEnded = true;
      if (status != 0) m_Ready.clear();
    }
    m_Changed.notify_all();
  }
  // The next line of the picture, or null when it will not come.
  const unsigned char* Next() {
    if (m_Taken >= m_Taking.size()) {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Changed.wait(lock, [this] { return !m_Ready.empty() || m_bEnded; });
      if (m_Ready.empty()) return nullptr;
      // A run filled in place keeps its size (its margins stay zero).
      if (!m_bInPlace) m_Taking.clear();
      if (m_bKeepRuns || m_bInPlace) {
        // The run read goes back to the writer; none is freed and made again while the picture passes.
        // (Room for every run made is kept from the start: the list never grows here.)
        if (m_Taking.capacity() > 0 && m_Spares.size() < m_Spares.capacity()) m_Spares.push_back(std::move(m_Taking));
      } else {
        m_Spare.swap(m_Taking);
      }
      m_Taking = std::move(m_Ready.front());
      m_Ready.pop_front();
      m_Taken = 0;
      m_Changed.notify_all();
    }
    const unsigned char* line = m_Taking.data() + m_Taken + size_t{kMargin} * 4;
    m_Taken += m_Stride;
    ++m_Row;
    return line;
  }

  const bool m_bInPlace;
  const _VEKZRECT m_Picture;
  const size_t m_LineBytes;
  const size_t m_Stride;  // a line and its margins in a run
  const bool m_bKeepRuns = VekEImageOutputJpeg::s_bKeepScreennailRuns.load(std::memory_order_relaxed);
  // The writer's: the run filled in place, its first line's row from the picture's top (-1: none)
  // and the lines placed in it.
  int32_t m_PlaceFirst = -1;
  int32_t m_Placed = 0;
  const VekZRect m_ImageRect, m_ValidRect;
  const VekEImageTypeDefine::_PIXEL_FORMAT m_Format;
  const int32_t m_Bits, m_Bytes;
  const _VEKZPIXEL64 m_Min, m_Max;
  RunBytes m_Filling;  // the writer's run being filled
  // Guarded by m_Mutex:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<RunBytes> m_Ready;
  RunBytes m_Spare;  // a run read, for the writer to fill again
  std::vector<RunBytes> m_Spares;  // every run read (kept runs, or filled in place)
  bool m_bEnded = false;
  bool m_bLeft = false;
  // The reader's:
  RunBytes m_Taking;
  size_t m_Taken = 0;
  bool m_bOpened = false;
  _VEKZRECT m_Read{0, 0, 0, 0};
  int32_t m_Row = 0;
};

}  // namespace

std::atomic<bool> VekEImageOutputJpeg::s_bStreamScreennail{true};

int16_t VekEImageOutputJpeg::SetQuality(int32_t value, int32_t type) {
  if (type < 0 || type > QT_TABLES) return -1;
  if (type == QT_TABLES) return -2;
  if (static_cast<uint32_t>(value) > 100u) return -3;
  m_QualityType = type;
  m_QualityValue = value;
  return 0;
}

int16_t VekEImageOutputJpeg::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t format) {
  if (src == nullptr) return -1;
  if (format == PFII_IMAGEINFO) {
    const VekEImageInfo* info = src->GetImageInfoPtr();
    format = info != nullptr ? info->GetPixelFormatII() : PFII_UNSET;
  }
  const bool accepted =
      format == PFII_AS_SOURCE || format == PFII_JPEG420 || format == PFII_JPEG422 || format == PFII_JPEG444;
  return accepted && src->GetPixelFormat() == PF_32 ? 0 : -1;
}

// What the file's markers are made of: the Exif object written (X; none in the JFIF form
// without a record), the record's Exif copy (E), the thumbnail's bytes, the encoder's form
// and the quality record, then the APP segments.
struct VekEImageOutputJpeg::Head {
  VekZObjContainer<VekZTiffExif> exifHolder;
  VekZTiffExif* E = nullptr;
  std::unique_ptr<VekZTiffExif> X;
  VekZBuffer<uint8_t> thumbBytes;
  int32_t D = 0;
  VekBHJPEGEncoder::JPEG_FORMAT F = VekBHJPEGEncoder::FORMAT_EXIF_422;
  VekBHJpegQuality Q;
  VekZJpegAppContainer container;
  // The encoder's settings of the form: averaging chroma, the Annex K tables, the density.
  bool centred = true;
  bool standardTables = false;
  int32_t density = kJpegDefaultDensity;
};

int16_t VekEImageOutputJpeg::MakeHead(VekEImageInfo* info, int32_t W, int32_t H, int32_t format,
                                      int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail,
                                      Head* head) {
  // 1-3. The Exif object for writing (may be none), the option flags, the resolution.
  info->CreateTiffExifForWrite(&head->exifHolder);
  VekZTiffExif* E = head->exifHolder.PeekContents();
  head->E = E;
  if ((m_OutputFlags & BIM_ERASE_DEVELOP_INFO) != 0 && E != nullptr) E->EraseBrenvossInfo4Jpeg();
  if ((m_OutputFlags & BIM_DELETE_IFD1) != 0 && E != nullptr) {
    E->DeleteIFD(1);
    thumbnailMode = TM_NONE;
  }
  const int32_t D = info->GetOutputDpi();
  head->D = D;

  // 4. The thumbnail.
  VekZBuffer<uint8_t>& thumbBytes = head->thumbBytes;
  int32_t thumbW = 0, thumbH = 0;
  uint8_t thumbIsJpeg = 1;
  if (thumbnailMode == TM_KEEP_OR_MAKE) thumbnailMode = E != nullptr && E->IsWriteIFD1Image() ? TM_KEEP : TM_MAKE;
  switch (thumbnailMode) {
    case TM_NONE:
      break;
    case TM_KEEP:
      thumbW = thumbH = -1;
      break;
    case TM_MAKE:
    case TM_MAKE_JPEG:
    case TM_MAKE_RGB: {
      if (thumbnail == nullptr) return -1;
      const _VEKZRECT v = thumbnail->GetValidRect();
      int16_t st;
      if (thumbnailMode == TM_MAKE_RGB) {
        st = VekZTccbTools::MakeRGBPixelBuffer(thumbnail, &thumbBytes, &v);
        thumbIsJpeg = 0;
      } else {
        const VekZSize size(v.right - v.left, v.bottom - v.top);
        st = VekEImageBasicFunctions::MakeUpJpegData(thumbnail, &thumbBytes, &size, 0, 75);
      }
      if (st != 0) return st;
      thumbW = v.right - v.left;
      thumbH = v.bottom - v.top;
      break;
    }
    default:
      return -1;
  }

  // 5. The encoder's form.
  const bool exifForm = tagOutputMethod == TOM_FRESH || tagOutputMethod == TOM_FOR_WRITE;
  VekBHJPEGEncoder::JPEG_FORMAT F = VekBHJPEGEncoder::FORMAT_EXIF_422;
  if (format == PFII_JPEG420) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_420 : VekBHJPEGEncoder::FORMAT_JFIF_420;
  if (format == PFII_JPEG422) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_422 : VekBHJPEGEncoder::FORMAT_JFIF_422;
  if (format == PFII_JPEG444) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_444 : VekBHJPEGEncoder::FORMAT_JFIF_444;
  head->F = F;

  // 6. The profile of the Exif object.
  auto setProfile = [this](VekZTiffExif* target) { SetOutputICCProfileOf(target, m_writeICCProfile != 0); };
  if (E != nullptr) setProfile(E);

  // 7-9. The Exif object of the file.
  const uint8_t adobe = info->GetColorSpace() == CS_ADOBERGB ? 1 : 0;
  VekZTiffExif::VekZTiffExifTagList tags;
  tags.Create4JPEG();
  const VekZBuffer<uint8_t>* thumbPtr = thumbBytes.GetCount() > 0 ? &thumbBytes : nullptr;
  const uint16_t positioning = static_cast<uint16_t>(m_YCbCrPositioning);
  auto derive = [&](const VekZTiffExif* from, uint8_t withExif) {
    return from->DupForJPEG(W, H, D, D, thumbW, thumbH, thumbPtr, thumbIsJpeg, withExif, adobe, positioning,
                            m_ExifVersion, &tags);
  };
  auto deriveFresh = [&]() {
    VekZTiffExif fresh;
    info->ModifyTiffExifForWrite(&fresh);
    setProfile(&fresh);
    return derive(&fresh, 1);
  };
  if (tagOutputMethod == TOM_AS_IS) {
    if (E != nullptr && E->GetIFDCount() >= 1) head->X.reset(derive(E, 0));
  } else if (tagOutputMethod == TOM_FRESH) {
    head->X.reset(deriveFresh());
  } else if (tagOutputMethod >= TOM_FOR_WRITE) {
    head->X.reset(E != nullptr ? derive(E, 1) : deriveFresh());
  }
  return 0;
}

int16_t VekEImageOutputJpeg::MakeSegments(VekEImageInfo* info, int32_t screennailMode, VekZTccb* screennail,
                                          const _VEKZRECT& screennailRect, Head* head) {
  // 11. The quality record.
  VekBHJpegQuality& Q = head->Q;
  Q.SetQualityValue(m_QualityValue);
  if (m_QualityType == QT_IMAGEINFO_OR_VALUE) {
    const VEKBHJQUALITY* own = info->GetJpegQuality();
    if (own != nullptr && own->mode != 0) static_cast<VEKBHJQUALITY&>(Q) = *own;
  }

  int16_t st = 0;
  VekZJpegAppContainer& container = head->container;
  VekZTiffExif* X = head->X.get();
  if (X != nullptr) {
    // 12. Screennail into the maker note, the segments.
    if (screennailMode == SM_MAKERNOTE && X->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR) {
      VekZTiffExifVelmor* velmor = dynamic_cast<VekZTiffExifVelmor*>(X);
      if (velmor != nullptr) {
        velmor->SetScreennailJPEGImage(nullptr, 0, 0, nullptr);
        const int32_t room = 61430 - X->CalcWriteBytes();
        if (room > 4095 && screennail != nullptr) {
          const _VEKZRECT v = screennail->GetValidRect();
          const VekZSize size(v.right - v.left, v.bottom - v.top);
          VekZBuffer<uint8_t> jpeg;
          st = VekEImageBasicFunctions::MakeUpJpegData(screennail, &jpeg, &size, room, 75);
          if (st == 0) velmor->SetScreennailJPEGImage(&jpeg, size.cx, size.cy, &screennailRect);
        } else {
          st = -1;
        }
      }
    }
    if (st == 0) st = container.SetApp13From(X);
    if (st == 0) st = X->SetIPTCRecord(nullptr);
    if (st == 0) st = container.SetApp2From(X);
    if (st == 0) st = X->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));
    if (st == 0 && container.SetApp1From(X) != 0) st = SetApp1WithoutMakerNote(&container, *X);
    head->centred = m_YCbCrPositioning == 1;
    head->standardTables = true;
    head->density = 72;
  } else {
    // 13. Without Exif data: the profile and IPTC segments of the record's Exif copy.
    if (head->E != nullptr) {
      st = container.SetApp13From(head->E);
      if (st == 0) st = container.SetApp2From(head->E);
    }
    head->centred = true;
    head->standardTables = false;
    head->density = head->D > 0 ? head->D : kJpegDefaultDensity;
  }
  return st;
}

int16_t VekEImageOutputJpeg::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server,
                                              const _VEKZRECT& rect, int32_t format, int32_t tagOutputMethod,
                                              int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                                              VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t) {
  if (server == nullptr || storage == nullptr) return -1;
  VekEImageInfo* info = server->GetImageInfoPtr();
  if (info == nullptr) return -1;
  Head head;
  int16_t st = MakeHead(info, rect.right - rect.left, rect.bottom - rect.top, format, tagOutputMethod, thumbnailMode,
                        thumbnail, &head);
  if (st != 0) return st;

  // 10. The pixels. A server that gives no block has nothing to encode: a failure.
  st = server->OpenTccbRead(&rect, nullptr, nullptr);
  if (st != 0) return st;
  VekZTccb* tccb = server->GetTccb();
  if (tccb == nullptr) {
    server->CloseTccbRead();
    return -1;
  }
  st = MakeSegments(info, screennailMode, screennail, screennailRect, &head);
  if (st == 0)
    st = VekBHJpegTools::StoreJpeg2(tccb, *storage, head.Q, head.F, &head.container, nullptr, 1, 0, head.centred,
                                    head.standardTables, head.density);
  server->CloseTccbRead();
  return st;
}

int16_t VekEImageOutputJpeg::DoOutputStreamed(const _VEKZRECT& rect, VekZProgress* progress, bool* taken) {
  *taken = false;
  VekZStorage* storage = m_pStorage;
  VekEImageServer* src = m_pSrc;
  if (storage == nullptr || src == nullptr) return 0;
  if (src->GetPixelFormat() != PF_32 || src->GetPixelBytes() != 4) return 0;
  const int32_t W = rect.right - rect.left;
  const int32_t H = rect.bottom - rect.top;
  if (W <= 0 || H <= 0 || W > 65535 || H > 65535) return 0;
  const bool makeThumb =
      m_ThumbnailMode == TM_MAKE || m_ThumbnailMode == TM_MAKE_JPEG || m_ThumbnailMode == TM_MAKE_RGB;
  if ((makeThumb && (m_OutputFlags & BIM_DELETE_IFD1) != 0) || !StreamedThumbnailFits(makeThumb)) return 0;

  VekEImageServerTccb described;
  VekEImageInfo* info = DescribeStreamedRows(src, rect, makeThumb, &described);
  if (info == nullptr) return 0;
  bool makeScreen = false;

  // The form with a black thumbnail of the made one's size: only the Exif form's fixed tables
  // and single scan can be written before the thumbnail is known.
  Head first;
  {
    VekZTccb* stand = nullptr;
    if (makeThumb) {
      stand = MakeStandInThumbnail();
      if (stand == nullptr) return 0;
    }
    int16_t made = MakeHead(info, W, H, m_PixelFormat, m_TagOutputMethod, m_ThumbnailMode, stand, &first);
    if (made == 0) made = MakeSegments(info, SM_NONE, nullptr, _VEKZRECT{0, 0, 0, 0}, &first);
    VekEImageServer::DisposeTccbLocked(stand);
    if (made != 0 || !first.X || !first.standardTables) return 0;
    // A screennail is placed only in the camera maker's maker note; elsewhere the file does
    // not depend on it. There it is reduced from the lines as they pass, on a thread of its
    // own (the switch off leaves such a file to the former route).
    makeScreen = m_ScreennailMode == SM_MAKERNOTE && first.X->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR;
    if (makeScreen && !s_bStreamScreennail.load(std::memory_order_relaxed)) return 0;
  }

  std::vector<uint8_t> scan;
  // Room for a scan of a byte a pixel from the start, so that it is not moved and its pages are
  // not faulted again each time it grows (pages not written to are never touched); a larger
  // scan grows on from there, and without the room it grows as it comes.
  if (s_bReserveScan.load(std::memory_order_relaxed)) {
    try {
      scan.reserve(size_t(W) * size_t(H));
    } catch (const std::exception&) {
    }
  }
  std::unique_ptr<VekBHJBandReader> band;
  std::unique_ptr<ScanKeepingWriter> writer;
  // With a screennail, the band's lines lie in the runs that go to the screennail's thread
  // (written there once, not copied into a run after).
  const bool bandInRuns = makeScreen && s_bBandInScreennailRuns.load(std::memory_order_relaxed);
  try {
    // A band in the screennail's runs has no rows of its own.
    band = std::make_unique<VekBHJBandReader>(W, H, 16, !bandInRuns);
    band->SetDpi(first.density, first.density);
    writer = std::make_unique<ScanKeepingWriter>(*band);
    writer->m_pScan = &scan;
    if (!writer->BeginRows(first.Q, 0, first.F, first.centred) || writer->McuHeight() > band->BandRows()) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  const int32_t mcuHeight = writer->McuHeight();
  int16_t encoded = 0;
  std::unique_ptr<ScreennailLineFeed> feed;
  auto bandLine = [&](int32_t y) -> uint8_t* {
    if (bandInRuns && feed) {
      unsigned char* first = nullptr;
      int32_t firstRow = 0, rows = 0;
      size_t stride = 0;
      if (feed->PlaceFor(rect.top + y, &first, &firstRow, &rows, &stride) == nullptr) return nullptr;
      band->PlaceRows(first, firstRow - rect.top, rows, stride);
    }
    return band->Line(y);
  };
  auto begin = []() -> int16_t { return 0; };
  auto row = [&](int32_t y, const unsigned char* line) -> int16_t {
    uint8_t* to = bandLine(y);
    if (to == nullptr) return -1;
    // A line the tee read into the band (its lender below) is there already.
    if (to != line) std::memcpy(to, line, size_t(W) * 4);
    if (y + 1 != H && (y + 1) % mcuHeight != 0) return 0;
    bool ok = false;
    try {
      ok = writer->WriteRows(1);
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok && band->GetStatus() != 0) ok = false;
    if (!ok) {
      encoded = VekBHJpegTools::EncoderResult(false, writer->GetStatus());
      return encoded;
    }
    band->SetBandTop(y + 1);
    return 0;
  };
  // The screennail's reader, its thread started before the picture is read (a thread that
  // cannot be started leaves the output to the former route).
  VekZTccb* screen = nullptr;
  _VEKZRECT screenRect{0, 0, 0, 0};
  std::thread reducing;
  if (makeScreen) {
    try {
      feed = std::make_unique<ScreennailLineFeed>(src, rect, bandInRuns);
      reducing = std::thread([this, &feed, &screen, &screenRect, rect] {
        _VEKZRECT reductionRect = rect;
        // Nothing thrown may leave the thread: a reduction that throws fails as one that fails.
        try {
          screen = MakeUpThumbnail(feed.get(), &reductionRect, m_ScreennailWidth, m_ScreennailHeight, &screenRect,
                                   nullptr);
        } catch (...) {
          screen = nullptr;
        }
        feed->Leave();
      });
    } catch (const std::exception&) {
      return 0;
    }
  }
  // Ends the feed and waits for the screennail, on every way out.
  struct Reducing {
    ScreennailLineFeed* feed;
    std::thread* thread;
    void Finish(int16_t status) {
      if (feed != nullptr) feed->End(status);
      if (thread->joinable()) thread->join();
    }
    ~Reducing() { Finish(-1); }
  } reducingGuard{feed.get(), &reducing};
  auto rowOfBoth = [&](int32_t y, const unsigned char* line) -> int16_t {
    const int16_t st = row(y, line);
    if (st != 0 || !feed) return st;
    if (bandInRuns) {
      feed->Placed(rect.top + y);
      return 0;
    }
    return feed->Put(line);
  };
  VekEImageRowTee tee(src, rect, progress, begin, rowOfBoth);
  tee.SetLender([&bandLine](int32_t y) -> unsigned char* { return bandLine(y); });

  VekZTccb* thumb = nullptr;
  bool opened = false;
  int16_t st = ReadThroughRowTee(&tee, rect, makeThumb, &thumb, &opened);
  reducingGuard.Finish(st != 0 || !opened ? int16_t{-1} : int16_t{0});
  // A read that never opened the picture leaves the output to the former route.
  if (!opened) {
    VekEImageServer::DisposeTccbLocked(screen);
    return 0;
  }
  *taken = true;
  if (st == 0 && makeScreen && screen == nullptr) st = -1;
  if (st == 0) {
    // The scan's last bytes go to memory too, which may run short as a row's did.
    bool ended = false;
    try {
      ended = writer->EndRows();
    } catch (const std::exception&) {
      ended = false;
    }
    if (!ended) st = VekBHJpegTools::EncoderResult(false, writer->GetStatus());
  }

  // The markers with the made thumbnail, then the scan.
  if (st == 0) {
    Head second;
    st = MakeHead(info, W, H, m_PixelFormat, m_TagOutputMethod, m_ThumbnailMode, thumb, &second);
    if (st == 0)
      st = makeScreen ? MakeSegments(info, m_ScreennailMode, screen, screenRect, &second)
                      : MakeSegments(info, SM_NONE, nullptr, _VEKZRECT{0, 0, 0, 0}, &second);
    if (st == 0) {
      writer->Close();
      writer->m_pScan = nullptr;
      if (!writer->Open(storage) || !writer->WriteHead(&second.container, nullptr))
        st = VekBHJpegTools::EncoderResult(false, writer->GetStatus());
      writer->Close();
    }
    // The scan in pieces a storage's count can carry: a picture of 65535 x 65535 can make one
    // past 2 GB.
    constexpr size_t kPiece = size_t{1} << 30;
    for (size_t at = 0; st == 0 && at < scan.size(); at += kPiece) {
      const int32_t piece = static_cast<int32_t>(std::min(kPiece, scan.size() - at));
      int32_t count = piece;
      st = storage->Write(scan.data() + at, &count);
      if (st == 0 && count != piece) st = -1;
    }
  }
  VekEImageServer::DisposeTccbLocked(thumb);
  VekEImageServer::DisposeTccbLocked(screen);
  return st;
}
