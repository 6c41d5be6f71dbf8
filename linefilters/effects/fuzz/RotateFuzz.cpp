// Feeds hostile parameter records and pixels to the rotate filter: the first bytes choose the
// depth, the source size, the flags, the angle and centre (any double, not-a-number and
// infinities included), the side, the blank colour and the kernel; the rest are the source's
// pixels. The filter must open or refuse cleanly, and every line, pixel and sample it hands
// out must stay inside the buffers sized by what it announced. A bit of the mode byte puts
// the source copy into a tiled buffer of 4, 8 or (refused) 3 bytes a pixel: a depth pair the
// buffer takes gives the lines of the in-memory copy, any other fails every line cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekFRotate.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

struct RotateFuzzSource {
  const uint8_t* bytes;
  size_t size;
  size_t pos = 0;
  int32_t rowBytes;
  int32_t height;
  int32_t next = 0;
  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<RotateFuzzSource*>(context);
    if (s->next >= s->height) __builtin_trap();  // the filter read past the image
    ++s->next;
    auto* out = static_cast<uint8_t*>(line);
    for (int32_t i = 0; i < s->rowBytes; ++i) {
      out[i] = s->size > 0 ? s->bytes[s->pos % s->size] : static_cast<uint8_t>(i);
      ++s->pos;
    }
    return 0;
  }
};

struct RotateFuzzReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t U8() { return pos < size ? data[pos++] : 0; }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
    return static_cast<int32_t>(v);
  }
  double F64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{U8()} << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
};

// The tiled buffers' section, over a page store kept for the whole run.
VekZTccbSection* RotateFuzzSection() {
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekf-rotate-fuzz-XXXXXX");
    const std::string folder = made.empty() ? std::string("/tmp") : made;
    auto* manager = new VekZMemVirtualManager;
    manager->Init(4096, 64, nullptr);
    VekZMemVirtual* store = manager->Create(64, VekZFileSpecify((folder + "/Store").c_str()), nullptr, 64, 1 << 14);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

// The lines a pass hands out (two from the middle of large sides), through kernel
// `kernel % 5`; false when a line's status is not `want`.
bool RotateFuzzLines(VekFRotate& rotate, uint8_t kernel, int32_t pixelBytes, int16_t want,
                     std::vector<uint8_t>* all) {
  const int32_t D = rotate.GetDiameterOfPass();
  // The line exactly as large as announced, so that any overrun is seen.
  std::vector<uint8_t> line(static_cast<size_t>(D) * static_cast<size_t>(pixelBytes));
  const int32_t lines = D > 200 ? 2 : D;
  if (D > 200) rotate.Skip(D / 2);
  for (int32_t y = 0; y < lines; ++y) {
    int16_t st;
    switch (kernel % 5) {
      case 1: st = rotate.GetLine1(nullptr, line.data()); break;
      case 2: st = rotate.GetLine2(nullptr, line.data()); break;
      case 3: st = rotate.GetLine3(nullptr, line.data()); break;
      case 4: st = rotate.GetLine4(nullptr, line.data()); break;
      default: st = rotate.GetLine(nullptr, line.data()); break;
    }
    if (st != want) return false;
    if (st == 0) all->insert(all->end(), line.begin(), line.end());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RotateFuzzReader in{data, size};
  const int32_t depths[] = {8, 24, 32, 48, 64, 16, 112};
  const uint8_t shape = in.U8();
  const int32_t bits = depths[shape % 7];
  const int32_t w = 1 + in.U8() % 48, h = 1 + in.U8() % 48;
  const uint8_t mode = in.U8();
  const uint32_t flagsTable[] = {0, 2, 8, 10};
  _VekFAreaParam p;
  VekFRotate rotate;
  rotate.MakeDefaultParam(&p);
  p.flags = (mode & 0x80) ? static_cast<uint32_t>(in.I32()) : flagsTable[mode & 3];
  // Angles: a small set of plain ones, or any double.
  const uint8_t angleKind = in.U8();
  p.angle = (angleKind & 1) ? in.F64() : static_cast<double>(static_cast<int8_t>(in.U8())) * 3.75;
  if (angleKind & 2) {
    p.centerX = in.F64();
    p.centerY = in.F64();
  } else {
    p.centerX = static_cast<int8_t>(in.U8()) / 8.0;
    p.centerY = static_cast<int8_t>(in.U8()) / 8.0;
  }
  const uint8_t side = in.U8();
  if (side & 1) {
    // An explicit side: small, or (for a few lines only) beyond the fixed-point range.
    p.dstWidth = (side & 2) ? 65530 + (side >> 2) : (side >> 2) - 2;
    p.dstHeight = p.dstWidth;
  }
  if (side & 0x80) p.dstBits = static_cast<int32_t>(in.U8()) * 8;
  p.blankMode = in.U8() % 4;
  for (uint8_t& b : p.blank8) b = in.U8();
  for (uint16_t& b : p.blank16) b = static_cast<uint16_t>(in.U8() << 8 | in.U8());
  p.blankGamma = 0.2 + in.U8() / 32.0;
  p.edgeMode = in.U8() & 1;
  const uint8_t kernel = in.U8();

  const int32_t pixelBytes = bits / 8;
  const size_t pixelsAt = in.pos;
  RotateFuzzSource source{data + pixelsAt, size - pixelsAt, 0, w * pixelBytes, h};
  p.context = &source;
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = bits;

  // The copy into a tiled buffer: 4 or 8 bytes a pixel are taken, 3 refused (the filter
  // holds none then, and the caller keeps the buffer).
  const bool tiled = (mode & 0x40) != 0 && RotateFuzzSection() != nullptr;
  bool taken = false;
  if (tiled) {
    const int32_t bufferBytes = (mode & 0x30) == 0x30 ? 3 : (mode & 0x20) ? 8 : 4;
    VekZTccb* tccb = RotateFuzzSection()->CreateTccb(bufferBytes, nullptr, 0, -1, 1, nullptr);
    if (tccb == nullptr) return 0;
    const bool held = rotate.SetTccb(tccb);
    if (held != (bufferBytes != 3) || (rotate.GetTccb() != nullptr) != held) __builtin_trap();
    if (!held) {
      tccb->DisposeMySelf();
    } else {
      taken = (bufferBytes == 8 && (bits == 48 || bits == 64)) || (bufferBytes == 4 && (bits == 24 || bits == 32));
    }
  }
  const bool refusedPair = tiled && rotate.GetTccb() != nullptr && !taken;

  _VekFImageInfo out;
  if (rotate.Open(&info, &out, &RotateFuzzSource::Pull, &p) != 0) return 0;
  const int32_t D = rotate.GetDiameterOfPass();
  if (D < 1 || out.width != D || out.height != D || out.bits != bits) __builtin_trap();
  // The source never fails here: only a depth pair the buffer refuses fails the copy.
  std::vector<uint8_t> lines;
  if (!RotateFuzzLines(rotate, kernel, pixelBytes, refusedPair ? VEKF_ERR_ROTATE_COPY : 0, &lines)) __builtin_trap();
  if (rotate.GetTccb() != nullptr && taken) {
    // The same pass with the copy in memory gives the same lines.
    VekFRotate memory;
    RotateFuzzSource again{data + pixelsAt, size - pixelsAt, 0, w * pixelBytes, h};
    _VekFAreaParam q = p;
    q.context = &again;
    if (memory.Open(&info, nullptr, &RotateFuzzSource::Pull, &q) == 0) {
      std::vector<uint8_t> want;
      if (!RotateFuzzLines(memory, kernel, pixelBytes, 0, &want) || want != lines) __builtin_trap();
    }
  }
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t x = static_cast<int32_t>(in.U8()) * D / 256 - 2, y = static_cast<int32_t>(in.U8()) * D / 256 - 2;
    const unsigned char* px = rotate.GetPixel(x, y);
    if (px != nullptr) {
      volatile unsigned char sink = px[pixelBytes > 8 ? 7 : pixelBytes - 1];
      (void)sink;
    }
    volatile int32_t e = rotate.GetElm(x - w, y - h, i % 5);
    (void)e;
  }
  rotate.Close();
  // A line after Close is refused, nothing written.
  std::vector<uint8_t> line(static_cast<size_t>(D) * static_cast<size_t>(pixelBytes));
  if (rotate.GetLine(nullptr, line.data()) == 0) __builtin_trap();
  return 0;
}
