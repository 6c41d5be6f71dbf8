// VekEImageOutput: the abstract image writer, holding the source server and the output
// settings; VekEImageOutputStorage: the writer to a storage, or to a file it opens itself.
//
// A facade drives a writer so: construct the kind, SetSrc and the settings, OpenFile (or
// Open on a storage), DoOutput, CloseFile (or Close). DoOutput renders the requested
// rectangle of the source into a tiled-buffer server, makes the thumbnail and screennail
// buffers from it and hands everything to the kind's DoOutputInternal.
//
// Files: OpenFile writes into a new temporary file beside the target; CloseFile renames it
// over the target only after a DoOutput that succeeded and removes it otherwise, so an
// existing file is never left half overwritten.
//
// Statuses: 0 success, -1 the writer's own failures, a callee's status unchanged.
// Ownership: the writer does not own the source server or a storage given to Open; it owns
// the file storage of OpenFile, the held profile bytes and one reference to the caller's
// thumbnail buffer. Threads: a writer serves one caller at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "VekEImageTypeDefine.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"

class VekEImageServer;
class VekEImageInfo;
class VekEImageServerTccb;
class VekZProgress;
class VekZStorage;
class VekZStorageFile;
class VekZTccb;
class VekZTiffExif;

class VekEImageOutput : public VekZObjContents, public VekEImageTypeDefine {
 public:
  // Option bits of m_OutputFlags (JPEG and TIFF writers).
  enum BRENVOSS_INFO_MASK : uint32_t {
    BIM_ERASE_DEVELOP_INFO = 1,  // remove the raw developer's private information
    BIM_DELETE_IFD1 = 2,         // delete IFD 1 and write no thumbnail
  };

  VekEImageOutput() = default;
  ~VekEImageOutput() override;
  VekEImageOutput(const VekEImageOutput&) = delete;
  VekEImageOutput& operator=(const VekEImageOutput&) = delete;

  // The profile a kind embeds for the Exif object being written (or none), by
  // m_ICCOutputMethod: 0 none; 1 the object's; 2 the given one; 3 the object's, else the
  // given one. The buffer belongs to its holder.
  virtual const VekZBuffer<unsigned char>* GetOutputICCProfile(const VekZTiffExif* exif) const;
  // Each stores its values unchecked; 0.
  virtual int16_t SetSrc(VekEImageServer* src);
  virtual int16_t SetPixelFormat(int32_t format);
  virtual int16_t SetTagOutputMethod(int32_t method);
  virtual int16_t SetThumbnailMode(int32_t mode, int32_t width, int32_t height);
  virtual int16_t SetScreennailMode(int32_t mode, int32_t width, int32_t height);
  // Stores the method; methods 2 and 3 also take the profile (a copy; none or length <= 0
  // frees the held bytes). -1 when the copy cannot be made, or when the held array itself is
  // given with another length.
  virtual int16_t SetOutputICC(int32_t method, const unsigned char* bytes, int32_t length);
  // 544 or 545: 0; any other value -1, unchanged.
  virtual int16_t SetExifVersion(int32_t version);
  // file: the engine's file reference, as VekEImageBasicFunctions::CreateStorageFile
  // takes it.
  virtual int16_t OpenFile(const void* file) = 0;
  virtual int16_t CloseFile() = 0;
  // rect null: the source's valid rectangle; progress (may be null) sees the rendering only.
  virtual int16_t DoOutput(const _VEKZRECT* rect, VekZProgress* progress) = 0;

  // The caller's thumbnail buffer for modes 7 and 8: shares the holder's buffer. -1 for null.
  int16_t SetThumbTccb(const VekZObjContainer<VekZTccb>* holder);

  int32_t m_ICCOutputMethod = ICC_EXIF;
  VekZBuffer<unsigned char> m_OutputICC;
  uint32_t m_OutputFlags = 0;
  VekZObjContainer<VekZTccb> m_ThumbTccb;
  VekEImageServer* m_pSrc = nullptr;  // not counted; the caller keeps it alive
  int32_t m_PixelFormat = PFII_UNSET;
  int32_t m_TagOutputMethod = TOM_FOR_WRITE;
  int32_t m_ThumbnailMode = TM_MAKE;
  int32_t m_ThumbnailWidth = 160;
  int32_t m_ThumbnailHeight = 120;
  int32_t m_ScreennailMode = SM_NONE;
  int32_t m_ScreennailWidth = 640;
  int32_t m_ScreennailHeight = 480;
  int32_t m_ExifVersion = 544;
};

class VekEImageRowTee;

class VekEImageOutputStorage : public VekEImageOutput {
 public:
  VekEImageOutputStorage() = default;
  // Closes an open writer (the kind's CloseInternal has already run in the kind's own
  // destructor when it closes there) and removes an unfinished temporary file.
  ~VekEImageOutputStorage() override;

  // CloseFile, then the object may be deleted.
  bool VekZObjContentsAutomaticFinalize() override;

  // Closes a writer already open on a file, makes the file storage of the target (-1 when
  // none is made), opens a new temporary file beside the target (its file result code when
  // it cannot be made) and opens the writer on it. The temporary file carries a name and a
  // lock by which a later writer in that folder clears it once this process is gone (a kill
  // while writing leaves it behind). A failing step's status; nothing is left open then.
  int16_t OpenFile(const void* file) override;
  // Closes the writer and its file. The temporary file replaces the target when the last
  // DoOutput succeeded and the writer and its file closed cleanly, and is removed otherwise.
  // 0; the refusal of the kind's close or of the file's; or the file result code of putting
  // the finished file in place (the target is then as it was). 0 when nothing was open.
  int16_t CloseFile() override;
  // -1 when not open; the rendering's status; -1 when a wanted thumbnail or screennail
  // cannot be made (also for modes 7 and 8 without a caller's buffer); else the kind's.
  // A source that is no tiled buffer, written into the writer's own file (OpenFile), is
  // handed to the kind's DoOutputStreamed first (while s_bStreamRows is on); where the kind
  // takes it, its status is the output's.
  int16_t DoOutput(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Whether the last DoOutput failed because its source could not be rendered (or read, on
  // the streamed route), not because of the writer or the storage.
  bool SourceFailed() const { return m_bSourceFailed != 0; }

  // -1 without a source or when already open; OpenInternal's refusal; else 0.
  virtual int16_t Open(VekZStorage* storage);
  // -1 when not open; CloseInternal's refusal (the writer stays open); else 0.
  virtual int16_t Close();
  virtual int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) = 0;
  virtual int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect,
                                   int32_t format, int32_t tagOutputMethod, int32_t thumbnailMode,
                                   VekZTccb* thumbnail, int32_t screennailMode, VekZTccb* screennail,
                                   const _VEKZRECT& screennailRect, int32_t writeFormat) = 0;
  virtual int16_t CloseInternal() = 0;
  // The output written from the source's lines as they are read, without rendering the
  // source into a tiled buffer first: the same file as DoOutputInternal over the rendering.
  // *taken false (nothing read from the source, nothing written) leaves the output to the
  // former route; the base takes nothing. Sets m_bSourceFailed when a read of the source
  // failed.
  virtual int16_t DoOutputStreamed(const _VEKZRECT& rect, VekZProgress* progress, bool* taken);
  // The description of src over rect as its rendering would carry it, without the pixels,
  // into described: its IFDs past IFD 1 dropped for the fresh and the write tag methods, the
  // thumbnail's orientation 1 where one is made (what the fit settles from 1). Its record, or
  // null when it cannot be made.
  VekEImageInfo* DescribeStreamedRows(VekEImageServer* src, const _VEKZRECT& rect, bool makeThumb,
                                      VekEImageServerTccb* described);
  // A black 4-byte thumbnail of the made one's size, for laying a file out before the
  // thumbnail is made (the layout does not depend on its pixels); null when none can be made.
  VekZTccb* MakeStandInThumbnail() const;
  // Whether the thumbnail settings let a streamed output be taken: a made thumbnail needs both
  // sides and the host's reduction by lines; none and the kept one need nothing; any other
  // mode is left to the rendered route.
  bool StreamedThumbnailFits(bool makeThumb) const;
  // The read of rect through tee that a streamed output makes: the thumbnail's reduction over
  // it (makeThumb; *thumb the made one, the caller's to dispose) or a read of every line, then
  // the close. *opened false: the read never opened the picture, nothing was read (the status
  // is then meaningless). Else 0, the read's status (m_bSourceFailed set where the source's),
  // or -1 for a thumbnail not made, turned, or lines missing.
  int16_t ReadThroughRowTee(VekEImageRowTee* tee, const _VEKZRECT& rect, bool makeThumb, VekZTccb** thumb,
                            bool* opened);
  // A new 4-byte tiled buffer of W x H (a missing side from the picture's aspect) with rect
  // (null: the block's valid rectangle) of server fitted in, centred, never enlarged, on
  // opaque black when both sides were given; turned by the orientation (-1: 6 or 1 by the
  // shapes of picture and box; invalid: 1; the settled value written back; null: 1).
  // pictureRect receives the part the picture covers. Null when nothing can be made (also
  // for an empty picture, or a reduction service that is not installed). The caller disposes
  // of the buffer through its section.
  virtual VekZTccb* MakeUpThumbnail(VekEImageServer* server, const _VEKZRECT* rect, int32_t width, int32_t height,
                                    _VEKZRECT* pictureRect, int32_t* orientation);
  // Whether DoOutputInternal, given the rendered server and the screennail mode, would put a
  // screennail into the file. A kind that does not say takes every screennail.
  virtual bool TakesScreennail(VekEImageServerTccb* server, int32_t screennailMode);

  int32_t m_WriteFormatType = WF_TIFF;
  // Thumbnails of 48- and 64-bit pictures reduce the picture's lines converted one by one
  // (the reductions' stretchConverted08, where installed); 0 converts the whole picture into
  // a new buffer first and reduces that (the same pixels).
  uint8_t m_bThumbnailByLines = 1;
  // Thumbnails of 32-bit pictures that are no tiled buffer (a streamed output's source) reduce
  // the picture's lines as they are read too, where m_bThumbnailByLines is on; off renders such
  // a picture whole first (the same pixels).
  static std::atomic<bool> s_bThumbnail32ByLines;
  // A wanted screennail is made only when the kind takes it (TakesScreennail): reducing the
  // whole picture once more for a buffer the kind drops is skipped. 0 makes every wanted one
  // (the same file).
  uint8_t m_bScreennailOnlyWhenTaken = 1;
  // Sources that are no tiled buffer are written as their lines come where the kind can
  // (DoOutputStreamed); off renders every source into a tiled buffer first (the same file).
  static std::atomic<bool> s_bStreamRows;
  VekZStorage* m_pStorage = nullptr;  // not owned
  uint8_t m_bOpen = 0;
  VekZStorageFile* m_pFile = nullptr;  // owned: the temporary file OpenFile made

 protected:
  // For the kinds' destructors: closes an open writer through the kind's CloseInternal and
  // settles the file, while the kind still exists.
  void CloseFileFromDestructor() { CloseFile(); }
  // Gives target the profile GetOutputICCProfile picks for it (none when write is false),
  // leaving it untouched when it already holds that one.
  void SetOutputICCProfileOf(VekZTiffExif* target, bool write) const;

 private:
  std::string m_TargetPath;  // what the temporary file replaces
  std::string m_TempPath;
  int m_TempLock = -1;  // holds the temporary file's lock while it exists
  uint8_t m_bOutputDone = 0;  // the last DoOutput on the open file succeeded

 protected:
  uint8_t m_bSourceFailed = 0;  // the last DoOutput's source failed (SourceFailed)
};
