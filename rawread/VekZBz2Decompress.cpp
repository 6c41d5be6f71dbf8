#include "VekZBz2Decompress.h"

#include <bzlib.h>

#include <climits>
#include <cstring>
#include <new>

#include "VekZBuffer.h"
#include "VekZStorage.h"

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

}  // namespace bz2dec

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
