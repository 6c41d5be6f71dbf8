// The Bayer-to-RGB view stage: every colour address and read origin against a numpy model,
// the refusals, the output format and the pass-through of source statuses.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestCommands.h"
#include "TestFolders.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekEISFilterBayer2RGB.h"

namespace {

// One test writes a single set of raw samples and a list of address and rectangle pairs to disk,
// runs a Python model once over the whole list, then replays the list through a new stage for each
// case. The model's output is the cases' pixels laid end to end, so the order of the list matters:
// a running offset ties each read to its slice. ReadStage drives open, lines and close and reduces
// them to one status. The other test walks a single stage by hand from having no source to being
// closed.
typedef VekEImageTypeDefine TD;

// A raw source with a colour address of its own.
class BayerSourceForTests : public MemorySourceForTests {
 public:
  // The address is kept as a plain integer, so a test can also hand over values such as 7 or -1
  // through the cast in GetColorAddress.
  BayerSourceForTests(const VekZRect& rect, int32_t address) : MemorySourceForTests(rect, TD::PF_BAYER), m_Address(address) {
    m_Max = {4095, 4095, 4095, 4095};
  }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_Address);
  }
  int32_t m_Address;
};

// Returns the rows packed without gaps, eight bytes a pixel. A failed open gives an empty vector;
// a failed line ends the loop but still returns the full-size buffer, so callers must look at the
// status first.
std::vector<unsigned char> ReadStage(VekEImageServer* stage, const _VEKZRECT& rect, int16_t* status) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 8);
  *status = stage->OpenSequentialRead(&rect, nullptr);
  if (*status != 0) return {};
  for (int32_t y = 0; y < h && *status == 0; ++y) *status = stage->GetLine(out.data() + static_cast<size_t>(y) * w * 8);
  // The close runs after a failed line too, but its status counts only when the lines went well,
  // so the first failure is the one reported.
  const int16_t close = stage->CloseSequentialRead();
  if (*status == 0) *status = close;
  return out;
}

TEST(Bayer2RGBStage, EveryAddressAndOriginAgainstTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  }
  // The image starts at an odd position, so image and read parities differ from the buffer's.
  const VekZRect image(3, 5, 3 + 37, 5 + 22);
  const std::string dir = tavrintest::MakeProcessFolder("/tmp/veke-bayer2rgb-XXXXXX");
  ASSERT_FALSE(dir.empty());
  BayerSourceForTests probe(image, 0);
  probe.FillPattern(7);
  {
    // The inner block closes the stream, which flushes the samples before the model's process
    // opens them.
    std::ofstream f(dir + "/samples.raw", std::ios::binary);
    f.write(reinterpret_cast<const char*>(probe.m_Pixels.data()), static_cast<std::streamsize>(probe.m_Pixels.size()));
  }
  struct Case {
    int32_t address;
    _VEKZRECT rect;
  };
  std::vector<Case> cases;
  // The rectangles are the whole 37 x 22 image, the same inset by one pixel on each side, a single
  // row of 15 pixels and a single column of 3. Per address that makes 6512 + 5600 + 120 + 24 =
  // 12256 bytes of output.
  for (int32_t address : {0, 1, 2, 3, 4, 7, -1})
    for (const _VEKZRECT& r : {_VEKZRECT{3, 5, 40, 27}, _VEKZRECT{4, 6, 39, 26}, _VEKZRECT{5, 8, 20, 9},
                               _VEKZRECT{10, 11, 11, 14}})
      cases.push_back({address, r});
  {
    std::ofstream f(dir + "/cases.txt");
    for (const Case& c : cases)
      f << c.address << " " << c.rect.left << " " << c.rect.top << " " << c.rect.right << " " << c.rect.bottom << "\n";
  }
  bool ok = false;
  // The numbers 3 5 37 22 repeat the origin and size of the image above and must change with it.
  const std::string text = tavrintest::CommandOutput(
      std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
          "/VekE/VEKE_Libraries/colorfilters/tests/model/bayer2rgb_model.py' '" + dir + "/samples.raw' 3 5 37 22 '" +
          dir + "/cases.txt' '" + dir + "/model.raw'",
      &ok);
  ASSERT_TRUE(ok) << text;
  std::ifstream f(dir + "/model.raw", std::ios::binary);
  const std::vector<unsigned char> model((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "address " << c.address << " at " << c.rect.left << "," << c.rect.top);
    BayerSourceForTests source(image, c.address);
    source.m_Pixels = probe.m_Pixels;
    VekEISFilterBayer2RGB stage;
    ASSERT_EQ(stage.SetSrc(&source), 0);
    EXPECT_EQ(stage.GetPixelFormat(), TD::PF_64);
    EXPECT_EQ(stage.GetPixelBytes(), 8);
    int16_t status = 0;
    const std::vector<unsigned char> got = ReadStage(&stage, c.rect, &status);
    ASSERT_EQ(status, 0);
    // std::equal below reads got.size() bytes from the model's buffer, so the slice has to fit
    // first; a missing or short model file ends the test here.
    ASSERT_LE(at + got.size(), model.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + static_cast<std::ptrdiff_t>(at)));
    at += got.size();
  }
  // Bytes left over would mean that the model and the stage disagree on the size of some case.
  EXPECT_EQ(at, model.size());
}

TEST(Bayer2RGBStage, RefusalsAndStatuses) {
  const VekZRect image(0, 0, 8, 4);
  MemorySourceForTests rgb(image, TD::PF_64);
  VekEISFilterBayer2RGB stage;
  EXPECT_EQ(stage.SetSrc(&rgb), -1);
  EXPECT_EQ(stage.SetSrc(nullptr), 0);
  EXPECT_EQ(stage.OpenSequentialRead(nullptr, nullptr), -1);  // no source
  std::vector<unsigned char> line(8 * 8);
  EXPECT_EQ(stage.GetLine(line.data()), -1);  // no open
  EXPECT_EQ(stage.SetPixelFormat(-2), 0);
  EXPECT_EQ(stage.SetPixelFormat(64), 0);
  EXPECT_EQ(stage.SetPixelFormat(48), -1);
  EXPECT_EQ(stage.GetPixelFormat(), TD::PF_64);
  EXPECT_EQ(stage.GetObjectType(), 3220);

  // A sample of 4095 stays 4095; a failing source line passes its status on.
  BayerSourceForTests source(image, 0);
  // Samples take two bytes, low byte first: 0xFF then 0x0F is 0x0FFF, or 4095.
  for (size_t i = 0; i < source.m_Pixels.size(); i += 2) {
    source.m_Pixels[i] = 0xFF;
    source.m_Pixels[i + 1] = 0x0F;
  }
  // Lines count from 0: rows 0 and 1 succeed and the request for row 2 gives -7. The null line
  // below must consume row 1, or the third call would not meet the failure.
  source.m_FailAt = 2;
  ASSERT_EQ(stage.SetSrc(&source), 0);
  ASSERT_EQ(stage.OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(stage.GetLine(line.data()), 0);
  _VEKZPIXEL64 px[8];
  std::memcpy(px, line.data(), sizeof px);
  EXPECT_EQ(px[0].r, 4095);
  EXPECT_EQ(px[0].a, 65535);
  EXPECT_EQ(px[1].g, 4095);
  EXPECT_EQ(stage.GetLine(nullptr), 0);  // skipped
  EXPECT_EQ(stage.GetLine(line.data()), -7);
  EXPECT_EQ(stage.CloseSequentialRead(), 0);
  EXPECT_EQ(stage.GetLine(line.data()), -1);  // closed
}

}  // namespace
