/*
 * Tells image formats apart by their leading bytes and supplies the small stream and progress
 * helpers. Detection tries the signature table at the marker, then 128 bytes further on, and last
 * the PICT opcode test, which applies to file streams only. Since every probe moves the stream's
 * marker, each way out sets it again. Both Yield methods share one receiver call.
 */
#include "VekMImportExport.h"

#include <cstring>

namespace {

const uint8_t jpegHeader[2] = {0xFF, 0xD8};
const uint8_t tiffMac[2] = {'M', 'M'};
const uint8_t tiffWin[2] = {'I', 'I'};
const uint8_t bmpHeader[2] = {'B', 'M'};
const uint8_t psdHeader[4] = {'8', 'B', 'P', 'S'};
const uint8_t gif87aHeader[6] = {'G', 'I', 'F', '8', '7', 'a'};
const uint8_t gif89aHeader[6] = {'G', 'I', 'F', '8', '9', 'a'};
const uint8_t fpxHeader1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint8_t fpxHeader2[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};

struct SignatureRow {
  const uint8_t* bytes;
  int32_t length;
  EImageType type;
};

// In the order they are compared.
const SignatureRow kSignatureRows[] = {
    {jpegHeader, 2, kImageType_Jpeg},    {tiffMac, 2, kImageType_Tiff},       {tiffWin, 2, kImageType_Tiff},
    {bmpHeader, 2, kImageType_Bmp},      {psdHeader, 4, kImageType_Photoshop}, {gif87aHeader, 6, kImageType_Gif},
    {gif89aHeader, 6, kImageType_Gif},   {fpxHeader1, 8, kImageType_FlashPix}, {fpxHeader2, 8, kImageType_FlashPix},
};

// count is the number of bytes really read, so rows longer than that are passed over: a stream
// holding just "GIF8" matches nothing, while FF D8 alone is already a JPEG.
EImageType MatchSignature(const uint8_t* bytes, int32_t count) {
  for (const SignatureRow& row : kSignatureRows) {
    if (count >= row.length && std::memcmp(bytes, row.bytes, size_t(row.length)) == 0) return row.type;
  }
  return kImageType_Unknown;
}

// Files carry no type here: a file stream is a picture when a version opcode (version 2's
// 00 11 02 FF or version 1's 11 01) follows the 512-byte header and the 10-byte size and frame.
bool LooksLikePictFile(LStream& stream) {
  if (dynamic_cast<LFileStream*>(&stream) == nullptr) return false;
  // 526 is 522 (512 + 10) plus the four bytes read below.
  if (stream.GetLength() < 526) return false;
  stream.SetMarker(522, 1);
  uint8_t v[4] = {};
  // Two bytes are enough for the version 1 opcode; v starts zeroed, so a short read cannot pass as
  // version 2.
  if (imageio::ReadSome(stream, v, 4) < 2) return false;
  if (v[0] == 0x11 && v[1] == 0x01) return true;
  return v[0] == 0x00 && v[1] == 0x11 && v[2] == 0x02 && v[3] == 0xFF;
}

bool CallReceiver(VekMCallBackReceiver* receiver, uint32_t refCon, uint32_t done, uint32_t total) {
  if (!receiver) return true;
  return receiver->ReceiveCallBack(int32_t(done), int32_t(total), int32_t(refCon));
}

}  // namespace

namespace imageio {

int32_t ReadSome(LStream& stream, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t n = count;
  // GetBytes takes the wanted count in n and leaves the count delivered there; its error result is
  // dropped, so a failure shows only as a smaller count.
  stream.GetBytes(buffer, n);
  return n < 0 ? 0 : n;
}

void ReadExactly(LStream& stream, void* buffer, int32_t count) {
  // A count of 0 passes without touching the stream; a negative one throws, as ReadSome answers 0
  // for it.
  if (ReadSome(stream, buffer, count) != count) throw LException(kPPErrAssert);
}

void WriteIgnoringErrors(LStream& stream, const void* buffer, int32_t count) {
  int32_t n = count;
  stream.PutBytes(buffer, n);
}

}  // namespace imageio

bool VekMImporter::Yield(uint32_t done, uint32_t total) const { return CallReceiver(m_receiver, m_refCon, done, total); }

bool VekMExporter::Yield(uint32_t done, uint32_t total) const { return CallReceiver(m_receiver, m_refCon, done, total); }

EImageType VekMImporter::GetImageType(LStream& stream) {
  const int32_t start = stream.GetMarker();
  try {
    uint8_t bytes[8] = {};
    EImageType type = MatchSignature(bytes, imageio::ReadSome(stream, bytes, 8));
    if (type != kImageType_Unknown) {
      stream.SetMarker(start, 1);
      return type;
    }
    // Added in 64 bits so that a marker near the top of the int32_t range cannot overflow.
    if (int64_t(start) + 128 <= stream.GetLength()) {
      stream.SetMarker(start + 128, 1);
      std::memset(bytes, 0, sizeof bytes);
      type = MatchSignature(bytes, imageio::ReadSome(stream, bytes, 8));
      if (type != kImageType_Unknown) {
        // The read moved the marker past the signature; the importer needs it on the first
        // signature byte.
        stream.SetMarker(start + 128, 1);
        return type;
      }
    }
    type = LooksLikePictFile(stream) ? kImageType_Pict : kImageType_Unknown;
    stream.SetMarker(start, 1);
    return type;
  } catch (...) {
    // Putting the marker back can throw too; that is swallowed so that the answer is still
    // Unknown.
    try {
      stream.SetMarker(start, 1);
    } catch (...) {
    }
    return kImageType_Unknown;
  }
}
