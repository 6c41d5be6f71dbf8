// The copy pen's fast-access table and its manager.
//
// The table (VekZPixelCopyMgr::VekZPixelCopyFastAccess) is the packed form of the strokes:
// for every 48 x 85 block with targets one block record in a byte stream, a block table of
// stream offsets (-1 for a block without record), a 64-bit hash per block record and a key
// folded from the block hashes, which tells whether two tables hold the same strokes.
//
// Stream format (machine byte order; the stream lives only in memory):
//   block record:   int32 element record count, int32 size with this header, 64-bit hash
//                   (low 32 bits first), then the element records;
//   element record: int16 target x, int16 target y, int16 source count n, then n times
//                   int16 source x, y and weight (4096 = the whole value).
// Block records follow in raster order of their blocks; element records of a block in raster
// order of their targets.
//
// A table is filled by one thread and then only read; readers on several threads may share
// it through its holder. The manager is used by one thread at a time (the copy-pen stage,
// under its image-server lock).
//
// Statuses are signed 16-bit: 0 success, -1 failure, -2 wrong state or unsupported, -997
// block without record, -998 no stream, -999 empty block record.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekZBuffer.h"
#include "VekZCacheManKey.h"
#include "VekZList.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZPixelCopyElm.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZTccbGetPixel.h"
#include "VekZTypes.h"

class VekZStorage;
class VekZTccb;

class VekZPixelCopyMgr : public VekZObjContents {
 public:
  enum : int32_t {
    kBlockWidth = VekZPixelCopyElm::kBlockWidth,
    kBlockHeight = VekZPixelCopyElm::kBlockHeight,
    kBlockHeaderBytes = 16,
    kReaders = 5,
  };

  // One source of an element record.
  struct _VEKZPIXELCOPY_PACK_SOURCE {
    int16_t x;
    int16_t y;
    int16_t weight;
  };
  // An element record of the stream (6 + 6 x count bytes); the sources follow the header.
  struct _VEKZPIXELCOPY_PACK {
    int16_t x;
    int16_t y;
    int16_t count;
    const _VEKZPIXELCOPY_PACK_SOURCE* Sources() const {
      return reinterpret_cast<const _VEKZPIXELCOPY_PACK_SOURCE*>(reinterpret_cast<const unsigned char*>(this) + 6);
    }
  };
  static_assert(sizeof(_VEKZPIXELCOPY_PACK_SOURCE) == 6 && sizeof(_VEKZPIXELCOPY_PACK) == 6);

  // The stream bytes.
  class VekZPixelCopyFastAccessElm : public VekZBuffer<unsigned char>, public VekZObjContents {
   public:
    // Shrinks the bytes to count when 0 < count < the current count (0, or -1 when the
    // smaller array cannot be made); any other count changes nothing and returns 0.
    virtual int16_t ReAlloc(int32_t count);
  };
  // One signed 32-bit entry per block of the grid: the offset of the block's record, -1 for
  // none.
  class VekZPixelCopyAccessTableElm : public VekZBuffer<int32_t>, public VekZObjContents {};
  // The holder of a block table.
  class VekZPixelCopyAccessTable : public VekZObjContainer<VekZPixelCopyAccessTableElm> {
   public:
    // A new table of count entries, all -1, in place of the held one; its entries, or null on
    // failure (the held table stays).
    int32_t* New(int32_t count, uint8_t owned);
    int32_t* GetPtr() const { return PeekContents() ? PeekContents()->GetPtr() : nullptr; }
    int32_t GetCount() const { return PeekContents() ? PeekContents()->GetCount() : 0; }
  };

  // The new content of one block, made by the host for Update.
  struct VekZPixelCopyInterface {
    // One new element record: the target and its sources (x, y, weight each).
    struct _ITEM {
      int16_t x = 0;
      int16_t y = 0;
      VekZListTemplate<_VEKZPIXELCOPY_PACK_SOURCE>* sources = nullptr;
    };
    const _ITEM* items = nullptr;
    int32_t itemsSize = 0;  // bytes; the item count is itemsSize / sizeof(_ITEM)
    int32_t x = 0;          // a pixel of the block (full-resolution coordinates)
    int32_t y = 0;
  };

  class VekZPixelCopyFastAccess : public VekZObjContents {
   public:
    VekZPixelCopyFastAccess() = default;
    // A copy shares the other's stream and block table and copies every number and key.
    VekZPixelCopyFastAccess(const VekZPixelCopyFastAccess& other);
    VekZPixelCopyFastAccess& operator=(const VekZPixelCopyFastAccess& other);
    ~VekZPixelCopyFastAccess() override = default;

    // Builds the table from an element list; for factor above 1 reduces it with
    // Convert4FastDevelop. A list not in block order is first put in block order (a stable
    // sort by block). -1 for a null entry, a coordinate whose block lies left of or above
    // the grid (column or row below 0), or a failed allocation.
    int16_t Import(const VekZPixelCopyElmList& list, int32_t factor);
    // Reduces the table to 1/factor resolution in place. -1 (nothing changes) for a factor
    // below 2, an empty grid or a failed allocation.
    int16_t Convert4FastDevelop(int32_t factor);
    // 0 when both keys are equal, -1 otherwise.
    int32_t Compare(const VekZPixelCopyFastAccess& other) const { return m_Key == other.m_Key ? 0 : -1; }
    // The area in pixels in which this table and the other differ; the whole grid of this
    // table when other is null.
    _VEKZRECT GetUpdateRect(const VekZPixelCopyFastAccess* other) const;
    // Converting a table back to elements is not offered: -2.
    int16_t Export(VekZPixelCopyElmList* list) const;

    // Replaces, removes or adds the records of the blocks the interfaces name (in raster
    // order of their blocks, each at most once). 0; -1 (the table unchanged) for a null
    // entry, an item without sources, a failed allocation or interfaces out of order.
    int16_t Update(const VekZListTemplate<VekZPixelCopyInterface>* list);
    // The text form, one Write per line. -1 for a null storage or an empty table, else the
    // status of the first failed write, or 0.
    int16_t Export(VekZStorage* storage) const;
    // Reads the text form and builds the table from it with Import (list, factor). -1 (the
    // table unchanged) for a null storage or text that is not the form.
    int16_t Import(VekZStorage* storage, int32_t factor);

    // True when columns, rows, block and element records are above 0 and both the stream and
    // the block table hold something.
    bool IsNonEmpty() const;
    // 1 when there is no stroke to apply, 0 otherwise.
    uint8_t IsEmpty() const { return IsNonEmpty() ? 0 : 1; }

    int32_t GetStreamSize() const { return m_Stream.PeekContents() ? m_Stream.PeekContents()->GetCount() : 0; }
    const unsigned char* GetStream() const {
      return m_Stream.PeekContents() ? m_Stream.PeekContents()->GetPtr() : nullptr;
    }
    // The block table entry of block (column, row); -1 outside the grid or without table.
    int32_t GetEntry(int32_t column, int32_t row) const;
    // The hash of the block record at the offset (0 when the offset names no whole header).
    uint64_t GetBlockHash(int32_t offset) const;

    VekZObjContainer<VekZPixelCopyFastAccessElm> m_Stream;
    VekZPixelCopyAccessTable m_Table;
    int32_t m_Columns = 0;
    int32_t m_Rows = 0;
    int32_t m_FirstColumn = 0;
    int32_t m_FirstRow = 0;
    int32_t m_BlockRecords = 0;
    int32_t m_ElmRecords = 0;
    VekZCacheManKey m_Key;
    _VEKZRECT m_ChangedArea{0, 0, 0, 0};
    VekZCacheManKey m_BaseKey;
  };

  // The source blocks (column, row) that one target block reads from, each once.
  class VekZPixelCopySrcBlock : public VekZListTemplate<VekZPoint> {
   public:
    VekZPixelCopySrcBlock() = default;
    explicit VekZPixelCopySrcBlock(int32_t target) : m_Target(target) {}
    VekZPixelCopySrcBlock(const VekZPixelCopySrcBlock& other)
        : VekZListTemplate<VekZPoint>(other), m_Target(other.m_Target) {}
    virtual ~VekZPixelCopySrcBlock() = default;
    // Appends the block unless it is listed already. 0.
    int16_t RegisterSrcBlock(const VekZPoint& block);
    int32_t m_Target = -1;
  };

  // One source-pixel reader: a pixel reader of the source image and the map position of the
  // source block it was last given (-1 for none).
  class VekZPixelCopyCacheAccess : public VekZTccbGetPixel {
   public:
    VekZPixelCopyCacheAccess() : VekZTccbGetPixel(nullptr) {}
    // Releases a held block and binds the reader to the buffer (null unbinds).
    void Bind(VekZTccb* tccb);
    int32_t m_MapPos = -1;
  };

  VekZPixelCopyMgr();
  ~VekZPixelCopyMgr() override;
  VekZPixelCopyMgr(const VekZPixelCopyMgr&) = delete;
  VekZPixelCopyMgr& operator=(const VekZPixelCopyMgr&) = delete;

  // Strokes in; all return 0.
  int16_t Set(const VekZObjContainer<VekZPixelCopyElmList>& list, int32_t factor);
  int16_t Set(const VekZObjContainer<VekZPixelCopyFastAccess>& table, int32_t factor);
  VekZObjContainer<VekZPixelCopyFastAccess> GetPixelCopyParam() const { return m_Param; }

  // Builds the working table, the source-block lists and index and the source map. 0 or -1.
  int16_t Initialize();
  int16_t InitializeInternalFromList();
  int16_t InitializeInternalFromTable();
  // Makes the source image like the buffer on first use and five fresh readers. 0, or -1
  // without source image. Takes the buffer's recursive lock while duplicating it.
  int16_t PrepareSourceCacheTccb(VekZTccb* tccb);

  static VekZPoint CalcBlock(int32_t x, int32_t y) { return VekZPoint(x / kBlockWidth, y / kBlockHeight); }
  static VekZPoint CalcBlock(const VekZPoint& p) { return CalcBlock(p.x, p.y); }
  static VekZRect CalcBlockRect(int32_t column, int32_t row) {
    return VekZRect(kBlockWidth * column, kBlockHeight * row, kBlockWidth * column + kBlockWidth,
                    kBlockHeight * row + kBlockHeight);
  }
  int32_t GetBlockIndex(int32_t column, int32_t row) const {
    return column >= 0 && column < m_Columns && row >= 0 && row < m_Rows ? column + row * m_Columns : -1;
  }
  int32_t GetMaxBlockIndex() const { return m_BlockTable.PeekContents() ? m_BlockTable.GetCount() - 1 : -1; }
  const VekZPixelCopySrcBlock* GetSrcBlock(int32_t index) const;

  bool IsValidOnCacheTccb(VekZPoint block) const;
  int16_t UpdateCacheTccbBlock(VekZPoint block);
  // Copies one pixel of the source image: 0, or -1 when its source block was not read.
  int16_t GetSrcPixel(int16_t x, int16_t y, void* pixel);
  int16_t BeginCacheAccess();
  int16_t EndCacheAccess();

  // A position in the element records of an open block: the stream, its size, the offset
  // of the next record and the records left. A caller's own copy (GetRecordCursor) walks the
  // records without going through the manager, so that a blending loop keeps it in registers.
  struct RecordCursor {
    const unsigned char* stream = nullptr;
    int32_t size = 0;
    int32_t pos = -1;
    int32_t left = -1;
    // The next record: null after the last one, or for a record that does not lie whole in
    // the stream.
    const _VEKZPIXELCOPY_PACK* Next() {
      if (pos < 0 || left <= 0 || !stream || int64_t{pos} + 6 > size) return nullptr;
      int16_t sources;
      std::memcpy(&sources, stream + pos + 4, 2);
      const int32_t bytes = 6 + 6 * int32_t{sources};
      if (sources < 0 || int64_t{pos} + bytes > size) return nullptr;
      const auto* pack = reinterpret_cast<const _VEKZPIXELCOPY_PACK*>(stream + pos);
      pos += bytes;
      --left;
      return pack;
    }
  };

  int16_t OpenBlockAccess(int32_t index, int32_t* count);
  // The next element record of the open block: null after its last record, or for a record
  // that does not lie whole in the stream. Called once a target pixel, hence here.
  const _VEKZPIXELCOPY_PACK* GetNextPixelCopyData() {
    RecordCursor c = GetRecordCursor();
    const _VEKZPIXELCOPY_PACK* pack = c.Next();
    m_ReadPos = c.pos;
    m_RecordsLeft = c.left;
    return pack;
  }
  // The records of the open block not yet taken, as a cursor of the caller's own (taking
  // records from it leaves the manager's position where it is).
  RecordCursor GetRecordCursor() const {
    return RecordCursor{m_pReadStream, m_ReadStreamSize, m_ReadPos, m_RecordsLeft};
  }
  int16_t CloseBlockAccess();

  // When set, Initialize from a table works through every element record one by one, the
  // form the pass over runs of records that change no source-block list replaced (same
  // lists; kept to compare the two). 0 by default; read without a lock.
  static uint8_t m_sPlainScan;

  uint8_t IsInitialized() const { return m_bInitialized; }
  const VekZPixelCopyFastAccess& GetWorkingTable() const { return m_Work; }
  int32_t GetMapColumns() const { return m_MapColumns; }
  int32_t GetMapRows() const { return m_MapRows; }
  // The source map byte at a map position (0xFF outside the map).
  uint8_t GetMapByte(int32_t pos) const {
    return pos >= 0 && pos < m_SrcMap.GetCount() ? m_SrcMap[pos] : uint8_t{0xFF};
  }
  VekZTccb* GetSourceTccb() const { return m_SrcTccb.PeekContents(); }
  // The reader with the number (1 to 5), or null.
  const VekZPixelCopyCacheAccess* GetReader(int32_t number) const {
    return number >= 1 && number <= m_Readers.GetCount() ? &m_Readers[number - 1] : nullptr;
  }

 private:
  // The map position of the source block of (x, y); -1 outside the map.
  int32_t MapPos(int32_t x, int32_t y) const;
  int16_t MakeSrcBlockIndex();
  int16_t Fail() {
    m_bInitialized = 0;
    return -1;
  }

  uint8_t m_bInitialized = 0;
  VekZPixelCopyFastAccess m_Work;
  int32_t m_Columns = -1;
  int32_t m_Rows = -1;
  VekZPixelCopyAccessTable m_BlockTable;
  int32_t m_OpenBlock = -1;
  int32_t m_ReadPos = -1;
  int32_t m_RecordsLeft = -1;
  const unsigned char* m_pReadStream = nullptr;  // the working stream while a block is open
  int32_t m_ReadStreamSize = 0;
  VekZListTemplate<VekZPixelCopySrcBlock> m_SrcBlocks;
  VekZBuffer<VekZPixelCopySrcBlock*> m_SrcBlockIndex;
  VekZObjContainer<VekZTccb> m_SrcTccb;
  VekZBuffer<unsigned char> m_SrcMap;
  int32_t m_MapColumns = 0;
  int32_t m_MapRows = 0;
  VekZBuffer<VekZPixelCopyCacheAccess> m_Readers;
  VekZBuffer<VekZPixelCopyCacheAccess*> m_ReaderOrder;
  VekZObjContainer<VekZPixelCopyElmList> m_List;
  VekZObjContainer<VekZPixelCopyFastAccess> m_Table;
  VekZObjContainer<VekZPixelCopyFastAccess> m_Param;
  int32_t m_Factor = -1;
};

// The copy-pen datum of the develop parameters: a holder of one fast-access table, or none.
typedef VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> VekZPixelCopyParam;
