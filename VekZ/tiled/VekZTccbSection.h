// A section: a group of tiled buffers that share one paged store. The section makes,
// duplicates and disposes of its buffers; buffers leave it only through DisposeTccb.
//
// Lock order: the section's lock before any of its buffers' locks (see VekZTccb.h).
#pragma once

#include <cstdint>

#include "VekZBlockSemaphore.h"
#include "VekZFile.h"
#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZTypes.h"

class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZMemVirtual;
class VekZProgress;
class VekZTccb;
class VekZTccbSaveTbl;

// Fills tccb from bytes that the compressor made, the image's top-left pixel at (left, top):
// 0 or a status.
typedef int16_t (*VekZTccbDecompressFunc)(VekZTccb* tccb, const void* bytes, int32_t count, int32_t left, int32_t top,
                                          uint8_t flag);
// Codes tccb's valid rectangle into bytes allocated with std::malloc (*bytes; the caller
// frees them with std::free) and their count: 0 or a status.
typedef int16_t (*VekZTccbCompressFunc)(VekZTccb* tccb, void** bytes, int32_t* count,
                                        const VekZImageFileIOLayerInfo* layerInfo);

class VekZTccbSection : private VekZListElement {
  friend class VekZTccbManager;

 public:
  // Over a store that the caller (the manager) owns.
  explicit VekZTccbSection(VekZMemVirtual* store);
  // Disposes of every buffer still in the section.
  ~VekZTccbSection() override;
  VekZTccbSection(const VekZTccbSection&) = delete;
  VekZTccbSection& operator=(const VekZTccbSection&) = delete;

  // One new, uninitialised buffer of this section (not listed).
  virtual VekZTccb* NewTccb(int32_t id, const char* name);

  // NewTccb then Init; the buffer enters the list at the position (negative: the end; past
  // the end: null before anything is made). Null on failure.
  VekZTccb* CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t position, int32_t id,
                       const char* name, int32_t sharePage = -1);
  // A buffer sharing every page of src (null: the last buffer). id <= 0 or a null name
  // take src's.
  VekZTccb* DupTccb(VekZTccb* src, int32_t position, int32_t id, const char* name);
  // The rectangle copy of src (VekZTccb::Dup with the edge flag).
  VekZTccb* DupTccb(const _VEKZRECT& rect, VekZTccb* src, uint8_t edgeFlag, int32_t position, int32_t id,
                    const char* name);
  // Unlinks and deletes the buffer: 0, or -10401 when it is not in this section.
  int16_t DisposeTccb(VekZTccb* tccb);

  // Announces pages about to be written. 0.
  int16_t PrepareVirtualMemory(int32_t pages);
  // Merges pages of equal content: within tccb's rectangle (null: its valid rectangle),
  // or pairing its blocks with those of second (at place, null: the same coordinates). With
  // load clear only resident pages are compared. Caller holds the section's lock or not
  // (recursive); buffers' locks come after it. 0, or -10003 without working memory.
  int16_t Optimize(VekZTccb* tccb, VekZTccb* second, const _VEKZRECT* rect, uint8_t collect, uint8_t load,
                   const _VEKZPOINT* place, VekZTccbSaveTbl* saveTable);

  VekZTccb* GetTccb(int32_t index) const;
  int32_t GetTccbNum() const;

  // ---- temporary buffers ----
  int32_t CountTemporaryTccb() const;
  // Asks temporary buffers, oldest first, each at most once, to go away: 0 when one did,
  // 1 when none did.
  int16_t RequestDisposeTccb();
  // Announces pages about to be written for a rectangle of a pixel size.
  int16_t PrepareVirtualMemory(const _VEKZRECT& rect, int32_t bytesPerPixel);

  // ---- store and files ----
  int32_t FlushDirtyBlock(int32_t count);
  int32_t SwapInBlock(int32_t count);
  int16_t FlushFileBuffers();
  int16_t RefreshFile();
  // The store's FlushAll (when there is a store), then the index file.
  int16_t FlushAll();
  // Writes the index file (null: the section's own): version 1, the buffer count, then per
  // buffer its 40-byte record and block rows, all little-endian 32-bit.
  int16_t WriteTCSFile(const VekZFileSpecify* spec);
  int16_t CopyToFile(const VekZFileSpecify&) { return -10006; }
  // Names the section and its index file ("NAME.tcs" beside spec) and marks it open: 0, or
  // -10002 for a name that cannot name a file (see IsValidName).
  int16_t Create(const char* name, const VekZFileSpecify& spec);
  // As Create, then reads the index file. A file that is not whole and consistent leaves
  // the section empty and not open: -10404 (another version or a bad file), a file status,
  // -10405 or -10003.
  int16_t Open(const char* name, const VekZFileSpecify& spec);
  // FlushAll, then every buffer disposed of: FlushAll's status.
  int16_t Close();
  // Every buffer disposed of, the index file deleted. 0.
  int16_t Dispose();
  VekZFileSpecify* GetTCSPathName(VekZFileSpecify* spec) const;
  const char* GetName() const { return m_Name; }
  uint8_t IsOpen() const { return m_bOpen; }
  // A section name names files: not empty, at most 511 bytes, not "." or "..", no "/".
  static bool IsValidName(const char* name);

  // ---- the saved form in a container file (VekZTccbSaved.cpp) ----
  // Installs the callbacks of encode type 2 (null removes one). 0.
  int16_t SetCompressor(VekZTccbDecompressFunc decompressor, VekZTccbCompressFunc compressor);
  // Writes tccb's saved form at the container's position, inside a session begun by the
  // caller: encode type 0 raw lines, 1 coded lines, 2 the compressor's colour and coded
  // alpha lines, anything else 3, coded pages with back references through the save table
  // (null: a table for this call). 0, 1 when cancelled, -10402 for types 1 and 2 of other
  // than 4-byte buffers, -10403, -10409, -1 (a page that cannot be coded), a container
  // status.
  int16_t WriteTccb(VekZTccb* tccb, VekZFileFormat* container, uint32_t encodeType, VekZProgress* progress,
                    const VekZImageFileIOLayerInfo* layerInfo, VekZTccbSaveTbl* saveTable);
  // A file of its own: a thumbnail session (kind 256) and the buffer's session (kind 1).
  // The file is deleted on any result but 0.
  int16_t WriteTccb(VekZTccb* tccb, const VekZFileSpecify& spec, uint32_t encodeType, VekZProgress* progress,
                    const VekZImageFileIOLayerInfo* layerInfo);
  // Reads a saved form at the container's position into a new buffer of the section (list
  // position, ID and name as CreateTccb), writing its lines with the optimise mode (0 none,
  // 1 and 2 merge equal pages). The saved form is hostile input: anything that does not
  // fit the header, the section's page size or the session gives null, with nothing left
  // in the section.
  VekZTccb* ReadTccb(VekZFileFormat* container, uint8_t optimize, int32_t position, int32_t id, const char* name,
                     VekZProgress* progress, VekZTccbSaveTbl* saveTable);
  // The buffer of the file's first kind-1 session, or null.
  VekZTccb* ReadTccb(const VekZFileSpecify& spec, uint8_t optimize, int32_t position, int32_t id, const char* name,
                     VekZProgress* progress);
  // The encode type and (when rect is given) the valid rectangle of the saved form at the
  // container's position, which does not move. 0, -10708 for another version, or a
  // container status.
  static int16_t ReadTccbEncodeMethod(VekZFileFormat* container, uint32_t* encodeType, _VEKZRECT* rect);
  // The valid rectangle of a file's first kind-1 session: 0, -10707 without one, -10708 for
  // another version, or a file status.
  static int16_t ReadTccbValidRect(_VEKZRECT* rect, const VekZFileSpecify& spec);
  // The default part of tccb: its default page coded (coded set) or raw. 0, -10403, -1, or
  // a container status.
  int16_t WriteTccbDefaultColorPart(VekZTccb* tccb, VekZFileFormat* container, uint8_t coded);
  // Codes count bytes as count / 4 pixels and writes size and code: 0, -1 when the code is
  // empty or longer than count + 1, or a container status.
  static int16_t WriteTccbDefaultColorPart(VekZFileFormat* container, const void* page, int32_t count);
  // A saved form around colour bytes coded elsewhere (4-byte pixels, 32 x 32 blocks, a
  // zero default page): the bytes, then an empty alpha part. 0, -10403, a container status.
  static int16_t WriteEncodedImage(VekZFileFormat* container, uint32_t encodeType, const void* bytes, int32_t count,
                                   int32_t width, int32_t height);

  VekZMemVirtual* GetStore() const { return m_pStore; }
  // Forgets the store (the manager closed it): buffers deleted later give nothing back.
  void ForgetStore() { m_pStore = nullptr; }
  VekZBlockSemaphore& GetLock() { return m_Lock; }

 private:
  // Lists a buffer that Init or Dup made (or deletes it on failure): the buffer or null.
  VekZTccb* Enter(VekZTccb* tccb, int16_t status, int32_t position);
  bool Contains(const VekZTccb* tccb) const;

  // Unlinks and deletes every buffer; with keepPages their pages are not given back.
  void DropAll(bool keepPages);
  int16_t ReadTCSFile();
  void SetNames(const char* name, const VekZFileSpecify& spec);

  VekZMemVirtual* m_pStore;
  uint8_t m_bOpen = 0;
  char m_Name[512] = {};
  VekZFileSpecify m_TcsSpec;
  VekZList m_Tccbs;  // guarded by m_Lock; does not delete its elements
  VekZTccbDecompressFunc m_pDecompressor = nullptr;
  VekZTccbCompressFunc m_pCompressor = nullptr;
  mutable VekZBlockSemaphore m_Lock;
};
