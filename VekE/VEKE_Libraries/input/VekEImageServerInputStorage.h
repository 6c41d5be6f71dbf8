// VekEImageServerInputStorage: turns a reader of an image kept in a VekZStorage (a file,
// memory, a view on part of another storage) into an image server that the chain pulls line
// by line. It owns the open and close protocol, the image rectangle, pixel format and value
// range the reader reports, the sequential read window with its current line, the recursive
// lock of a sequential read, the source's cache key, and the file storage when the input was
// opened from a file. A concrete input implements OpenInternal, GetLineInternal,
// CloseInternal and NewMySelf.
//
// Statuses: -1 for a call in the wrong state (not open, already open, open while setting the
// pyramid), no storage, no image-information prototype, no file storage, no key, a line above
// the image; every other failure is the failing operation's status, passed up unchanged.
//
// Threads: whichever thread opens a sequential read holds the input's recursive lock until
// CloseSequentialRead; GetLine takes no lock (only that thread calls it). Close takes and
// gives back one level of the lock, so it waits for another thread's read to end. Everything
// else is for the thread that builds the chain.
#pragma once

#include <cstdint>

#include "VekEImageServerInput.h"
#include "VekZBlockSemaphore.h"
#include "VekZCacheManKey.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekZStorageFile;
class VekZTiffExif;
class VekZTiffExifIFD;

class VekEImageServerInputStorage : public VekEImageServerInput {
 public:
  VekEImageServerInputStorage();
  // Releases the file storage. CloseInternal cannot run once the derived reader is gone, so
  // a concrete input calls CloseFile in its own destructor; inputs released through their
  // last holder are closed whole by the automatic finalisation.
  ~VekEImageServerInputStorage() override;

  // Closes the input and releases the file storage, then the base's finalisation.
  bool VekZObjContentsAutomaticFinalize() override;

  // ---- image-server base ----
  int32_t GetObjectType() const override;  // 1010
  VekZRect GetImageRect() const override;
  _PIXEL_FORMAT GetPixelFormat() const override;
  // Eight times GetPixelBytes.
  int32_t GetPixelBits() const override;
  // The size of the pixel format; 0 for -1 or a code without a size.
  int32_t GetPixelBytes() const override;
  _VEKZPIXEL64 GetPixelMinValue() const override;
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // Takes the sequential-read lock and keeps it on success: the window is the image
  // rectangle clipped to rect (all zero when nothing is left; null: the whole image); the
  // current line becomes its top; progress starts with its height. -1 when not open; the
  // status of ProgressStart (the lock given back) when that refuses.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The current line into dst (the window's width in the pixel format): a line above the
  // image is the out-of-area colour and -1; a line at or below the window's bottom the
  // out-of-area colour; otherwise the reader's line (a cancel through progress answers the
  // receiver's status). On success the current line advances; on failure it stays, so the
  // next call asks for the same row. -1 when not open. A null dst skips the line: nothing is
  // filled, and the reader receives the null destination (readers skip the row).
  int16_t GetLine(void* dst) override;
  // Ends progress and gives back one level of the lock. -1 when not open.
  int16_t CloseSequentialRead() override;
  // Refused with -1 while open; otherwise the base decides. Readers that deliver a reduced
  // image read the factor when they open.
  int16_t SetPyramid(int32_t factor) override;
  // The source's key into key (second key 0, rectangle zeros). -1 when not open, for a null
  // key or when the source has no key.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- input base ----
  VekZObjContainer<VekEImageServer> CreateSubImageIS(_SUBIMAGE_KIND kind, int32_t n) override;
  // Closes whatever was open, reads the record's additional information for the file, makes
  // a file storage of it (the facade's factory), opens that for reading and opens the input
  // on it. 0; -1 without a file storage; the failing step's status (everything closed).
  int16_t OpenFile(const void* file, _PIXEL_FORMAT format, uint8_t flag) override;
  // Close, then the file storage's file closed and the storage released. 0.
  int16_t CloseFile() override;
  // See VekEImageServerInput; a sub-image copied into a tiled-buffer server that no longer
  // depends on the file.
  VekZObjContainer<VekEImageServer> CreateSubImageIS(const void* file, _SUBIMAGE_KIND kind, int32_t n) override;
  using VekEImageServerInput::CreateSubImageIS;
  // Opens the input on storage (not owned): OpenInternal fills a duplicate of the server's
  // image information, which is then completed and installed; the storage and its cache key
  // are kept. -1 when already open, for a null storage or without an image-information
  // record; else the status of OpenInternal (the input stays closed on failure).
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override;
  // Waits for another thread's sequential read, then CloseInternal and a reset of the
  // description. The status of CloseInternal; -1 when not open.
  int16_t Close() override;
  VekZStorage* GetStorage() override;
  int16_t CreateSubImageISWithRotate(VekZObjContainer<VekEImageServer>* out, VekZStorage* storage,
                                     _SUBIMAGE_KIND kind, int32_t n, uint8_t rotate,
                                     _ORIENTATION orientation) override;

  // ---- added operations, in slot order ----
  // The storage (same as GetStorage).
  virtual VekZStorage* GetInputStoragePtr();
  // Stores the maximum value in any state. 0.
  virtual int16_t SetPixelMaxValue(const _VEKZPIXEL64& maximum);
  // The sub-image of a storage, without opening the input: the server's Exif prototype is
  // duplicated, reads the storage, and the default search runs on it; the sub-image's image
  // information gets that container. Empty when nothing is found.
  virtual VekZObjContainer<VekEImageServer> CreateSubImageIS(VekZStorage* storage, _SUBIMAGE_KIND kind, int32_t n);
  // The reader examines the storage, fills the pixel format, image rectangle, minimum and
  // maximum and the image information (and its raw information), and prepares to read lines.
  // 0 on success.
  virtual int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                               _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                               VekEImageInfo* info) = 0;
  // Row line of the image from the window's left edge to its right edge into dst, in format;
  // a null dst skips the row. 0 on success.
  virtual int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                                  const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                                  int32_t line) = 0;
  // Releases what OpenInternal prepared.
  virtual int16_t CloseInternal() = 0;
  // The default search for a sub-image of the kinds in the container read from storage; see
  // the .cpp. Empty when nothing is found (never an error).
  virtual VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage,
                                                                     const VekZTiffExif* container,
                                                                     _SUBIMAGE_KIND kind, int32_t n);

  // Cast: the server itself when its object type is one of the storage inputs the facade
  // asks for sub-images (1010, 1100, 1110, 1200, 1210, 1300, 1600 to 1710 and 1730 to 1760
  // in steps of 10, 1800 to 1830 in steps of 10, 2010 to 2170 in steps of 10, 2400, 2401);
  // null otherwise, and for null.
  static VekEImageServerInputStorage* Cast(VekEImageServer* server);
  static const VekEImageServerInputStorage* Cast(const VekEImageServer* server);
  // Whether Cast accepts an object type.
  static bool IsCastableObjectType(int32_t objectType);

  // A new, open TIFF input over one IFD of storage (the caller owns it), its image
  // information given the orientation; an IFD whose image is a JPEG stream gives the JPEG
  // input of CreateSubImageISFromJPEG at the stream. Null when any step fails.
  static VekEImageServerInput* CreateSubImageISFromIFD(VekZStorage* storage, _ORIENTATION orientation,
                                                       const VekZTiffExifIFD* ifd, int32_t baseOffset,
                                                       uint8_t bigEndian, int32_t n, _PIXEL_FORMAT format);
  // A new, open JPEG input over the stream at offset of storage (the caller owns it), its
  // image information given the orientation; null when any step fails.
  static VekEImageServerInput* CreateSubImageISFromJPEG(VekZStorage* storage, _ORIENTATION orientation,
                                                        int32_t offset, int32_t n);
  // Holds a server made by one of the sub-image factories above (the caller's, possibly
  // null): an empty holder for null.
  static VekZObjContainer<VekEImageServer> HoldSubImageServer(VekEImageServerInput* server);
  // A new, open TIFF input over an uncompressed 8-bit RGB thumbnail of width x height that
  // fills storage from its start; null when the storage holds fewer than width x height x 3
  // bytes or any step fails.
  static VekEImageServerInput* CreateSubImageISFromUncompressed(VekZStorage* storage, _ORIENTATION orientation,
                                                                int32_t width, int32_t height, uint8_t bigEndian,
                                                                int32_t n);

  // ---- members ----
  VekZRect m_ImageRect;
  VekZRect m_SeqRect;
  _PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  _VEKZPIXEL64 m_MinValue{0, 0, 0, 0};
  _VEKZPIXEL64 m_MaxValue{0, 0, 0, 0};
  int32_t m_CurrentLine = 0;          // the row the next GetLine delivers
  VekZStorage* m_pStorage = nullptr;  // not owned
  uint8_t m_bOpen = 0;
  VekZStorageFile* m_pStorageFile = nullptr;  // owned, made by OpenFile
  VekZBlockSemaphore m_SeqReadLock;           // held from OpenSequentialRead to CloseSequentialRead
  VekZCacheManKey m_CacheKey;                 // the source's key; 0 when it has none
};
