/*
 * Scrambles and restores bytes with a 64-bit seed folded from a password, in memory, between
 * storages and between files. The steps are worked out again from the seed, a position and a
 * length, so no table is stored and restoring needs the same password and the same lengths. The
 * file calls open storages and hand them on to the storage calls, which write or check the header,
 * treat the data block as one piece and send the rest through a chunk loop into the in-memory
 * scrambler. SetPassword comes first, since the seed and the header's check value depend on it.
 */
#include "VekZScramble.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VekZCRC32.h"
#include "VekZEndian.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekYFileGuard.h"
#include "tOSXFileSpec.h"

namespace {

// Header layout (little-endian 32-bit numbers).
constexpr int kVersionOffset = 68;
constexpr int kHeaderSizeOffset = 72;
constexpr int kPasswordCheckOffset = 76;
constexpr int kDataLengthOffset = 80;
constexpr int kDirectoryLengthOffset = 84;

const VekZEndian kLittle(0);

uint32_t Get32(const unsigned char* p) { return kLittle.GetDWORD(p); }

// The seed mixed with a position held in both halves of a 64-bit number.
uint64_t Mixed(uint64_t seed, uint32_t position) {
  return seed ^ (uint64_t(position) << 32 | position);
}

// The partner must differ from p: a byte combined by exclusive-or with itself would become 0 and
// could not be restored. MakeScramble sees to that.
void ApplyStep(unsigned char* area, uint32_t p, const VekZScramble::_SCRAMBLE_TBL& step) {
  unsigned char& a = area[p];
  unsigned char& b = area[step.partner];
  switch (step.operation) {
    case 0:
      std::swap(a, b);
      break;
    case 1: {
      const unsigned char t = a;
      a = static_cast<unsigned char>(~b);
      b = static_cast<unsigned char>(~t);
      break;
    }
    // Operation 2. Only a changes, so the same b is still there to take the change out again.
    default:
      a = static_cast<unsigned char>(a ^ b);
      break;
  }
}

std::unique_ptr<unsigned char[]> NewBytes(size_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n ? n : 1]);
}

}  // namespace

// Folds each byte into the low bits and then turns the seed left, so the order of the characters
// counts. The single character A (0x41) gives 0x41 << 13 = 0x82000.
int16_t VekZScramble::SetPassword(const char* password) {
  m_Password = password ? password : "";
  uint64_t seed = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); p && *p; ++p) {
    seed ^= *p;
    seed = seed << kSeedRotation | seed >> (64 - kSeedRotation);
  }
  m_Seed = seed;
  return 0;
}

uint16_t VekZScramble::CalcCRC16() const {
  return static_cast<uint16_t>(VekZCRC32::CalcCRC32(static_cast<const char*>(m_Password)));
}

// Needs n of at least 2, as the remainder is taken by n - 1, and a position below n. Remainders
// from position upward move up by one, which leaves out position itself and keeps the partner
// below n. With n = 8, position 1 and a mixed value of 10, 10 % 7 = 3 becomes partner 4, and 10 %
// 3 = 1 selects exchange and invert.
void VekZScramble::MakeScramble(_SCRAMBLE_TBL* step, uint32_t n, uint64_t seed, uint32_t position) {
  const uint64_t m = Mixed(seed, position);
  uint32_t partner = static_cast<uint32_t>(m % (n - 1));
  if (partner >= position) ++partner;
  step->partner = static_cast<int32_t>(partner);
  step->operation = static_cast<int32_t>(m % 3);
}

void VekZScramble::Scramble(unsigned char* area, uint32_t n, uint64_t seed, uint8_t forward) {
  if (!area || n < 2) return;
  _SCRAMBLE_TBL step;
  // Every step is its own inverse, so the reverse order undoes the pass.
  for (uint32_t i = 0; i < n; ++i) {
    // With n = 5 the restoring pass visits 4, 3, 2, 1, 0. The step is computed from p, not from i,
    // so each position gets the step it had when scrambled.
    const uint32_t p = forward ? i : n - 1 - i;
    MakeScramble(&step, n, seed, p);
    ApplyStep(area, p, step);
  }
}

// Cuts the area into blocks whose sizes follow from the seed, the total length and the block
// number, never from the bytes. Restoring therefore finds the same cuts, and since blocks do not
// overlap it takes them in the same order; only the steps inside a block run backwards.
int16_t VekZScramble::Scramble(unsigned char* area, uint32_t length, uint8_t forward) const {
  if (!area || length < 2) return 0;
  uint32_t lower, upper;
  if (length <= 128) {
    lower = upper = 128;
  } else if (length <= 255) {
    lower = 128;
    upper = length;
  } else if (length <= 65535) {
    lower = length / 2;
    upper = length;
  } else {
    lower = 32768;
    upper = 65536;
  }
  uint32_t start = 0;
  for (uint32_t i = 0; start < length; ++i) {
    uint32_t block = lower + static_cast<uint32_t>(Mixed(m_Seed, length + i) % (upper - lower + 1));
    // The last block takes what is left. If that is a single byte, the pass leaves it as it is.
    if (block > length - start) block = length - start;
    Scramble(area + start, block, m_Seed + i, forward);
    start += block;
  }
  return 0;
}

int16_t VekZScramble::MakeUpScrambleTbl(int32_t* table, int32_t count) const {
  if (!table || count <= 0) return 0;
  for (int32_t k = 0; k < count; ++k) table[k] = k;
  // A count of 1 must leave here, because the remainder below would be taken by 0.
  if (count == 1) return 0;
  for (int32_t k = 0; k < count; ++k) {
    uint32_t j = static_cast<uint32_t>(Mixed(m_Seed, uint32_t(k)) % uint32_t(count - 1));
    if (j >= uint32_t(k)) ++j;
    std::swap(table[k], table[j]);
  }
  return 0;
}

// Works from the current markers of both storages and needs a buffer as long as the smaller of
// length and kChunkSize. Each chunk is scrambled with its own length, so both directions must cut
// at the same places: 5000000 bytes pass as 4194304 and then 805696.
int16_t VekZScramble::CopyChunks(VekZStorage* source, VekZStorage* destination, int64_t length,
                                 uint8_t forward, unsigned char* buffer) {
  while (length > 0) {
    const int32_t n = length < kChunkSize ? static_cast<int32_t>(length) : kChunkSize;
    int16_t status = VekZStorageTools::ReadStorage(source, buffer, n);
    if (status != 0) return status;
    Scramble(buffer, uint32_t(n), forward);
    if ((status = VekZStorageTools::WriteStorage(destination, buffer, n)) != 0) return status;
    length -= n;
  }
  return 0;
}

int16_t VekZScramble::CanScrambleStorageDecode(VekZStorage* storage, VekZBuffer<unsigned char>* data,
                                               unsigned char* header) {
  if (!storage) return -1;
  unsigned char h[kHeaderSize];
  int16_t status = storage->SetMarker(0, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  if ((status = VekZStorageTools::ReadStorage(storage, h, kHeaderSize)) != 0) return status;
  if (Get32(h + kVersionOffset) != 1) return -1;
  if (kLittle.GetWORD(h + kPasswordCheckOffset) != CalcCRC16()) return -1;
  // Both blocks must lie within the storage before anything is allocated or read.
  const uint64_t dataLength = Get32(h + kDataLengthOffset);
  const uint64_t directoryLength = Get32(h + kDirectoryLengthOffset);
  const int64_t total = storage->GetLength();
  // The two lengths are added as 64-bit numbers, so the sum cannot wrap. In a storage of 1000
  // bytes they may take 744 together.
  if (total < kHeaderSize || dataLength + directoryLength > uint64_t(total - kHeaderSize)) return -1;

  if (header) std::memcpy(header, h, kHeaderSize);
  if (dataLength > 0) {
    if (data) {
      unsigned char* bytes = data->NewFunc(static_cast<int32_t>(dataLength), 1);
      if (!bytes) return -1;
      if ((status = VekZStorageTools::ReadStorage(storage, bytes, int32_t(dataLength))) != 0) return status;
      Scramble(bytes, uint32_t(dataLength), 0);
    } else if ((status = storage->SetMarker(int32_t(dataLength), STORAGE_FROM_CURRENT)) != 0) {
      return status;
    }
  }
  // The directory block is carried but not read here: step over it.
  if (directoryLength > 0) return storage->SetMarker(int32_t(directoryLength), STORAGE_FROM_CURRENT);
  return 0;
}

int16_t VekZScramble::ScrambleStorage(VekZStorage* source, VekZStorage* destination, uint8_t forward,
                                      VekZBuffer<unsigned char>* data) {
  // Writing into the storage being read would overwrite the source before it is read.
  if (!source || !destination || source == destination) return -1;
  const int64_t sourceLength = source->GetLength();
  if (sourceLength <= 0) return -1;
  // The copy buffer is sized from what is copied: at most one chunk.
  auto chunkBuffer = [](int64_t length) {
    return NewBytes(size_t(length < kChunkSize ? (length > 0 ? length : 1) : kChunkSize));
  };

  if (!forward) {
    unsigned char h[kHeaderSize];
    int16_t status = CanScrambleStorageDecode(source, data, h);
    if (status != 0) return status;
    // CanScrambleStorageDecode has left the marker at the payload and found that both blocks fit,
    // so this is not negative. It may be 0, and then CopyChunks writes nothing.
    const int64_t payload = sourceLength - kHeaderSize - int64_t(Get32(h + kDataLengthOffset)) -
                            int64_t(Get32(h + kDirectoryLengthOffset));
    if ((status = destination->SetMarker(0, STORAGE_FROM_BEGIN)) != 0) return status;
    std::unique_ptr<unsigned char[]> buffer = chunkBuffer(payload);
    if (!buffer) return -1;
    return CopyChunks(source, destination, payload, 0, buffer.get());
  }

  const int32_t dataLength = data && data->GetPtr() ? data->GetCount() : 0;
  // Keeps the whole scrambled form within the range of int32_t. Without a data block the longest
  // source is 2147483647 - 256 = 2147483391 bytes.
  if (sourceLength + kHeaderSize + int64_t(dataLength) > 0x7FFFFFFF) return -1;
  std::unique_ptr<unsigned char[]> buffer = chunkBuffer(sourceLength);
  if (!buffer) return -1;
  unsigned char h[kHeaderSize] = {};
  std::memcpy(h, "VEK Scramble file format.\x1A", 26);
  kLittle.Set(h + kVersionOffset, uint32_t(1));
  kLittle.Set(h + kHeaderSizeOffset, uint32_t(kHeaderSize));
  kLittle.Set(h + kPasswordCheckOffset, CalcCRC16());
  kLittle.Set(h + kDataLengthOffset, uint32_t(dataLength));
  kLittle.Set(h + kDirectoryLengthOffset, uint32_t(0));

  int16_t status = source->SetMarker(0, STORAGE_FROM_BEGIN);
  if (status == 0) status = destination->SetMarker(0, STORAGE_FROM_BEGIN);
  if (status == 0) status = VekZStorageTools::WriteStorage(destination, h, kHeaderSize);
  if (status != 0) return status;
  if (dataLength > 0) {
    // The data is scrambled in a copy, so the caller's buffer keeps its readable contents.
    std::unique_ptr<unsigned char[]> copy = NewBytes(size_t(dataLength));
    if (!copy) return -1;
    std::memcpy(copy.get(), data->GetPtr(), size_t(dataLength));
    Scramble(copy.get(), uint32_t(dataLength), 1);
    if ((status = VekZStorageTools::WriteStorage(destination, copy.get(), dataLength)) != 0) return status;
  }
  return CopyChunks(source, destination, sourceLength, 1, buffer.get());
}

namespace {

// Opens a file storage on a specification with the given access; null with the status.
std::unique_ptr<VekZStorageFile> OpenFile(const tOSXFileSpec* spec, VekZFile::EOpenPerm access,
                                          int16_t* status) {
  std::unique_ptr<VekZStorageFile> file(VekZStorageTools::CreateStorageFile(spec));
  if (!file) {
    *status = -1;
    return nullptr;
  }
  *status = file->Open(access);
  if (*status != 0) return nullptr;
  return file;
}

}  // namespace

int16_t VekZScramble::ScrambleFileFile(const tOSXFileSpec* source, const tOSXFileSpec* destination,
                                       uint8_t forward, VekZBuffer<unsigned char>* data) {
  if (!source || !destination) return -1;
  int16_t status = 0;
  std::unique_ptr<VekZStorageFile> in = OpenFile(source, VekZFile::OPEN_PERM_READ, &status);
  if (!in) return status;
  // The result is written to a new file in the destination's folder and renamed over the
  // destination only when it is whole: the source (which may be the destination) is never
  // touched before that. The new file takes the destination's permissions and is opened
  // as made, never recreated with default ones.
  const std::string target = destination->GetFullPathUTF8String();
  if (target.empty()) return -1;
  std::string temporary;
  OSErr error = noErr;
  // fd holds the temporary file's lock until the file is in place or removed.
  const int fd = vekyplatform::OpenTempBeside(target, &temporary, &error);
  if (fd < 0) return -1;
  const tOSXFileSpec temporarySpec(temporary.c_str());
  {
    std::unique_ptr<VekZStorageFile> out =
        OpenFile(&temporarySpec, VekZFile::OPEN_PERM_READWRITE, &status);
    if (out) {
      status = ScrambleStorage(in.get(), out.get(), forward, data);
      // The status of closing counts as well, so a result that did not close properly is not put
      // in place. An earlier error is kept.
      const int16_t closed = out->Close();
      if (status == 0) status = closed;
    }
  }
  in->Close();
  // On failure the temporary file is removed and the destination stays as it was. The removal
  // comes before fd is closed, while the lock is still held.
  if (status != 0) {
    unlink(temporary.c_str());
    close(fd);
    return status;
  }
  const OSErr committed = vekyplatform::CommitTempOver(temporary, target);
  close(fd);
  return committed == noErr ? int16_t{0} : int16_t{-1};
}

int16_t VekZScramble::CanScrambleFileDecode(const tOSXFileSpec* file, VekZBuffer<unsigned char>* data,
                                            unsigned char* header) {
  int16_t status = 0;
  std::unique_ptr<VekZStorageFile> in = OpenFile(file, VekZFile::OPEN_PERM_READ, &status);
  if (!in) return status;
  status = CanScrambleStorageDecode(in.get(), data, header);
  in->Close();
  return status;
}
