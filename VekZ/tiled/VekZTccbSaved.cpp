// The saved form of a tiled buffer in a container file's session: a 48-byte header, the
// default part and the image data in one of four encodings (see VekZTccbSection.h).
//
// Header words (32-bit, the writer's byte order, which the container records): version 1,
// bytes per pixel, block width, block height, default-part coding (0 raw, 1 coded, 3 coded
// or back reference), header size 48, left, top, width, height of the valid rectangle,
// encode type, image offset (from the header's start S). A coded page is a size word N and N
// bytes of the line codec for page size / 4 pixels; a back reference is a word with the top
// bit set whose low 31 bits are a signed offset from S to the size word of a page coded
// earlier in the same file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "VekZDMH.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"
#include "VekZProgress.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

// Twelve words of 4 bytes, 12 x 4 = 48. SavedReader::Header reads this many bytes straight into
// SavedHeader::w, so the size and the field count must change together.
constexpr int32_t kSavedHeaderSize = 48;
constexpr uint32_t kSavedBackRefBit = 0x80000000u;
// The range of a signed 31-bit number, as the top bit of the word is taken by the mark. A page
// further from S than this cannot be named and is written out again in full.
constexpr int64_t kSavedBackRefMin = -(int64_t{1} << 30), kSavedBackRefMax = (int64_t{1} << 30) - 1;
// The file form writes a session of kind 256 for the thumbnail and then one of kind 1 for the
// image; the readers that open a file by themselves walk on to the first kind 1.
constexpr uint32_t kSavedThumbnailKind = 256, kSavedImageKind = 1;
constexpr int32_t kSavedThumbnailSize = 200;

// The order here is the order of the words in the file, since each name is an index into
// SavedHeader::w. Inserting or moving an entry changes the format.
enum SavedField : int {
  kFieldVersion,
  kFieldBytesPerPixel,
  kFieldBlockWidth,
  kFieldBlockHeight,
  kFieldDefaultCoding,
  kFieldHeaderSize,
  kFieldLeft,
  kFieldTop,
  kFieldWidth,
  kFieldHeight,
  kFieldEncodeType,
  kFieldImageOffset,
  kSavedFieldCount
};

// Starts as all zeros, so a field a writer does not set is saved as 0. WriteEncodedImage relies on
// this for left and top, and both writers for the image offset of their first header.
struct SavedHeader {
  int32_t w[kSavedFieldCount] = {};
};

// The back-reference word of a location seen from S, when it is within reach.
bool SavedBackRef(int32_t location, int32_t S, uint32_t* word) {
  // Taken in 64 bits so that the difference cannot overflow. With S = 1000 and a page at 400 the
  // offset is -600, whose low 31 bits are 0x7FFFFDA8, and the word becomes 0xFFFFFDA8.
  const int64_t offset = int64_t{location} - S;
  if (offset < kSavedBackRefMin || offset > kSavedBackRefMax) return false;
  *word = kSavedBackRefBit | (static_cast<uint32_t>(offset) & 0x7FFFFFFFu);
  return true;
}

// The location a back-reference word names: S plus its low 31 bits taken as signed.
int64_t SavedBackRefLocation(uint32_t word, int32_t S) {
  // Bit 30 is the sign of the 31-bit number. 0xFFFFFDA8 leaves 2147483048, less 2^31 gives -600,
  // and with S = 1000 the location is 400 again. A damaged word can give a result below 0 or above
  // INT32_MAX, so callers check the range before they narrow it.
  int64_t offset = word & 0x7FFFFFFFu;
  if (offset & 0x40000000) offset -= int64_t{1} << 31;
  return S + offset;
}

// Written in the byte order of this machine; SavedReader::Word swaps on reading when the container
// asks for it.
int16_t SavedPutWord(VekZFileFormat* f, uint32_t w) { return f->Write(&w, 4); }

// Codes bytes as bytes / 4 pixels into scratch (bytes + 1) and writes size and code: 0, -1
// for a code of 0 bytes or over its bound, a container status.
int16_t SavedPutCodedPage(VekZFileFormat* f, const unsigned char* bytes, int32_t count, unsigned char* scratch) {
  // The bound of count + 1 is the limit ReadTccb gives to Coded for a page, so what is accepted
  // here also passes there. As n is a positive int32_t, the top bit of its size word is clear,
  // which is what tells a coded page from a back reference.
  const int32_t n = VekZDMH::Encode(reinterpret_cast<const _VEKZPIXEL32*>(bytes), scratch, count / 4);
  if (n <= 0 || n > count + 1) return -1;
  int16_t st = SavedPutWord(f, static_cast<uint32_t>(n));
  if (st == 0) st = f->Write(scratch, n);
  return st;
}

// The reading side: every read is bounded by the session's end; words are swapped when the
// writer's byte order differs.
class SavedReader {
 public:
  explicit SavedReader(VekZFileFormat* f) : m_Stream(f), m_Swap(f->IsNeedLBConv()) {}
  int32_t Position() { return m_Stream.GetFilePointer(); }
  int32_t End() { return m_Stream.GetFileSize(); }
  bool Seek(int64_t position) {
    // Takes 64 bits so that callers can add an offset from the file to S without overflow; the
    // range is checked before the cast. The end itself is a valid position, though nothing can be
    // read there.
    return position >= 0 && position <= End() && m_Stream.SetFilePointer(static_cast<int32_t>(position)) == 0;
  }
  bool Bytes(void* to, int32_t n) { return n >= 0 && m_Stream.Read(to, n) == 0; }
  bool Word(uint32_t* w) {
    if (!Bytes(w, 4)) return false;
    if (m_Swap) VekZFileFormat::SwapWords(w, 1);
    return true;
  }
  bool Header(SavedHeader* h) {
    if (!Bytes(h->w, kSavedHeaderSize)) return false;
    if (m_Swap) VekZFileFormat::SwapWords(reinterpret_cast<uint32_t*>(h->w), kSavedFieldCount);
    return true;
  }
  // A size word N between 1 and limit, then its N bytes.
  bool Coded(int32_t limit, std::unique_ptr<unsigned char[]>* bytes, int32_t* n) {
    // The comparison is unsigned, so a word with the top bit set, such as a back reference, is
    // over the limit and refused instead of turning negative.
    uint32_t size;
    if (!Word(&size) || size < 1 || size > static_cast<uint32_t>(limit)) return false;
    // Checked before the buffer is made, so a damaged size cannot ask for more memory than the
    // session has bytes left.
    if (static_cast<int64_t>(size) > int64_t{End()} - Position()) return false;
    bytes->reset(new (std::nothrow) unsigned char[size]);
    *n = static_cast<int32_t>(size);
    // A failed allocation leaves the pointer null and ends here as an ordinary false.
    return *bytes && Bytes(bytes->get(), *n);
  }

 private:
  VekZFileFormatRecordStream m_Stream;
  bool m_Swap;
};

// Decodes exactly n coded bytes into pixels.
bool SavedDecodeExact(void* pixels, const unsigned char* code, int32_t n, int32_t count, bool alphaOnly) {
  auto* p = static_cast<_VEKZPIXEL32*>(pixels);
  const int32_t used = alphaOnly ? VekZDMH::DecodeAlpha(p, code, n, count) : VekZDMH::Decode(p, code, n, count);
  // Code that fills the pixels before its n bytes are used up does not match its size word and
  // counts as damaged.
  return used == n;
}

}  // namespace

// Takes the section's lock, which WriteTccb and ReadTccb hold for their whole run, so the pair
// cannot change in the middle of a save or load. Without a compressor a type 2 save has an empty
// colour part; without a decompressor a colour part that is not empty makes the load fail.
int16_t VekZTccbSection::SetCompressor(VekZTccbDecompressFunc decompressor, VekZTccbCompressFunc compressor) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  m_pDecompressor = decompressor;
  m_pCompressor = compressor;
  return 0;
}

// Needs at least one 32-bit pixel, hence the 4. The scratch is one byte larger than the page
// because a code may be that much longer than its pixels.
int16_t VekZTccbSection::WriteTccbDefaultColorPart(VekZFileFormat* container, const void* page, int32_t count) {
  if (!container || !page || count < 4) return -1;
  std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[static_cast<size_t>(count) + 1]);
  if (!scratch) return VEKZ_ERR_NO_MEMORY;
  return SavedPutCodedPage(container, static_cast<const unsigned char*>(page), count, scratch.get());
}

// Locks the buffer's default page through the reserved block pair and writes it coded or raw. The
// result matches default-part coding 1 or 0 in the header, which the caller has to set
// accordingly.
int16_t VekZTccbSection::WriteTccbDefaultColorPart(VekZTccb* tccb, VekZFileFormat* container, uint8_t coded) {
  if (!tccb || !container || !m_pStore) return -1;
  const int32_t pageSize = static_cast<int32_t>(m_pStore->GetPageSize());
  VekZTccbPixelBlock pb;
  if (tccb->LockPixelBlockForReference(&pb, VekZTccb::kDefaultPageBlock, VekZTccb::kDefaultPageBlock))
    return VEKZ_ERR_TCCB_PAGE_LOCK;
  // The raw form holds just the pixels of one block, which is what ReadTccb reads for coding 0;
  // the coded form covers the whole page, including bytes past the last pixel.
  const int32_t raw = tccb->m_BlockWidth * tccb->m_BlockHeight * tccb->m_BytesPerPixel;
  const int16_t st = coded ? WriteTccbDefaultColorPart(container, pb.m_pPixel, pageSize) : container->Write(pb.m_pPixel, raw);
  tccb->UnlockPixelBlock(&pb, 0);
  return st;
}

// Writes header, default part and image at the container's current position, then goes back to
// fill in the image offset. Type 0 stores raw lines, 1 coded lines, 2 a colour part from the
// compressor followed by alpha lines, and 3 whole pages with back references. Returns 0, an error
// status, or 1 when the user cancelled; after a failure the bytes written so far stay in the
// container.
int16_t VekZTccbSection::WriteTccb(VekZTccb* tccb, VekZFileFormat* container, uint32_t encodeType,
                                   VekZProgress* progress, const VekZImageFileIOLayerInfo* layerInfo,
                                   VekZTccbSaveTbl* saveTable) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!tccb || !container || !m_pStore || !Contains(tccb)) return -1;
  // A value above 2 is saved as type 3, and the header gets the 3 and not the value passed in.
  const int32_t type = encodeType <= 2 ? static_cast<int32_t>(encodeType) : 3;
  const int32_t B = tccb->m_BytesPerPixel;
  // Lines are coded as 32-bit pixels.
  if ((type == 1 || type == 2) && B != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  VekZTccbSaveTbl ownTable;
  // The table maps page handles to absolute file positions. A caller that writes several buffers
  // to one file can pass the same table, so that a page they share is stored once; it must not be
  // carried over to another file.
  VekZTccbSaveTbl* table = type == 3 ? (saveTable ? saveTable : &ownTable) : nullptr;
  const int32_t pageSize = static_cast<int32_t>(m_pStore->GetPageSize());

  _VEKZRECT v = tccb->GetValidRect();
  // An empty rectangle is stored as zeros. Width and height are then 0, and the save consists of
  // the header and the default part.
  if (VekZTccb::IsEmptyValidRect(v)) v = _VEKZRECT{0, 0, 0, 0};
  const int64_t width = int64_t{v.right} - v.left, height = int64_t{v.bottom} - v.top;
  SavedHeader h;
  h.w[kFieldVersion] = 1;
  h.w[kFieldBytesPerPixel] = B;
  h.w[kFieldBlockWidth] = tccb->m_BlockWidth;
  h.w[kFieldBlockHeight] = tccb->m_BlockHeight;
  h.w[kFieldDefaultCoding] = type == 3 ? 3 : 1;
  h.w[kFieldHeaderSize] = kSavedHeaderSize;
  h.w[kFieldLeft] = v.left;
  h.w[kFieldTop] = v.top;
  h.w[kFieldWidth] = static_cast<int32_t>(width);
  h.w[kFieldHeight] = static_cast<int32_t>(height);
  h.w[kFieldEncodeType] = type;

  VekZFileFormatRecordStream stream(container);
  // S is the origin for the image offset and for the back references, so a saved buffer need not
  // start at the beginning of the file. A negative position is an error status and is passed on as
  // one.
  const int32_t S = stream.GetFilePointer();
  if (S < 0) return static_cast<int16_t>(S);
  // This first header keeps the place: its image offset is still 0, because the size of the
  // default part is not known until it has been written.
  int16_t st = container->Write(h.w, kSavedHeaderSize);
  if (st) return st;

  std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[static_cast<size_t>(pageSize) + 1]);
  if (!scratch) return VEKZ_ERR_NO_MEMORY;

  // Writes the page of a handle, or a back reference to where it went before.
  const auto putPage = [&](int32_t handle) -> int16_t {
    int32_t location;
    uint32_t word;
    // A page met before costs 4 bytes here. When its earlier copy is out of reach the page is
    // written again, and the table is then given the newer position.
    if (table->ScanLocation(handle, &location) == 0 && SavedBackRef(location, S, &word)) return SavedPutWord(container, word);
    const auto* page = static_cast<const unsigned char*>(m_pStore->LockForReference(handle));
    if (!page) return -1;
    // The position of the size word, not of the code after it. ReadTccb enters the same position
    // for the page, so a back reference finds it there.
    const int32_t at = stream.GetFilePointer();
    int16_t put = at < 0 ? static_cast<int16_t>(at) : SavedPutCodedPage(container, page, pageSize, scratch.get());
    m_pStore->UnlockForReference(handle);
    // Entered after the page is written completely, so no back reference can point to a page whose
    // write failed.
    if (put == 0) table->SetElement(handle, at);  // without room the page is written again later
    return put;
  };

  // The default part.
  if (type == 3) {
    int32_t handle;
    {
      // The buffer's lock is held while the index is fetched and not during the file write that
      // follows.
      VekZStBlock<VekZBlockSemaphore> tccbLock(tccb->GetLock());
      handle = tccb->m_DefaultPage;
    }
    if (handle < 0) return VEKZ_ERR_TCCB_PAGE_LOCK;
    st = putPage(handle);
    if (st == -1) st = VEKZ_ERR_TCCB_PAGE_LOCK;
  } else {
    st = WriteTccbDefaultColorPart(tccb, container, 1);
  }
  if (st) return st;

  const int32_t imageAt = stream.GetFilePointer();
  if (imageAt < 0) return static_cast<int16_t>(imageAt);
  h.w[kFieldImageOffset] = imageAt - S;

  if (width > 0 && height > 0 && type == 3) {
    const int32_t W = tccb->m_BlockWidth, H = tccb->m_BlockHeight;
    // Right and bottom lie outside the rectangle, hence the - 1, and floor division keeps negative
    // coordinates in the proper block. With W = 32, left = -5 and right = 33 the columns run from
    // -1 to 1; plain division would start at 0 and lose the column on the left.
    const int32_t c0 = VekZTccbFloorDiv(v.left, W), c1 = VekZTccbFloorDiv(v.right - 1, W);
    const int32_t r0 = VekZTccbFloorDiv(v.top, H), r1 = VekZTccbFloorDiv(v.bottom - 1, H);
    // Blocks go row by row, left to right, and carry no coordinates of their own. ReadTccb must
    // walk them in the same order.
    for (int32_t by = r0; st == 0 && by <= r1; ++by)
      for (int32_t bx = c0; st == 0 && bx <= c1; ++bx) {
        int32_t handle;
        {
          VekZStBlock<VekZBlockSemaphore> tccbLock(tccb->GetLock());
          handle = tccb->GetBlock(bx, by);
          // A block without a page is saved as the default page, in most cases as a back reference
          // to the default part written just before.
          if (handle < 0) handle = tccb->m_DefaultPage;
        }
        st = handle < 0 ? static_cast<int16_t>(handle) : putPage(handle);
      }
  } else if (width > 0 && height > 0) {
    if (type == 2) {
      void* colour = nullptr;
      int32_t count = 0;
      // Without a compressor the colour part is empty: the reader keeps the default colour.
      if (m_pCompressor) {
        // The compressor hands over a buffer that is released below with std::free, so it must
        // come from malloc or its kin. It is released after a failure too.
        st = m_pCompressor(tccb, &colour, &count, layerInfo);
        if (st == 0 && (count < 0 || (count > 0 && !colour))) st = -1;
      }
      if (st == 0) st = SavedPutWord(container, static_cast<uint32_t>(count));
      if (st == 0 && count > 0) st = container->Write(colour, count);
      std::free(colour);
      if (st) return st;
    }
    const int64_t lineBytes = width * B;
    // Line sizes go through int32_t calls, and a coded line may need one byte more than its
    // pixels. With 4 bytes per pixel the widest line that passes is 536870911 pixels.
    if (lineBytes + 1 > INT32_MAX) return VEKZ_ERR_TCCB_LINE_ACCESS;
    std::unique_ptr<unsigned char[]> code;
    if (type != 0) {
      code.reset(new (std::nothrow) unsigned char[static_cast<size_t>(lineBytes) + 1]);
      if (!code) return VEKZ_ERR_NO_MEMORY;
    }
    VekZTccbSequential* reader = tccb->BeginSequentialAccess(v, 0, 0, 0, 0x11);
    if (!reader) return VEKZ_ERR_TCCB_LINE_ACCESS;
    for (int64_t y = 0; st == 0 && y < height; ++y) {
      const unsigned char* line = reader->GetLine();
      if (!line) {
        st = VEKZ_ERR_TCCB_LINE_ACCESS;
        break;
      }
      if (type == 0) {
        st = container->Write(line, static_cast<int32_t>(lineBytes));
      } else {
        const auto* px = reinterpret_cast<const _VEKZPIXEL32*>(line);
        const int32_t n = type == 1 ? VekZDMH::Encode(px, code.get(), static_cast<int32_t>(width))
                                    : VekZDMH::EncodeAlpha(px, code.get(), static_cast<int32_t>(width));
        st = n <= 0 ? -1 : SavedPutWord(container, static_cast<uint32_t>(n));
        if (st == 0) st = container->Write(code.get(), n);
      }
      if (st == 0 && progress && y % 32 == 0) {
        progress->Progress(32, 1);
        if (progress->IsCancel()) st = 1;
      }
    }
    tccb->EndSequentialAccess(reader);
  }
  if (st) return st;

  // The header again, now with the image offset.
  const int32_t end = stream.GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  // Rewrites the same 48 bytes at S and then returns to the end, so that whatever the caller
  // writes next follows the image and does not overwrite it.
  if ((st = stream.SetFilePointer(S)) != 0) return st;
  if ((st = container->Write(h.w, kSavedHeaderSize)) != 0) return st;
  return stream.SetFilePointer(end);
}

// Reads a buffer whose header starts at the container's current position and creates it in this
// section. The fields are checked before any size is derived from them, and a failure at any later
// step disposes of the new buffer and gives null.
VekZTccb* VekZTccbSection::ReadTccb(VekZFileFormat* container, uint8_t optimize, int32_t position, int32_t id,
                                    const char* name, VekZProgress* progress, VekZTccbSaveTbl* saveTable) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!container || !m_pStore) return nullptr;
  VekZTccbSaveTbl ownTable;
  // Here the table is used the other way, from file position to page handle. A back reference to a
  // page of a buffer read earlier is found just when both reads were given the same table.
  VekZTccbSaveTbl* table = saveTable ? saveTable : &ownTable;
  const int32_t pageSize = static_cast<int32_t>(m_pStore->GetPageSize());
  SavedReader in(container);
  const int32_t S = in.Position();
  SavedHeader h;
  if (S < 0 || !in.Header(&h)) return nullptr;

  // The header must describe a buffer this section can hold, inside the session.
  const int32_t B = h.w[kFieldBytesPerPixel];
  if (h.w[kFieldVersion] != 1 || B < 1 || B > pageSize) return nullptr;
  int32_t W, H;
  // The block size follows from this section's page size and the pixel size, and the file must
  // agree with it. Pages are decoded straight into blocks, so another geometry could not be
  // placed.
  VekZTccb::CalcBlockSize(static_cast<uint32_t>(pageSize), B, &W, &H);
  if (h.w[kFieldBlockWidth] != W || h.w[kFieldBlockHeight] != H || W < 1 || H < 1) return nullptr;
  // A header longer than 48 bytes is accepted and its extra words are skipped; a shorter one is
  // refused.
  if (h.w[kFieldHeaderSize] < kSavedHeaderSize || !in.Seek(int64_t{S} + h.w[kFieldHeaderSize])) return nullptr;
  const int64_t left = h.w[kFieldLeft], top = h.w[kFieldTop];
  const int64_t width = h.w[kFieldWidth], height = h.w[kFieldHeight];
  // The sums are 64-bit, so a large left plus a large width is caught here instead of wrapping.
  // From here on right and bottom are known to fit an int32_t.
  if (width < 0 || height < 0 || left + width > INT32_MAX || top + height > INT32_MAX) return nullptr;
  const int32_t type = h.w[kFieldEncodeType];
  if (type < 0 || type > 3 || ((type == 1 || type == 2) && B != 4)) return nullptr;

  // The default part: decoded into a whole page (the writer codes page size / 4 pixels).
  const int32_t raw = W * H * B;
  std::unique_ptr<unsigned char[]> page(new (std::nothrow) unsigned char[static_cast<size_t>(pageSize)]);
  if (!page) return nullptr;
  std::memset(page.get(), 0, static_cast<size_t>(pageSize));
  // `shared` is the handle of a default page that is already in the store, and `enterAt` the
  // position of a newly read one. The latter waits until the buffer exists, because the page has
  // no handle before that.
  int32_t shared = -1, enterAt = -1;
  const int32_t coding = h.w[kFieldDefaultCoding];
  if (coding == 0) {
    if (!in.Bytes(page.get(), raw)) return nullptr;
  } else if (coding == 1 || coding == 3) {
    const int32_t at = in.Position();
    uint32_t word;
    // The word is read ahead to tell the two forms apart. For a coded page the position is set
    // back, as Coded reads the size word itself.
    if (at < 0 || !in.Word(&word)) return nullptr;
    if (coding == 3 && (word & kSavedBackRefBit)) {
      // Only a page read before: its handle is in the table.
      const int64_t location = SavedBackRefLocation(word, S);
      if (location < 0 || location > INT32_MAX || table->ScanHandle(static_cast<int32_t>(location), &shared) != 0)
        return nullptr;
    } else {
      if (!in.Seek(at)) return nullptr;
      std::unique_ptr<unsigned char[]> code;
      int32_t n;
      if (!in.Coded(pageSize + 1, &code, &n) || !SavedDecodeExact(page.get(), code.get(), n, pageSize / 4, false))
        return nullptr;
      if (coding == 3) enterAt = at;
    }
  } else {
    return nullptr;
  }
  // With a back reference the buffer is created on the page already in the store and no pixels are
  // passed; otherwise the page just decoded is copied in, with the count that fits its coding.
  VekZTccb* tccb = shared >= 0 ? CreateTccb(B, nullptr, 0, position, id, name, shared)
                               : CreateTccb(B, page.get(), coding == 0 ? raw : pageSize, position, id, name);
  if (!tccb) return nullptr;
  // Must come before the blocks are read: those saved without a page of their own refer back to
  // this position.
  if (enterAt >= 0) table->SetElement(tccb->m_DefaultPage, enterAt);
  page.reset();

  bool ok = true;
  const _VEKZRECT rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + width),
                       static_cast<int32_t>(top + height)};
  if (width > 0 && height > 0) {
    // The image cannot start inside the header. For an empty rectangle the offset is not looked
    // at, since no image part follows.
    ok = h.w[kFieldImageOffset] >= h.w[kFieldHeaderSize] && in.Seek(int64_t{S} + h.w[kFieldImageOffset]);
    if (ok && type == 3) {
      // The rectangle is taken before the first block: every block given a page meets the
      // valid rectangle, so a read that fails part-way gives the pages it set back with the
      // buffer (disposal frees the blocks that meet the valid rectangle).
      tccb->UpdateValidRect(rect);
      const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W);
      const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H);
      for (int32_t by = r0; ok && by <= r1; ++by) {
        for (int32_t bx = c0; ok && bx <= c1; ++bx) {
          const int32_t at = in.Position();
          uint32_t word;
          if (at < 0 || !in.Word(&word)) {
            ok = false;
          } else if (word & kSavedBackRefBit) {
            const int64_t location = SavedBackRefLocation(word, S);
            int32_t handle = -1;
            ok = location >= 0 && location <= INT32_MAX && table->ScanHandle(static_cast<int32_t>(location), &handle) == 0;
            if (ok) {
              VekZStBlock<VekZBlockSemaphore> tccbLock(tccb->GetLock());
              // The block needs a reference of its own to the shared page. Once SetBlock succeeds
              // the map holds it; when SetBlock fails it has to be given back here, or the page
              // would stay in the store for good.
              const int32_t dup = m_pStore->Dup(handle);
              ok = dup >= 0;
              if (ok && tccb->SetBlock(bx, by, dup) != 0) {
                m_pStore->Free(dup);
                ok = false;
              }
            }
          } else {
            std::unique_ptr<unsigned char[]> code;
            int32_t n;
            VekZTccbPixelBlock pb;
            // The lock is last in the chain, so a bad size or a short read ends the block with
            // nothing locked.
            ok = in.Seek(at) && in.Coded(pageSize + 1, &code, &n) && tccb->LockPixelBlockForModify(&pb, bx, by, 1) == 0;
            if (ok) {
              const bool decoded = SavedDecodeExact(pb.m_pPixel, code.get(), n, pageSize / 4, false);
              // The unlock stands first in the condition so that it runs even when decoding
              // failed; the block is then given back as unmodified.
              ok = tccb->UnlockPixelBlock(&pb, decoded ? 1 : 0) == 0 && decoded;
              int32_t handle;
              {
                VekZStBlock<VekZBlockSemaphore> tccbLock(tccb->GetLock());
                // Asked for after the unlock, because unlocking a modified block can put it under
                // another handle. The table must hold the one the block ends up with.
                handle = tccb->GetBlock(bx, by);
              }
              if (ok && handle >= 0) table->SetElement(handle, at);
            }
          }
        }
        if (ok && progress) {
          progress->Progress(in.Position(), 0);
          if (progress->IsCancel()) ok = false;
        }
      }
    } else if (ok) {
      uint32_t mode = 0x11;
      if (type == 2) {
        // The colour, by the decompressor; an empty colour part keeps the default colour.
        uint32_t count;
        // Compared in 64 bits against what is left of the session. This also guarantees that the
        // count fits the int32_t it is cast to below.
        ok = in.Word(&count) && int64_t{count} <= int64_t{in.End()} - in.Position();
        if (ok && count > 0) {
          std::unique_ptr<unsigned char[]> colour(new (std::nothrow) unsigned char[count]);
          ok = colour && m_pDecompressor && in.Bytes(colour.get(), static_cast<int32_t>(count)) &&
               m_pDecompressor(tccb, colour.get(), static_cast<int32_t>(count), rect.left, rect.top, 1) == 0;
        }
        // The colour is already in the buffer by now and the lines that follow go through
        // DecodeAlpha, so the access is opened with another mode than for whole pixels.
        mode = 0x10;
      }
      const int64_t lineBytes = width * B;
      std::unique_ptr<unsigned char[]> line;
      if (ok) {
        ok = lineBytes + 1 <= INT32_MAX;
        // A first line the rest of the session cannot hold fails before its buffer is made:
        // a raw line takes its bytes, a coded one at least a bit per run of 263 pixels.
        const int64_t rest = int64_t{in.End()} - in.Position();
        if (type == 0 && lineBytes > rest) ok = false;
        // With 10 bytes left the bound is 10 x 8 x 263 = 21040, so a width of 21041 still passes
        // and 21042 does not. Type 2 has no such test, as its alpha lines may end before the first
        // one.
        if (type == 1 && width - 1 > rest * 8 * 263) ok = false;
        if (ok) line.reset(new (std::nothrow) unsigned char[static_cast<size_t>(lineBytes)]);
        ok = ok && line;
      }
      VekZTccbSequential* writer = ok ? tccb->BeginSequentialAccess(rect, 1, optimize, 0, mode) : nullptr;
      ok = ok && writer;
      for (int64_t y = 0; ok && y < height; ++y) {
        if (type == 0) {
          ok = in.Bytes(line.get(), static_cast<int32_t>(lineBytes));
        } else {
          uint32_t size;
          ok = in.Word(&size);
          // The rows not yet set are left as they are. WriteEncodedImage ends its image with such
          // a 0 word; for type 1 a size of 0 fails in Coded.
          if (ok && type == 2 && size == 0) break;  // the alpha lines end early
          // Steps back over the word just read, because Coded expects to stand on it.
          if (ok) ok = in.Seek(in.Position() - 4);
          std::unique_ptr<unsigned char[]> code;
          int32_t n;
          ok = ok && in.Coded(static_cast<int32_t>(lineBytes) + 1, &code, &n) &&
               SavedDecodeExact(line.get(), code.get(), n, static_cast<int32_t>(width), type == 2);
        }
        if (ok) ok = writer->SetLine(line.get()) == 0;
        if (ok && progress && y % 32 == 0) {
          progress->Progress(in.Position(), 0);
          if (progress->IsCancel()) ok = false;
        }
      }
      // Closed after a failed line as well, and before the buffer is disposed of below. An error
      // on closing makes the whole read fail.
      if (writer && tccb->EndSequentialAccess(writer) != 0) ok = false;
    }
  }
  if (!ok) {
    DisposeTccb(tccb);
    return nullptr;
  }
  return tccb;
}

// A look ahead at the header: the position returns to S even when the read failed, so ReadTccb can
// follow on the same container. Either output may be null, and neither is set on an error. Apart
// from the version the values are passed on as stored, without the checks ReadTccb makes.
int16_t VekZTccbSection::ReadTccbEncodeMethod(VekZFileFormat* container, uint32_t* encodeType, _VEKZRECT* rect) {
  if (!container) return -1;
  SavedReader in(container);
  const int32_t S = in.Position();
  if (S < 0) return static_cast<int16_t>(S);
  SavedHeader h;
  const bool read = in.Header(&h);
  in.Seek(S);
  if (!read) return VEKZ_ERR_FF_READ;
  if (h.w[kFieldVersion] != 1) return VEKZ_ERR_FF_FORMAT;
  if (encodeType) *encodeType = static_cast<uint32_t>(h.w[kFieldEncodeType]);
  if (rect)
    *rect = _VEKZRECT{h.w[kFieldLeft], h.w[kFieldTop], static_cast<int32_t>(int64_t{h.w[kFieldLeft]} + h.w[kFieldWidth]),
                      static_cast<int32_t>(int64_t{h.w[kFieldTop]} + h.w[kFieldHeight])};
  return 0;
}

namespace {

// Moves to the first kind-1 session: 0, or -10707 when there is none.
int16_t SavedFindImageSession(VekZFileFormat* f) {
  // Each ReadSessionHeader call moves on to the next session, so the thumbnail's is passed over.
  // The loop ends at the latest when no further header can be read.
  for (;;) {
    uint32_t kind = 0;
    if (f->ReadSessionHeader(&kind, nullptr, nullptr) != 0) return VEKZ_ERR_FF_READ;
    if (kind == kSavedImageKind) return 0;
  }
}

}  // namespace

// Opens the file, reads the header of its image session and closes it again, without creating a
// buffer or taking the section's lock. The rectangle is left untouched on an error.
int16_t VekZTccbSection::ReadTccbValidRect(_VEKZRECT* rect, const VekZFileSpecify& spec) {
  VekZFileFormat f;
  int16_t st = f.OpenForRead(&spec);
  if (st) return st;
  st = SavedFindImageSession(&f);
  if (st == 0) {
    SavedReader in(&f);
    SavedHeader h;
    if (!in.Header(&h)) {
      st = VEKZ_ERR_FF_READ;
    } else if (h.w[kFieldVersion] != 1) {
      st = VEKZ_ERR_FF_FORMAT;
    } else if (rect) {
      *rect = _VEKZRECT{h.w[kFieldLeft], h.w[kFieldTop],
                        static_cast<int32_t>(int64_t{h.w[kFieldLeft]} + h.w[kFieldWidth]),
                        static_cast<int32_t>(int64_t{h.w[kFieldTop]} + h.w[kFieldHeight])};
    }
  }
  f.Close();
  return st;
}

// Holds the section's lock and calls the container form, which takes it again, so the lock must
// admit the thread that already has it. No table is passed: back references resolve within the
// image session alone, which matches how the file form of WriteTccb saves it.
VekZTccb* VekZTccbSection::ReadTccb(const VekZFileSpecify& spec, uint8_t optimize, int32_t position, int32_t id,
                                    const char* name, VekZProgress* progress) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZFileFormat f;
  if (f.OpenForRead(&spec) != 0) return nullptr;
  VekZTccb* tccb = SavedFindImageSession(&f) == 0 ? ReadTccb(&f, optimize, position, id, name, progress, nullptr) : nullptr;
  f.Close();
  return tccb;
}

// Writes a complete file: a thumbnail session, then the image session. Each step runs only while
// the status is 0, and the first error is the one returned; the file is deleted when a step after
// opening has failed.
int16_t VekZTccbSection::WriteTccb(VekZTccb* tccb, const VekZFileSpecify& spec, uint32_t encodeType,
                                   VekZProgress* progress, const VekZImageFileIOLayerInfo* layerInfo) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!tccb || !Contains(tccb)) return -1;
  VekZFileFormat f;
  int16_t st = f.OpenForWrite(&spec);
  if (st) st = f.Create(&spec);
  if (st) return st;

  // The thumbnail: the valid rectangle scaled into a 200 x 200 square, centred.
  VekZMapping2 mapping;
  const _VEKZRECT v = tccb->GetValidRect();
  if (!VekZTccb::IsEmptyValidRect(v)) {
    const double w = static_cast<double>(v.right) - v.left, h = static_cast<double>(v.bottom) - v.top;
    // The smaller ratio makes the whole rectangle fit. A 400 x 100 rectangle gets min(0.5, 2) =
    // 0.5 and becomes 200 x 50, with (200 - 50) / 2 = 75 rows free above it. The - left * scale
    // and - top * scale terms move the rectangle's corner to the origin first.
    double scale = std::min(kSavedThumbnailSize / w, kSavedThumbnailSize / h);
    if (scale < 0) scale = 0;
    if (scale > 1e10) scale = 1e10;
    mapping.SetMapping(scale, _VEKZVECTOR2{(kSavedThumbnailSize - w * scale) / 2 - v.left * scale,
                                           (kSavedThumbnailSize - h * scale) / 2 - v.top * scale});
  }
  // A temporary buffer of this section, since WriteTccb refuses one the section does not contain.
  // It is disposed of below whether or not the transfer and the write succeed.
  VekZTccb* thumbnail = DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
  if (!thumbnail) st = VEKZ_ERR_TCCB_CREATE;
  if (st == 0)
    st = VekZTccbTools::StretchTransferEx(tccb, thumbnail, _VEKZRECT{0, 0, kSavedThumbnailSize, kSavedThumbnailSize},
                                          &mapping, VekZTccbTools::ALPHABLEND_COPY, VekZTccbTools::ZOOMQUALITY_NEAREST,
                                          nullptr);
  if (st == 0) {
    st = f.BeginSession(kSavedThumbnailKind, 0);
    if (st == 0) {
      // Lines are coded as 32-bit pixels: other pixel sizes keep a raw thumbnail.
      st = WriteTccb(thumbnail, &f, thumbnail->m_BytesPerPixel == 4 ? 2 : 0, nullptr, nullptr, nullptr);
      // A session that was begun is ended even after a failed write, and its own error counts if
      // there was none before.
      const int16_t ended = f.EndSession();
      if (st == 0) st = ended;
    }
  }
  if (thumbnail) DisposeTccb(thumbnail);
  if (st == 0) {
    st = f.BeginSession(kSavedImageKind, 0);
    if (st == 0) {
      st = WriteTccb(tccb, &f, encodeType, progress, layerInfo, nullptr);
      const int16_t ended = f.EndSession();
      if (st == 0) st = ended;
    }
  }
  // A file that did not close cleanly is not whole either.
  const int16_t closed = f.Close();
  if (st == 0) st = closed;
  if (st != 0) f.Delete(&spec);
  return st;
}

// Saves an image that is already encoded, without a buffer or a store. The layout is what ReadTccb
// expects for type 2: the bytes stand as the colour part for the decompressor, and a 0 word ends
// the alpha lines at once. The encode type goes into the header as given.
int16_t VekZTccbSection::WriteEncodedImage(VekZFileFormat* container, uint32_t encodeType, const void* bytes,
                                           int32_t count, int32_t width, int32_t height) {
  if (!container || count < 0 || (count > 0 && !bytes)) return -1;
  // Matches the block fields below: 32 x 32 pixels of 4 bytes fill the 4096 bytes exactly.
  // ReadTccb accepts the result in a section whose own block size for 4-byte pixels is the same.
  constexpr int32_t kPage = 4096;
  SavedHeader h;
  h.w[kFieldVersion] = 1;
  h.w[kFieldBytesPerPixel] = 4;
  h.w[kFieldBlockWidth] = 32;
  h.w[kFieldBlockHeight] = 32;
  h.w[kFieldDefaultCoding] = 1;
  h.w[kFieldHeaderSize] = kSavedHeaderSize;
  h.w[kFieldWidth] = width;
  h.w[kFieldHeight] = height;
  h.w[kFieldEncodeType] = static_cast<int32_t>(encodeType);
  VekZFileFormatRecordStream stream(container);
  const int32_t S = stream.GetFilePointer();
  if (S < 0) return static_cast<int16_t>(S);
  int16_t st = container->Write(h.w, kSavedHeaderSize);
  if (st) return st;
  // The parentheses zero the page, so the default part is coded from all-zero pixels.
  std::unique_ptr<unsigned char[]> page(new (std::nothrow) unsigned char[kPage]());
  if (!page) return VEKZ_ERR_TCCB_PAGE_LOCK;
  if ((st = WriteTccbDefaultColorPart(container, page.get(), kPage)) != 0) return st;
  const int32_t imageAt = stream.GetFilePointer();
  if (imageAt < 0) return static_cast<int16_t>(imageAt);
  h.w[kFieldImageOffset] = imageAt - S;
  // Nothing is written for an image without area, as the reader skips the image part in that case.
  if (width != 0 && height != 0) {
    st = SavedPutWord(container, static_cast<uint32_t>(count));
    if (st == 0 && count > 0) st = container->Write(bytes, count);
    if (st == 0) st = SavedPutWord(container, 0);
    if (st) return st;
  }
  const int32_t end = stream.GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  // Same closing steps as in WriteTccb: the header again with its image offset, then back to the
  // end for whatever is written next.
  if ((st = stream.SetFilePointer(S)) != 0) return st;
  if ((st = container->Write(h.w, kSavedHeaderSize)) != 0) return st;
  return stream.SetFilePointer(end);
}
