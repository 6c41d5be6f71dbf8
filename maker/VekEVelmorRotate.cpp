// A camera JPEG turned without recompression, its Exif segment then made to describe the
// turned picture: orientation and pixel dimensions, software and date, the maker note's size
// code, a new thumbnail and a new screennail rendered from the turned image.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "PosixStandIn.h"
#include "VekBHJpegAppReplace.h"
#include "VekBHJpegTools.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorImageInfo.h"
#include "VekZBuffer.h"
#include "VekZFile.h"
#include "VekZJpegAppContainer.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"

namespace {

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagSoftware = 305;
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagRemovedWhenTurned = 50341;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kMakerTagImageSize = 9;
constexpr uint16_t kMakerTagScreennailSize = 2;
constexpr uint16_t kMakerTagScreennailBytes = 3;
constexpr uint16_t kMakerTagScreennailOffset = 4;
constexpr uint16_t kMakerTagPadding = 62;
// The whole APP1 segment may hold 61440 bytes; the segment's own header takes 10 of them.
constexpr int32_t kExifSegmentRoom = 61440 - 10;
constexpr int32_t kSmallestScreennail = 4096;

// A tiled buffer the writers rendered, disposed of under its lock.
struct RotateRendered {
  VekZTccb* tccb = nullptr;
  ~RotateRendered() {
    if (tccb != nullptr) VekEImageServer::DisposeTccbLocked(tccb);
  }
};

// True when the storage starts with SOI, an APP1 marker, its length and "Exif".
bool RotateIsExifJpeg(VekZStorage* storage) {
  uint8_t head[12] = {};
  int32_t count = sizeof head;
  if (storage->SetMarker(0, STORAGE_FROM_BEGIN) != 0 || storage->Read(head, &count) != 0 || count != 12) return false;
  return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1 && std::memcmp(head + 6, "Exif", 4) == 0;
}

// The screennail the file's maker note carries, held by the object so that writing the block
// keeps it (a block read from a file holds only the tags): its frame from tag 2, no margins
// (tag 62 is written as zeros beside it). Nothing happens when the tags or the bytes do not lie
// inside the maker note.
void RotateKeepScreennail(VekZTiffExifVelmor* note) {
  VekZBuffer<uint8_t> bytes;
  int32_t makerNoteOffset = 0;
  if (note->GetExifMakerNote(&bytes, &makerNoteOffset) != 0 || bytes.GetPtr() == nullptr) return;
  int32_t offset = 0, length = 0;
  if (note->SearchMakerNoteSingleValue(&offset, 0, kMakerTagScreennailOffset) != 0 ||
      note->SearchMakerNoteSingleValue(&length, 0, kMakerTagScreennailBytes) != 0)
    return;
  const int64_t start = int64_t{offset} - makerNoteOffset;
  if (length <= 0 || start < 0 || start > bytes.GetCount() || length > bytes.GetCount() - start) return;
  VekZTiffExifTag size;
  VekZBuffer<uint16_t> frame;
  if (note->SearchMakerNoteTag(&size, kMakerTagScreennailSize) != 0 || size.GetSHORT(&frame) != 0 ||
      frame.GetCount() < 2)
    return;
  VekZBuffer<uint8_t> screennail;
  if (screennail.Alloc(length) == nullptr) return;
  std::memcpy(screennail.GetPtr(), bytes.GetPtr() + start, static_cast<size_t>(length));
  note->SetScreennailJPEGImage(&screennail, frame[0], frame[1], nullptr);
}

// The tag of the rotated file's IFD (or Exif IFD) copied into the block where the block has it.
void RotateCopyWherePresent(VekZTiffExif* block, const VekZTiffExif* rotated, uint16_t number, bool exifIFD) {
  VekZTiffExifTag ours, theirs;
  if (exifIFD) {
    if (rotated->SearchExifTag(&theirs, 0, number, nullptr) == 0 && block->SearchExifTag(&ours, 0, number, nullptr) == 0)
      block->InsertOrReplaceExifTag(theirs, 0);
  } else if (rotated->SearchTag(&theirs, 0, number, nullptr) == 0 && block->SearchTag(&ours, 0, number, nullptr) == 0) {
    block->InsertOrReplaceTag(theirs, 0);
  }
}

// The image rendered into a box and coded as JPEG: at most budget bytes (0: no limit) at
// the qualities 61 to 89, else 1 to 59. 0 with the bytes, the frame and the placed picture.
int16_t RotateRenderJpeg(VekEImageServer& image, int32_t width, int32_t height, int32_t budget,
                         VekZBuffer<uint8_t>* bytes, VekZSize* frame, _VEKZRECT* placed) {
  RotateRendered rendered;
  _VEKZRECT where{0, 0, 0, 0};
  rendered.tccb = MakeUpThumbnail(image, nullptr, width, height, &where, nullptr);
  if (rendered.tccb == nullptr) return -1;
  const _VEKZRECT valid = rendered.tccb->GetValidRect();
  const VekZSize box(valid.right - valid.left, valid.bottom - valid.top);
  int16_t status = VekBHJpegTools::MakeThumbJpegData(rendered.tccb, bytes, 0, &box, budget, 61, 90, false, true, 72, 72,
                                                     75);
  if (status != 0)
    status = VekBHJpegTools::MakeThumbJpegData(rendered.tccb, bytes, 0, &box, budget, 1, 60, false, true, 72, 72, 75);
  if (status != 0) return status;
  *frame = box;
  *placed = where;
  return 0;
}

// The source's block repaired to describe the rotated image (its record and block).
void RotateRepairBlock(VekZTiffExifVelmor* block, VekEImageServerTccb* image, VekZString* dateTime) {
  VekEImageInfo* info = image->GetImageInfoPtr();
  const VekZTiffExif* rotated = info != nullptr ? info->GetConstTiffExif() : nullptr;
  if (rotated != nullptr) {
    RotateCopyWherePresent(block, rotated, kTagOrientation, false);
    RotateCopyWherePresent(block, rotated, kTagPixelXDimension, true);
    RotateCopyWherePresent(block, rotated, kTagPixelYDimension, true);
  }
  VekZTiffExifTag tag;
  if (block->SearchTag(&tag, 0, kTagSoftware, nullptr) == 0) {
    const char* name = VekE::GetSoftwareName();
    if (tag.SetASCII(kTagSoftware, name != nullptr ? name : "") == 0) block->InsertOrReplaceTag(tag, 0);
  }
  block->SearchAndDeleteTag(0, kTagRemovedWhenTurned);
  if (dateTime != nullptr && block->SearchTag(&tag, 0, kTagDateTime, nullptr) == 0 &&
      tag.SetASCII(kTagDateTime, *dateTime) == 0)
    block->InsertOrReplaceTag(tag, 0);

  int16_t first = 0, second = 0;
  if (info != nullptr && info->GetObjectType() == VekEVelmorImageInfo::kObjectType &&
      block->GetImageResolution(&first, &second) == 0) {
    const VekZSize size = static_cast<VekEVelmorImageInfo*>(info)->GetImageSize();
    const uint16_t values[2] = {VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(size), static_cast<uint16_t>(second)};
    if (tag.SetSHORT(kMakerTagImageSize, values, 2) == 0) block->InsertOrReplaceMakerNoteTag(tag, 0);
  }
  const uint8_t noMargins[4] = {0, 0, 0, 0};
  if (tag.SetBYTE(kMakerTagPadding, noMargins, 4) == 0) block->InsertOrReplaceMakerNoteTag(tag, 0);

  VekZBuffer<uint8_t> bytes;
  VekZSize frame(0, 0);
  _VEKZRECT placed{0, 0, 0, 0};
  if (RotateRenderJpeg(*image, 160, 120, 0, &bytes, &frame, &placed) == 0) block->SetIFD1JpegImage(&bytes, 72, 72);

  // The room the screennail may take: what the segment holds beyond the block without one.
  std::unique_ptr<VekZTiffExif> bare(block->Dup());
  if (!bare || bare->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return;
  static_cast<VekZTiffExifVelmor*>(bare.get())->SetScreennailJPEGImage(nullptr, 0, 0, nullptr);
  const int32_t budget = kExifSegmentRoom - bare->CalcWriteBytes();
  if (budget < kSmallestScreennail) return;
  bytes.DeleteFunc();
  if (RotateRenderJpeg(*image, 640, 480, budget, &bytes, &frame, &placed) == 0)
    block->SetScreennailJPEGImage(&bytes, frame.cx, frame.cy, &placed);
}

// The rotated file at dst with its APP1 segment made from the block, replacing dst whole.
int16_t RotateRewrite(const void* dst, const VekZTiffExif* block) {
  std::unique_ptr<VekZStorageFile> file(VekE::CreateStorageFile(dst, 1));
  if (!file || file->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  const char* path = file->GetSpecify().GetFullPathName();
  const std::string target = path != nullptr ? path : "";
  VekZJpegAppContainer container;
  int16_t status = container.SetApp1From(block);
  VekZStorageMemoryWrite out;
  if (status == 0) {
    file->SetMarker(0, STORAGE_FROM_BEGIN);
    VekBHJpegAppReplace replace;
    status = replace.ReplaceApp1(*file, out, container);
  }
  file->Close();
  if (status != 0) return status;
  if (target.empty() || out.GetLength() <= 0 || out.GetPointer() == nullptr) return -1;
  return sysposix::WriteWholeFile(target, out.GetPointer(), static_cast<size_t>(out.GetLength()));
}

}  // namespace

int16_t VekEVelmor::RotateJpeg(const void* src, long angle, const void* dst, unsigned char allowTrimming,
                               VekZSize* srcSize, VekZSize* dstSize, unsigned char addFileOrientation,
                               unsigned char rebuildThumbnail, VekZString* dateTime) {
  if (src == nullptr) return -1;
  std::unique_ptr<VekZTiffExifVelmor> block;
  {
    std::unique_ptr<VekZStorageFile> source(VekE::CreateStorageFile(src, 1));
    if (!source || source->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
    if (RotateIsExifJpeg(source.get())) {
      block.reset(new (std::nothrow) VekZTiffExifVelmor());
      if (block && (source->SetMarker(0, STORAGE_FROM_BEGIN) != 0 || block->Read(source.get()) != 0)) block.reset();
    }
    source->Close();
  }
  const int16_t status = VekE::RotateJpeg(src, static_cast<int32_t>(angle), dst, allowTrimming, srcSize, dstSize,
                                          addFileOrientation, rebuildThumbnail, 2);
  if (status != 0 || !block) return status;
  RotateKeepScreennail(block.get());

  std::unique_ptr<VekEImageServerTccb> image(
      Read(dst, nullptr, 0, 1, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2), 1, 0, nullptr, 1));
  if (!image) return -1;
  RotateRepairBlock(block.get(), image.get(), dateTime);
  image.reset();
  return RotateRewrite(dst, block.get());
}
