#include "VekZBz2Decompress.h"

#include <bzlib.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "VekZBuffer.h"
#include "VekZStorage.h"
#include "Win32System.h"

namespace bz2dec {

// Whether n compressed bytes (at least 1) lie in the source from its marker on.
bool Bz2LengthFits(VekZStorage* source, int64_t n) {
  const int64_t marker = source->GetMarker();
  return n >= 1 && marker >= 0 && marker + n <= int64_t{source->GetLength()};
}

// Reads up to n bytes into in; the count read, or -1 on a read failure.
int32_t Bz2ReadSource(VekZStorage* source, VekZBuffer<char>* in, int32_t n) {
  if (!in->Alloc(n)) return -1;
  int32_t count = n;
  if (source->Read(in->GetPtr(), &count) != 0 || count <= 0) return -1;
  return count;
}


constexpr uint64_t kBlockMagic = 0x314159265359ull;  // a block's first 48 bits
constexpr uint64_t kEndMagic = 0x177245385090ull;    // the stream end's
constexpr uint64_t kMagicMask = (uint64_t{1} << 48) - 1;

std::atomic<int32_t> s_BlockThreads{-1};
std::atomic<uint64_t> s_StreamsApart{0};

// The threads the blocks are decoded on: the switch's count, or with -1 the processors this
// process may run on (at most 8).
int32_t Bz2Threads() {
  const int32_t set = s_BlockThreads.load(std::memory_order_relaxed);
  if (set >= 0) return set;
  const int32_t n = vekyplatform::ProcessorsAllowed();
  return n < 1 ? 1 : n > 8 ? 8 : n;
}

// n bits (at most 57) at bit `at` of the bytes (first bit the top of byte 0); bits past the end 0.
uint64_t Bz2Bits(const uint8_t* bytes, int64_t count, int64_t at, int32_t n) {
  uint64_t w = 0;
  const int64_t first = at >> 3;
  for (int64_t k = 0; k < 8; ++k) w = w << 8 | (first + k < count ? bytes[first + k] : 0);
  return w << (at & 7) >> (64 - n);
}

// Appends bits, most significant first, to a byte buffer that has room.
struct Bz2BitWriter {
  uint8_t* out;
  int64_t bytes = 0;
  uint64_t acc = 0;
  int32_t held = 0;
  void Put(uint64_t v, int32_t n) {  // n at most 32
    acc = acc << n | (v & ((uint64_t{1} << n) - 1));
    held += n;
    while (held >= 8) {
      held -= 8;
      out[bytes++] = static_cast<uint8_t>(acc >> held);
    }
  }
  void Finish() {
    if (held > 0) out[bytes++] = static_cast<uint8_t>(acc << (8 - held));
    held = 0;
  }
};

// The bytes the blocks' buffers may hold together (a hostile stream of many small blocks, each
// growing to many times its size, would otherwise hold far more than the destination before
// their sum is checked), and the most they held at once.
struct Bz2Budget {
  std::atomic<int64_t> left{0};
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> peak{0};
  // Takes `bytes` more; false, taking nothing, where they are not left.
  bool Take(int64_t bytes) {
    if (left.fetch_sub(bytes, std::memory_order_relaxed) < bytes) {
      left.fetch_add(bytes, std::memory_order_relaxed);
      return false;
    }
    const int64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    for (int64_t p = peak.load(std::memory_order_relaxed); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    return true;
  }
  void Give(int64_t bytes) {
    held.fetch_sub(bytes, std::memory_order_relaxed);
    left.fetch_add(bytes, std::memory_order_relaxed);
  }
};

std::atomic<int64_t> s_PeakBlockBytes{0};

// One block of the stream decoded on its own: the stream's header, the block's bits
// [from, to), the end marker and the block's own check value as the stream's. Success only
// when the library's parse ends exactly at that end marker (every byte taken) with the
// stream's end; the block's output is left in `out` (at most `limit` bytes), its buffer's bytes
// taken from `budget` (a failure where they are not left).
bool Bz2DecodeOneBlock(const uint8_t* in, int64_t count, int64_t from, int64_t to, std::vector<char>* out,
                       int64_t limit, int32_t level, Bz2Budget* budget) {
  const int64_t bits = to - from;
  std::vector<uint8_t> stream;
  try {
    stream.resize(static_cast<size_t>(4 + (bits + 80) / 8 + 2));
  } catch (...) {
    return false;
  }
  Bz2BitWriter w{stream.data()};
  w.Put('B', 8);
  w.Put('Z', 8);
  w.Put('h', 8);
  w.Put(static_cast<uint64_t>('0' + level), 8);
  int64_t at = from;
  for (; at + 32 <= to; at += 32) w.Put(Bz2Bits(in, count, at, 32), 32);
  if (at < to) w.Put(Bz2Bits(in, count, at, static_cast<int32_t>(to - at)), static_cast<int32_t>(to - at));
  w.Put(kEndMagic >> 16, 32);
  w.Put(kEndMagic & 0xFFFF, 16);
  w.Put(Bz2Bits(in, count, from + 48, 32), 32);
  w.Finish();
  int64_t room = int64_t{level} * 100000 + 65536;
  if (room > limit) room = limit;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = reinterpret_cast<char*>(stream.data());
  s.avail_in = static_cast<unsigned int>(w.bytes);
  int64_t produced = 0, taken = 0;
  bool ok = false;
  for (;;) {
    if (room > taken) {
      if (!budget->Take(room - taken)) break;
      taken = room;
    }
    try {
      if (static_cast<int64_t>(out->size()) < room) out->resize(static_cast<size_t>(room));
    } catch (...) {
      break;
    }
    s.next_out = out->data() + produced;
    s.avail_out = static_cast<unsigned int>(room - produced);
    const int rc = BZ2_bzDecompress(&s);
    produced = room - static_cast<int64_t>(s.avail_out);
    if (rc == BZ_STREAM_END) {
      ok = s.avail_in == 0;
      break;
    }
    if (rc != BZ_OK || s.avail_out != 0 || room >= limit) break;  // damaged, wanting bytes, or too big
    room = room > limit / 2 ? limit : 2 * room;
  }
  BZ2_bzDecompressEnd(&s);
  if (ok) {
    out->resize(static_cast<size_t>(produced));
    out->shrink_to_fit();
  } else {
    std::vector<char>().swap(*out);
  }
  const int64_t kept = static_cast<int64_t>(out->capacity());
  if (kept < taken) budget->Give(taken - kept);
  return ok;
}

// The blocks decoded on several threads, each block on its own. The blocks are found by their
// first 48 bits; the stream's end by its marker, the first behind the header. Success only
// when every block so found decodes on its own to its end, the stream's check value is the
// one of these blocks' values, and their outputs fill the destination exactly: the library's
// parse of the whole stream then runs through the same blocks and gives the same bytes. Any
// other outcome is a failure, after which the stream is decoded as one (the statuses are that
// form's).
bool Bz2DecodeBlocksApart(const uint8_t* in, int64_t count, char* destination, int64_t destinationLength,
                          int32_t threads, int64_t* streamBytes) {
  if (count < 14 || in[0] != 'B' || in[1] != 'Z' || in[2] != 'h' || in[3] < '1' || in[3] > '9') return false;
  const int32_t level = in[3] - '0';
  const int64_t total = 8 * count;
  // Where a byte could hold bits 8 .. 15 of a marker that starts s bits into the byte before.
  uint8_t maybe[256] = {};
  for (int32_t s = 0; s < 8; ++s) {
    maybe[(kBlockMagic >> (32 + s)) & 0xFF] |= static_cast<uint8_t>(1u << s);
    maybe[(kEndMagic >> (32 + s)) & 0xFF] |= static_cast<uint8_t>(1u << s);
  }
  std::vector<int64_t> starts;
  int64_t end = -1;
  for (int64_t i = 4; i + 1 < count && end < 0; ++i) {
    const uint8_t shifts = maybe[in[i + 1]];
    if (!shifts) continue;
    for (int32_t sh = 0; sh < 8; ++sh) {
      if (!(shifts >> sh & 1)) continue;
      const int64_t at = 8 * i + sh;
      if (at + 48 > total) break;
      const uint64_t v = Bz2Bits(in, count, at, 48) & kMagicMask;
      if (v == kEndMagic) {
        end = at;
        break;
      }
      if (v == kBlockMagic) {
        try {
          starts.push_back(at);
        } catch (...) {
          return false;
        }
      }
    }
  }
  if (end < 0 || end + 80 > total || starts.size() < 2 || starts[0] != 32) return false;
  uint32_t combined = 0;
  for (const int64_t at : starts) {
    if (at + 80 > end) return false;
    combined = (combined << 1 | combined >> 31) ^ static_cast<uint32_t>(Bz2Bits(in, count, at + 48, 32));
  }
  if (combined != static_cast<uint32_t>(Bz2Bits(in, count, end + 48, 32))) return false;
  const size_t blocks = starts.size();
  std::vector<std::vector<char>> outs;
  try {
    outs.resize(blocks);
  } catch (...) {
    return false;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // Twice the destination's bytes (a buffer grows to at most twice what its block gives) and
  // twice a block's first room on each thread.
  Bz2Budget budget;
  budget.left.store(2 * destinationLength + int64_t{threads} * 2 * (int64_t{level} * 100000 + 65536));
  const auto work = [&] {
    for (size_t b; !failed.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < blocks;)
      if (!Bz2DecodeOneBlock(in, count, starts[b], b + 1 < blocks ? starts[b + 1] : end, &outs[b], destinationLength,
                             level, &budget))
        failed.store(true, std::memory_order_relaxed);
  };
  std::vector<std::thread> helpers;
  for (int32_t t = 1; t < threads && static_cast<size_t>(t) < blocks; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  s_PeakBlockBytes.store(budget.peak.load(), std::memory_order_relaxed);
  if (failed.load()) return false;
  int64_t sum = 0;
  for (const auto& o : outs) sum += static_cast<int64_t>(o.size());
  if (sum != destinationLength) return false;
  int64_t at = 0;
  for (const auto& o : outs) {
    if (!o.empty()) std::memcpy(destination + at, o.data(), o.size());
    at += static_cast<int64_t>(o.size());
  }
  *streamBytes = (end + 80 + 7) / 8;
  return true;
}

}  // namespace bz2dec

void VekZBz2Decompress::SetBlockThreads(int32_t threads) {
  bz2dec::s_BlockThreads.store(threads < -1 ? -1 : threads, std::memory_order_relaxed);
}

int32_t VekZBz2Decompress::GetBlockThreads() { return bz2dec::s_BlockThreads.load(std::memory_order_relaxed); }

uint64_t VekZBz2Decompress::GetStreamsDecodedApart() { return bz2dec::s_StreamsApart.load(std::memory_order_relaxed); }

int64_t VekZBz2Decompress::GetPeakBlockBytes() { return bz2dec::s_PeakBlockBytes.load(std::memory_order_relaxed); }

int16_t VekZBz2Decompress::Decompress(VekZStorage* source, VekZStorage* destination, int32_t compressedLength) {
  if (!source || !destination || compressedLength < 0) return -1;
  const int64_t n = compressedLength == 0 ? int64_t{source->GetLength()} - source->GetMarker() : compressedLength;
  if (!bz2dec::Bz2LengthFits(source, n)) return -1;
  VekZBuffer<char> in;
  const int32_t read = bz2dec::Bz2ReadSource(source, &in, static_cast<int32_t>(n));
  if (read < 0) return -1;
  // The result may be ten times the compressed bytes, as far as one call can report.
  const int64_t capacity64 = 10 * n;
  const int32_t capacity = capacity64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity64);
  VekZBuffer<char> out;
  if (!out.Alloc(capacity)) return -1;
  unsigned int produced = static_cast<unsigned int>(capacity);
  if (BZ2_bzBuffToBuffDecompress(out.GetPtr(), &produced, in.GetPtr(), static_cast<unsigned int>(read), 0, 0) !=
      BZ_OK) {
    return -1;
  }
  int32_t count = static_cast<int32_t>(produced);
  if (destination->Write(out.GetPtr(), &count) != 0 || count != static_cast<int32_t>(produced)) return -1;
  return 0;
}

int16_t VekZBz2Decompress::Decompress(VekZStorage* source, int32_t compressedLength, void* destination,
                                      int32_t destinationLength) {
  if (!source || !destination || destinationLength < 0) return -1;
  if (!bz2dec::Bz2LengthFits(source, compressedLength)) return -1;
  const int32_t threads = bz2dec::Bz2Threads();
  if (threads >= 2 && destinationLength > 0) {
    // The whole stream in memory, its blocks decoded apart; when that fails, the marker goes
    // back and the stream is decoded as one.
    const int32_t start = source->GetMarker();
    VekZBuffer<char> whole;
    int32_t count = compressedLength;
    if (whole.Alloc(compressedLength) && source->Read(whole.GetPtr(), &count) == 0 && count == compressedLength) {
      int64_t used = 0;
      if (bz2dec::Bz2DecodeBlocksApart(reinterpret_cast<const uint8_t*>(whole.GetPtr()), count,
                                       static_cast<char*>(destination), destinationLength, threads, &used)) {
        // The marker where the one-stream form leaves it: behind the last 64 KB slice it read.
        const int64_t read = (used + 65535) / 65536 * 65536;
        source->SetMarker(static_cast<int32_t>(start + (read < compressedLength ? read : compressedLength)),
                          STORAGE_FROM_BEGIN);
        bz2dec::s_StreamsApart.fetch_add(1, std::memory_order_relaxed);
        return 0;
      }
    }
    whole.Alloc(0);
    if (source->SetMarker(start, STORAGE_FROM_BEGIN) != 0) return -1;
  }
  // Decompressed in steps with the library's own settings (small-memory flag 0, verbosity 0):
  // the compressed bytes are read a slice at a time, and the result is made a slice at a time
  // in a small buffer that stays in the cache and copied on from there. Written straight into
  // a large destination, the result pushes the block's tables out of the cache while they are
  // walked (about half as slow again on a busy machine). The outcome equals one buffer-to-buffer
  // call: the first stream's end, exactly at the destination's size, is success; a stream that
  // wants more room or more bytes than it was given, or damaged data, fails.
  constexpr int32_t kInSlice = 1 << 16;
  constexpr int32_t kOutSlice = 1 << 16;
  VekZBuffer<char> in, slice;
  if (!in.Alloc(compressedLength < kInSlice ? compressedLength : kInSlice) || !slice.Alloc(kOutSlice)) return -1;
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return -1;
  char* const out = static_cast<char*>(destination);
  int32_t unread = compressedLength;
  int32_t produced = 0;
  bool done = false;
  for (;;) {
    if (stream.avail_in == 0 && unread > 0) {
      int32_t count = unread < in.GetCount() ? unread : in.GetCount();
      if (source->Read(in.GetPtr(), &count) != 0 || count <= 0) break;
      unread -= count;
      stream.next_in = in.GetPtr();
      stream.avail_in = static_cast<unsigned int>(count);
    }
    const int32_t room = destinationLength - produced < kOutSlice ? destinationLength - produced : kOutSlice;
    stream.next_out = slice.GetPtr();
    stream.avail_out = static_cast<unsigned int>(room);
    const int rc = BZ2_bzDecompress(&stream);
    const int32_t made = room - static_cast<int32_t>(stream.avail_out);
    if (made > 0) std::memcpy(out + produced, slice.GetPtr(), static_cast<size_t>(made));
    produced += made;
    if (rc == BZ_STREAM_END) {
      done = produced == destinationLength;
      break;
    }
    if (rc != BZ_OK) break;
    // The library stopped for want of bytes or of room: give it either while there is some.
    if (stream.avail_in == 0 && unread > 0) continue;
    if (stream.avail_out == 0 && produced < destinationLength) continue;
    break;
  }
  BZ2_bzDecompressEnd(&stream);
  return done ? 0 : -1;
}
