// Rotation of sub-images (InsertRotateIS and the with-rotate forms), opening inputs from
// files, and the release of an input that is still open.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "InputTestSupport.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekZStorageMemory.h"

namespace {

class SubImageTest : public InputEnvForTests {
 protected:
  // A pattern input held by a holder, open on a memory view, whose record has orientation.
  VekZObjContainer<VekEImageServer> OpenSource(int32_t orientation) {
    PatternInputForTests* input = new PatternInputForTests();
    VekZObjContainer<VekEImageServer> holder(input);
    EXPECT_EQ(0, input->Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
    input->GetImageInfoPtr()->SetOrientation(orientation);
    return holder;
  }
  unsigned char m_Bytes[8] = {};
  VekZStorageMemBrowse m_Storage{m_Bytes, sizeof(m_Bytes)};
};

TEST_F(SubImageTest, InsertRotateCombinesTheSourceOrientationWithTheGivenOne) {
  const struct {
    int32_t sourceOrientation;
    uint8_t rotate;
    int32_t given;
    int32_t filter;  // 0: the source itself, else the filter's orientation
  } rows[] = {
      {1, 0, 1, 0},
      {6, 0, 1, 0},  // the source's orientation is not asked without the flag
      {1, 0, 6, 6},
      {6, 1, 1, 6},
      {6, 1, 8, 0},  // a quarter turn each way is upright
      {3, 1, 3, 0},
      {8, 1, 6, 0},
      {2, 1, 1, 2},
      {1, 1, 7, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.sourceOrientation << " " << int(row.rotate) << " " << row.given);
    VekZObjContainer<VekEImageServer> source = OpenSource(row.sourceOrientation);
    PatternInputForTests caller;
    VekZObjContainer<VekEImageServer> out;
    ASSERT_EQ(0, caller.InsertRotateIS(&out, source, row.rotate,
                                       static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(row.given)));
    VekEImageServer* got = out.PeekContents();
    ASSERT_NE(nullptr, got);
    if (row.filter == 0) {
      EXPECT_EQ(source.PeekContents(), got);
      EXPECT_EQ(2, got->GetRefCount());
      continue;
    }
    ASSERT_EQ(3520, got->GetObjectType());
    auto* filter = static_cast<VekEImageServerFilterRotateMirror*>(got);
    EXPECT_EQ(row.filter, filter->GetOrientation());
    EXPECT_EQ(source.PeekContents(), filter->GetSrc());
    // A quarter turn exchanges the sides of the 8 x 6 picture.
    const bool quarter = row.filter >= 5;
    EXPECT_EQ(quarter ? 6 : 8, got->GetImageRect().Width());
    EXPECT_EQ(quarter ? 8 : 6, got->GetImageRect().Height());
  }
}

TEST_F(SubImageTest, InsertRotateOfNothingFails) {
  PatternInputForTests caller;
  VekZObjContainer<VekEImageServer> out = OpenSource(1);
  VekEImageServer* before = out.PeekContents();
  EXPECT_EQ(-1, caller.InsertRotateIS(&out, VekZObjContainer<VekEImageServer>(), 0, VekZTiffExifTypeDefine::_ORIENTATION(6)));
  EXPECT_EQ(before, out.PeekContents());
  // The with-rotate forms pass the refusal on when no sub-image is found.
  EXPECT_EQ(-1, caller.CreateSubImageISWithRotateFromFile(&out, static_cast<const void*>("/nonexistent/file.tif"),
                                                          VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1, 1,
                                                          VekZTiffExifTypeDefine::_ORIENTATION(1)));
  unsigned char junk[32] = {1, 2, 3};
  VekZStorageMemBrowse junkStorage(junk, sizeof(junk));
  EXPECT_EQ(-1, caller.CreateSubImageISWithRotate(&out, &junkStorage, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1,
                                                  1, VekZTiffExifTypeDefine::_ORIENTATION(1)));
  EXPECT_EQ(before, out.PeekContents());
}

TEST_F(SubImageTest, SubImageOfAStorageWithoutTheKindIsEmpty) {
  // A little-endian TIFF header with one empty IFD: no IFD 1 or IFD 2 to offer.
  const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  VekZStorageMemBrowse storage(tiff, sizeof(tiff));
  PatternInputForTests input;  // closed: the storage form works without an open input
  const int32_t kinds[] = {VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, VekEImageTypeDefine::SIK_IFD2,
                           VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, 0xFFFFFF};
  for (int32_t kind : kinds) {
    EXPECT_EQ(nullptr,
              input.CreateSubImageIS(&storage, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1).PeekContents());
  }
  // Without a container or a storage there is nothing to search.
  EXPECT_EQ(nullptr, input.CreateSubImageISInternal(nullptr, &m_ExifPrototype, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1)
                         .PeekContents());
  EXPECT_EQ(nullptr,
            input.CreateSubImageISInternal(&storage, nullptr, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1).PeekContents());
}

class InputFileTest : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    m_Path = m_Root + "/picture.bin";
    FILE* f = fopen(m_Path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("pattern", f);
    fclose(f);
  }
  std::string m_Path;
};

TEST_F(InputFileTest, OpenFileKeepsAFileStorageUntilCloseFile) {
  PatternInputForTests input;
  ASSERT_EQ(0, input.OpenFile(m_Path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  ASSERT_NE(nullptr, input.m_pStorageFile);
  EXPECT_EQ(input.m_pStorageFile, input.GetStorage());
  EXPECT_EQ(7, input.GetStorage()->GetLength());
  // The file's identity is the source's cache key.
  VekZCacheManKey key;
  EXPECT_EQ(0, input.GetCacheManKey(&key, nullptr, nullptr));
  EXPECT_FALSE(key.IsZero());
  // Opening again closes the first file first.
  ASSERT_EQ(0, input.OpenFile(m_Path.c_str(), VekEImageTypeDefine::PF_48, 0));
  EXPECT_EQ(1, input.m_Closes);
  EXPECT_EQ(48, input.GetPixelFormat());
  EXPECT_EQ(0, input.CloseFile());
  EXPECT_EQ(nullptr, input.m_pStorageFile);
  EXPECT_EQ(2, input.m_Closes);
  EXPECT_EQ(0, input.CloseFile());  // nothing left to close
}

TEST_F(InputFileTest, OpenFileFailuresReleaseTheFileStorage) {
  PatternInputForTests input;
  // No file.
  EXPECT_NE(0, input.OpenFile((m_Root + "/missing.bin").c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  EXPECT_EQ(nullptr, input.m_pStorageFile);
  // The reader refuses the file.
  input.m_OpenStatus = -10605;
  EXPECT_EQ(-10605, input.OpenFile(m_Path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  EXPECT_EQ(nullptr, input.m_pStorageFile);
  EXPECT_EQ(-1, input.Close());
  // No file-storage factory.
  VekEHostServices::Factories factories = VekEHostServices::GetFactories();
  factories.createStorageFile = nullptr;
  VekEHostServices::SetFactories(factories);
  input.m_OpenStatus = 0;
  EXPECT_EQ(-1, input.OpenFile(m_Path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
}

TEST_F(InputFileTest, SubImageOfAFileClosesTheInputAgain) {
  PatternInputForTests input;
  EXPECT_EQ(nullptr, input.VekEImageServerInput::CreateSubImageIS(static_cast<const void*>(m_Path.c_str()),
                                                                   VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1)
                         .PeekContents());
  EXPECT_EQ(1, input.m_Opens);
  EXPECT_EQ(1, input.m_Closes);
  EXPECT_EQ(nullptr, input.m_pStorageFile);
}

// Notes whether its reader was closed before its destruction began.
class ReleaseWatchInputForTests : public PatternInputForTests {
 public:
  ReleaseWatchInputForTests(bool* destroying, int* closedWhole) : m_pDestroying(destroying), m_pClosedWhole(closedWhole) {}
  ~ReleaseWatchInputForTests() override { *m_pDestroying = true; }
  int16_t CloseInternal() override {
    if (!*m_pDestroying) ++*m_pClosedWhole;
    return PatternInputForTests::CloseInternal();
  }
  bool* m_pDestroying;
  int* m_pClosedWhole;
};

TEST_F(InputFileTest, AnInputReleasedWhileOpenIsClosedWhileWhole) {
  bool destroying = false;
  int closedWhole = 0;
  {
    auto* input = new ReleaseWatchInputForTests(&destroying, &closedWhole);
    VekZObjContainer<VekEImageServer> holder(input);
    ASSERT_EQ(0, input->OpenFile(m_Path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  }
  EXPECT_TRUE(destroying);
  EXPECT_EQ(1, closedWhole);
}

}  // namespace
