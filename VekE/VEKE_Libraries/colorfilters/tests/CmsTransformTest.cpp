// The colour transform stage against lcms2 itself, and its line flow, refusals and key.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterCmsTransform.h"
#include "VekZCacheManKey.h"
#include "VekZcmsTransformLcms.h"
#include "TestSkip.h"

namespace {

// Real profiles of icc-profiles-free (Debian).
const char kCmsAdobeProfile[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kCmsSRGBProfile[] = "/usr/share/color/icc/sRGB.icc";

// Both files must be readable; the fixture below leaves its set-up early when either is not.
bool CmsProfilesPresent() { return access(kCmsAdobeProfile, R_OK) == 0 && access(kCmsSRGBProfile, R_OK) == 0; }

// A transform that writes a fixed colour (or fails) and counts its calls and its objects.
class FixedTransformForCmsTests : public VekZcmsTransform {
 public:
  // Construction and destruction keep s_Alive in step with the living objects, which lets the
  // tests see when a stage or holder drops its last reference.
  FixedTransformForCmsTests() { ++s_Alive; }
  ~FixedTransformForCmsTests() override { --s_Alive; }
  // The source pixels are ignored, and m_Out is written even when m_Ok is 0, so a failure shows in
  // the return value alone.
  uint8_t TransformPixels32(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) override {
    ++m_Calls32;
    for (int32_t i = 0; i < count; ++i) dst[i] = m_Out;
    return m_Ok;
  }
  // Blue carries the high byte of the source's blue, so 0x1234 becomes 0x12. Unlike the 32-bit
  // form, the output depends on the input, which lets a test tell which row reached the transform.
  uint8_t TransformPixels48(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count) override {
    ++m_Calls48;
    for (int32_t i = 0; i < count; ++i) dst[i] = _VEKZPIXEL32{static_cast<uint8_t>(src[i].b >> 8), 0, 0, 255};
    return m_Ok;
  }
  int16_t ConvertTccb(VekZTccb*, VekZTccb*) override { return -1; }
  _VEKZPIXEL32 m_Out{1, 2, 3, 4};
  uint8_t m_Ok = 1;
  int32_t m_Calls32 = 0, m_Calls48 = 0;
  static inline int32_t s_Alive = 0;
};

// A memory source whose cache key is a constant.
class KeyedSourceForCmsTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  // A zero rectKey is left at zero, while a non-zero one takes in a constant of its own, different
  // from the key's, so that mixing up the two keys would show.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key != nullptr) key->SetINT32(0x4242);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x1313);
    return 0;
  }
};

// Random pixels, with every 8-bit or a spread of 16-bit values among them.
void CmsFillRandom(MemorySourceForTests* src, uint32_t seed) {
  // The fixed seed makes a failing run repeatable; each byte is the low byte of one generator
  // output.
  std::mt19937 random(seed);
  for (auto& b : src->m_Pixels) b = static_cast<unsigned char>(random());
}

// Reads with a null rectangle, meaning the whole image, and returns the rows as bytes. A failed
// read is recorded by EXPECT_EQ, and the caller's comparison still runs.
std::vector<unsigned char> CmsReadAll(VekEImageServer* stage, const VekZRect& image) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(stage, nullptr, static_cast<int32_t>(image.Width()),
                                            static_cast<int32_t>(image.Height()), &out));
  return out;
}

// The two profiles are opened twice, once inside the transform under test and once as plain lcms2
// handles for Reference, so the expected bytes come from a transform made apart from the stage's.
class CmsTransformAgainstLcms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CmsProfilesPresent()) TAVRIN_SKIP_OR_FAIL("icc-profiles-free is not installed (Debian package icc-profiles-free)");
    VekZcmsTransformLcms* made = VekZcmsTransformLcms::Create(kCmsAdobeProfile, kCmsSRGBProfile);
    ASSERT_NE(nullptr, made);
    m_Transform = VekZObjContainer<VekZcmsTransform>(made);
    m_Src = cmsOpenProfileFromFile(kCmsAdobeProfile, "r");
    m_Dst = cmsOpenProfileFromFile(kCmsSRGBProfile, "r");
    ASSERT_NE(nullptr, m_Src);
    ASSERT_NE(nullptr, m_Dst);
  }
  void TearDown() override {
    // googletest runs TearDown even after a skipped or failed SetUp, and the handles may then
    // still be null.
    if (m_Src != nullptr) cmsCloseProfile(m_Src);
    if (m_Dst != nullptr) cmsCloseProfile(m_Dst);
  }
  // lcms2's own result for the buffer, relative colorimetric, with the given formats.
  std::vector<unsigned char> Reference(const std::vector<unsigned char>& in, cmsUInt32Number inFormat, size_t count,
                                       cmsUInt32Number flags) {
    cmsHTRANSFORM h = cmsCreateTransform(m_Src, inFormat, m_Dst, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    EXPECT_NE(nullptr, h);
    // Without cmsFLAGS_COPY_ALPHA lcms2 leaves the output's alpha bytes untouched, so this fill of
    // 255 becomes the expected alpha of the 48-bit test. With the flag the input's alpha
    // overwrites it.
    std::vector<unsigned char> out(count * 4, 255);
    if (h != nullptr) {
      // The count is in pixels, not bytes; a wrong unit would run past both buffers.
      cmsDoTransform(h, in.data(), out.data(), static_cast<cmsUInt32Number>(count));
      cmsDeleteTransform(h);
    }
    return out;
  }
  VekZObjContainer<VekZcmsTransform> m_Transform;
  cmsHPROFILE m_Src = nullptr;
  cmsHPROFILE m_Dst = nullptr;
};

TEST_F(CmsTransformAgainstLcms, ThirtyTwoBitLinesEqualCmsDoTransform) {
  const VekZRect image(0, 0, 257, 31);
  MemorySourceForTests src(image, VekEImageTypeDefine::PF_32);
  CmsFillRandom(&src, 32);
  VekEISFilterCmsTransform stage;
  ASSERT_EQ(0, stage.SetCmsTransform(m_Transform));
  ASSERT_EQ(0, stage.SetSrc(&src));
  // Reference converts all 257 x 31 = 7967 pixels as one run while the stage works line by line.
  // The two can be compared because the source's rows are packed without padding.
  EXPECT_EQ(Reference(src.m_Pixels, TYPE_BGRA_8, static_cast<size_t>(image.Area()), cmsFLAGS_COPY_ALPHA),
            CmsReadAll(&stage, image));
}

TEST_F(CmsTransformAgainstLcms, FortyEightBitLinesEqualCmsDoTransform) {
  // The origin is away from 0, 0, so the stage must read by the image's own coordinates. The 199 x
  // 23 = 4577 pixels take six bytes each going in and four coming out.
  const VekZRect image(10, 4, 10 + 199, 4 + 23);
  MemorySourceForTests src(image, VekEImageTypeDefine::PF_48);
  CmsFillRandom(&src, 48);
  VekEISFilterCmsTransform stage;
  ASSERT_EQ(0, stage.SetCmsTransform(m_Transform));
  ASSERT_EQ(0, stage.SetSrc(&src));
  // Four bytes a pixel with alpha 255.
  EXPECT_EQ(Reference(src.m_Pixels, TYPE_BGR_16, static_cast<size_t>(image.Area()), 0), CmsReadAll(&stage, image));
}

TEST_F(CmsTransformAgainstLcms, ProbeColourEntersTheKey) {
  KeyedSourceForCmsTests src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  VekEISFilterCmsTransform stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetCmsTransform(m_Transform));
  VekZCacheManKey key;
  ASSERT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
  // Expected: the source's key, then the stage's own (type, probe result) low word first.
  const std::vector<unsigned char> probe{0xC0, 0x76, 0x76, 0xFF};
  // The probe is one opaque pixel in B, G, R, A order, run through the same profiles as the
  // stage's transform.
  const std::vector<unsigned char> out = Reference(probe, TYPE_BGRA_8, 1, cmsFLAGS_COPY_ALPHA);
  VekZCacheManKey own, want;
  own.SetINT32(3160);
  // The first three output bytes are packed low byte first and the alpha byte out[3] is left out.
  // Output bytes 1, 2, 3 would give 1 + 512 + 196608 = 197121.
  own.SetINT32(out[0] + 256 * out[1] + 65536 * out[2]);
  want.SetINT32(0x4242);
  // The stage's own key is built apart and then fed in as two 32-bit halves; adding 3160 and the
  // colour straight to the source's key would be a different sequence.
  want.SetINT32(static_cast<int32_t>(static_cast<uint32_t>(own.m_Key)));
  want.SetINT32(static_cast<int32_t>(static_cast<uint32_t>(own.m_Key >> 32)));
  EXPECT_EQ(want, key);
}

class CmsTransformStage : public ::testing::Test {
 protected:
  // This runs after the test body's locals are gone, so a count above 0 means that some stage or
  // holder kept a reference too many.
  void TearDown() override { EXPECT_EQ(0, FixedTransformForCmsTests::s_Alive); }
};

TEST_F(CmsTransformStage, DescriptionAndRefusals) {
  MemorySourceForTests src32(VekZRect(0, 0, 6, 3), VekEImageTypeDefine::PF_32);
  MemorySourceForTests src48(VekZRect(0, 0, 6, 3), VekEImageTypeDefine::PF_48);
  MemorySourceForTests src64(VekZRect(0, 0, 6, 3), VekEImageTypeDefine::PF_64);
  // Maxima of 4095 in the source make sure that the 255 expected below is the stage's own value
  // and not one passed along.
  src48.m_Max = {4095, 4095, 4095, 65535};
  VekEISFilterCmsTransform stage;
  EXPECT_EQ(3160, stage.GetObjectType());
  // Before any source: the open fails.
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));

  ASSERT_EQ(0, stage.SetSrc(&src48));
  EXPECT_EQ(-1, stage.SetSrc(&src64));
  // A refused source must leave the earlier one attached, together with its recorded format of 48,
  // which differs from the 32 the stage reports for its output.
  EXPECT_EQ(&src48, stage.GetSrc());
  EXPECT_EQ(48, stage.m_SrcPixelFormat);
  EXPECT_EQ(VekEImageTypeDefine::PF_32, stage.GetPixelFormat());
  EXPECT_EQ(4, stage.GetPixelBytes());
  EXPECT_EQ(32, stage.GetPixelBits());
  const _VEKZPIXEL64 mx = stage.GetPixelMaxValue(), mn = stage.GetPixelMinValue();
  EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), (std::vector<int>{mx.b, mx.g, mx.r, mx.a}));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{mn.b, mn.g, mn.r, mn.a}));

  // A 48-bit source without a transform: refused at the open, the source never opened.
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, src48.m_Opens);

  ASSERT_EQ(0, stage.SetSrc(&src32));
  // Left equals right, so the width is 0. The 32-bit source needs no transform, which leaves the
  // rectangle as the reason for the refusal.
  const _VEKZRECT empty{2, 0, 2, 3};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, stage.GetSrc());
}

TEST_F(CmsTransformStage, WithoutATransformThirtyTwoBitLinesPassThrough) {
  const VekZRect image(0, 0, 33, 7);
  MemorySourceForTests src(image, VekEImageTypeDefine::PF_32);
  src.FillPattern(9);
  VekEISFilterCmsTransform stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  // The comparison covers all four bytes of a pixel, so alpha must come through unchanged as well.
  EXPECT_EQ(src.m_Pixels, CmsReadAll(&stage, image));
}

TEST_F(CmsTransformStage, LinesSkipsAndFailures) {
  const VekZRect image(0, 0, 5, 4);
  MemorySourceForTests src(image, VekEImageTypeDefine::PF_48);
  src.FillPattern(2);
  VekEISFilterCmsTransform stage;
  // The holder takes over the object; this raw pointer only steers and inspects it, and is valid
  // for as long as the stage keeps its reference.
  auto* fixed = new FixedTransformForCmsTests;
  ASSERT_EQ(0, stage.SetCmsTransform(VekZObjContainer<VekZcmsTransform>(fixed)));
  ASSERT_EQ(0, stage.SetSrc(&src));
  // Before the open: no line.
  std::vector<_VEKZPIXEL32> line(5);
  EXPECT_EQ(-1, stage.GetLine(line.data()));

  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.GetLine(nullptr));  // skips row 0
  // The skipped line used up row 0, so this call delivers row 1, the row compared below.
  ASSERT_EQ(0, stage.GetLine(line.data()));
  for (int32_t x = 0; x < 5; ++x) {
    _VEKZPIXEL48 p;
    std::memcpy(&p, src.PixelAt(x, 1), 6);
    EXPECT_EQ(p.b >> 8, line[x].b) << x;
    EXPECT_EQ(255, line[x].a);
  }
  // From here the transform reports failure, which the stage must turn into -1 for the line.
  fixed->m_Ok = 0;
  EXPECT_EQ(-1, stage.GetLine(line.data()));
  EXPECT_EQ(3, src.m_Lines);  // the failed line was consumed
  EXPECT_EQ(0, stage.CloseSequentialRead());
  // Three source lines but two transform calls: the skipped row is fetched without being
  // converted.
  EXPECT_EQ(2, fixed->m_Calls48);
  // The buffer for 48-bit lines exists for the length of a read and is released by the close.
  EXPECT_EQ(nullptr, stage.m_Line48.GetPtr());

  // The stage shares the transform; an empty holder lets it go.
  EXPECT_EQ(1, FixedTransformForCmsTests::s_Alive);
  // The stage held the last reference, so the object dies here and fixed must not be used after
  // this line.
  ASSERT_EQ(0, stage.SetCmsTransform(VekZObjContainer<VekZcmsTransform>()));
  EXPECT_EQ(0, FixedTransformForCmsTests::s_Alive);
}

// A transform taken away during a read: a 48-bit line is refused, never copied as it is.
TEST_F(CmsTransformStage, AFortyEightBitLineIsNeverPassedThrough) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 2), VekEImageTypeDefine::PF_48);
  src.FillPattern(4);
  VekEISFilterCmsTransform stage;
  ASSERT_EQ(0, stage.SetCmsTransform(VekZObjContainer<VekZcmsTransform>(new FixedTransformForCmsTests)));
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  // The open has already accepted the 48-bit source, so the check at the open no longer helps and
  // GetLine has to make its own.
  stage.SetCmsTransform(VekZObjContainer<VekZcmsTransform>());
  std::vector<_VEKZPIXEL32> line(6, _VEKZPIXEL32{9, 9, 9, 9});
  EXPECT_EQ(-1, stage.GetLine(line.data()));
  // An untouched pixel sums to 4 x 9 = 36, and 36 - 27 gives 9.
  for (const _VEKZPIXEL32& p : line) EXPECT_EQ(9, p.b + p.g + p.r + p.a - 27);
  EXPECT_EQ(0, stage.CloseSequentialRead());
}

TEST_F(CmsTransformStage, KeyCountsTheProbesColourNotItsAlpha) {
  KeyedSourceForCmsTests src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  const VekZRect rect(0, 0, 4, 4);
  // The rectangle goes in as a copy because GetCacheManKey may change it; the copy is then
  // compared with the original.
  auto keyOf = [&](VekEISFilterCmsTransform& stage, VekZCacheManKey* rectKey) {
    VekZCacheManKey key;
    VekZRect changed = rect;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, rectKey, &changed));
    // A conversion of each pixel alone leaves the changed rectangle as it is.
    EXPECT_EQ(rect, static_cast<const _VEKZRECT&>(changed));
    return key;
  };
  VekEISFilterCmsTransform bare;
  ASSERT_EQ(0, bare.SetSrc(&src));
  VekZCacheManKey own, want;
  // With no transform the stage's own part holds just its type number, with no colour after it.
  own.SetINT32(3160);
  want.SetINT32(0x4242);
  want.SetKey(own);
  // The start value must not be zero, since a zero rectangle key stays zero, as the check on
  // zeroRectKey shows.
  VekZCacheManKey rectKey(77), wantRect(77);
  wantRect.SetINT32(0x1313);
  wantRect.SetKey(own);
  EXPECT_EQ(want, keyOf(bare, &rectKey));
  EXPECT_EQ(wantRect, rectKey);
  VekZCacheManKey zeroRectKey;
  keyOf(bare, &zeroRectKey);
  EXPECT_TRUE(zeroRectKey.IsZero());

  auto* a = new FixedTransformForCmsTests;
  auto* b = new FixedTransformForCmsTests;
  // The colours stay 1, 2, 3 in both objects, so both probes give the same number and the keys
  // must match although the transforms are different objects.
  b->m_Out.a = 99;  // alpha only
  VekEISFilterCmsTransform sa, sb;
  ASSERT_EQ(0, sa.SetSrc(&src));
  ASSERT_EQ(0, sb.SetSrc(&src));
  sa.SetCmsTransform(VekZObjContainer<VekZcmsTransform>(a));
  sb.SetCmsTransform(VekZObjContainer<VekZcmsTransform>(b));
  const VekZCacheManKey ka = keyOf(sa, nullptr);
  EXPECT_NE(want, ka);
  EXPECT_EQ(ka, keyOf(sb, nullptr));
  // The change is made after the transform was set and a key already taken, so the stage must run
  // the probe anew for each key and not keep an earlier result.
  b->m_Out.g = 7;
  EXPECT_NE(ka, keyOf(sb, nullptr));

  // Without a source there is no key to build on, so the call fails.
  VekEISFilterCmsTransform lone;
  VekZCacheManKey key;
  EXPECT_EQ(-1, lone.GetCacheManKey(&key, nullptr, nullptr));
}

}  // namespace
