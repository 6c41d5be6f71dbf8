// Reading copy-pen data: the stream checks and the records into an element list or a
// fast-access table.
#include <cstring>
#include <new>

#include "VekBHJCopyPen.h"
#include "VekBHJLossless.h"
#include "VekZCacheManKey.h"
#include "VekZJpegAppContainer.h"

namespace {

// The array holds 16 characters and a terminator; the check compares 16 bytes, so the terminator
// is not part of the stored signature.
const char kCopyPenReadSignature[17] = "VEK PixelCopyElm";

// The most significant byte comes first: 00 00 01 02 gives 258. The leading bytes are widened to
// unsigned before shifting, so a first byte of 0x80 or more cannot reach a sign bit.
uint32_t CopyPenGet32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Shared entry of both readers: checks that the stream has the copy-pen shape and hands back its
// application data. Keeping that data is switched on before Open because it is fetched from the
// container afterwards.
bool VekBHJLossLessDecoder::OpenCopyPen(VekZStorage* storage, std::vector<uint8_t>* payload) {
  SetKeepAppData(true);
  if (!Open(storage, kDecodeCopyPen, 1) || !m_haffman) return false;
  // The record coding uses four code tables (x and y, m, dx and dy, w) and 16-bit differences,
  // hence four components of 16 bits.
  if (m_info.componentCount != 4 || m_info.precision != 16) return false;
  VekZJpegAppContainer* container = GetAppDataContainer();
  if (!container) return false;
  VekZBuffer<unsigned char> app;
  const bool one = container->GetAppDataCount(0) == 1 && container->GetAppData(0, &app, 0) == 0;
  // The container is given back before the result is judged, so the refusing path releases it too.
  VekZObjContents::Release(container, VekZObjContents::LockUse::Take);
  if (!one || app.GetCount() < 16 || std::memcmp(app.GetPtr(), kCopyPenReadSignature, 16) != 0) return false;
  payload->assign(app.GetPtr(), app.GetPtr() + app.GetCount());
  return true;
}

// The list form needs the payload only for the signature check; the records themselves come from
// the entropy-coded data.
bool VekBHJLossLessDecoder::ReadPixelCopyElm(VekZStorage* storage, VekZPixelCopyElmList* list) {
  std::vector<uint8_t> payload;
  if (!list || !OpenCopyPen(storage, &payload)) return false;
  return m_haffman->ReadPixelCopyElm(list);
}

// Payload layout: signature at 0, data size at 16, block count L at 20, grid columns at 24, grid
// rows at 26, then L 16-bit record counts from 28. Three blocks therefore need exactly 34 bytes.
bool VekBHJLossLessDecoder::ReadPixelCopyElm(VekZStorage* storage, VekZPixelCopyMgr::VekZPixelCopyFastAccess* table) {
  std::vector<uint8_t> payload;
  if (!table || !OpenCopyPen(storage, &payload) || payload.size() < 28) return false;
  const uint32_t size = CopyPenGet32(payload.data() + 16), L = CopyPenGet32(payload.data() + 20);
  // L must match the bytes really present before it sizes the vector, and the data size must fit a
  // signed 32-bit value because it is passed on as one.
  if ((payload.size() - 28) / 2 != L || (payload.size() - 28) % 2 != 0 || size > 0x7FFFFFFF) return false;
  const int32_t across = (payload[24] << 8) | payload[25], down = (payload[26] << 8) | payload[27];
  std::vector<uint16_t> counts(L);
  for (uint32_t i = 0; i < L; ++i) counts[i] = static_cast<uint16_t>((payload[28 + 2 * i] << 8) | payload[29 + 2 * i]);
  return m_haffman->ReadPixelCopyElm(table, static_cast<int32_t>(size), VekZSize(across, down), counts);
}

// Undoes VekBHJCopyPenCode record by record. The record count is split over the frame: MCU rows
// are its high part, MCUs per row its low 16 bits, so 1 row and 4464 per row mean 70000 records.
bool VekBHJLosslessHaffmanDecoder::ReadPixelCopyElm(VekZPixelCopyElmList* list) {
  const int64_t n = int64_t{m_info->mcu.mcuRows} * 65536 + m_info->mcu.mcusPerRow;
  VekBHJCopyPenState st;
  auto next = [this](int32_t t) {
    int32_t extra = 0;
    const int32_t s = GetDCCode(m_tables[t], &extra);
    return static_cast<int16_t>(Difference(s, extra));
  };
  for (int64_t i = 0; i < n; ++i) {
    // Sums wrap to 16 bits just as the coded differences do: going from 32767 to -32768 is coded
    // as 1, and 32767 + 1 wraps back to -32768.
    st.x = static_cast<int16_t>(st.x + next(0));
    st.y = static_cast<int16_t>(st.y + next(0));
    st.m = static_cast<int16_t>(st.m + next(1));
    VekZPixelCopyElm e(VekZPoint(st.x, st.y));
    if (st.m > 0) {
      // The vector only grows, so source k is predicted from the last record that had a source k.
      // After records with 3, 1 and 3 sources, the third record's source 2 builds on the first
      // record. The coding side does the same and both must stay alike.
      if (st.sources.size() < static_cast<size_t>(st.m)) st.sources.resize(static_cast<size_t>(st.m));
      for (int32_t k = 0; k < st.m; ++k) {
        VekBHJCopyPenState::Previous& p = st.sources[static_cast<size_t>(k)];
        p.dx = static_cast<int16_t>(p.dx + next(2));
        p.dy = static_cast<int16_t>(p.dy + next(2));
        p.w = static_cast<int16_t>(p.w + next(3));
        VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE s;
        // Source positions are added in 32 bits here and may leave the 16-bit range: x 32000 with
        // dx 1000 gives 33000.
        s.x = int32_t{st.x} + p.dx;
        s.y = int32_t{st.y} + p.dy;
        s.weight = p.w;
        e.AddSrcElm(s);
      }
    }
    list->InsBottom(e);
    // Bits taken behind the marker that ended the data were never there: a stream stating
    // more records than it holds ends here instead of adding empty records.
    if (m_bitReader.m_bitCount < 0 && m_bitReader.m_marker) VekBHRaiseProblem(kVekBHProbDataEnded);
  }
  return true;
}

// Decodes the same record stream into the packed form that VekBHJCopyPenWalk reads: per block a
// 16-byte header, then 6 bytes per record and 6 per source. counts tells how many records each
// block takes.
bool VekBHJLosslessHaffmanDecoder::ReadPixelCopyElm(VekZPixelCopyMgr::VekZPixelCopyFastAccess* table, int32_t dataSize,
                                                    VekZSize grid, const std::vector<uint16_t>& counts) {
  const int64_t n = int64_t{m_info->mcu.mcuRows} * 65536 + m_info->mcu.mcusPerRow;
  // Sizes are priced before anything is allocated: a data array can hold no more than
  // every block's header and 16-bit values of n records with up to 32767 sources each, and
  // more than 2^24 blocks (68 gigapixels) or 256 MiB of records are refused.
  const int64_t cells = int64_t{grid.cx} * grid.cy;
  const int64_t most = int64_t{16} * static_cast<int64_t>(counts.size()) + n * (6 + 6 * int64_t{32767});
  if (dataSize < 0 || grid.cx < 0 || grid.cy < 0 || cells > (1 << 24) || dataSize > most || dataSize > (1 << 28)) {
    return false;
  }
  // The array grows with the records written (at most to dataSize) and takes its stated size
  // once they are all read: memory follows what the stream holds.
  std::vector<uint8_t> data;
  // Callers compare the end with dataSize first and call this before writing, since the writes
  // below are plain copies into the array.
  auto ensure = [&data](int64_t end) {
    if (static_cast<int64_t>(data.size()) < end) data.resize(static_cast<size_t>(end), 0);
  };
  // An entry of -1 marks a cell without a block; the walk skips it.
  std::vector<int32_t> index(static_cast<size_t>(cells), -1);
  auto next = [this](int32_t t) {
    int32_t extra = 0;
    const int32_t s = GetDCCode(m_tables[t], &extra);
    return static_cast<int16_t>(Difference(s, extra));
  };
  auto put16 = [&data](int64_t at, int32_t v) {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(data.data() + at, &s, 2);
  };
  VekBHJCopyPenState st;
  VekZCacheManKey tableKey;
  int32_t minX = 0, minY = 0;
  bool any = false;
  int64_t read = 0, offset = 0;
  for (size_t j = 0; read < n; ++j) {
    if (j >= counts.size()) return false;
    const int32_t c = counts[j];
    if (offset + 16 > dataSize) return false;
    ensure(offset + 16);
    std::memcpy(data.data() + offset, &c, 4);
    int64_t at = offset + 16;
    VekZCacheManKey blockKey;
    for (int32_t r = 0; r < c; ++r) {
      if (read >= n) return false;  // the walk must end with a block
      ++read;
      st.x = static_cast<int16_t>(st.x + next(0));
      st.y = static_cast<int16_t>(st.y + next(0));
      st.m = static_cast<int16_t>(st.m + next(1));
      if (at + 12 > dataSize) return false;
      ensure(at + 6);
      put16(at, st.x);
      put16(at + 2, st.y);
      put16(at + 4, st.m);
      at += 6;
      blockKey.SetINT32(st.x);
      blockKey.SetINT32(st.y);
      // The first record sets both minima; otherwise the initial 0 would win over coordinates such
      // as 300 and 520.
      if (!any || st.x < minX) minX = st.x;
      if (!any || st.y < minY) minY = st.y;
      any = true;
      if (st.m > 0) {
        if (st.sources.size() < static_cast<size_t>(st.m)) st.sources.resize(static_cast<size_t>(st.m));
        for (int32_t k = 0; k < st.m; ++k) {
          VekBHJCopyPenState::Previous& p = st.sources[static_cast<size_t>(k)];
          p.dx = static_cast<int16_t>(p.dx + next(2));
          p.dy = static_cast<int16_t>(p.dy + next(2));
          p.w = static_cast<int16_t>(p.w + next(3));
          if (at + 6 > dataSize) return false;
          ensure(at + 6);
          // The packed form has 16-bit slots, so the position is narrowed, and the key takes the
          // narrowed value that is stored.
          const int16_t sx = static_cast<int16_t>(st.x + p.dx), sy = static_cast<int16_t>(st.y + p.dy);
          put16(at, sx);
          put16(at + 2, sy);
          put16(at + 4, p.w);
          at += 6;
          blockKey.SetINT32(sx);
          blockKey.SetINT32(sy);
          blockKey.SetINT32(p.w);
        }
      }
      // The block's last record decides its grid cell, and the cell gets the offset of the block's
      // header. A block without records never gets here: it keeps its header but no cell points to
      // it.
      if (r == c - 1) {
        const int32_t col = st.x / VekZPixelCopyMgr::kBlockWidth, row = st.y / VekZPixelCopyMgr::kBlockHeight;
        if (col >= grid.cx || row >= grid.cy) return false;
        const int64_t cell = int64_t{col} + int64_t{row} * grid.cx;
        if (cell >= 0 && cell < static_cast<int64_t>(index.size())) index[static_cast<size_t>(cell)] = static_cast<int32_t>(offset);
      }
    }
    // The size includes the header: one record with two sources gives 16 + 6 + 12 = 34. Size and
    // key are known only now, so these header fields are filled in after the records.
    const int32_t size = static_cast<int32_t>(at - offset);
    const uint32_t a = static_cast<uint32_t>(blockKey.m_Key), b = static_cast<uint32_t>(blockKey.m_Key >> 32);
    std::memcpy(data.data() + offset + 4, &size, 4);
    std::memcpy(data.data() + offset + 8, &a, 4);
    std::memcpy(data.data() + offset + 12, &b, 4);
    // The table's key is built from the block keys, each fed as its low and then its high half, in
    // block order.
    tableKey.SetINT32(static_cast<int32_t>(a));
    tableKey.SetINT32(static_cast<int32_t>(b));
    offset = at;
  }
  // Zero-fills up to the stated size, because dataSize bytes are copied out below.
  ensure(dataSize);
  // The table takes the stream and the block table only when both could be made.
  typedef VekZPixelCopyMgr::VekZPixelCopyFastAccessElm Stream;
  VekZObjContainer<Stream> stream(new (std::nothrow) Stream);
  if (!stream.PeekContents()) return false;
  if (dataSize > 0) {
    unsigned char* bytes = stream.PeekContents()->NewFunc(dataSize, 1);
    if (!bytes) return false;
    std::memcpy(bytes, data.data(), static_cast<size_t>(dataSize));
  }
  VekZPixelCopyMgr::VekZPixelCopyAccessTable blockTable;
  if (cells > 0) {
    int32_t* entries = blockTable.New(static_cast<int32_t>(cells), 1);
    if (!entries) return false;
    std::memcpy(entries, index.data(), static_cast<size_t>(cells) * sizeof(int32_t));
  }
  table->m_Stream = stream;
  table->m_Table = blockTable;
  table->m_Columns = grid.cx;
  table->m_Rows = grid.cy;
  table->m_BlockRecords = static_cast<int32_t>(counts.size());
  table->m_ElmRecords = static_cast<int32_t>(n);
  table->m_Key = tableKey;
  table->m_BaseKey = VekZCacheManKey(0);
  table->m_ChangedArea = _VEKZRECT{0, 0, 0, 0};
  // The smallest record coordinates, in block units; without records both stay 0.
  table->m_FirstColumn = minX / VekZPixelCopyMgr::kBlockWidth;
  table->m_FirstRow = minY / VekZPixelCopyMgr::kBlockHeight;
  return true;
}
