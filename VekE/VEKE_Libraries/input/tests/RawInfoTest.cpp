// The raw information record: its defaults and deep, independent copies.
#include <gtest/gtest.h>

#include <memory>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"

namespace {

// The nine values are a 3 x 3 matrix in one run, so the diagonal sits at 0, 4 and 8, the indexes
// that divide by 4.
void ExpectIdentityNotValid(const VekERawInfoCM& cm) {
  EXPECT_EQ(0, cm.m_bValid);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0 : 0.0, cm.m_Matrix[i]);
}

// The gains are neutral at 1, yet the valid flag is 0: a reader has to look at the flag, since the
// numbers alone do not tell a default from a balance that was set.
void ExpectDefaultWB(const VekERawInfoWB& wb) {
  EXPECT_EQ(0, wb.m_bValid);
  EXPECT_EQ(1.0, wb.m_GainR);
  EXPECT_EQ(1.0, wb.m_GainB);
  EXPECT_EQ(0.0, wb.m_ColorTemp);
  EXPECT_EQ(-10.0, wb.m_ColorDeviation);
}

// A record with something in every deep field.
void FillDeepRawInfoFields(VekERawInfo& raw) {
  // Curves take two or three of these points, so their counts differ (m_Shading[2] gets 2,
  // m_ToneCurve 3) and a mixed-up copy shows. The middle point's 0.7 is looked for later in
  // m_Distortion1.
  const _VEKZVECTOR2 points[] = {{0, 0}, {0.5, 0.7}, {1, 1}};
  raw.m_bDefectsValid = 1;
  ASSERT_EQ(0, raw.m_Defects.BeginRegistration(100, 50, 4));
  ASSERT_EQ(0, raw.m_Defects.SetDefectPoint(10, 20));
  ASSERT_EQ(0, raw.m_Defects.SetDefectPoint(3, 20));
  ASSERT_EQ(0, raw.m_Defects.EndRegistration());
  raw.m_bToneCurveValid = 1;
  ASSERT_EQ(0, raw.m_ToneCurve.SetPoint(points, 3, 0));
  ASSERT_EQ(0, raw.m_Shading[2].SetPoint(points, 2, 0));
  ASSERT_EQ(0, raw.m_Aberration[1].SetPoint(points, 3, 0));
  ASSERT_EQ(0, raw.m_Nonlinear2.m_LineG.SetPoint(points, 3, 0));
  raw.m_Distortion1.Alloc(3);
  for (int i = 0; i < 3; ++i) raw.m_Distortion1[i] = points[i];
  raw.m_UserCommentState = 1;
  raw.m_UserComment = "first comment";
  raw.m_CameraName = "Z41R";
  // From here on single elements inside arrays are set, mostly past index 0, so a copy that took
  // just the first element would be noticed.
  raw.m_WBPreset[VekERawInfo::WBP_FLASH].m_WB.m_bValid = 1;
  raw.m_WBPreset[VekERawInfo::WBP_FLASH].m_WB.m_ColorTemp = 5295;
  raw.m_CM[7].m_bValid = 1;
  raw.m_CM[7].m_Matrix[1] = 0.25;
  raw.m_BlackLevel[3] = 128;
  raw.m_HotPixelValues[2] = 9.0;
}

TEST(RawInfoTest, Defaults) {
  VekERawInfo raw;
  EXPECT_EQ(0, raw.GetRefCount());
  EXPECT_EQ(0, raw.m_bDefectsValid);
  EXPECT_EQ(0, raw.m_Defects.GetCount());
  EXPECT_EQ(0, raw.m_bTMCValid);
  EXPECT_EQ(0, raw.m_bDevelopGainValid);
  EXPECT_EQ(1.0, raw.m_DevelopGain);
  ExpectDefaultWB(raw.m_AsShotWB);
  ExpectDefaultWB(raw.m_AsShotWB2);
  // The loop covers the whole preset array, so a preset added later is held to the same defaults.
  for (const auto& preset : raw.m_WBPreset) {
    ExpectDefaultWB(preset.m_WB);
    EXPECT_EQ(0, preset.m_bGainValid);
    EXPECT_EQ(1.0, preset.m_Gain);
  }
  EXPECT_EQ(0, raw.m_bAsShotGain2Valid);
  EXPECT_EQ(1.0, raw.m_AsShotGain2);
  EXPECT_EQ(0, raw.m_bBlackLevelValid);
  for (uint16_t level : raw.m_BlackLevel) EXPECT_EQ(0, level);
  // Here -1 stands for not set, as it does for the step fields and the comment state below, which
  // leaves 0 free as a real value.
  EXPECT_EQ(-1, raw.m_DevelopColorSpace);
  EXPECT_EQ(-1, raw.m_SourceColorSpace);
  for (const auto& cm : raw.m_CM) ExpectIdentityNotValid(cm);
  for (const auto& cm : raw.m_ExtraMatrix) ExpectIdentityNotValid(cm);
  ExpectIdentityNotValid(raw.m_CM_A);
  ExpectIdentityNotValid(raw.m_CM_B);
  ExpectDefaultWB(raw.m_WB_A);
  ExpectDefaultWB(raw.m_WB_B);
  ExpectDefaultWB(raw.m_WB_C);
  EXPECT_EQ(0, raw.m_ToneCurve.GetCount());
  EXPECT_EQ(100.0, raw.m_Nonlinear1.m_Level);
  EXPECT_EQ(-1, raw.m_SaturationStep);
  EXPECT_EQ(-1, raw.m_SharpnessStep);
  EXPECT_EQ(-1, raw.m_ContrastStep);
  EXPECT_EQ(0, raw.m_Distortion1.GetCount());
  EXPECT_EQ(0, raw.m_TMCMethodDefault);
  EXPECT_EQ(0, raw.m_HotPixelMode);
  EXPECT_EQ(1.0, raw.m_HotPixelValues[0]);
  EXPECT_EQ(0.0, raw.m_HotPixelValues[1]);
  EXPECT_EQ(0, raw.m_bSensitivityValid);
  EXPECT_EQ(1.0, raw.m_SensitivityFactor1);
  EXPECT_EQ(1.0, raw.m_Sensitivity);
  EXPECT_EQ(-1, raw.m_UserCommentState);
  EXPECT_EQ(0, raw.m_UserComment.GetLength());
}

// Copy construction, assignment and Clone each give a record that changes apart from its
// source.
TEST(RawInfoTest, CopiesAreDeepAndIndependent) {
  VekERawInfo source;
  FillDeepRawInfoFields(source);
  // A failed ASSERT in the helper returns from the helper alone; without this line the test would
  // go on with a half-filled record.
  if (HasFatalFailure()) return;
  // 0 is the copy constructor, 1 assignment to a default record, 2 Clone. The source is filled
  // once and shared, so a change leaking back from one round would also upset the next.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::unique_ptr<VekERawInfo> copy;
    if (kind == 0) copy.reset(new VekERawInfo(source));
    if (kind == 1) {
      copy.reset(new VekERawInfo());
      *copy = source;
    }
    if (kind == 2) copy.reset(source.Clone());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, copy->GetRefCount());
    EXPECT_EQ(2, copy->m_Defects.GetLineDefectsNum(20));
    int32_t columns[2] = {};
    // The return value is the number of columns written, and they come in ascending order, 3 then
    // 10, although 10 was registered first.
    ASSERT_EQ(2, copy->m_Defects.GetLineDefects(20, columns));
    EXPECT_EQ(3, columns[0]);
    EXPECT_EQ(10, columns[1]);
    EXPECT_EQ(3, copy->m_ToneCurve.GetCount());
    EXPECT_EQ(2, copy->m_Shading[2].GetCount());
    EXPECT_EQ(3, copy->m_Aberration[1].GetCount());
    EXPECT_EQ(3, copy->m_Nonlinear2.m_LineG.GetCount());
    ASSERT_EQ(3, copy->m_Distortion1.GetCount());
    EXPECT_EQ(0.7, copy->m_Distortion1[1].y);
    EXPECT_TRUE(copy->m_UserComment == "first comment");
    EXPECT_TRUE(copy->m_CameraName == "Z41R");
    EXPECT_EQ(5295, copy->m_WBPreset[VekERawInfo::WBP_FLASH].m_WB.m_ColorTemp);
    EXPECT_EQ(0.25, copy->m_CM[7].m_Matrix[1]);
    EXPECT_EQ(128, copy->m_BlackLevel[3]);
    EXPECT_EQ(9.0, copy->m_HotPixelValues[2]);

    // Changing the copy leaves the source as it was.
    const _VEKZVECTOR2 other[] = {{0, 1}, {1, 0}};
    // Each change hits a field with storage of its own: curve, array, string and defect list. If a
    // copy shared one of them, the checks on the source below would fail.
    copy->m_ToneCurve.SetPoint(other, 2, 0);
    copy->m_Distortion1[1].y = -5;
    copy->m_UserComment = "changed";
    copy->m_Defects.BeginRegistration(10, 10, 1);
    copy->m_Defects.EndRegistration();
    EXPECT_EQ(3, source.m_ToneCurve.GetCount());
    EXPECT_EQ(0.7, source.m_Distortion1[1].y);
    EXPECT_TRUE(source.m_UserComment == "first comment");
    EXPECT_EQ(2, source.m_Defects.GetLineDefectsNum(20));
  }
}

TEST(RawInfoTest, AssignmentKeepsTheTargetsReferenceCountAndSelfAssignmentKeepsDefects) {
  VekERawInfo source;
  FillDeepRawInfoFields(source);
  if (HasFatalFailure()) return;
  VekEImageInfo info;
  ASSERT_EQ(0, info.SetRawInfo(&source));
  // This is the record that the image information holds, not the local source, so its reference
  // count is in real use.
  VekERawInfo* held = info.GetRawInfo();
  ASSERT_NE(nullptr, held);
  // The count is read instead of assumed, because the test needs it unchanged and not equal to a
  // certain number.
  const int32_t count = held->GetRefCount();
  VekERawInfo plain;
  *held = plain;
  // The contents are replaced, as the empty tone curve shows, but the count belongs to the object
  // and its holders. Taking over the 0 of the plain record would break the bookkeeping of whoever
  // holds this one.
  EXPECT_EQ(count, held->GetRefCount());
  EXPECT_EQ(0, held->m_ToneCurve.GetCount());
  // The reference names the same object, so assignment gets itself as its source. An assignment
  // that cleared its fields before reading them would lose the two defects and the three curve
  // points.
  VekERawInfo& alias = source;
  source = alias;
  EXPECT_EQ(2, source.m_Defects.GetLineDefectsNum(20));
  EXPECT_EQ(3, source.m_ToneCurve.GetCount());
}

TEST(RawInfoTest, ImageInformationKeepsItsOwnCopy) {
  VekERawInfo raw;
  raw.m_bDevelopGainValid = 1;
  raw.m_DevelopGain = 1.5;
  VekEImageInfo info;
  ASSERT_EQ(0, info.SetRawInfo(&raw));
  // The local record changes after it was handed over; the 1.5 read back below shows that
  // SetRawInfo stored a copy and not the pointer.
  raw.m_DevelopGain = 3.0;
  ASSERT_NE(nullptr, info.GetRawInfo());
  EXPECT_EQ(1.5, info.GetRawInfo()->m_DevelopGain);
}

}  // namespace
