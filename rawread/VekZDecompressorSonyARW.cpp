/*
 * Decodes a whole image from one bit stream of differences on the first request for a row, and
 * afterwards only hands out pointers. Open checks the size and data length, sets the storage's
 * marker and gets the shared code table. GetLineDatePtr runs CreateReadBuffer under the instance's
 * lock; that reads bytes through a temporary reader, tops up the bit buffer with Refill and adds
 * each difference to a running sum. Samples are published through an atomic pointer, and the error
 * flag blocks every row once data run out. CreateReadBufferTest fills the same image from a
 * different code, row by row.
 */
#include "VekZDecompressorSonyARW.h"

#include <new>

#include "VekZStorage.h"

VekZObjContainer<VekZDecompressorSonyARW::VekZDCSonyARWHuffmanTable> VekZDecompressorSonyARW::m_spHuffmanTable;

namespace sonyarwdec {

// Guards the first fill of the shared table: every Open takes it before it looks.
VekZSemaphore s_SonyTableLock;

// Stream bits taken by the short codes of categories 0 to 8.
constexpr int32_t nSkipBit[9] = {3, 3, 4, 6, 7, 9, 11, 13, 15};

// Packs both into one entry: diff -5 with n 3 gives -160 | 3 = -157, from which & 31 returns 3 and
// >> 5 returns -5.
inline int16_t SonyEntry(int32_t n, int32_t diff) { return static_cast<int16_t>((diff * 32) | n); }

// The difference of n value bits v (a leading 0 bit marks a negative difference).
inline int32_t SonyExtend(uint32_t v, int32_t n) {
  // n must be at least 1, as the shift is by n - 1. With n = 3, v = 5 gives 5 and v = 2 gives 2 -
  // 8 + 1 = -5.
  return (v >> (n - 1)) & 1 ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - (1 << n) + 1;
}

void SonyFillTable(int16_t* t) {
  for (uint32_t i = 0; i < 65536; ++i) {
    int32_t zeros = 0;
    while (zeros < 16 && !((i << zeros) & 0x8000)) ++zeros;
    int16_t e;
    if (zeros >= 15) {
      e = static_cast<int16_t>(0x8000);  // -1024, category 0
    } else if (zeros == 0) {
      // 11v: category 1; 10vv: category 2.
      if (i & 0x4000) {
        e = SonyEntry(1, (i & 0x2000) ? 1 : -1);
      } else {
        e = SonyEntry(2, SonyExtend((i >> 12) & 3, 2));
      }
    } else if (zeros == 1) {
      // 011: category 0; 010vvv: category 3.
      if (i & 0x2000) {
        e = SonyEntry(0, 0);
      } else {
        e = SonyEntry(3, SonyExtend((i >> 10) & 7, 3));
      }
    } else {
      // zeros, a 1, then n = zeros + 2 value bits; only categories up to 8 carry them here.
      const int32_t n = zeros + 2;
      // Category 8 has 6 zeros, a 1 and 8 value bits, 15 in all, and still fits a 16-bit index;
      // category 9 would need 17. Larger categories store only n, and the decoder takes their
      // value bits from the stream.
      if (n <= 8) {
        const uint32_t v = (i >> (16 - (zeros + 1) - n)) & ((1u << n) - 1);
        e = SonyEntry(n, SonyExtend(v, n));
      } else {
        e = SonyEntry(n, 0);
      }
    }
    t[i] = e;
  }
}

}  // namespace sonyarwdec

VekZDecompressorSonyARW::VekZDCSonyARWReader::VekZDCSonyARWReader(VekZStorage* storage)
    : m_pStorage(storage), m_Start(storage->GetMarker()) {}

VekZDecompressorSonyARW::VekZDCSonyARWReader::~VekZDCSonyARWReader() {
  m_pStorage->SetMarker(m_Start, STORAGE_FROM_BEGIN);
}

bool VekZDecompressorSonyARW::VekZDCSonyARWReader::Refill() {
  if (m_bEnd) return false;
  if (!m_Buffer.GetPtr() && !m_Buffer.Alloc(kBufferBytes)) {
    m_bEnd = 1;
    return false;
  }
  int32_t count = kBufferBytes;
  if (m_pStorage->Read(m_Buffer.GetPtr(), &count) != 0 || count <= 0) {
    m_bEnd = 1;
    return false;
  }
  m_Pos = 0;
  m_Count = count;
  return true;
}

VekZDecompressorSonyARW::~VekZDecompressorSonyARW() {
  if (m_bOpen) Close();
  m_Reader.ReleaseAndSet(nullptr);
  m_Image.ReleaseAndSet(nullptr);
}

const int16_t* VekZDecompressorSonyARW::SharedTable() {
  VekZStBlock<VekZSemaphore> guard(&sonyarwdec::s_SonyTableLock);
  VekZDCSonyARWHuffmanTable* table = m_spHuffmanTable.PeekContents();
  if (!table) {
    table = new (std::nothrow) VekZDCSonyARWHuffmanTable;
    if (!table || !table->Alloc(65536)) {
      delete table;
      return nullptr;
    }
    sonyarwdec::SonyFillTable(table->GetPtr());
    m_spHuffmanTable.ReleaseAndSet(table);
  }
  return table->GetPtr();
}

int16_t VekZDecompressorSonyARW::Open(VekZStorage* storage, const VekZSize& size, int32_t offset) {
  if (m_bOpen || !storage) return -1;
  const int64_t width = size.cx, height = size.cy;
  // The limit keeps m_Width * m_Height within int32_t where the image is allocated.
  if (width <= 0 || height <= 0 || width * height > INT32_MAX) return -1;
  // Every coded sample takes three bits at least: data that cannot hold them are refused
  // before anything is allocated.
  const int64_t codes = width * (height % 2 == 0 ? height : (height + 1) / 2);
  const int64_t available = int64_t{storage->GetLength()} - offset;
  // A 4 x 3 image has codes for rows 0 and 2 only: 8 codes, 24 bits, so 3 bytes from the offset on
  // are enough to pass.
  if (offset < 0 || available * 8 < codes * 3) return -1;
  // The reader starts wherever the marker stands when decoding begins, so the marker must not move
  // between Open and the first row request.
  const int16_t status = storage->SetMarker(offset, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  const int16_t* table = SharedTable();
  if (!table) return -1;
  m_pStorage = storage;
  m_DataOffset = offset;
  m_Width = static_cast<int32_t>(width);
  m_Height = static_cast<int32_t>(height);
  m_BitBuffer = 0;
  m_BitCount = 0;
  m_bError.store(0, std::memory_order_relaxed);
  m_pSamples.store(nullptr, std::memory_order_relaxed);
  m_Image.ReleaseAndSet(nullptr);
  m_pCodeTable = table;
  m_bOpen = 1;
  return 0;
}

int16_t VekZDecompressorSonyARW::Close() {
  if (!m_bOpen) return -1;
  m_pStorage = nullptr;
  m_pSamples.store(nullptr, std::memory_order_release);
  m_Image.ReleaseAndSet(nullptr);
  m_pCodeTable = nullptr;
  m_bOpen = 0;
  return 0;
}

unsigned short* VekZDecompressorSonyARW::GetLineDatePtr(int32_t row) {
  if (!m_bOpen || row < 0 || row >= m_Height) return nullptr;
  // Pairs with the release store below: a thread that sees the pointer also sees all the samples
  // written before it.
  unsigned short* samples = m_pSamples.load(std::memory_order_acquire);
  if (!samples && !m_bError.load(std::memory_order_acquire)) {
    // One thread decodes; the others wait on the lock and then find the image.
    VekZStBlock<VekZSemaphore> guard(static_cast<VekZSemaphore*>(this));
    samples = m_pSamples.load(std::memory_order_acquire);
    if (!samples && !m_bError.load(std::memory_order_acquire)) {
      // An image decoded row-wise before (CreateReadBufferTest) is handed out as it is.
      if (!m_Image.PeekContents() && CreateReadBuffer() != 0) m_bError.store(1, std::memory_order_release);
      VekZDCSonyARWBuffer* image = m_Image.PeekContents();
      // Data that end early still leave an image and status 0, so the flag is checked again before
      // the samples are published.
      if (image && !m_bError.load(std::memory_order_relaxed)) {
        samples = image->GetPtr();
        m_pSamples.store(samples, std::memory_order_release);
      }
    }
  }
  if (!samples || m_bError.load(std::memory_order_acquire)) return nullptr;
  return samples + static_cast<size_t>(row) * m_Width;
}

void VekZDecompressorSonyARW::Refill(VekZDCSonyARWReader* reader) {
  uint32_t byte;
  while (m_BitCount <= 24) {
    if (!reader->NextByte(&byte)) {
      // Fewer than 16 bits cannot feed a lookup. The data must therefore run on past the last
      // code: a final 3-bit code needs 13 more bits behind it.
      if (m_BitCount <= 15) m_bError.store(1, std::memory_order_relaxed);
      return;
    }
    m_BitBuffer |= byte << (24 - m_BitCount);
    m_BitCount += 8;
  }
}

int16_t VekZDecompressorSonyARW::CreateReadBuffer() {
  VekZDCSonyARWBuffer* image = new (std::nothrow) VekZDCSonyARWBuffer;
  if (!image || !image->Alloc(m_Width * m_Height)) {
    delete image;
    return -3;
  }
  unsigned short* out = image->GetPtr();
  // The last row is never written; odd rows of an odd height neither.
  for (int64_t i = 0, n = int64_t{m_Width} * m_Height; i < n; ++i) out[i] = 0;
  VekZDCSonyARWReader* reader = new (std::nothrow) VekZDCSonyARWReader(m_pStorage);
  if (!reader) {
    delete image;
    return -3;
  }
  m_Reader.ReleaseAndSet(reader);

  const int16_t* table = m_pCodeTable;
  const int32_t width = m_Width, height = m_Height;
  m_BitBuffer = 0;
  m_BitCount = 0;
  Refill(reader);
  // The sum is not reset at a new column: the first sample of a column builds on the last code of
  // the column to its right.
  int32_t sum = 0;
  for (int32_t c = width - 1; c >= 0 && !m_bError.load(std::memory_order_relaxed); --c) {
    for (int32_t r = 0;; r += 2) {
      // With height 6 the order is 0, 2, 4, then 1, 3, 5. With height 5, r goes 0, 2, 4, 6 and
      // never equals the height, so the odd rows are passed over.
      if (r == height) r = 1;
      if (r > height) break;
      if (m_BitCount <= 15) {
        Refill(reader);
        // Data ended: the image is unusable, so decoding stops here.
        if (m_bError.load(std::memory_order_relaxed)) break;
      }
      const int32_t e = table[m_BitBuffer >> 16];
      const int32_t n = e & 31;
      int32_t d;
      if (n <= 8) {
        d = e >> 5;
        m_BitBuffer <<= sonyarwdec::nSkipBit[n];
        m_BitCount -= sonyarwdec::nSkipBit[n];
      } else {
        // The prefix of n - 2 zeros and a 1 goes first; for n = 9 that is 8 bits. It can leave as
        // little as one valid bit, hence the second refill before the value bits.
        m_BitBuffer <<= n - 1;
        m_BitCount -= n - 1;
        if (m_BitCount <= 15) {
          Refill(reader);
          if (m_bError.load(std::memory_order_relaxed)) break;
        }
        const uint32_t v = m_BitBuffer >> (32 - n);
        m_BitBuffer = n == 32 ? 0 : m_BitBuffer << n;
        m_BitCount -= n;
        d = sonyarwdec::SonyExtend(v, n);
      }
      sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(d));
      // Codes of the last row are read and added to the sum, since later samples build on them,
      // but not stored.
      if (r < height - 1) out[static_cast<size_t>(r) * width + c] = static_cast<unsigned short>(sum);
    }
  }
  // Releasing the reader puts the storage's marker back at the data.
  m_Reader.ReleaseAndSet(nullptr);
  m_Image.ReleaseAndSet(image);
  return 0;
}

uint32_t VekZDecompressorSonyARW::TakeRowWiseBits(VekZDCSonyARWReader* reader, int32_t n) {
  if (m_BitCount <= 15 || m_BitCount < n) Refill(reader);
  const uint32_t v = m_BitBuffer >> (32 - n);
  m_BitBuffer <<= n;
  // Past the end of the data the missing bits read as 0.
  m_BitCount = m_BitCount > n ? m_BitCount - n : 0;
  return v;
}

// Walks the prefix bit by bit: 00 is category 0, 010 and 011 are 1 and 2, 100 and 101 are 3 and 4.
// After 11, each further 1 bit raises the category from 5, so 1110 is 6.
int32_t VekZDecompressorSonyARW::DecodeData(VekZDCSonyARWReader* reader) {
  if (m_bError.load(std::memory_order_relaxed)) return 0;
  int32_t n = 0;
  if (TakeRowWiseBits(reader, 1) == 0) {
    n = TakeRowWiseBits(reader, 1) == 0 ? 0 : 1 + static_cast<int32_t>(TakeRowWiseBits(reader, 1));
  } else if (TakeRowWiseBits(reader, 1) == 0) {
    n = 3 + static_cast<int32_t>(TakeRowWiseBits(reader, 1));
  } else {
    int32_t ones = 0;
    while (ones < 12 && TakeRowWiseBits(reader, 1) == 1) ++ones;
    n = ones == 12 ? 17 : 5 + ones;
  }
  // Category 0 has no value bits, and taking 0 bits would shift by 32.
  if (n == 0) return 0;
  const uint32_t v = TakeRowWiseBits(reader, n);
  return sonyarwdec::SonyExtend(v, n);
}

int16_t VekZDecompressorSonyARW::CreateReadBufferTest() {
  VekZDCSonyARWBuffer* image = new (std::nothrow) VekZDCSonyARWBuffer;
  if (!image || !image->Alloc(m_Width * m_Height)) {
    delete image;
    return -3;
  }
  unsigned short* out = image->GetPtr();
  for (int64_t i = 0, n = int64_t{m_Width} * m_Height; i < n; ++i) out[i] = 0;
  VekZDCSonyARWReader* reader = new (std::nothrow) VekZDCSonyARWReader(m_pStorage);
  if (!reader) {
    delete image;
    return -3;
  }
  m_Reader.ReleaseAndSet(reader);
  m_BitBuffer = 0;
  m_BitCount = 0;
  Refill(reader);
  // Pairs of columns; the last column of an odd width takes no difference and stays 0.
  const int32_t width = m_Width, height = m_Height;
  // The flag is tested per row: within a row DecodeData returns 0 after an error, so the rest
  // repeats the two running values.
  for (int32_t r = 0; r < height && !m_bError.load(std::memory_order_relaxed); ++r) {
    int32_t even = 0, odd = 0;
    unsigned short* row = out + static_cast<size_t>(r) * width;
    for (int32_t c = 0; c + 1 < width; c += 2) {
      even = static_cast<int32_t>(static_cast<uint32_t>(even) + static_cast<uint32_t>(DecodeData(reader)));
      odd = static_cast<int32_t>(static_cast<uint32_t>(odd) + static_cast<uint32_t>(DecodeData(reader)));
      row[c] = static_cast<unsigned short>(even);
      row[c + 1] = static_cast<unsigned short>(odd);
    }
  }
  m_Reader.ReleaseAndSet(nullptr);
  m_Image.ReleaseAndSet(image);
  return 0;
}
