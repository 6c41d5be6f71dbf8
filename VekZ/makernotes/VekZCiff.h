// Canon's CIFF heap files (CRW): a tree of heaps, each a block of value data followed by a
// table of 10-byte entries and, in its last 4 bytes, the table's offset from the heap start.
//
//   VekZCiffTag  one entry: code, size, offset (from its heap's start), the loaded value
//                bytes and, for codes whose high byte is 0x28 or 0x30, the sub-heap;
//   VekZCiffIFD  one heap: entries ascending by code (equal codes in file order) and the
//                storage position of its first byte;
//   VekZCRW      a whole file: byte order ("II" 0, "MM" 1) and the root heap, which starts at
//                the header length and ends at the end of the file.
//
// Every value and sub-heap must lie inside its heap, and every heap inside the storage;
// nesting stops at 16 levels and the whole tree at kMaxTotalEntries entries, and the value
// bytes loaded never exceed the storage's length, so a hostile file costs neither memory
// nor time beyond its size. Image data (code AND 0x3F00 = 0x2000) is never loaded.
//
// Statuses: 0 success, a storage's negative code, -1 otherwise. No lock of its own: a
// VekZCRW shared through VekZObjContainer is only read after it has been read in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZObjContents.h"
#include "VekZRect.h"
#include "VekZSize.h"
#include "VekZString.h"
#include "VekZTiffExifTypeDefine.h"

class VekZStorage;

// Whether a camera model ID is one of a list.
inline bool VekZCiffModelIn(uint32_t model, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), model) != list.end();
}
class VekZCiffIFD;
class tOSXFileSpec;

#pragma pack(push, 1)
struct _VEKZCIFF_IFDENTRY {
  uint8_t code[2];
  uint8_t size[4];
  uint8_t offset[4];
};
#pragma pack(pop)
static_assert(sizeof(_VEKZCIFF_IFDENTRY) == 10);

// The camera records of a CRW file (values in host order).
struct _VEKCIFF_CAMERA_INFO {
  uint32_t value[2];
};
struct _VEKCIFF_EXPOSURE_INFO {
  int16_t value[32];
};
struct _VEKCIFF_SHOT_INFO {
  int16_t value[46];
};
struct _VEKCIFF_FOCAL_INFO {
  uint16_t value[4];
};
struct _VEKCIFF_CENSOR_INFO {
  uint16_t value[16];
};
struct _VEKCIFF_CENSOR_INFO2 {
  uint16_t value[74];
};
struct _VEKCIFF_WB_PARAM {
  uint16_t value[4];
};
struct _VEKCIFF_D30_WB_TABLE {
  uint16_t value[40];
};
struct _VEKCIFF_IMAGE_SPEC {
  uint32_t value[7];
};

// The limits of one read (shared by the heaps of one tree).
struct VekZCiffReadLimits {
  static constexpr int32_t kMaxDepth = 16;
  static constexpr int32_t kMaxTotalEntries = 65536;
  int64_t storageLength = 0;
  int64_t bytesLeft = 0;    // value bytes that may still be loaded
  int32_t entriesLeft = kMaxTotalEntries;
  int32_t depth = 0;

  // The limits of a fresh read of the storage: value bytes up to its length.
  static VekZCiffReadLimits ForStorage(const VekZStorage* storage);
};

class VekZCiffTag {
 public:
  VekZCiffTag() = default;
  VekZCiffTag(const VekZCiffTag& other);
  virtual VekZCiffTag& operator=(const VekZCiffTag& other);
  ~VekZCiffTag();

  static bool IsReferDirect(uint16_t code) { return code > 0x3FFF; }
  static bool IsImageTag(uint16_t code) { return ((code >> 8) & 0x3F) == 0x20; }
  static bool IsSubIFDCode(uint16_t code) { return (code >> 8) == 0x28 || (code >> 8) == 0x30; }

  bool IsSubIFD(uint32_t* size, uint32_t* offset) const;
  VekZCiffIFD* GetSubIFD() const { return m_pSubIFD; }
  VekZCiffIFD* NewSubIFD();
  void DeleteSubIFD();
  // A new sub-heap read at start (length bytes); a failed read is repeated once.
  int16_t ReadSubIFD(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length);
  int16_t ReadSubIFD(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length,
                     VekZCiffReadLimits* limits);
  // Code, size and offset from a raw entry at position (from the heap start). 0.
  int16_t BindIFDEntry(const _VEKZCIFF_IFDENTRY& entry, int32_t position, uint8_t bigEndian);
  // True (with offset and size) when a value is to be loaded: none yet, not image data,
  // size not 0. False otherwise, with 0 in both when the size is 0.
  bool IsNeedBindMemory(uint32_t* offset, uint32_t* size) const;
  int16_t BindMemory(const void* bytes, uint8_t bigEndian);
  int16_t GetValue(VekZBuffer<uint8_t>* out) const;
  // The dump line(s) of this entry; null table: the built-in CIFF names.
  int16_t FormatStr(VekZString* out, const VekZTiffExifTypeDefine::_TAG_STRING_TBL* table, int32_t depth) const;

  uint16_t GetCode() const { return m_Code; }
  uint32_t GetSize() const { return m_Size; }
  uint32_t GetOffset() const { return m_Offset; }
  bool HasValue() const { return m_Value.GetCount() > 0; }
  const uint8_t* GetValuePtr() const { return m_Value.GetPtr(); }
  void SetCode(uint16_t code) { m_Code = code; }
  void SetSize(uint32_t size) { m_Size = size; }
  void SetOffset(uint32_t offset) { m_Offset = offset; }

  static const VekZTiffExifTypeDefine::_TAG_STRING_TBL s_TagStringTbl[];

 private:
  uint16_t m_Code = 0;
  uint32_t m_Size = 0;
  uint32_t m_Offset = 0;
  VekZBuffer<uint8_t> m_Value;
  VekZCiffIFD* m_pSubIFD = nullptr;
};

class VekZCiffIFD {
 public:
  VekZCiffIFD() = default;
  VekZCiffIFD(const VekZCiffIFD& other);
  VekZCiffIFD& operator=(const VekZCiffIFD& other);
  ~VekZCiffIFD();

  // The heap of length bytes at storage position start (see the file comment).
  int16_t Read(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length);
  int16_t Read(VekZStorage* storage, uint8_t bigEndian, int32_t start, int32_t length, VekZCiffReadLimits* limits);
  // position: an index, -1 appends, -2 inserts in code order (behind equal codes).
  int16_t InsertTag(const VekZCiffTag& tag, int32_t position);
  int16_t SearchTag(VekZCiffTag* out, uint16_t code, int32_t* index) const;
  // This heap's entries first, then each sub-heap in list order.
  int16_t SearchTagRecursive(VekZCiffTag* out, uint16_t code) const;
  // The entry itself, without a copy (null when absent).
  const VekZCiffTag* FindTagRecursive(uint16_t code) const;
  const VekZCiffTag* FindTag(uint16_t code) const;
  int16_t GetTag(VekZCiffTag* out, int32_t index) const;
  const VekZCiffTag* GetTagPtr(int32_t index) const { return m_Tags.GetValue(index); }
  int16_t DeleteTagAll();
  uint16_t GetTagCount() const { return m_TagCount; }
  int32_t GetHeapBase() const { return m_HeapBase; }

 private:
  uint16_t m_TagCount = 0;
  VekZListTemplate<VekZCiffTag> m_Tags;
  int32_t m_HeapBase = 0;
};

class VekZCRW : public VekZObjContents {
 public:
  typedef void (*DumpPutsFunc)(const char* text, void* context);

  VekZCRW() = default;
  VekZCRW(const VekZCRW& other);
  ~VekZCRW() override;

  virtual void DumpPuts(const char* text, DumpPutsFunc func, void* context) const;
  virtual VekZCRW& operator=(const VekZCRW& other);
  virtual VekZCRW* Dup() const;
  // The whole file from storage position 0.
  virtual int16_t Read(VekZStorage* storage);
  virtual int16_t ReadFile(const tOSXFileSpec* file);
  virtual uint8_t IsIndeanBig() const { return m_bIndeanBig; }
  virtual int32_t GetTagCount() const { return m_RootIFD.GetTagCount(); }
  virtual int16_t GetTag(VekZCiffTag* out, int32_t index) const { return m_RootIFD.GetTag(out, index); }
  virtual int16_t Dump(DumpPutsFunc func, void* context) const;

  // Storage positions of the root heap's own 0x2007, 0x2008 and 0x2005 entries; -1 without.
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int32_t GetThumbnailJpegOffset() const;
  virtual int32_t GetRawImageOffset() const;
  // Values 1 and 2 of entry 0x1031; -1 when it is shorter than 6 bytes or absent.
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  // A copy of entry 0x1835, each 32-bit value in host order; -1 (raw bytes kept) when its
  // length is not a multiple of 4.
  virtual int16_t GetDecorderTable(VekZBuffer<uint8_t>* out) const;
  virtual VekZString GetMake() const;
  virtual VekZString GetModel() const;

  int16_t GetCameraInfo(_VEKCIFF_CAMERA_INFO* out) const;
  int16_t GetExposureInfo(_VEKCIFF_EXPOSURE_INFO* out) const;
  int16_t GetShotInfo(_VEKCIFF_SHOT_INFO* out) const;
  int16_t GetFocalInfo(_VEKCIFF_FOCAL_INFO* out) const;
  int16_t GetCensorInfo(_VEKCIFF_CENSOR_INFO* out) const;
  int16_t GetCensorInfo2(_VEKCIFF_CENSOR_INFO2* out) const;
  int16_t GetDateTime(uint32_t* out) const;
  int16_t GetCustomFunc(VekZBuffer<uint16_t>* out) const;
  int16_t GetCustomColorTemp(uint16_t* out) const;
  int16_t GetColorSpace(uint16_t* out) const;
  int16_t GetGainBase(uint16_t* out) const;
  int16_t GetWBParam(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const;
  int16_t GetD30WBTable(_VEKCIFF_D30_WB_TABLE* out) const;
  int16_t GetD30WBTable2(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const;
  // The geometry of entry 0x0032 for the model: -2 (outputs untouched) for an unknown model.
  int16_t GetWBAccessParam(int32_t* rows, int32_t* start, int32_t* minimum, int32_t* flag) const;
  int16_t GetImageSpec(_VEKCIFF_IMAGE_SPEC* out) const;
  int16_t GetImageSize(VekZSize* out) const;

  // The reading form of the validity check: the root heap's end found by scanning.
  int16_t Read4CheckCRW(VekZStorage* storage, int32_t* length);
  int16_t IsValidCRW(VekZStorage* storage, int32_t* length);

  const VekZCiffIFD& GetRootIFD() const { return m_RootIFD; }
  uint32_t GetCachedCameraModelID() const { return m_CameraModelID; }

 private:
  // The cached camera model ID, read once it is needed; false when it cannot be read.
  bool CameraModelID(uint32_t* id) const;
  // The value of the first entry with the code anywhere in the tree; null when absent or
  // not loaded, else its length in *length.
  const uint8_t* FindValue(uint16_t code, uint32_t* length) const;
  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  int32_t RootEntryPosition(uint16_t code) const;
  int16_t ReadHeader(VekZStorage* storage, int32_t* headerLength);

  uint8_t m_bIndeanBig = 0;
  VekZCiffIFD m_RootIFD;
  // Cached by the model-dependent getters (a cache only: copies carry it).
  mutable uint32_t m_CameraModelID = 0;
};
