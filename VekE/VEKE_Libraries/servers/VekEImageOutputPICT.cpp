/*
 * Turns a 32-bit tiled image into a big-endian PICT stream, written front to back with no seeking,
 * so the order of the write calls is the file's layout. DoOutputInternal checks its arguments and
 * the image's size, runs the simple form and turns exceptions into a status. Both forms build on
 * small write helpers that end in WriteBytes, where a storage failure becomes an exception, and
 * both get their pixels from WritePixelRows. The extended form wraps the same rows in a
 * compressed-picture opcode and closes with the fixed text.
 */
#include "VekEImageOutputPICT.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "VekEImageServerTccb.h"
#include "VekZEndian.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

// A comment's size field has 16 bits and also counts a 4-byte selector: 32768 + 4 = 32772 still
// fits. The even size means that an odd chunk can come up at the profile's end alone.
constexpr int32_t kPictIccChunk = 32768;

// The fixed text that the extended form shows where its data cannot be drawn: three lines
// in the Mac Japanese encoding, each with its point, length and a pad byte.
const unsigned char kPictExtendedTrailer[] = {
    0x00, 0x07, 0x00, 0xAE, 0x00, 0x8E, 0x00, 0x07, 0x00, 0x01, 0x00, 0x01,  // pen size, pattern
    0x00, 0x03, 0x00, 0x03,                                                  // text font 3
    0x00, 0x04, 0x00, 0x00,                                                  // text face 0
    0x00, 0x0D, 0x00, 0x0C,                                                  // text size 12
    0x00, 0x10, 0x00, 0x11, 0x00, 0x11, 0x01, 0x04, 0x01, 0x04,              // text ratio
    // "このピクチャを見るためには、"
    0x00, 0x28, 0x00, 0x07, 0x00, 0x01, 28, 0x82, 0xB1, 0x82, 0xCC, 0x83, 0x73, 0x83, 0x4E, 0x83, 0x60, 0x83,
    0x83, 0x82, 0xF0, 0x8C, 0xA9, 0x82, 0xE9, 0x82, 0xBD, 0x82, 0xDF, 0x82, 0xC9, 0x82, 0xCD, 0x81, 0x41, 0x00,
    // "“QuickTime™”機能拡張と、"
    0x00, 0x28, 0x00, 0x07, 0x00, 0x02, 26, 0x81, 0x67, 'Q', 'u', 'i', 'c', 'k', 'T', 'i', 'm', 'e', 0xFE, 0x81,
    0x68, 0x8B, 0x40, 0x94, 0x5C, 0x8A, 0x67, 0x92, 0xA3, 0x82, 0xC6, 0x81, 0x41, 0x00,
    // "“なし”伸張プログラムが必要です。"
    0x00, 0x28, 0x00, 0x07, 0x00, 0x00, 34, 0x81, 0x67, 0x82, 0xC8, 0x82, 0xB5, 0x81, 0x68, 0x90, 0x4C, 0x92,
    0xA3, 0x83, 0x76, 0x83, 0x8D, 0x83, 0x4F, 0x83, 0x89, 0x83, 0x80, 0x82, 0xAA, 0x95, 0x4B, 0x97, 0x76, 0x82,
    0xC5, 0x82, 0xB7, 0x81, 0x42, 0x00,
    0x00, 0x00,  // no operation
    0x00, 0xFF,  // end of picture
};
// An edited text must keep its length byte right, and its pad byte where length byte and text
// together are odd (1 + 28 = 29), so that the next opcode starts at an even offset.
static_assert(sizeof(kPictExtendedTrailer) == 150, "the fallback text is 150 bytes");

}  // namespace

// The width limit keeps the row bytes clear of bit 15: 8191 x 4 = 0x7FFC, while 8192 x 4 = 0x8000
// would already be the flag. Zero sides pass; WritePixelRows then writes no rows.
bool VekEImageOutputPICT::FitsPictFields(int32_t width, int32_t height) {
  // Row bytes (W x 4 with bit 15 set) must stay below 0x4000 | 0x8000, and the frame's sides
  // are signed 16-bit values.
  return width >= 0 && height >= 0 && width <= 8191 && height <= 32767;
}

// The pixel format is settled here because WritePixelRows takes each line as four bytes a pixel
// without asking again. The storage and the requested format play no part.
int16_t VekEImageOutputPICT::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t) {
  return src != nullptr && src->GetPixelFormat() == PF_32 ? 0 : -1;
}

// The rectangle and the options are passed on, but the simple form ignores them and writes the
// server's whole image rectangle.
int16_t VekEImageOutputPICT::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server,
                                              const _VEKZRECT& rect, int32_t format, int32_t tagOutputMethod,
                                              int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                                              VekZTccb* screennail, const _VEKZRECT& screennailRect,
                                              int32_t writeFormat) {
  if (server == nullptr || server->GetTccb() == nullptr || storage == nullptr) return -1;
  const VekZRect image = server->GetImageRect();
  // The forms cast the sides to int16_t without a check, so too large an image has to stop here: a
  // height of 40000 would become -25536.
  if (!FitsPictFields(image.Width(), image.Height())) return -1;
  try {
    OutputInternal_SimplePict(storage, server, rect, format, tagOutputMethod, thumbnailMode, thumbnail,
                              screennailMode, screennail, screennailRect, writeFormat);
  } catch (const VekEImageOutputPICTErrorException& e) {
    return e.m_Status;
  } catch (...) {
    // Covers what carries no write status, such as std::bad_alloc from the row vector, so that it
    // too ends as a result.
    return -10001;
  }
  return 0;
}

// The count goes in through a local copy because Write takes a pointer to it.
void VekEImageOutputPICT::WriteBytes(VekZStorage* storage, const void* bytes, int32_t count) const {
  int32_t n = count;
  const int16_t st = storage->Write(bytes, &n);
  if (st != 0) throw VekEImageOutputPICTErrorException(st);
}

// Callers cast signed fields to uint16_t, which keeps their bits: a clutID of -1 is written as FF
// FF.
void VekEImageOutputPICT::WriteValue(VekZStorage* storage, uint16_t value) const {
  unsigned char b[2];
  VekZEndianBig::Set(b, value);
  WriteBytes(storage, b, 2);
}

void VekEImageOutputPICT::WriteValue32(VekZStorage* storage, uint32_t value) const {
  unsigned char b[4];
  VekZEndianBig::Set(b, value);
  WriteBytes(storage, b, 4);
}

// The picture proper starts at offset 512; a PICT file leaves the space before it to the
// application, here zeros.
void VekEImageOutputPICT::Write512Bytes(VekZStorage* storage) const {
  const unsigned char zeros[512] = {};
  WriteBytes(storage, zeros, 512);
}

// The vertical coordinate comes first, as QuickDraw stores it; a left-first order would transpose
// the frame.
void VekEImageOutputPICT::WriteRect(VekZStorage* storage, const MacRect_t& rect) const {
  WriteValue(storage, static_cast<uint16_t>(rect.top));
  WriteValue(storage, static_cast<uint16_t>(rect.left));
  WriteValue(storage, static_cast<uint16_t>(rect.bottom));
  WriteValue(storage, static_cast<uint16_t>(rect.right));
}

// The fields go out one by one because the struct in memory has the host's byte order and possibly
// padding. They add up to 16 + 16 + 18 + 32 + 4 = 86 bytes, the value that idSize announces.
void VekEImageOutputPICT::WriteImaageDescription(VekZStorage* storage, const _ImageDescription& d) const {
  WriteValue32(storage, static_cast<uint32_t>(d.idSize));
  WriteValue32(storage, d.cType);
  WriteValue32(storage, static_cast<uint32_t>(d.resvd1));
  WriteValue(storage, static_cast<uint16_t>(d.resvd2));
  WriteValue(storage, static_cast<uint16_t>(d.dataRefIndex));
  WriteValue(storage, static_cast<uint16_t>(d.version));
  WriteValue(storage, static_cast<uint16_t>(d.revisionLevel));
  WriteValue32(storage, d.vendor);
  WriteValue32(storage, d.temporalQuality);
  WriteValue32(storage, d.spatialQuality);
  WriteValue(storage, static_cast<uint16_t>(d.width));
  WriteValue(storage, static_cast<uint16_t>(d.height));
  WriteValue32(storage, d.hRes);
  WriteValue32(storage, d.vRes);
  WriteValue32(storage, static_cast<uint32_t>(d.dataSize));
  WriteValue(storage, static_cast<uint16_t>(d.frameCount));
  WriteBytes(storage, d.name, 32);
  WriteValue(storage, static_cast<uint16_t>(d.depth));
  WriteValue(storage, static_cast<uint16_t>(d.clutID));
}

// Takes the longest run at the current byte, else a literal that stops before the next pair.
// Example: 5 5 5 7 8 9 9 becomes FE 05, 01 07 08, FF 09. The packed length is returned in 16 bits,
// so it must stay below 65536.
uint16_t VekEImageOutputPICT::PictPackBits(const unsigned char* src, unsigned char* dst, int32_t count) const {
  int32_t in = 0;
  int32_t out = 0;
  while (in < count) {
    int32_t run = 1;
    while (in + run < count && run < 128 && src[in + run] == src[in]) ++run;
    if (run >= 2) {
      // Runs of 2 to 128 give the bytes FF down to 81. The byte 80, which PackBits readers take as
      // no operation, does not come up.
      dst[out++] = static_cast<unsigned char>(1 - run);
      dst[out++] = src[in];
      in += run;
      continue;
    }
    // A literal run up to the next pair of equal bytes (or 127 bytes).
    int32_t lit = 1;
    while (in + lit < count && lit < 127 && !(in + lit + 1 < count && src[in + lit] == src[in + lit + 1])) ++lit;
    dst[out++] = static_cast<unsigned char>(lit - 1);
    std::memcpy(dst + out, src + in, static_cast<size_t>(lit));
    out += lit;
    in += lit;
  }
  return static_cast<uint16_t>(out);
}

void VekEImageOutputPICT::WritePixelRows(VekZStorage* storage, VekZTccb* tccb, const _VEKZRECT& rect) const {
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  // Leaves before a reader is opened, so an empty rectangle needs no clean-up.
  if (width <= 0 || height <= 0) return;
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  VekZTccbSequential* reader = tccb->BeginSequentialAccess(rect, 0, 0, 0, 0x11, nullptr, nullptr);
  if (reader == nullptr) throw VekEImageOutputPICTErrorException(-1);
  // WriteBytes reports a failing storage by throwing, so the sequential access is ended here
  // before the exception travels on to DoOutputInternal.
  try {
    for (int32_t y = 0; y < height; ++y) {
      const unsigned char* line = reader->GetLine();
      // A line that cannot be had is written as zeros, alpha included. Skipping it would shift the
      // rows below and the opcodes after them.
      if (line == nullptr) {
        std::fill(row.begin(), row.end(), 0);
      } else {
        for (int32_t x = 0; x < width; ++x) {
          // The buffer holds B, G, R, A, and its alpha is replaced: 10 20 30 40 becomes FF 30 20
          // 10.
          row[4 * x] = 0xFF;
          row[4 * x + 1] = line[4 * x + 2];
          row[4 * x + 2] = line[4 * x + 1];
          row[4 * x + 3] = line[4 * x];
        }
      }
      WriteBytes(storage, row.data(), static_cast<int32_t>(row.size()));
    }
  } catch (...) {
    tccb->EndSequentialAccess(reader);
    throw;
  }
  tccb->EndSequentialAccess(reader);
}

// The frame starts at 0, 0 with the image's sides, while the pixels are read at the image's own
// rectangle: columns 100 to 300 are shown at 0 to 200.
void VekEImageOutputPICT::OutputInternal_SimplePict(VekZStorage* storage, VekEImageServerTccb* server,
                                                    const _VEKZRECT&, int32_t, int32_t, int32_t, VekZTccb*, int32_t,
                                                    VekZTccb*, const _VEKZRECT&, int32_t) const {
  const VekZRect image = server->GetImageRect();
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const MacRect_t frame{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};

  Write512Bytes(storage);
  // The 16-bit picture size, left at 0; version-2 readers do not depend on it.
  WriteValue(storage, 0);
  WriteRect(storage, frame);
  // Opcode 0x0011 with 0x02FF declares version 2. The header opcode 0x0C00 then takes exactly 24
  // bytes of data, the six values of the loop.
  WriteValue(storage, 0x0011);
  WriteValue(storage, 0x02FF);
  WriteValue(storage, 0x0C00);
  for (int i = 0; i < 6; ++i) WriteValue32(storage, 0xFFFFFFFFu);

  const VekZBuffer<unsigned char>* icc = GetOutputICCProfile(nullptr);
  if (icc != nullptr && icc->GetCount() >= 1) {
    const int32_t total = icc->GetCount();
    // A profile of 70000 bytes goes out as chunks of 32768, 32768 and 4464 bytes. The selector is
    // 0 for the chunk that begins the profile and 1 for those that continue it.
    for (int32_t at = 0; at < total; at += kPictIccChunk) {
      const int32_t chunk = std::min(kPictIccChunk, total - at);
      WriteValue(storage, 0x00A1);
      WriteValue(storage, 0x00E0);
      // The size counts the selector and the chunk, not the pad byte that may follow.
      WriteValue(storage, static_cast<uint16_t>(chunk + 4));
      WriteValue32(storage, at == 0 ? 0u : 1u);
      WriteBytes(storage, icc->GetPtr() + at, chunk);
      // Opcodes start at even offsets: an odd chunk is followed by a pad byte.
      if ((chunk & 1) != 0) {
        const unsigned char pad = 0;
        WriteBytes(storage, &pad, 1);
      }
    }
    // Selector 2 ends the profile; this comment carries the selector alone, hence the size of 4.
    WriteValue(storage, 0x00A1);
    WriteValue(storage, 0x00E0);
    WriteValue(storage, 4);
    WriteValue32(storage, 2);
  }

  // The clip region is a plain rectangle: 2 bytes of size and 8 of corners make the 10.
  WriteValue(storage, 0x0001);
  WriteValue(storage, 10);
  WriteRect(storage, frame);
  WriteValue(storage, 0x009A);
  WriteValue32(storage, 0x000000FF);
  // Bit 15 marks a pixel map rather than a bitmap: 100 pixels give 400 = 0x0190, written as
  // 0x8190.
  WriteValue(storage, static_cast<uint16_t>((width * 4) | 0x8000));
  WriteRect(storage, frame);
  WriteValue(storage, 0);  // pixel-map version
  WriteValue(storage, 1);  // pack type: rows not packed
  WriteValue32(storage, 0);
  // Resolutions are 16.16 fixed point: 0x0048 in the upper half is 72 dpi.
  WriteValue32(storage, 0x00480000);
  WriteValue32(storage, 0x00480000);
  WriteValue(storage, 16);  // direct RGB
  // 32 bits a pixel in 4 components of 8 bits: the byte that WritePixelRows puts before R, G and B
  // counts as a component.
  WriteValue(storage, 32);
  WriteValue(storage, 4);
  WriteValue(storage, 8);
  WriteValue32(storage, 0);
  WriteValue32(storage, 0);
  WriteValue32(storage, 0);
  // Source and destination are the same rectangle, so the picture is drawn unscaled; the 0 after
  // them is the plain copy mode.
  WriteRect(storage, frame);
  WriteRect(storage, frame);
  WriteValue(storage, 0);
  WritePixelRows(storage, server->GetTccb(), image);
  // Each pixel takes 4 bytes, so the rows end at an even offset and this opcode needs no pad
  // before it.
  WriteValue(storage, 0x00FF);
}

// Unlike the simple form, the frame keeps the image's own corners instead of starting at 0, 0.
void VekEImageOutputPICT::OutputInternal_ExtendedPict(VekZStorage* storage, VekEImageServerTccb* server,
                                                      const _VEKZRECT&, int32_t, int32_t, int32_t, VekZTccb*, int32_t,
                                                      VekZTccb*, const _VEKZRECT&, int32_t) const {
  const VekZRect image = server->GetImageRect();
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const MacRect_t frame{static_cast<int16_t>(image.top), static_cast<int16_t>(image.left),
                        static_cast<int16_t>(image.bottom), static_cast<int16_t>(image.right)};

  Write512Bytes(storage);
  WriteValue(storage, 0);
  WriteRect(storage, frame);
  WriteValue(storage, 0x0011);
  WriteValue(storage, 0x02FF);
  WriteValue(storage, 0x0C00);
  for (int i = 0; i < 6; ++i) WriteValue32(storage, 0xFFFFFFFFu);
  WriteValue(storage, 0x001E);
  WriteValue(storage, 0x0001);
  WriteValue(storage, 10);
  WriteRect(storage, frame);
  WriteValue(storage, 0x8200);
  // The length of what follows: 68 bytes of fixed fields (2 + 36 + 4 + 8 + 2 + 8 + 4 + 4), the
  // 86-byte description and the pixels, 68 + 86 = 154. The closing text consists of opcodes of its
  // own and is not counted.
  WriteValue32(storage, static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u + 154u);
  WriteValue(storage, 0);
  // The identity matrix: 0x00010000 is 1.0 in 16.16 fixed point, and the last element is 1.0 in
  // 2.30.
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : matrix) WriteValue32(storage, v);
  WriteValue32(storage, 0);
  WriteRect(storage, MacRect_t{0, 0, 0, 0});
  WriteValue(storage, 0);
  WriteRect(storage, frame);
  WriteValue32(storage, 0x00000200);
  WriteValue32(storage, 0);

  _ImageDescription d{};
  d.idSize = 86;
  d.cType = 0x72617720;  // 'raw '
  d.version = 1;
  d.revisionLevel = 1;
  d.vendor = 0x6170706C;  // 'appl'
  d.spatialQuality = 1023;
  d.width = static_cast<int16_t>(width);
  d.height = static_cast<int16_t>(height);
  d.hRes = 0x00480000;
  d.vRes = 0x00480000;
  // Within the sides that FitsPictFields allows, the product stays below 2^31: 8191 x 32767 x 4 is
  // about 1.07 x 10^9.
  d.dataSize = width * height * 4;
  d.frameCount = 1;
  // A Pascal string: the length, then the characters, with the rest of the 32 bytes left zero.
  d.name[0] = 4;
  d.name[1] = 'S';
  d.name[2] = 'J';
  d.name[3] = 'I';
  d.name[4] = 'S';
  d.depth = 32;
  d.clutID = -1;
  WriteImaageDescription(storage, d);
  WritePixelRows(storage, server->GetTccb(), image);
  // The text ends with the end-of-picture opcode, so none is written here.
  WriteBytes(storage, kPictExtendedTrailer, static_cast<int32_t>(sizeof(kPictExtendedTrailer)));
}
