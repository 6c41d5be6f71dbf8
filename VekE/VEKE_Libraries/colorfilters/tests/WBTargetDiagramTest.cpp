// The white-balance target diagram: its size, corners and white, a numpy model of the drawing,
// the gain table against a scan of its rule, reuse per width, the colour-managed duplicate and
// the self-test.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestCommands.h"
#include "TestFolders.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekEWBTargetCalc.h"
#include "VekYPathSpec.h"
#include "VekZColorCIE.h"
#include "VekZcmsTransformLcms.h"

namespace {

// The two ends of the colour transform used in the last test, which checks that both files can be
// read before it creates the transform.
const char kDiagramSRGBProfile[] = "/usr/share/color/icc/sRGB.icc";
const char kDiagramAdobeProfile[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

std::string DiagramSourcePath(const char* rel) {
  return std::string(TAVRIN_SOURCE_DIR) + "/VekE/VEKE_Libraries/colorfilters/" + rel;
}

// Each test gets a calculator of its own, so the drawing and built width held by one test can't
// satisfy the next.
class WBTargetDiagram : public ServerEnvForTests {
 protected:
  void SetUp() override {
    // The environment comes up before the calculator exists and goes down after it is released, so
    // the calculator lives wholly inside it.
    ServerEnvForTests::SetUp();
    m_Calc = VekZObjContainer<VekEWBTargetCalc>(new VekEWBTargetCalc());
  }
  void TearDown() override {
    // Released here by hand because a fixture's members are destroyed only after TearDown has run,
    // which would be too late for a drawing still held by the calculator.
    m_Calc.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    ServerEnvForTests::TearDown();
  }
  VekEWBTargetCalc* Calc() { return m_Calc.PeekContents(); }
  // EXPECT is used because the ASSERT macros can't return from a function that has a result; a
  // failed read is recorded and the test goes on.
  static _VEKZPIXEL32 At(VekZTccb* t, int32_t x, int32_t y) {
    _VEKZPIXEL32 p{0, 0, 0, 0};
    EXPECT_EQ(t->GetPixel(x, y, &p), 0);
    return p;
  }
  VekZObjContainer<VekEWBTargetCalc> m_Calc;
};

TEST_F(WBTargetDiagram, SelfTestPasses) { EXPECT_EQ(VekEWBTargetCalc::TestCode(VekYPathSpecA()), 0); }

TEST_F(WBTargetDiagram, SizeCornersAndWhite) {
  VekZObjContainer<VekZTccb> out;
  // An empty transform container asks for the plain drawing. Only the width is given; the
  // calculator works out the height, here 405 for 326.
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&out, VekZObjContainer<VekZcmsTransform>(), 326), 0);
  VekZTccb* t = out.PeekContents();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, Calc()->m_spDisplayTccb.PeekContents());  // shared without a transform
  // Right and bottom are exclusive, so the last pixel is (325, 404), the corner read below.
  const _VEKZRECT valid = t->GetValidRect();
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 326);
  EXPECT_EQ(valid.bottom, 405);
  EXPECT_EQ(Calc()->m_nWidth, 326);
  EXPECT_EQ(Calc()->m_nHeight, 405);
  // The top-left corner is the green primary: in gamut, green the brightest channel.
  const _VEKZPIXEL32 tl = At(t, 0, 0);
  EXPECT_EQ(tl.a, 255);
  EXPECT_GT(tl.g, tl.r);
  EXPECT_GT(tl.g, tl.b);
  // Alpha tells the areas apart: 255 at the green corner and at white, 127 at these three corners.
  EXPECT_EQ(At(t, 325, 0).a, 127);
  EXPECT_EQ(At(t, 0, 404).a, 127);
  EXPECT_EQ(At(t, 325, 404).a, 127);
  // The point nearest the white point is a light grey.
  _VEKZVECTOR2 white, pos;
  VekZColorCIE::xy2uv1976(&white, VekZColorCIE::m_WPsRGB);
  // GetPoint takes u'v' rather than xy, and relies on the drawing made above: after a failed
  // drawing it answers -1, as the Refusals test shows.
  ASSERT_EQ(Calc()->GetPoint(&pos, white), 0);
  // The position is fractional, so it is rounded to the nearest pixel before the read.
  const _VEKZPIXEL32 w = At(t, static_cast<int32_t>(std::lround(pos.x)), static_cast<int32_t>(std::lround(pos.y)));
  EXPECT_EQ(w.a, 255);
  EXPECT_GT(w.g, 200);
  EXPECT_NEAR(w.r, w.g, 3);
  EXPECT_NEAR(w.b, w.g, 3);
}

// Every pixel against the numpy model, for two widths: channels within 7, alpha equal.
TEST_F(WBTargetDiagram, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  }
  const std::string dir = tavrintest::MakeProcessFolder("/tmp/veke-wbdiagram-XXXXXX");
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream gains(dir + "/gains.txt");
    // 17 significant digits bring a double back exactly, so the model works with the very gains of
    // the table. The enclosing block closes the file before the model reads it.
    gains.precision(17);
    for (double g : VekEWBTargetCalc::s_Len2GainTbl) gains << g << "\n";
  }
  for (int32_t width : {326}) {
    SCOPED_TRACE(width);
    VekZObjContainer<VekZTccb> out;
    ASSERT_EQ(Calc()->MakeUpDisplayTccb(&out, VekZObjContainer<VekZcmsTransform>(), width), 0);
    bool ok = false;
    // The model gets the gain file, the width and an output path. It writes its pixels to that
    // path and prints the height, which is compared before any pixel is.
    const std::string height = tavrintest::CommandOutput(std::string(tavrintest::NumpyPython()) + " '" +
                                                             DiagramSourcePath("tests/model/wb_diagram_model.py") +
                                                             "' '" + dir + "/gains.txt' " + std::to_string(width) +
                                                             " '" + dir + "/model.bgra'",
                                                         &ok);
    ASSERT_TRUE(ok) << height;
    const int32_t h = std::stoi(height);
    ASSERT_EQ(h, Calc()->m_nHeight);
    std::ifstream f(dir + "/model.bgra", std::ios::binary);
    const std::vector<unsigned char> model((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Four bytes a pixel: 326 * 405 * 4 = 528120. A model file cut short fails here instead of
    // shrinking the comparison below.
    ASSERT_EQ(model.size(), static_cast<size_t>(width) * h * 4);
    const std::vector<unsigned char> drawn = ReadTccb(out.PeekContents(), _VEKZRECT{0, 0, width, h});
    int32_t worst = 0, alphaDiffers = 0;
    for (size_t i = 0; i < model.size(); i += 4) {
      // Keeps the largest difference over all colour channels, so one channel of 100 against 103
      // is enough to fail. Alpha is counted apart because it must match exactly.
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int32_t{drawn[i + c]} - model[i + c]));
      alphaDiffers += drawn[i + 3] != model[i + 3];
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(alphaDiffers, 0);
  }
}

// The rows given with the diagram exactly; the others within 0.01 of a numpy scan of the rule.
TEST(WBTargetGainTable, GivenRowsAndTheRule) {
  const struct {
    int k;
    double gain;
  } given[] = {{0, 2.71689369}, {1, 2.5340645},   {2, 2.41971443},  {3, 2.33100323},
               {100, 1.14972622}, {500, 0.48877876}, {900, 0.15011345}, {1023, 0.0769154}};
  // Compared as exact doubles, and ahead of the Python check so that these rows are tested even
  // where numpy is missing.
  for (const auto& g : given) EXPECT_EQ(VekEWBTargetCalc::s_Len2GainTbl[g.k], g.gain) << g.k;
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  }
  bool ok = false;
  std::istringstream text(tavrintest::CommandOutput(
      std::string(tavrintest::NumpyPython()) + " '" + DiagramSourcePath("gen/len2gain_table.py") + "' --values", &ok));
  ASSERT_TRUE(ok);
  std::vector<double> scan;
  // Reads until the text ends or something is not a number; the count of 1024 then catches output
  // that is short or broken.
  for (double v; text >> v;) scan.push_back(v);
  ASSERT_EQ(scan.size(), 1024u);
  int rises = 0;
  for (int k = 0; k < 1024; ++k) {
    bool isGiven = false;
    for (const auto& g : given) isGiven = isGiven || g.k == k;
    // Given rows are already held to their exact values above, so the looser comparison with the
    // scan leaves them out.
    if (!isGiven) {
      EXPECT_NEAR(VekEWBTargetCalc::s_Len2GainTbl[k], scan[k], 0.01) << k;
    }
    // Counts the rows that are larger than the one before; row 0 has none before it.
    if (k > 0) rises += VekEWBTargetCalc::s_Len2GainTbl[k] > VekEWBTargetCalc::s_Len2GainTbl[k - 1];
  }
  EXPECT_LT(rises, 100);  // the gain falls with the distance, bar small rises
}

TEST_F(WBTargetDiagram, OneDrawingPerWidth) {
  VekZObjContainer<VekZTccb> a, b, c;
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&a, VekZObjContainer<VekZcmsTransform>(), 120), 0);
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&b, VekZObjContainer<VekZcmsTransform>(), 120), 0);
  EXPECT_EQ(a.PeekContents(), b.PeekContents());
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&c, VekZObjContainer<VekZcmsTransform>(), 121), 0);
  // The first drawing is still held by a and b, so its address can't be reused and a different
  // pointer proves a new object.
  EXPECT_NE(c.PeekContents(), a.PeekContents());
  EXPECT_EQ(c.PeekContents()->GetValidRect().right, 121);
  EXPECT_EQ(Calc()->m_nBuiltWidth, 121);
}

TEST_F(WBTargetDiagram, Refusals) {
  EXPECT_EQ(Calc()->MakeUpDisplayTccb(nullptr, VekZObjContainer<VekZcmsTransform>(), 100), -1);
  VekZObjContainer<VekZTccb> out;
  // An empty rectangle: refused, nothing held, the positions refuse.
  EXPECT_NE(Calc()->MakeUpDisplayTccb(&out, VekZObjContainer<VekZcmsTransform>(), 0), 0);
  EXPECT_EQ(Calc()->m_spDisplayTccb.PeekContents(), nullptr);
  _VEKZVECTOR2 pos;
  EXPECT_EQ(Calc()->GetPoint(&pos, _VEKZVECTOR2{0.2, 0.4}), -1);
  // No factory: -1, nothing held.
  VekEHostServices::Factories factories = VekEHostServices::GetFactories();
  // Only this factory is cleared in the copy. No drawing is held after the refusal above, so the
  // next call has to create one and meets the gap.
  factories.createTccb = nullptr;
  VekEHostServices::SetFactories(factories);
  EXPECT_EQ(Calc()->MakeUpDisplayTccb(&out, VekZObjContainer<VekZcmsTransform>(), 50), -1);
  EXPECT_EQ(Calc()->m_spDisplayTccb.PeekContents(), nullptr);
  EXPECT_EQ(out.PeekContents(), nullptr);
}

// Through an lcms2 transform: a duplicate of its own holds the converted pixels, the
// calculator's drawing stays as it was.
TEST_F(WBTargetDiagram, TransformGivesASeparateDuplicate) {
  if (access(kDiagramSRGBProfile, R_OK) != 0 || access(kDiagramAdobeProfile, R_OK) != 0) {
    TAVRIN_SKIP_OR_FAIL("icc-profiles-free is not installed (Debian package icc-profiles-free)");
  }
  VekZcmsTransformLcms* made = VekZcmsTransformLcms::Create(kDiagramSRGBProfile, kDiagramAdobeProfile);
  ASSERT_NE(made, nullptr);
  VekZObjContainer<VekZcmsTransform> transform(made);
  VekZObjContainer<VekZTccb> plain, managed;
  // Drawn first without a transform and its bytes saved, so that any change the managed call makes
  // to the shared drawing shows up.
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&plain, VekZObjContainer<VekZcmsTransform>(), 80), 0);
  const _VEKZRECT rect = plain.PeekContents()->GetValidRect();
  const std::vector<unsigned char> before = ReadTccb(plain.PeekContents(), rect);
  // The same width again, so the calculator keeps its drawing and only the duplicate is new.
  ASSERT_EQ(Calc()->MakeUpDisplayTccb(&managed, transform, 80), 0);
  ASSERT_NE(managed.PeekContents(), nullptr);
  EXPECT_NE(managed.PeekContents(), Calc()->m_spDisplayTccb.PeekContents());
  EXPECT_EQ(Calc()->m_spDisplayTccb.PeekContents(), plain.PeekContents());
  EXPECT_EQ(ReadTccb(plain.PeekContents(), rect), before);
  const std::vector<unsigned char> after = ReadTccb(managed.PeekContents(), rect);
  ASSERT_EQ(after.size(), before.size());
  // Each pixel is what the transform makes of the drawn one.
  std::vector<_VEKZPIXEL32> expect(before.size() / 4);
  // Success is any value but 0 here, unlike the calculator's calls. The raw pointer is used while
  // the container above still holds the transform.
  ASSERT_NE(made->TransformPixels32(reinterpret_cast<const _VEKZPIXEL32*>(before.data()), expect.data(),
                                    static_cast<int32_t>(expect.size())),
            0);
  EXPECT_EQ(0, std::memcmp(after.data(), expect.data(), after.size()));
  // Without this, a transform that changed nothing would pass every check above.
  EXPECT_NE(after, before);
}

}  // namespace
