/*
 * Pins down how extension text, the application's kind numbers and the library's kind codes
 * relate. Extensions and application kinds each lead to a library code, and a library code leads
 * back to a list of extensions, so a change to one table usually has to be matched in the others.
 * Descriptions are looked up by application kind, not by library code. A code lookup without a
 * match gives -1, while an empty extension gives 0.
 */
#include <gtest/gtest.h>

#include "VekYPathSpecFileKind.h"
#include "VekYPathSpecUtil.h"

namespace {

struct KindCase {
  const char* text;
  int32_t code;
};

// Letter case is ignored, but otherwise the whole text must match, leading dot included: "jpg",
// ".jpg " and ".jpgx" all give -1.
TEST(FileKind, ExtensionGivesLibraryCode) {
  const KindCase cases[] = {
      {"", 0},           {".", -1},          {".tif", 100},   {".TIFF", 100},  {".jpg", 101},
      {".JPG", 101},     {".Jpg", 101},      {".jpeg", 101},  {".jpe", 101},   {".thm", 102},
      {".raw", 110},     {".brenvossraw", 111}, {".dng", 120}, {".psd", 150},  {".crw", 202},
      {".cr2", 204},     {".nef", 212},      {".orf", 222},   {".mrw", 232},   {".vrw", 242},
      {".VRW", 242},     {".raf", 252},      {".dcr", 272},   {".kdc", 273},   {".mef", 282},
      {".prv", 283},     {".erf", 302},      {".sr2", 322},   {".arw", 332},   {".x3f", 360},
      {".mos", 370},     {".bvd", 500},      {".bvt", 501},   {".bvj", 502},   {".bvo", 503},
      {".BVI", 510},     {"jpg", -1},        {".jpg ", -1},   {".jpgx", -1},   {".pef", -1},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(VekYPathSpecFileKind(c.text).GetFileKindID(), c.code) << "'" << c.text << "'";
  }
}

// Several application kinds fold into one library code, such as 100, 260 and 400 into 100. Kinds
// 203 and 312 have a description yet give -1 here, and so does 500, which is a library code (.bvd)
// only.
TEST(FileKind, ApplicationKindGivesLibraryCode) {
  const std::pair<int32_t, int32_t> map[] = {
      {100, 100}, {260, 100}, {400, 100}, {101, 101}, {241, 101}, {401, 101}, {102, 102},
      {110, 110}, {262, 110}, {292, 110}, {111, 111}, {120, 120}, {121, 120}, {150, 150},
      {202, 202}, {242, 242}, {352, 352}, {370, 370}, {203, -1},  {312, -1},  {0, -1},
      {-1, -1},   {500, -1},  {999, -1},
  };
  for (const auto& [app, code] : map) {
    EXPECT_EQ(VekYPathSpecFileKind::CnvToFileKindID(app), code) << app;
  }
}

TEST(FileKind, ListsFromCode) {
  VekZListTemplate<VekYPathSpecFileKind> list;
  // Five stale entries go in first, so a count of 3 shows that the call empties the list before
  // filling it.
  for (int i = 0; i < 5; ++i) list.InsBottom(VekYPathSpecFileKind(".old"));
  EXPECT_EQ(VekYPathSpecFileKind::CreateFileKindListFromID(&list, 101), 0);
  ASSERT_EQ(list.GetNum(), 3);
  EXPECT_EQ(list.GetValue(0)->GetKindString(), ".jpg");
  EXPECT_EQ(list.GetValue(1)->GetKindString(), ".jpeg");
  EXPECT_EQ(list.GetValue(2)->GetKindString(), ".jpe");
  EXPECT_EQ(list.GetValue(0)->GetAppFileKindID(), -1);
  // A failing call must empty the list too, hence the new entry each time round. 352, 500 and 510
  // come out of the other lookups but have no extension list.
  for (int32_t code : {0, -1, 352, 500, 510}) {
    list.InsBottom(VekYPathSpecFileKind(".old"));
    EXPECT_EQ(VekYPathSpecFileKind::CreateFileKindListFromID(&list, code), -1) << code;
    EXPECT_EQ(list.GetNum(), 0);
  }
  // Every code with a list gives kinds that map back to it.
  for (int32_t code : {100, 102, 110, 111, 120, 150, 202, 204, 212, 222, 232, 242, 252, 272,
                       273, 282, 283, 302, 322, 332, 360, 370}) {
    ASSERT_EQ(VekYPathSpecFileKind::CreateFileKindListFromID(&list, code), 0) << code;
    ASSERT_NE(list.GetNum(), 0);
    for (int32_t i = 0; i < list.GetNum(); ++i) {
      const VekYPathSpecFileKind& kind = *list.GetValue(i);
      EXPECT_EQ(kind.GetFileKindID(), code) << kind.GetKindString();
    }
  }
}

TEST(FileKind, TextResetsApplicationKindAndEqualityIgnoresIt) {
  VekYPathSpecFileKind a(".JPG");
  a.SetAppFileKindID(241);
  EXPECT_EQ(a.GetAppFileKindID(), 241);
  VekYPathSpecFileKind b(".jpg");
  b.SetAppFileKindID(101);
  EXPECT_TRUE(a == b);
  a.SetKindString(".jpg");
  EXPECT_EQ(a.GetAppFileKindID(), -1);
  a.SetAppFileKindID(5);
  // MakeUpper changes the text but keeps the application kind, whereas SetKindString puts it back
  // to -1.
  a.MakeUpper();
  EXPECT_EQ(a.GetKindString(), ".JPG");
  EXPECT_EQ(a.GetAppFileKindID(), 5);
  EXPECT_TRUE(a != VekYPathSpecFileKind(".jpe"));
  a.Reset();
  EXPECT_EQ(a.GetKindString(), "");
  EXPECT_EQ(a.GetFileKindID(), 0);
}

TEST(FileKind, Descriptions) {
  const std::pair<int32_t, const char*> cases[] = {
      {100, "Tiff Image"}, {400, "Tiff Image"}, {101, "Jpeg Image"}, {281, "Jpeg Image"},
      {102, "Thumbnail Image"}, {120, "Digital Negative"}, {121, "Digital Negative"},
      {150, "Photoshop Document"}, {203, "Canon Raw Tiff Image"}, {242, "Velmor Raw Image"},
      {273, "Kodak Raw Image"}, {283, "Mamiya Raw(PRV) Image"}, {312, "Panasonic Raw Image"},
      {352, "PhaseOne Raw Tiff Image"}, {110, "Unknown"}, {111, "Unknown"}, {-1, "Unknown"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(VekYPathSpecUtil::GetFileKindDescriptionString(kind), text) << kind;
  }
}

}  // namespace
