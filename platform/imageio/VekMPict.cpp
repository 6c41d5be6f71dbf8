/*
 * Converts between pictures and the canvas. The importer loads the picture into a locked handle,
 * draws it into an off-screen world and copies the world's pixels to the canvas. One exporter
 * emits the picture's opcodes and pixel rows itself through the big-endian write helpers, so the
 * order of its calls is the file format. The other copies the canvas into a world, has that world
 * record a picture and writes the handle's bytes, turning to the first exporter when the world
 * cannot be made.
 */
#include "VekMPict.h"

#include <vector>

#include "CRect.h"
#include "MacMemory.h"
#include "VekMBase.h"
#include "VekMGWorld32.h"

namespace {

constexpr int32_t kPictFileHeader = 512;
constexpr GWorldFlags kPictUseTempMem = 4;

// Releases the picture's block on every path.
class PictHandleGuard {
 public:
  explicit PictHandleGuard(Handle h) : m_handle(h) {}
  ~PictHandleGuard() { VekMBase::FreeHandle(m_handle); }
  // Copying is off because two guards over one handle would free it twice.
  PictHandleGuard(const PictHandleGuard&) = delete;
  PictHandleGuard& operator=(const PictHandleGuard&) = delete;

 private:
  Handle m_handle;
};

// Tries keepLocal first and, on an LException, once more with kPictUseTempMem. A failure of the
// second try goes to the caller, which is what sends VekMExporter_Pict2 to its fallback.
void InitPictWorld(VekMGWorld32& world, const Rect& bounds) {
  try {
    world.Init(bounds, keepLocal);
  } catch (const LException&) {
    world.Init(bounds, kPictUseTempMem);
  }
}

// The three lines a reader without the image shows, in the system encoding.
const uint8_t kPictFallbackLine1[] = {0x82, 0xB1, 0x82, 0xCC, 0x83, 0x73, 0x83, 0x4E, 0x83, 0x60, 0x83, 0x83, 0x82, 0xF0,
                                      0x8C, 0xA9, 0x82, 0xE9, 0x82, 0xBD, 0x82, 0xDF, 0x82, 0xC9, 0x82, 0xCD, 0x81, 0x41};
const uint8_t kPictFallbackLine2[] = {0x81, 0x67, 0x51, 0x75, 0x69, 0x63, 0x6B, 0x54, 0x69, 0x6D, 0x65, 0xFE, 0x81,
                                      0x68, 0x8B, 0x40, 0x94, 0x5C, 0x8A, 0x67, 0x92, 0xA3, 0x82, 0xC6, 0x81, 0x41};
const uint8_t kPictFallbackLine3[] = {0x81, 0x67, 0x82, 0xC8, 0x82, 0xB5, 0x81, 0x68, 0x90, 0x4C, 0x92, 0xA3,
                                      0x83, 0x76, 0x83, 0x8D, 0x83, 0x4F, 0x83, 0x89, 0x83, 0x80, 0x82, 0xAA,
                                      0x95, 0x4B, 0x97, 0x76, 0x82, 0xC5, 0x82, 0xB7, 0x81, 0x42};

}  // namespace

void VekMImporter_Pict::Execute() {
  int32_t length = m_stream.GetLength();
  if (dynamic_cast<LFileStream*>(&m_stream) != nullptr) {
    // A file shorter than its header holds no picture (and must not give a negative length).
    if (length < kPictFileHeader) throw LException(kPPErrAssert);
    m_stream.SetMarker(kPictFileHeader, 1);
    // A 521-byte file leaves 9 bytes and is refused below; 522 leaves 10, just the 2-byte size
    // word and the 8-byte frame.
    length -= kPictFileHeader;
  } else {
    length -= m_stream.GetMarker();
  }
  // The picture's size word and frame come first.
  if (length < 10) throw LException(kPPErrAssert);

  Handle block = NewHandle(length);
  if (!block) throw LException(memFullErr);
  PictHandleGuard guard(block);
  HNoPurge(block);
  // Locked so that *block stays put while the stream writes through it. The guard already exists,
  // so a throw during the read still frees the block.
  HLock(block);
  imageio::ReadSome(m_stream, *block, length);
  HUnlock(block);

  PicHandle picture = reinterpret_cast<PicHandle>(block);
  const Rect frame = VekMBase::GetPicFrame(picture);
  // The sides are 16-bit and may be negative, so a difference can reach 65535. It is held in 32
  // bits and checked before it is narrowed for bounds: a frame with left 20, right 220, top 10 and
  // bottom 110 gives {0, 0, 100, 200}.
  const int32_t width = int32_t(frame.right) - frame.left, height = int32_t(frame.bottom) - frame.top;
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) throw LException(kPPErrAssert);
  const Rect bounds{0, 0, int16_t(height), int16_t(width)};

  VekMGWorld32 world;
  InitPictWorld(world, bounds);
  {
    StGWorldDrawing drawing(world);
    DrawPicture(picture, &bounds);
  }
  // The canvas is first touched here, so a failure in any step above leaves it as it was.
  m_canvas.Initialize(uint32_t(width), uint32_t(height));
  StGWorldLocker locker(world);
  m_canvas.SetPixelsRect(CRect16(bounds), world.GetBaseAddr(), world.GetRowBytes());
}

void VekMExporter_Pict::WriteBytes(const void* buffer, int32_t count) { imageio::WriteIgnoringErrors(m_stream, buffer, count); }

void VekMExporter_Pict::Write512Bytes() {
  const uint8_t zeros[kPictFileHeader] = {};
  WriteBytes(zeros, kPictFileHeader);
}

// High byte first whatever the processor: 0x02FF goes out as 02, FF.
void VekMExporter_Pict::WriteWord(uint16_t value) {
  const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  WriteBytes(b, 2);
}

void VekMExporter_Pict::WriteLong(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  WriteBytes(b, 4);
}

void VekMExporter_Pict::WriteRect(const Rect& r) {
  WriteWord(uint16_t(r.top));
  WriteWord(uint16_t(r.left));
  WriteWord(uint16_t(r.bottom));
  WriteWord(uint16_t(r.right));
}

void VekMExporter_Pict::Execute() {
  const uint32_t width = m_canvas.GetWidth(), height = m_canvas.GetHeight();
  const Rect bounds = m_canvas.GetBounds();
  // Sides of 32767, the longest a Rect starting at 0 can hold, give 4,294,705,156 bytes, which
  // fits 32 bits even with the 154 added below.
  const uint32_t pixelBytes = width * height * 4;

  Write512Bytes();
  WriteWord(0);  // picture size: unused in version 2
  WriteRect(bounds);
  WriteWord(0x0011);
  WriteWord(0x02FF);
  WriteWord(0x0C00);  // header: extended version 2, 72 dpi, source rectangle
  WriteWord(0xFFFE);
  WriteWord(0x0000);
  WriteLong(0x00480000);
  WriteLong(0x00480000);
  WriteRect(bounds);
  WriteLong(0);
  WriteWord(0x001E);  // default highlight
  WriteWord(0x0001);  // clip region: the bounds
  WriteWord(10);
  WriteRect(bounds);

  WriteWord(0x8200);  // compressed image: matrix, matte, mode, source, accuracy, mask
  // Counts what follows this long: 68 bytes from the next word to the zero long before the image
  // description, the 86 bytes of that description, then the pixels. A 2 by 2 canvas gives 16 + 154
  // = 170. Adding or removing a field means changing the number.
  WriteLong(pixelBytes + 154);
  WriteWord(0);
  // The identity matrix: 0x00010000 is 1.0 with 16 fraction bits, and 0x40000000 is 1.0 with 30.
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : matrix) WriteLong(v);
  WriteLong(0);
  WriteRect(Rect{0, 0, 0, 0});
  WriteWord(0);
  WriteRect(bounds);
  WriteLong(0x00000200);
  WriteLong(0);

  // Image description: uncompressed 32-bit pixels.
  WriteLong(86);
  WriteLong(0x72617720);  // 'raw '
  WriteLong(0);
  WriteWord(0);
  WriteWord(0);
  WriteWord(1);
  WriteWord(1);
  WriteLong(0x6170706C);  // 'appl'
  WriteLong(0);
  WriteLong(1023);
  WriteWord(uint16_t(width));
  WriteWord(uint16_t(height));
  WriteLong(0x00480000);
  WriteLong(0x00480000);
  WriteLong(pixelBytes);
  WriteWord(1);
  // A counted string in a fixed 32-byte field: length 4, four letters, and zeros for the rest.
  uint8_t name[32] = {4, 'S', 'J', 'I', 'S'};
  WriteBytes(name, 32);
  WriteWord(32);
  WriteWord(0xFFFF);

  // Rows are written without padding, so height rows of width * 4 bytes add up to the pixelBytes
  // announced above.
  std::vector<uint8_t> row(size_t(width) * 4);
  for (uint32_t y = 0; y < height; ++y) {
    m_canvas.GetPixels(0, int32_t(y), int32_t(width), row.data());
    WriteBytes(row.data(), int32_t(row.size()));
    if (!Yield(y, height)) throw LException(kPPErrAssert);
  }

  // What a reader without the image shows instead.
  const uint16_t pen[] = {0x0007, 0x00AE, 0x008E, 0x0007, 0x0001, 0x0001, 0x0003, 0x0003, 0x0004, 0x0000,
                          0x000D, 0x000C, 0x0010, 0x0011, 0x0011, 0x0104, 0x0104};
  for (uint16_t w : pen) WriteWord(w);
  struct Line {
    const uint8_t* bytes;
    uint8_t length;
    uint16_t v;
  };
  const Line lines[] = {{kPictFallbackLine1, sizeof kPictFallbackLine1, 1},
                        {kPictFallbackLine2, sizeof kPictFallbackLine2, 2},
                        {kPictFallbackLine3, sizeof kPictFallbackLine3, 0}};
  for (const Line& line : lines) {
    WriteWord(0x0028);
    WriteWord(0x0007);
    WriteWord(line.v);
    WriteBytes(&line.length, 1);
    WriteBytes(line.bytes, line.length);
    // Opcodes in a version-2 picture start on even offsets. The three texts have 28, 26 and 34
    // bytes, so the count byte makes each odd and one pad byte evens it: 1 + 28 + 1 = 30. A text
    // of odd length would need no pad.
    const uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
  WriteWord(0x0000);
  // The end-of-picture opcode; it must come last.
  WriteWord(0x00FF);
}

// Hides the base method without overriding it, as neither is virtual: the base Execute keeps
// calling its own WriteBytes, even on a VekMExporter_Pict2.
void VekMExporter_Pict2::WriteBytes(const void* buffer, int32_t count) { imageio::WriteIgnoringErrors(m_stream, buffer, count); }

void VekMExporter_Pict2::Write512Bytes() {
  const uint8_t zeros[kPictFileHeader] = {};
  WriteBytes(zeros, kPictFileHeader);
}

void VekMExporter_Pict2::Execute() {
  const Rect bounds = m_canvas.GetBounds();
  VekMGWorld32 world;
  try {
    InitPictWorld(world, bounds);
  } catch (const LException&) {
    // Nothing has been written yet, so the fallback starts its own header on an untouched stream.
    VekMExporter_Pict::Execute();
    return;
  }
  PicHandle picture = nullptr;
  {
    StGWorldDrawing drawing(world);
    m_canvas.CopyImage(world.GetGWorld(), bounds, 0, nullptr, nullptr, 0);
  }
  picture = world.CreatePicture();
  // Tested before the header is written, so this failure adds nothing to the stream.
  if (!picture) throw LException(memFullErr);
  Handle h = reinterpret_cast<Handle>(picture);
  Write512Bytes();
  // The handle stays locked while its bytes are written from *h, and the picture is released only
  // after that.
  HLock(h);
  WriteBytes(*h, int32_t(GetHandleSize(h)));
  HUnlock(h);
  KillPicture(picture);
}
