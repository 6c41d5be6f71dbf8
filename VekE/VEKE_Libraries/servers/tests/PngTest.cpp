// The PNG wrapper: files written are judged by pngcheck and ImageMagick, read back pixel for
// pixel; PNG files of other kinds made by ImageMagick are refused; a storage that fails
// inside libpng's callbacks ends the call with the wrapper's error.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekETestTiles.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZX_PNG.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

const std::string& PngTestFolder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-png-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

std::vector<uint8_t> PngTestStorageBytes(VekZStorageMemoryWrite& storage) {
  std::vector<uint8_t> bytes(static_cast<size_t>(storage.GetLength()));
  int32_t count = storage.GetLength();
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (count > 0 && (storage.Read(bytes.data(), &count) != 0 || count != storage.GetLength())) return {};
  return bytes;
}

// A memory storage holding the bytes, marker at the start.
void PngTestFill(VekZStorageMemoryWrite& storage, const std::vector<uint8_t>& bytes) {
  int32_t count = static_cast<int32_t>(bytes.size());
  storage.Write(bytes.data(), &count);
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
}

// A binary PPM of the B, G, R, A rows (alpha dropped), as ImageMagick's reference.
void PngTestWritePPM(const std::string& path, const std::vector<uint8_t>& bgra, int32_t w, int32_t h) {
  std::vector<uint8_t> ppm;
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.insert(ppm.end(), header.begin(), header.end());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    ppm.push_back(bgra[i + 2]);
    ppm.push_back(bgra[i + 1]);
    ppm.push_back(bgra[i]);
  }
  tavrintest::WriteFileBytes(path, ppm);
}

TEST(Png, WrittenFilesPassPngcheckAndEqualTheirPixels) {
  TAVRIN_REQUIRE_TOOLS("pngcheck", "compare");
  VekETestTiles tiles;
  const struct {
    int32_t w, h;
  } sizes[] = {{3, 2}, {1, 1}, {37, 23}, {300, 200}};
  for (const auto& size : sizes) {
    std::vector<uint8_t> bgra = VekETestTiles::PicturePixels(size.w, size.h);
    bgra[3] = 0;  // a transparent pixel keeps its colour in a PNG
    VekZTccb* t = tiles.FromPixels(bgra, size.w, size.h);
    ASSERT_NE(t, nullptr);
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(VekZX_PNG().Write(&storage, t), 0);
    const std::string name = PngTestFolder() + "/w" + std::to_string(size.w) + "x" + std::to_string(size.h);
    tavrintest::WriteFileBytes(name + ".png", PngTestStorageBytes(storage));
    PngTestWritePPM(name + ".ppm", bgra, size.w, size.h);
    EXPECT_EQ(std::system(("pngcheck -v " + name + ".png >/dev/null 2>&1").c_str()), 0) << name;
    const std::string ae = name + ".ae";
    std::system(("compare -metric AE " + name + ".png " + name + ".ppm null: 2>" + ae).c_str());
    const std::vector<uint8_t> answer = tavrintest::ReadFileBytes(ae);
    EXPECT_EQ(std::string(answer.begin(), answer.end()).substr(0, 1), "0") << name;

    // Read back: the same colours, the fourth byte 0.
    VekZTccb* back = tiles.Empty();
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    ASSERT_EQ(VekZX_PNG().Read(&storage, back), 0) << name;
    std::vector<uint8_t> expected = bgra;
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0;
    EXPECT_EQ(VekETestTiles::Pixels(back, _VEKZRECT{0, 0, size.w, size.h}), expected) << name;
  }
}

TEST(Png, ReadAcceptsOnlyEightBitRGBWithoutInterlacing) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string source = PngTestFolder() + "/source.ppm";
  PngTestWritePPM(source, VekETestTiles::PicturePixels(40, 30), 40, 30);
  const struct {
    const char* options;
    const char* out;
    int16_t status;
  } cases[] = {
      {"", "png24:", 0},
      {"-interlace PNG", "png24:", -10006},
      {"-colors 16", "png8:", -10006},
      {"-colorspace Gray", "png:", -10006},
      {"-depth 16", "png48:", -10006},
      {"-alpha on", "png32:", -10006},
  };
  VekETestTiles tiles;
  std::vector<uint8_t> expected = VekETestTiles::PicturePixels(40, 30);
  for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0;
  for (const auto& c : cases) {
    const std::string out = PngTestFolder() + "/kind.png";
    ASSERT_EQ(std::system(("convert " + source + " " + c.options + " " + c.out + out + " 2>/dev/null").c_str()), 0)
        << c.options;
    VekZStorageMemoryWrite storage;
    PngTestFill(storage, tavrintest::ReadFileBytes(out));
    VekZTccb* t = tiles.Empty();
    EXPECT_EQ(VekZX_PNG().Read(&storage, t), c.status) << c.options << " " << c.out;
    if (c.status != 0) {
      EXPECT_EQ(t->GetValidRect().right, 0) << "no pixel is read before the refusal";
    } else {
      EXPECT_EQ(VekETestTiles::Pixels(t, _VEKZRECT{0, 0, 40, 30}), expected);
    }
  }
}

// A memory storage whose reads or writes fail once a number of bytes has passed. A failed
// read still delivers its bytes, so only the status tells that it failed.
class PngTestFailingStorage : public VekZStorageMemoryWrite {
 public:
  explicit PngTestFailingStorage(int32_t failAfter) : m_failAfter(failAfter) {}
  int16_t Write(const void* data, int32_t* count) override {
    if (m_passed + *count > m_failAfter) {
      *count = 0;
      return -10601;
    }
    m_passed += *count;
    return VekZStorageMemoryWrite::Write(data, count);
  }
  int16_t Read(void* buffer, int32_t* count) override {
    const int16_t status = VekZStorageMemoryWrite::Read(buffer, count);
    m_passed += *count;
    return status != 0 ? status : (m_passed > m_failAfter ? static_cast<int16_t>(-10602) : static_cast<int16_t>(0));
  }

 private:
  int32_t m_failAfter;
  int32_t m_passed = 0;
};

TEST(Png, StorageFailuresInsideTheCallbacksEndTheCall) {
  VekETestTiles tiles;
  VekZTccb* t = tiles.Picture(64, 48);
  ASSERT_NE(t, nullptr);
  VekZStorageMemoryWrite whole;
  ASSERT_EQ(VekZX_PNG().Write(&whole, t), 0);
  const std::vector<uint8_t> bytes = PngTestStorageBytes(whole);
  ASSERT_GT(bytes.size(), 100u);

  for (const int32_t failAfter : {0, 40, static_cast<int32_t>(bytes.size()) - 20}) {
    PngTestFailingStorage writing(failAfter);
    EXPECT_EQ(VekZX_PNG().Write(&writing, t), -10706) << "write failing after " << failAfter;

    PngTestFailingStorage source(failAfter);
    int32_t count = static_cast<int32_t>(bytes.size());
    source.VekZStorageMemoryWrite::Write(bytes.data(), &count);
    source.SetMarker(0, STORAGE_FROM_BEGIN);
    VekZTccb* back = tiles.Empty();
    EXPECT_EQ(VekZX_PNG().Read(&source, back), -10707) << "read failing after " << failAfter;
  }
  // A truncated file: the storage runs out.
  VekZStorageMemoryWrite truncated;
  PngTestFill(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)));
  EXPECT_EQ(VekZX_PNG().Read(&truncated, tiles.Empty()), -10707);
}

TEST(Png, HostileChunkLengthCostsNoMemoryBeforeItsBytesArrive) {
  // A text chunk after the image claiming 1.5 GB that the file does not hold. Read in a
  // child process, whose peak memory tells whether the claimed size was allocated.
  VekETestTiles tiles;
  VekZStorageMemoryWrite whole;
  ASSERT_EQ(VekZX_PNG().Write(&whole, tiles.Picture(8, 8)), 0);
  std::vector<uint8_t> bytes = PngTestStorageBytes(whole);
  bytes.resize(bytes.size() - 12);  // without IEND
  const uint8_t chunk[] = {0x5c, 0x8e, 0x00, 0x25, 't', 'E', 'X', 't', 'a', 'b'};
  bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VekZStorageMemoryWrite storage;
    PngTestFill(storage, bytes);
    _exit(VekZX_PNG().Read(&storage, tiles.Empty()) == -10707 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the read did not end with -10707";
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak kB of the reading process";
}

TEST(Png, RefusesMissingArgumentsAndOtherPixelSizes) {
  VekETestTiles tiles;
  VekZStorageMemoryWrite storage;
  EXPECT_EQ(VekZX_PNG().Write(&storage, nullptr), -1);
  EXPECT_EQ(VekZX_PNG().Write(nullptr, tiles.Picture(2, 2)), -1);
  EXPECT_EQ(VekZX_PNG().Write(&storage, tiles.Empty(8)), -1);
  EXPECT_EQ(VekZX_PNG().Read(&storage, tiles.Empty(8)), -1);
  EXPECT_EQ(storage.GetLength(), 0);
  // An empty buffer has no picture to write: libpng refuses the zero size.
  EXPECT_EQ(VekZX_PNG().Write(&storage, tiles.Empty()), -10706);
}

}  // namespace
