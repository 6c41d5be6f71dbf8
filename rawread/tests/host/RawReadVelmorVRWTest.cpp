// The VRW line reader on make_vrw.py files: plain and packed rows, one strip and several,
// trims at even and odd left edges, against the generator's samples (its formula, checked
// against the first samples its JSON lists); the two codings on bytes set here; a coded file;
// the strip layouts that are refused and the rows that are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekZStorageMemory.h"
#include "tOSXFileSpec.h"

namespace rawreadvrwtest {

// The generator's sample at (x, y) ("mixed" pattern).
uint16_t Sample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 37 + y * 53 + (x * y) % 29) & 0xFFF); }

std::string VrwFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_vrw_XXXXXX");
  return folder;
}

// The bytes of a generated file (made once per name); empty when the generator fails.
std::vector<uint8_t> Fixture(const std::string& name, const std::string& arguments) {
  const std::string path = VrwFolder() + "/" + name + ".VRW";
  std::ifstream probe(path);
  if (!probe.good()) {
    const std::string command = std::string("python3 '") + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_vrw.py' --out '" +
                                path + "' " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
  }
  return tavrintest::ReadFileBytes(path);
}

struct Opened {
  std::vector<uint8_t> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
  VekBRawReadVelmorVRW reader;
  ~Opened() { reader.Close(); }
};

int16_t OpenBytes(Opened* o, const _VEKZRECT* trim, int32_t* w, int32_t* h, int32_t* left, int32_t* top) {
  o->reader.Close();  // gives the storage back before it goes
  o->storage = std::make_unique<VekZStorageMemory>(o->bytes.data(), static_cast<uint32_t>(o->bytes.size()));
  return o->reader.Open(o->storage.get(), w, h, trim, left, top);
}

TEST(RawReadVelmorVRW, JsonSamplesAreTheFormula) {
  if (Fixture("plain", "--raw plain").empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
  const std::vector<uint8_t> json = tavrintest::ReadFileBytes(VrwFolder() + "/plain.json");
  const std::string text(json.begin(), json.end());
  const size_t at = text.find("\"samples\": [");
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(text.substr(at + 12));
  // The first four samples of each of the first rows.
  for (int32_t k = 0; k < 16; ++k) {
    int32_t v = -1;
    char comma = 0;
    in >> v;
    in >> comma;
    EXPECT_EQ(v, Sample(k % 4, k / 4)) << k;
  }
}

TEST(RawReadVelmorVRW, LinesOfEveryLayoutAndTrim) {
  struct Layout {
    const char* name;
    const char* arguments;
  };
  const Layout layouts[] = {
      {"plain", "--raw plain"},
      {"packed", "--raw packed"},
      {"plain_strips", "--raw plain --rows-per-strip 5"},
      {"packed_strips", "--raw packed --rows-per-strip 7"},
  };
  struct Trim {
    bool given;
    _VEKZRECT rect;
    _VEKZRECT expected;
  };
  const Trim trims[] = {
      {false, {}, {0, 0, 64, 48}},
      {true, {2, 3, 30, 20}, {2, 3, 30, 20}},
      {true, {3, 1, 40, 47}, {3, 1, 40, 47}},     // odd left edge
      {true, {5, 6, 6, 9}, {5, 6, 6, 9}},         // one sample from the second of its pair
      {true, {-4, -2, 100, 90}, {0, 0, 64, 48}},  // cut to the image
      {true, {7, 0, 64, 48}, {7, 0, 64, 48}},
  };
  for (const Layout& layout : layouts) {
    Opened o;
    o.bytes = Fixture(layout.name, layout.arguments);
    if (o.bytes.empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
    for (const Trim& t : trims) {
      int32_t w = 0, h = 0, left = -1, top = -1;
      ASSERT_EQ(OpenBytes(&o, t.given ? &t.rect : nullptr, &w, &h, &left, &top), 0) << layout.name;
      EXPECT_EQ(left, t.expected.left);
      EXPECT_EQ(top, t.expected.top);
      ASSERT_EQ(w, t.expected.right - t.expected.left);
      ASSERT_EQ(h, t.expected.bottom - t.expected.top);
      int32_t ww = 0, wh = 0;
      EXPECT_EQ(o.reader.GetWholeSize(&ww, &wh), 0);
      EXPECT_EQ(ww, 64);
      EXPECT_EQ(wh, 48);
      for (int32_t y = 0; y < h; ++y) {
        const uint16_t* line = o.reader.ReadLine();
        ASSERT_NE(line, nullptr) << layout.name << " row " << y;
        for (int32_t x = 0; x < w; ++x) {
          ASSERT_EQ(line[x], Sample(left + x, top + y)) << layout.name << " trim left " << left << " at " << x << ", "
                                                          << y;
        }
      }
      // Past the trimmed bottom there is no row.
      EXPECT_EQ(o.reader.ReadLine(), nullptr) << layout.name;
      EXPECT_EQ(o.reader.SkipLine(1), -1);
    }
  }
}

// The two codings on bytes written at the first strip's offset.
TEST(RawReadVelmorVRW, Codings) {
  for (const bool packed : {false, true}) {
    Opened o;
    o.bytes = Fixture(packed ? "packed" : "plain", packed ? "--raw packed" : "--raw plain");
    if (o.bytes.empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
    ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const uint32_t at = o.reader.m_StripOffsets[0];
    ASSERT_LT(at + 3, o.bytes.size());
    if (packed) {
      o.bytes[at] = 0xAB, o.bytes[at + 1] = 0xCD, o.bytes[at + 2] = 0xEF;
    } else {
      o.bytes[at] = 0x0A, o.bytes[at + 1] = 0xBC;
    }
    ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const uint16_t* line = o.reader.ReadLine();
    ASSERT_NE(line, nullptr);
    if (packed) {
      EXPECT_EQ(line[0], 0xABC);
      EXPECT_EQ(line[1], 0xDEF);
    } else {
      EXPECT_EQ(line[0], 0x0ABC);
    }
    EXPECT_EQ(line[2], Sample(2, 0));
    // A trim starting at the pair's second sample starts with it.
    if (packed) {
      const _VEKZRECT odd{1, 0, 4, 2};
      ASSERT_EQ(OpenBytes(&o, &odd, nullptr, nullptr, nullptr, nullptr), 0);
      line = o.reader.ReadLine();
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line[0], 0xDEF);
      EXPECT_EQ(line[1], Sample(2, 0));
    }
  }
}

// Sets the 32-bit value of an IFD 0 LONG entry of count 1 (big-endian file).
bool PatchLong(std::vector<uint8_t>* bytes, uint16_t tag, uint32_t value) {
  const uint8_t entry[8] = {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 4, 0, 0, 0, 1};
  for (size_t i = 8; i + 12 <= bytes->size(); i += 2) {
    if (std::equal(entry, entry + 8, bytes->begin() + static_cast<std::ptrdiff_t>(i))) {
      for (int b = 0; b < 4; ++b) (*bytes)[i + 8 + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
      return true;
    }
  }
  return false;
}

TEST(RawReadVelmorVRW, RefusedLayoutsAndMissingRows) {
  const std::vector<uint8_t> base = Fixture("plain", "--raw plain");
  if (base.empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
  {
    // RowsPerStrip 0: no strip layout, Open fails.
    Opened o;
    o.bytes = base;
    ASSERT_TRUE(PatchLong(&o.bytes, 278, 0));
    EXPECT_EQ(OpenBytes(&o, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(o.reader.ReadLine(), nullptr);
    EXPECT_EQ(o.reader.GetSize(nullptr, nullptr), -1);
  }
  {
    // RowsPerStrip 8 with the one strip of the file: rows from 8 on lie in strips the file
    // does not list.
    Opened o;
    o.bytes = base;
    ASSERT_TRUE(PatchLong(&o.bytes, 278, 8));
    int32_t h = 0;
    ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, &h, nullptr, nullptr), 0);
    ASSERT_EQ(h, 48);
    for (int32_t y = 0; y < 8; ++y) ASSERT_NE(o.reader.ReadLine(), nullptr) << y;
    EXPECT_EQ(o.reader.ReadLine(), nullptr);
  }
  {
    // A trim outside the image.
    Opened o;
    o.bytes = base;
    const _VEKZRECT outside{70, 0, 90, 10};
    EXPECT_EQ(OpenBytes(&o, &outside, nullptr, nullptr, nullptr, nullptr), -1);
  }
  {
    // The file cut inside the strip: the rows that are not there give none.
    Opened o;
    o.bytes = base;
    ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const uint32_t at = o.reader.m_StripOffsets[0];
    o.bytes.resize(at + 64 * 2 * 10 + 5);
    ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int32_t rows = 0;
    while (rows < 48 && o.reader.ReadLine() != nullptr) ++rows;
    EXPECT_EQ(rows, 10);
  }
  // No storage.
  VekBRawReadVelmorVRW reader;
  EXPECT_EQ(reader.Open(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// A coded file's strip is read as packed samples: lines come, without harm.
TEST(RawReadVelmorVRW, CodedFileReadsWithoutHarm) {
  Opened o;
  o.bytes = Fixture("coded", "--raw coded");
  if (o.bytes.empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
  int32_t h = 0;
  ASSERT_EQ(OpenBytes(&o, nullptr, nullptr, &h, nullptr, nullptr), 0);
  for (int32_t y = 0; y < h; ++y) o.reader.ReadLine();
  EXPECT_EQ(o.reader.GetType(), 42);
}

// The host opens VRW files by extension and develops them with the reader's lines.
TEST(RawReadVelmorVRW, HostDevelopsByExtension) {
  if (Fixture("plain", "--raw plain").empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
  const std::string path = VrwFolder() + "/plain.VRW";
  const tOSXFileSpec spec(path.c_str());
  VekBRawReadHost host;
  VekBRawReadParam param;
  int32_t w = 0, h = 0;
  ASSERT_EQ(host.Open(&spec, &param, -1, &w, &h, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  ASSERT_NE(dynamic_cast<VekBRawReadVelmorVRW*>(host.m_pReader), nullptr);
  for (int32_t y = 0; y < h; ++y) ASSERT_NE(host.ReadLine(), nullptr) << y;
}

}  // namespace rawreadvrwtest
