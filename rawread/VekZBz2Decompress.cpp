#include "VekZBz2Decompress.h"

#include <bzlib.h>

#include <climits>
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
  VekZBuffer<char> in;
  const int32_t read = bz2dec::Bz2ReadSource(source, &in, compressedLength);
  if (read < 0) return -1;
  unsigned int produced = static_cast<unsigned int>(destinationLength);
  if (BZ2_bzBuffToBuffDecompress(static_cast<char*>(destination), &produced, in.GetPtr(),
                                 static_cast<unsigned int>(read), 0, 0) != BZ_OK) {
    return -1;
  }
  return produced == static_cast<unsigned int>(destinationLength) ? 0 : -1;
}
