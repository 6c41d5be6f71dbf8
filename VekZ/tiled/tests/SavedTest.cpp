// The saved form of tiled buffers in container files: the four encode types round trip,
// back references share pages, the file form with its thumbnail, progress and cancel, and
// damaged saved forms that must end with nothing half-built.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "TccbFixture.h"
#include "VekZFileFormat.h"
#include "VekZFileTesting.h"
#include "VekZProgress.h"
#include "VekZStatus.h"
#include "VekZTccbSaveTbl.h"
#include "TestFiles.h"

namespace {

// A compressor for encode type 2 of the tests: blue, green and red of the valid rectangle,
// row after row; the decompressor writes them back with alpha 0 (the alpha lines follow).
int16_t SavedTestCompress(VekZTccb* t, void** bytes, int32_t* count, const VekZImageFileIOLayerInfo*) {
  const _VEKZRECT v = t->GetValidRect();
  const int32_t n = (v.right - v.left) * (v.bottom - v.top) * 3;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
  if (!out) return VEKZ_ERR_NO_MEMORY;
  unsigned char* p = out;
  for (int32_t y = v.top; y < v.bottom; ++y)
    for (int32_t x = v.left; x < v.right; ++x, p += 3) {
      unsigned char px[4];
      if (t->GetPixel(x, y, px)) {
        std::free(out);
        return -1;
      }
      std::memcpy(p, px, 3);
    }
  *bytes = out;
  *count = n;
  return 0;
}

// The rectangle the decompressor fills: the one the compressor's bytes cover.
_VEKZRECT g_SavedTestRect;

int16_t SavedTestDecompress(VekZTccb* t, const void* bytes, int32_t count, int32_t left, int32_t top, uint8_t) {
  const _VEKZRECT v = g_SavedTestRect;
  if (left != v.left || top != v.top || count != (v.right - v.left) * (v.bottom - v.top) * 3) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int32_t y = v.top; y < v.bottom; ++y)
    for (int32_t x = v.left; x < v.right; ++x, p += 3) {
      const unsigned char px[4] = {p[0], p[1], p[2], 0};
      if (t->SetPixel(x, y, px)) return -1;
    }
  return 0;
}

class SavedTest : public TccbTest {
 protected:
  // A buffer with a default colour and distinct pixels over rect.
  VekZTccb* Picture(const _VEKZRECT& rect, int32_t bytesPerPixel = 4, uint32_t seed = 1) {
    const unsigned char fill[4] = {0x11, 0x22, 0x33, 0x44};
    VekZTccb* t = m_pSection->CreateTccb(bytesPerPixel, fill, 4, -1, 7, "picture");
    if (!t) return nullptr;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const uint32_t v = (static_cast<uint32_t>(x * 7 + y * 131) * 2654435761u) ^ seed;
        unsigned char px[8];
        std::memcpy(px, &v, 4);
        std::memcpy(px + 4, &v, 4);
        if (t->SetPixel(x, y, px)) return nullptr;
      }
    return t;
  }
  // The pixels of a world around a buffer's valid rectangle (the default colour included).
  static std::vector<unsigned char> Pixels(VekZTccb* t, const _VEKZRECT& world) {
    std::vector<unsigned char> out;
    for (int32_t y = world.top; y < world.bottom; ++y)
      for (int32_t x = world.left; x < world.right; ++x) {
        unsigned char px[8] = {};
        t->GetPixel(x, y, px);
        out.insert(out.end(), px, px + t->m_BytesPerPixel);
      }
    return out;
  }
  std::string Path(const char* name) const { return m_Root + "/" + name; }
  // Writes one kind-1 session holding the saved forms of the buffers, one table for all.
  int16_t WriteFile(const char* name, std::vector<VekZTccb*> buffers, uint32_t type, VekZProgress* progress = nullptr) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    int16_t st = f.OpenForWrite(&spec);
    if (st) st = f.Create(&spec);
    if (st) return st;
    VekZTccbSaveTbl table;
    st = f.BeginSession(1, 0);
    for (VekZTccb* t : buffers)
      if (st == 0) st = m_pSection->WriteTccb(t, &f, type, progress, nullptr, &table);
    if (st == 0) st = f.EndSession();
    f.Close();
    return st;
  }
  // Reads count saved forms from the file's first session with one table.
  std::vector<VekZTccb*> ReadFile(const char* name, int32_t count) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    std::vector<VekZTccb*> out;
    if (f.OpenForRead(&spec) || f.ReadSessionHeader(nullptr, nullptr, nullptr)) return out;
    VekZTccbSaveTbl table;
    for (int32_t i = 0; i < count; ++i) out.push_back(m_pSection->ReadTccb(&f, 0, -1, 3, "read", nullptr, &table));
    f.Close();
    return out;
  }
  std::vector<unsigned char> Bytes(const char* name) const {
    return tavrintest::ReadFileBytes(Path(name));
  }
  void PutBytes(const char* name, const std::vector<unsigned char>& bytes) const {
    tavrintest::WriteFileBytes(Path(name), bytes);
  }
  // The saved form starts after the container's header and the session's.
  static constexpr size_t kS = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;
  static uint32_t Word(const std::vector<unsigned char>& b, size_t at) {
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
  }
  static void SetWord(std::vector<unsigned char>* b, size_t at, uint32_t w) { std::memcpy(b->data() + at, &w, 4); }
};

TEST_F(SavedTest, EveryEncodeTypeRoundTrips) {
  const _VEKZRECT rect{-37, -20, 70, 45}, world{-70, -40, 100, 80};
  g_SavedTestRect = rect;
  m_pSection->SetCompressor(SavedTestDecompress, SavedTestCompress);
  struct Case {
    uint32_t type;
    int32_t bytesPerPixel;
  } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {7, 4}, {0, 3}, {3, 3}, {0, 8}, {3, 8}};
  for (const Case& c : cases) {
    VekZTccb* t = Picture(rect, c.bytesPerPixel);
    ASSERT_NE(nullptr, t);
    const std::vector<unsigned char> want = Pixels(t, world);
    ASSERT_EQ(0, WriteFile("round.vek", {t}, c.type)) << c.type << "/" << c.bytesPerPixel;
    uint32_t type = 99;
    _VEKZRECT r{};
    {
      VekZFileFormat f;
      const VekZFileSpecify spec(Path("round.vek").c_str());
      ASSERT_EQ(0, f.OpenForRead(&spec));
      ASSERT_EQ(0, f.ReadSessionHeader(nullptr, nullptr, nullptr));
      ASSERT_EQ(0, VekZTccbSection::ReadTccbEncodeMethod(&f, &type, &r));
      f.Close();
    }
    EXPECT_EQ(c.type > 2 ? 3u : c.type, type);
    EXPECT_EQ(rect.left, r.left);
    EXPECT_EQ(rect.bottom, r.bottom);
    const int32_t before = m_pSection->GetTccbNum();
    std::vector<VekZTccb*> back = ReadFile("round.vek", 1);
    ASSERT_NE(nullptr, back[0]) << c.type << "/" << c.bytesPerPixel;
    EXPECT_EQ(before + 1, m_pSection->GetTccbNum());
    EXPECT_EQ(c.bytesPerPixel, back[0]->m_BytesPerPixel);
    const _VEKZRECT v = back[0]->GetValidRect();
    EXPECT_TRUE(v.left == rect.left && v.top == rect.top && v.right == rect.right && v.bottom == rect.bottom);
    EXPECT_EQ(want, Pixels(back[0], world)) << c.type << "/" << c.bytesPerPixel;
    EXPECT_EQ(3, back[0]->m_ID);
    EXPECT_EQ(0, back[0]->DisposeMySelf());
    EXPECT_EQ(0, t->DisposeMySelf());
  }
  // Lines are coded as 32-bit pixels: types 1 and 2 refuse other sizes.
  VekZTccb* three = Picture(rect, 3);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, WriteFile("three.vek", {three}, 1));
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, WriteFile("three.vek", {three}, 2));
}

TEST_F(SavedTest, MergedBuffersAreWrittenOnceAndReadShared) {
  const _VEKZRECT rect{-40, 0, 60, 70};
  VekZTccb* a = Picture(rect);
  VekZTccb* b = Picture(rect);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(0, m_pSection->Optimize(a, b, nullptr, 0, 1, nullptr, nullptr));
  ASSERT_EQ(a->GetBlock(0, 0), b->GetBlock(0, 0));
  ASSERT_EQ(a->m_DefaultPage, b->m_DefaultPage);
  ASSERT_EQ(0, WriteFile("pair.vek", {a, b}, 3));
  // The second saved form: header, a back reference for the default part and one per block.
  const int32_t blocks = (VekZTccbFloorDiv(59, 32) - VekZTccbFloorDiv(-40, 32) + 1) * 3;
  const std::vector<unsigned char> bytes = Bytes("pair.vek");
  const size_t first = Word(bytes, kS + 44);  // image offset of the first form
  size_t second = kS + first;
  for (int32_t i = 0; i < blocks; ++i) second += 4 + (Word(bytes, second) & 0x80000000u ? 0 : Word(bytes, second));
  EXPECT_EQ(bytes.size(), second + 48 + 4 + 4 * static_cast<size_t>(blocks));
  EXPECT_NE(0u, Word(bytes, second + 48) & 0x80000000u);

  std::vector<VekZTccb*> back = ReadFile("pair.vek", 2);
  ASSERT_TRUE(back[0] && back[1]);
  EXPECT_EQ(back[0]->m_DefaultPage, back[1]->m_DefaultPage);
  for (int32_t by = 0; by < 3; ++by)
    for (int32_t bx = -2; bx < 2; ++bx) {
      EXPECT_GE(back[0]->GetBlock(bx, by), 0);
      EXPECT_EQ(back[0]->GetBlock(bx, by), back[1]->GetBlock(bx, by)) << bx << "," << by;
    }
  const _VEKZRECT world{-50, -5, 70, 75};
  EXPECT_EQ(Pixels(a, world), Pixels(back[1], world));
  // Copy on write still separates them.
  const uint32_t mark = 5;
  ASSERT_EQ(0, back[1]->SetPixel(0, 0, &mark));
  EXPECT_NE(Pixels(back[0], world), Pixels(back[1], world));
}

TEST_F(SavedTest, EmptyAndPagelessBuffers) {
  // Nothing written: the header with an empty rectangle and the default part only.
  VekZTccb* empty = Picture(_VEKZRECT{0, 0, 0, 0});
  ASSERT_NE(nullptr, empty);
  ASSERT_EQ(0, WriteFile("empty.vek", {empty}, 1));
  std::vector<unsigned char> bytes = Bytes("empty.vek");
  for (size_t k = 6; k < 10; ++k) EXPECT_EQ(0u, Word(bytes, kS + 4 * k)) << k;
  const uint32_t coded = Word(bytes, kS + 48);
  EXPECT_EQ(kS + 48 + 4 + coded, bytes.size());
  EXPECT_EQ(48u + 4 + coded, Word(bytes, kS + 44));
  VekZTccb* back = ReadFile("empty.vek", 1)[0];
  ASSERT_NE(nullptr, back);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(back->GetValidRect()));
  uint32_t px = 0;
  ASSERT_EQ(0, back->GetPixel(-5, 9, &px));
  EXPECT_EQ(0x44332211u, px);

  // A valid rectangle over blocks without pages: the default part and a back reference to
  // it per block.
  VekZTccb* pageless = Picture(_VEKZRECT{0, 0, 0, 0});
  pageless->UpdateValidRect(_VEKZRECT{0, 0, 64, 64});
  ASSERT_EQ(0, WriteFile("pageless.vek", {pageless}, 3));
  bytes = Bytes("pageless.vek");
  const uint32_t size = Word(bytes, kS + 48);
  ASSERT_EQ(kS + 48 + 4 + size + 4 * 4, bytes.size());
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(0x80000000u | 48u, Word(bytes, kS + 52 + size + 4 * k)) << k;
  back = ReadFile("pageless.vek", 1)[0];
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(back->m_DefaultPage, back->GetBlock(1, 1));
  ASSERT_EQ(0, back->GetPixel(40, 40, &px));
  EXPECT_EQ(0x44332211u, px);
}

TEST_F(SavedTest, ProgressAndCancel) {
  VekZTccb* t = Picture(_VEKZRECT{0, 0, 100, 70});
  ASSERT_NE(nullptr, t);
  VekZProgress progress;
  progress.StartProgress(100);
  ASSERT_EQ(0, WriteFile("progress.vek", {t}, 0, &progress));
  EXPECT_EQ(96, progress.GetCount());  // 32 after lines 0, 32 and 64

  // A cancelled write of a file of its own leaves no file behind.
  VekZProgress cancel;
  cancel.StartProgress(100);
  cancel.SetCancel(1);
  const VekZFileSpecify spec(Path("cancelled.vek").c_str());
  EXPECT_EQ(1, m_pSection->WriteTccb(t, spec, 1, &cancel, nullptr));
  EXPECT_FALSE(std::filesystem::exists(Path("cancelled.vek")));
  EXPECT_EQ(1, m_pSection->GetTccbNum());  // the thumbnail is gone

  // A close that reports a lost write is a failure too, and leaves no file behind.
  const VekZFileSpecify lost(Path("lost.vek").c_str());
  vekzfiletesting::FailNextClose(-36);
  const int16_t status = m_pSection->WriteTccb(t, lost, 1, nullptr, nullptr);
  vekzfiletesting::FailNextClose(0);
  EXPECT_NE(0, status);
  EXPECT_FALSE(std::filesystem::exists(Path("lost.vek")));
}

TEST_F(SavedTest, FileFormWithThumbnail) {
  m_pSection->SetCompressor(SavedTestDecompress, SavedTestCompress);
  const _VEKZRECT rect{0, 0, 100, 50};
  VekZTccb* t = Picture(rect);
  ASSERT_NE(nullptr, t);
  const VekZFileSpecify spec(Path("own.vek").c_str());
  ASSERT_EQ(0, m_pSection->WriteTccb(t, spec, 3, nullptr, nullptr));
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  _VEKZRECT r{};
  ASSERT_EQ(0, VekZTccbSection::ReadTccbValidRect(&r, spec));
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 100 && r.bottom == 50);
  VekZTccb* back = m_pSection->ReadTccb(spec, 0, -1, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(Pixels(t, _VEKZRECT{-5, -5, 105, 55}), Pixels(back, _VEKZRECT{-5, -5, 105, 55}));

  // The first session is the thumbnail: 100 x 50 scaled by 2 and centred in 200 x 200.
  VekZFileFormat f;
  ASSERT_EQ(0, f.OpenForRead(&spec));
  uint32_t kind = 0;
  ASSERT_EQ(0, f.ReadSessionHeader(&kind, nullptr, nullptr));
  EXPECT_EQ(256u, kind);
  g_SavedTestRect = _VEKZRECT{0, 0, 200, 200};
  VekZTccb* thumbnail = m_pSection->ReadTccb(&f, 0, -1, 0, nullptr, nullptr, nullptr);
  f.Close();
  ASSERT_NE(nullptr, thumbnail);
  for (int32_t y = 0; y < 50; y += 7)
    for (int32_t x = 0; x < 100; x += 9) {
      uint32_t want = 0, got = 0;
      ASSERT_EQ(0, t->GetPixel(x, y, &want));
      ASSERT_EQ(0, thumbnail->GetPixel(2 * x + 1, 2 * y + 50, &got));
      EXPECT_EQ(want, got) << x << "," << y;
    }

  // No kind-1 session, another version.
  VekZFileFormat g;
  const VekZFileSpecify none(Path("none.vek").c_str());
  ASSERT_EQ(0, g.Create(&none));
  ASSERT_EQ(0, g.BeginSession(256, 0));
  ASSERT_EQ(0, g.EndSession());
  g.Close();
  EXPECT_EQ(VEKZ_ERR_FF_READ, VekZTccbSection::ReadTccbValidRect(&r, none));
  EXPECT_EQ(nullptr, m_pSection->ReadTccb(none, 0, -1, 0, nullptr, nullptr));
}

TEST_F(SavedTest, EncodedImageAroundOutsideBytes) {
  const unsigned char colour[] = {1, 2, 3, 4, 5, 6};
  VekZFileFormat f;
  const VekZFileSpecify spec(Path("encoded.vek").c_str());
  ASSERT_EQ(0, f.Create(&spec));
  ASSERT_EQ(0, f.BeginSession(1, 0));
  ASSERT_EQ(0, VekZTccbSection::WriteEncodedImage(&f, 2, colour, sizeof colour, 2, 1));
  ASSERT_EQ(0, f.EndSession());
  f.Close();
  m_pSection->SetCompressor(SavedTestDecompress, nullptr);
  g_SavedTestRect = _VEKZRECT{0, 0, 2, 1};
  VekZTccb* back = m_pSection->ReadTccb(spec, 0, -1, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, back);
  uint32_t px = 0;
  ASSERT_EQ(0, back->GetPixel(1, 0, &px));
  EXPECT_EQ(0x00060504u, px);  // the decompressor's colour; the alpha part is empty
}

// A container written in the other byte order: every word of the container's and the
// session's headers, of the saved forms' headers, size words and back references is
// swapped; the coded bytes stay as they are. Reading gives the same pixels and sharing.
TEST_F(SavedTest, SavedFormsOfTheOtherByteOrderAreRead) {
  const _VEKZRECT rect{-20, -7, 50, 40}, world{-40, -20, 70, 60};
  VekZTccb* a = Picture(rect);
  VekZTccb* b = Picture(rect);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(0, m_pSection->Optimize(a, b, nullptr, 0, 1, nullptr, nullptr));
  const std::vector<unsigned char> want = Pixels(a, world);
  auto swap = [](std::vector<unsigned char>* v, size_t at) {
    std::reverse(v->begin() + static_cast<std::ptrdiff_t>(at), v->begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  for (uint32_t type : {1u, 3u}) {
    ASSERT_EQ(0, WriteFile("order.vek", {a, b}, type));
    std::vector<unsigned char> bytes = Bytes("order.vek");
    for (size_t at : {64, 68, 72}) swap(&bytes, at);  // byte order, version, first session
    bytes[67] = 1;                                    // written big-endian
    for (size_t k = 0; k < 5; ++k) swap(&bytes, VekZFileFormat::kFileHeaderSize + 4 * k);
    size_t at = kS;
    for (int form = 0; form < 2; ++form) {
      const uint32_t height = Word(bytes, at + 36);
      const _VEKZRECT r{static_cast<int32_t>(Word(bytes, at + 24)), static_cast<int32_t>(Word(bytes, at + 28)),
                        static_cast<int32_t>(Word(bytes, at + 24) + Word(bytes, at + 32)),
                        static_cast<int32_t>(Word(bytes, at + 28) + height)};
      for (size_t k = 0; k < 12; ++k) swap(&bytes, at + 4 * k);
      at += 48;
      // The default part and then, by type, the lines or the blocks: a size word and its
      // bytes, or a back reference.
      const int32_t items = 1 + (type == 1 ? static_cast<int32_t>(height)
                                           : (VekZTccbFloorDiv(r.right - 1, 32) - VekZTccbFloorDiv(r.left, 32) + 1) *
                                                 (VekZTccbFloorDiv(r.bottom - 1, 32) - VekZTccbFloorDiv(r.top, 32) + 1));
      for (int32_t i = 0; i < items; ++i) {
        const uint32_t w = Word(bytes, at);
        swap(&bytes, at);
        at += 4 + ((w & 0x80000000u) ? 0 : w);
      }
    }
    ASSERT_EQ(bytes.size(), at);
    PutBytes("order.vek", bytes);
    const std::vector<VekZTccb*> back = ReadFile("order.vek", 2);
    ASSERT_TRUE(back[0] && back[1]) << type;
    EXPECT_EQ(want, Pixels(back[0], world)) << type;
    EXPECT_EQ(want, Pixels(back[1], world)) << type;
    if (type == 3) {
      EXPECT_EQ(back[0]->GetBlock(0, 0), back[1]->GetBlock(0, 0));
    }
    back[0]->DisposeMySelf();
    back[1]->DisposeMySelf();
  }
}

// Damaged saved forms: each ends the reading with null and leaves nothing in the section.
TEST_F(SavedTest, DamagedSavedFormsAreRefused) {
  const _VEKZRECT rect{-10, -5, 40, 37};
  VekZTccb* t = Picture(rect);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(0, WriteFile("lines.vek", {t}, 1));
  ASSERT_EQ(0, WriteFile("pages.vek", {t}, 3));
  ASSERT_EQ(0, WriteFile("raw.vek", {t}, 0));
  const std::vector<unsigned char> lines = Bytes("lines.vek"), pages = Bytes("pages.vek"), raw = Bytes("raw.vek");
  const size_t linesAt = kS + Word(lines, kS + 44), pagesAt = kS + Word(pages, kS + 44);
  struct Case {
    const char* what;
    const std::vector<unsigned char>* base;
    size_t at;  // byte offset in the file
    uint32_t word;
    bool truncate;  // cut the file at `at` instead
  } cases[] = {
      {"version 2", &lines, kS + 0, 2, false},
      {"no bytes per pixel", &lines, kS + 4, 0, false},
      {"pixels larger than a page", &lines, kS + 4, 5000, false},
      {"3 bytes per pixel with coded lines", &lines, kS + 4, 3, false},
      {"block width not of the page", &lines, kS + 8, 64, false},
      {"default coding 2", &lines, kS + 16, 2, false},
      {"header shorter than 48", &lines, kS + 20, 44, false},
      {"header past the session", &lines, kS + 20, 0x7FFFFFF0u, false},
      {"negative width", &lines, kS + 32, 0xFFFFFFF0u, false},
      {"right beyond 32 bits", &lines, kS + 24, 0x7FFFFFF0u, false},
      {"encode type 4", &lines, kS + 40, 4, false},
      {"lines of 2^29 pixels", &lines, kS + 32, 0x20000000u, false},
      {"image offset past the session", &lines, kS + 44, 0x00FFFFFFu, false},
      {"image offset inside the header", &lines, kS + 44, 8, false},
      {"default part of size 0", &lines, kS + 48, 0, false},
      {"default part over its bound", &lines, kS + 48, 4098, false},
      {"default part past the session", &lines, kS + 48, 4000, false},
      {"line of size 0", &lines, linesAt, 0, false},
      {"line over its bound", &lines, linesAt, 50 * 4 + 2, false},
      {"line that decodes short", &lines, linesAt, 1, false},
      {"lines cut short", &lines, linesAt + 20, 0, true},
      {"raw lines cut short", &raw, raw.size() - 3, 0, true},
      {"back reference to nothing read", &pages, pagesAt, 0x80000000u | 4, false},
      {"back reference forward", &pages, pagesAt, 0x80000000u | 0x100000u, false},
      // A well-formed page, but one not read yet: the first block's page gives way to a
      // reference to the next block's (see below).
      {"back reference to a page ahead", &pages, pagesAt, 0x80000000u | static_cast<uint32_t>(pagesAt + 4 - kS), false},
      {"block page over its bound", &pages, pagesAt, 5000, false},
      {"pages cut short", &pages, pagesAt + 9, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = *c.base;
    if (c.truncate) {
      bad.resize(c.at);
      // The session header keeps its length: the container itself ends early.
    } else {
      SetWord(&bad, c.at, c.word);
      if (std::strcmp(c.what, "back reference to a page ahead") == 0) {
        // The first block's code goes; the session shrinks by it.
        const uint32_t code = Word(pages, pagesAt);
        bad.erase(bad.begin() + static_cast<std::ptrdiff_t>(pagesAt + 4),
                  bad.begin() + static_cast<std::ptrdiff_t>(pagesAt + 4 + code));
        SetWord(&bad, VekZFileFormat::kFileHeaderSize, Word(bad, VekZFileFormat::kFileHeaderSize) - code);
      }
    }
    PutBytes("bad.vek", bad);
    const int32_t before = m_pSection->GetTccbNum();
    const std::vector<VekZTccb*> back = ReadFile("bad.vek", 1);
    EXPECT_TRUE(back.empty() || back[0] == nullptr) << c.what;
    EXPECT_EQ(before, m_pSection->GetTccbNum()) << c.what;
  }
  // Type 2: colour without a decompressor, and colour bytes past the session.
  g_SavedTestRect = rect;
  m_pSection->SetCompressor(nullptr, SavedTestCompress);
  ASSERT_EQ(0, WriteFile("colour.vek", {t}, 2));
  const int32_t before = m_pSection->GetTccbNum();
  EXPECT_EQ(nullptr, ReadFile("colour.vek", 1)[0]);
  EXPECT_EQ(before, m_pSection->GetTccbNum());
  m_pSection->SetCompressor(SavedTestDecompress, SavedTestCompress);
  std::vector<unsigned char> colour = Bytes("colour.vek");
  const size_t colourAt = kS + Word(colour, kS + 44);
  ASSERT_NE(nullptr, ReadFile("colour.vek", 1)[0]);
  SetWord(&colour, colourAt, Word(colour, colourAt) + 0x10000);
  PutBytes("bad.vek", colour);
  const int32_t now = m_pSection->GetTccbNum();
  EXPECT_EQ(nullptr, ReadFile("bad.vek", 1)[0]);
  EXPECT_EQ(now, m_pSection->GetTccbNum());
}

}  // namespace
