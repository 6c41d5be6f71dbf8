// The own raw kind's container: its fixed model, optical black and gains, copies and
// assignment keeping the tags.
#include <gtest/gtest.h>

#include <memory>

#include "VekZString.h"
#include "VekZTiffExifBRENVOSSRAW.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {
// Builds one container with a stored model and make, then checks that the fixed getters ignore the
// stored model while the make survives Dup, assignment and self-assignment. The helper turns the
// library's string into std::string so that gtest can compare and print it.
std::string OwnRawText(const VekZString& s) { return static_cast<const char*>(s); }
}  // namespace

TEST(OwnRaw, FixedValuesAndCopies) {
  VekZTiffExifBRENVOSSRAW e;
  EXPECT_EQ(140, e.GetObjectType());
  e.InsertIFD(VekZTiffExifIFD(), -1);
  VekZTiffExifTag tag;
  // Tag 272 is the TIFF model; GetModel must still answer with its fixed name below.
  tag.SetASCII(272, "Other camera");
  e.InsertOrReplaceTag(tag, 0);
  tag.SetASCII(271, "Maker");
  e.InsertOrReplaceTag(tag, 0);

  VekZString model("unchanged");
  EXPECT_EQ(0, e.GetModel(&model, 0));
  EXPECT_EQ("GP Camera", OwnRawText(model));
  EXPECT_EQ(0, e.GetModel(&model, 7));
  // Indices 0 and 7 answer alike, but a null target is refused.
  EXPECT_EQ(-1, e.GetModel(nullptr, 0));

  double gains[3] = {};
  EXPECT_EQ(0, e.GetWhiteBalance(&gains[0], &gains[1], &gains[2]));
  EXPECT_EQ(1.29606033947852, gains[0]);
  EXPECT_EQ(1.88746541399597, gains[1]);
  EXPECT_EQ(1.0, gains[2]);
  uint16_t black[4] = {};
  EXPECT_EQ(0, e.GetOBCorrect(black));
  for (uint16_t v : black) EXPECT_EQ(128, v);

  std::unique_ptr<VekZTiffExif> dup(e.Dup());
  ASSERT_NE(nullptr, dup);
  EXPECT_EQ(140, dup->GetObjectType());
  VekZString make;
  ASSERT_EQ(0, dup->GetMake(&make, 0));
  EXPECT_EQ("Maker", OwnRawText(make));
  EXPECT_EQ(0, dup->GetModel(&model, 0));
  EXPECT_EQ("GP Camera", OwnRawText(model));

  VekZTiffExifBRENVOSSRAW assigned;
  assigned = e;
  ASSERT_EQ(0, assigned.GetMake(&make, 0));
  EXPECT_EQ("Maker", OwnRawText(make));
  VekZTiffExifBRENVOSSRAW& self = assigned;
  assigned = self;
  ASSERT_EQ(0, assigned.GetMake(&make, 0));
  EXPECT_EQ("Maker", OwnRawText(make));
  // Two tags in total, so self-assignment neither lost nor doubled the model and the make.
  EXPECT_EQ(1, assigned.GetTagCount(0) - 1);
}
