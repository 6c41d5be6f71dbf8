// The writer base and the storage writer: settings and their defaults, the open/close
// protocol, thumbnails fitted into their box, what DoOutput hands a kind, and files that are
// replaced only by a finished output.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEImageOutput.h"
#include "VekEImageServerTccb.h"
#include "VekZFile.h"
#include "VekZFileTesting.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "WriterTestSupport.h"
#include "TestFiles.h"

namespace {

// A kind that records what DoOutput hands it and writes a few bytes.
class RecordingWriterForTests : public VekEImageOutputStorage {
 public:
  // Closing starts here, in the most derived destructor, because virtual calls made later from a
  // base destructor would no longer reach this class's overrides. The test that releases a writer
  // while it is open depends on it.
  ~RecordingWriterForTests() override { CloseFileFromDestructor(); }
  int16_t OpenInternal(VekZStorage*, VekEImageServer* src, int32_t format) override {
    m_OpenSrc = src;
    m_OpenFormat = format;
    // The arguments are recorded even when the open is refused; a test picks the answer beforehand
    // through m_OpenStatus.
    return m_OpenStatus;
  }
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t,
                           int32_t, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t, VekZTccb* screennail,
                           const _VEKZRECT& screennailRect, int32_t writeFormat) override {
    ++m_Calls;
    m_Rect = rect;
    m_ThumbMode = thumbnailMode;
    m_HadThumb = thumbnail != nullptr;
    m_HadScreen = screennail != nullptr;
    m_ScreenRect = screennailRect;
    m_WriteFormat = writeFormat;
    // The pixels are copied during the call, so a test can look at them after DoOutput returns
    // without needing the thumbnail buffer to live that long.
    if (thumbnail != nullptr) {
      m_ThumbRect = thumbnail->GetValidRect();
      m_ThumbPixels = ServerEnvForTests::ReadTccb(thumbnail, m_ThumbRect);
    }
    VekEImageInfo* info = server->GetImageInfoPtr();
    VekZTiffExif* exif = info != nullptr ? info->GetTiffExif() : nullptr;
    // The count is taken as the kind sees it at this moment. -1 means no Exif was attached, while
    // the field's starting -2 means the kind was never called.
    m_IFDs = exif != nullptr ? exif->GetIFDCount() : -1;
    int32_t n = static_cast<int32_t>(m_Bytes.size());
    // The bytes are written before m_DoStatus is returned, so a run told to fail still leaves
    // output behind it. That is what makes the failed row of the file test meaningful. An empty
    // m_Bytes writes nothing.
    if (storage != nullptr && n > 0) storage->Write(m_Bytes.data(), &n);
    return m_DoStatus;
  }
  int16_t CloseInternal() override { return m_CloseStatus; }

  int16_t m_OpenStatus = 0, m_DoStatus = 0, m_CloseStatus = 0;
  std::string m_Bytes = "new";
  VekEImageServer* m_OpenSrc = nullptr;
  // The negative starting values differ from what the tests expect of a call, so a missing call
  // cannot pass for a recorded one.
  int32_t m_OpenFormat = 0, m_Calls = 0, m_ThumbMode = -99, m_IFDs = -2, m_WriteFormat = -1;
  bool m_HadThumb = false, m_HadScreen = false;
  _VEKZRECT m_Rect{}, m_ScreenRect{}, m_ThumbRect{};
  std::vector<unsigned char> m_ThumbPixels;
};

class ImageOutputTest : public WriterEnvForTests {
 public:
  // A tiled-buffer server of w x h whose valid rectangle is set but whose pixels are the
  // buffer's default (black, alpha 0): large pictures at no cost.
  std::unique_ptr<VekEImageServerTccb> BlankServer(int32_t w, int32_t h) {
    VekZTccb* tccb = MakeTccb(4, nullptr, 0);
    // Only the valid rectangle is set and no pixel is written, so a 3000 x 2000 picture needs no
    // fill loop. The alpha of 0 later tells picture pixels from the opaque black fill.
    tccb->UpdateValidRect(_VEKZRECT{0, 0, w, h});
    std::unique_ptr<VekEImageServerTccb> server(new VekEImageServerTccb());
    const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
    const _VEKZRECT r{0, 0, w, h};
    server->SetTccb(tccb, &r, nullptr, nullptr, &format, nullptr);
    // The local hold is given up once the server has the buffer; the tests then read the picture
    // through the server alone.
    VekEImageServer::DisposeTccbLocked(tccb);
    return server;
  }
  // Lists what is in the test folder, so a leftover temporary file shows up as an extra name.
  // Entries starting with "Section" are passed over. A folder that cannot be opened gives an empty
  // list.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    DIR* dir = opendir(m_Root.c_str());
    // With a null dir the loop ends at its first check, so the readdir in the step part never runs
    // on null.
    for (dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
          std::strncmp(e->d_name, "Section", 7) != 0)
        names.push_back(e->d_name);
    if (dir != nullptr) closedir(dir);
    // readdir promises no order, so the names are sorted before they are compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ImageOutputTest, NewWriterHasTheDefaultSettings) {
  RecordingWriterForTests w;
  EXPECT_EQ(1, w.m_ICCOutputMethod);
  EXPECT_EQ(-1, w.m_PixelFormat);
  EXPECT_EQ(3, w.m_TagOutputMethod);
  EXPECT_EQ(2, w.m_ThumbnailMode);
  EXPECT_EQ(160, w.m_ThumbnailWidth);
  EXPECT_EQ(120, w.m_ThumbnailHeight);
  EXPECT_EQ(0, w.m_ScreennailMode);
  EXPECT_EQ(640, w.m_ScreennailWidth);
  EXPECT_EQ(480, w.m_ScreennailHeight);
  EXPECT_EQ(544, w.m_ExifVersion);
  EXPECT_EQ(0u, w.m_OutputFlags);
  EXPECT_EQ(0, w.m_WriteFormatType);
  EXPECT_EQ(0, w.m_bOpen);
}

TEST_F(ImageOutputTest, ExifVersionThumbBufferAndProfileChoice) {
  RecordingWriterForTests w;
  EXPECT_EQ(0, w.SetExifVersion(545));
  // A refused version must leave the earlier one standing, which is why 545 is still expected
  // afterwards.
  EXPECT_EQ(-1, w.SetExifVersion(546));
  EXPECT_EQ(545, w.m_ExifVersion);
  EXPECT_EQ(-1, w.SetThumbTccb(nullptr));

  const unsigned char given[3] = {1, 2, 3};
  VekZTiffExif withProfile;
  const unsigned char own[2] = {9, 9};
  withProfile.SetICCProfile(own, 2);
  VekZTiffExif withoutProfile;
  EXPECT_EQ(0, w.SetOutputICC(2, given, 3));
  ASSERT_EQ(3, w.m_OutputICC.GetCount());
  // The writer is handed its own held buffer. The full length is accepted, but a shorter length on
  // the same pointer is refused, and the three bytes stay held.
  EXPECT_EQ(0, w.SetOutputICC(2, w.m_OutputICC.GetPtr(), 3));
  EXPECT_EQ(-1, w.SetOutputICC(2, w.m_OutputICC.GetPtr(), 2));
  // Methods 0 and 1 keep the held bytes.
  EXPECT_EQ(0, w.SetOutputICC(1, nullptr, 0));
  EXPECT_EQ(3, w.m_OutputICC.GetCount());

  // The profiles differ in length, so the count tells which was chosen: 2 is the picture's own, 3
  // the held one. Methods 0 and -4 give none, 1 gives only the picture's, 2 the held one even over
  // the picture's, and 3 prefers the picture's and falls back to the held one. Method 7 without a
  // picture profile answers as 3 does.
  struct Row {
    int32_t method;
    const VekZTiffExif* exif;
    int32_t expectCount;  // 0: none
  } rows[] = {{0, &withProfile, 0},    {-4, &withProfile, 0},   {1, &withProfile, 2},  {1, nullptr, 0},
              {1, &withoutProfile, 0}, {2, &withProfile, 3},    {3, &withProfile, 2},  {3, &withoutProfile, 3},
              {3, nullptr, 3},         {7, &withoutProfile, 3}};
  for (const Row& row : rows) {
    // The field is set directly rather than through SetOutputICC, so the held bytes stay the same
    // from row to row.
    w.m_ICCOutputMethod = row.method;
    const VekZBuffer<unsigned char>* p = w.GetOutputICCProfile(row.exif);
    EXPECT_EQ(row.expectCount, p != nullptr ? p->GetCount() : 0) << "method " << row.method;
  }
  // Method 2 with no bytes frees them.
  EXPECT_EQ(0, w.SetOutputICC(2, nullptr, 0));
  EXPECT_EQ(nullptr, w.GetOutputICCProfile(nullptr));
}

TEST_F(ImageOutputTest, OpenAndCloseProtocol) {
  MemorySourceForTests src(VekZRect(0, 0, 4, 3), VekEImageTypeDefine::PF_32);
  RecordingWriterForTests w;
  VekZStorageMemoryWrite storage;
  EXPECT_EQ(-1, w.Open(&storage)) << "no source";
  EXPECT_EQ(-1, w.Close());
  EXPECT_EQ(-1, w.DoOutput(nullptr, nullptr));
  w.SetSrc(&src);
  w.SetPixelFormat(25);
  // A refusal from OpenInternal is passed on and leaves the writer closed, so the same writer can
  // be opened again without a Close between.
  w.m_OpenStatus = -1;
  EXPECT_EQ(-1, w.Open(&storage));
  EXPECT_EQ(0, w.m_bOpen);
  w.m_OpenStatus = 0;
  EXPECT_EQ(0, w.Open(&storage));
  EXPECT_EQ(&src, w.m_OpenSrc);
  EXPECT_EQ(25, w.m_OpenFormat);
  EXPECT_EQ(-1, w.Open(&storage)) << "already open";
  // A failing CloseInternal has its status passed on and leaves the writer open, so Close can be
  // tried again; only the successful second call clears m_bOpen.
  w.m_CloseStatus = -5;
  EXPECT_EQ(-5, w.Close());
  EXPECT_EQ(1, w.m_bOpen);
  w.m_CloseStatus = 0;
  EXPECT_EQ(0, w.Close());
  EXPECT_EQ(0, w.m_bOpen);
}

// The fit of a 3000 x 2000 picture into 160 x 120: a 107-row picture between black bands.
TEST_F(ImageOutputTest, ThumbnailFitsThePictureBetweenBlackBands) {
  std::unique_ptr<VekEImageServerTccb> server = BlankServer(3000, 2000);
  RecordingWriterForTests w;
  const _VEKZRECT r{0, 0, 3000, 2000};
  _VEKZRECT picture{};
  int32_t orientation = 1;
  // The width limits the fit: 2000 * 160 / 3000 is 106.67, rounded to 107 rows. The 13 rows left
  // over are split with 7 above (6.5 rounded up) and 6 below, so the picture spans rows 7 to 113
  // and bottom is 114.
  VekZTccb* thumb = w.MakeUpThumbnail(server.get(), &r, 160, 120, &picture, &orientation);
  ASSERT_NE(nullptr, thumb);
  EXPECT_EQ(0, picture.left);
  EXPECT_EQ(7, picture.top);
  EXPECT_EQ(160, picture.right);
  EXPECT_EQ(114, picture.bottom);
  // The factor is in 65536ths and follows the rounded height: 107 * 65536 / 2000 is 3506.2. The
  // width alone would give 160 * 65536 / 3000, about 3495, a little too small to fill 107 rows.
  EXPECT_EQ(3506, s_LastStretch.factor16);
  EXPECT_EQ(0, s_LastStretch.offsetX);
  EXPECT_EQ(7, s_LastStretch.offsetY);
  EXPECT_EQ(0, s_LastStretch.method);
  EXPECT_EQ(2, s_LastStretch.quality);
  EXPECT_EQ(0, s_LastStretch.dstRect.left);
  EXPECT_EQ(7, s_LastStretch.dstRect.top);
  EXPECT_EQ(160, s_LastStretch.dstRect.right);
  EXPECT_EQ(114, s_LastStretch.dstRect.bottom);
  const std::vector<unsigned char> px = ReadTccb(thumb, _VEKZRECT{0, 0, 160, 120});
  // Reads the fourth byte of a pixel, its alpha. The fill is opaque and the blank source is not,
  // so the checks at rows 6 and 7 and at rows 113 and 114 pin both edges of the picture.
  auto alphaAt = [&](int32_t x, int32_t y) { return px[(static_cast<size_t>(y) * 160 + x) * 4 + 3]; };
  EXPECT_EQ(255, alphaAt(0, 0));
  EXPECT_EQ(255, alphaAt(159, 6));
  EXPECT_EQ(0, alphaAt(80, 7)) << "the picture's own (transparent) pixels";
  EXPECT_EQ(0, alphaAt(80, 113));
  EXPECT_EQ(255, alphaAt(80, 114));
  EXPECT_EQ(255, alphaAt(159, 119));
  // The thumbnail belongs to the caller, who must dispose of it.
  VekEImageServer::DisposeTccbLocked(thumb);
}

TEST_F(ImageOutputTest, ThumbnailBoxSidesOrientationAndNoEnlarging) {
  RecordingWriterForTests w;
  {
    // One side given: the other follows the picture, and nothing is filled.
    std::unique_ptr<VekEImageServerTccb> server = BlankServer(3000, 2000);
    VekZTccb* thumb = w.MakeUpThumbnail(server.get(), nullptr, 160, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, thumb);
    // The free side is 2000 * 160 / 3000 = 106.67, which comes out as 106 here, although the fixed
    // box of the test above gives 107 rows.
    EXPECT_EQ(106, s_LastStretch.dstRect.bottom);
    unsigned char p[4];
    ASSERT_EQ(0, thumb->GetPixel(0, 0, p));
    EXPECT_EQ(0, p[3]) << "no black fill without a fixed box";
    VekEImageServer::DisposeTccbLocked(thumb);
  }
  {
    // An upright picture into a landscape box is turned by orientation 6.
    std::unique_ptr<VekEImageServerTccb> server = BlankServer(2000, 3000);
    // Starts at -1 so that the expected 6 can only come from the call.
    int32_t orientation = -1;
    VekZTccb* thumb = w.MakeUpThumbnail(server.get(), nullptr, 160, 120, nullptr, &orientation);
    ASSERT_NE(nullptr, thumb);
    EXPECT_EQ(6, orientation);
    // The stretch works in the box stood upright, 120 x 160: the picture is 107 wide, from 7 to
    // 114, and uses the full height. The finished thumbnail is 160 x 120 again, so the turn comes
    // after the stretch.
    EXPECT_EQ(7, s_LastStretch.dstRect.left);
    EXPECT_EQ(0, s_LastStretch.dstRect.top);
    EXPECT_EQ(114, s_LastStretch.dstRect.right);
    EXPECT_EQ(160, s_LastStretch.dstRect.bottom);
    const _VEKZRECT v = thumb->GetValidRect();
    EXPECT_EQ(160, v.right - v.left);
    EXPECT_EQ(120, v.bottom - v.top);
    VekEImageServer::DisposeTccbLocked(thumb);
  }
  {
    // A picture smaller than the box keeps its size, centred on black.
    MemorySourceForTests src(VekZRect(0, 0, 100, 50), VekEImageTypeDefine::PF_32);
    src.FillPattern();
    std::unique_ptr<VekEImageServerTccb> server(new VekEImageServerTccb());
    ASSERT_EQ(0, server->SetIS(&src, nullptr, 1, nullptr, 0, 1, 0));
    _VEKZRECT picture{};
    VekZTccb* thumb = w.MakeUpThumbnail(server.get(), nullptr, 160, 120, &picture, nullptr);
    ASSERT_NE(nullptr, thumb);
    // 65536 is a scale of exactly one. The 100 x 50 picture leaves margins of (160 - 100) / 2 = 30
    // at the sides and (120 - 50) / 2 = 35 above and below.
    EXPECT_EQ(65536, s_LastStretch.factor16);
    EXPECT_EQ(30, picture.left);
    EXPECT_EQ(35, picture.top);
    EXPECT_EQ(130, picture.right);
    EXPECT_EQ(85, picture.bottom);
    unsigned char p[4];
    thumb->GetPixel(30 + 7, 35 + 3, p);
    EXPECT_EQ(0, std::memcmp(p, src.PixelAt(7, 3), 4)) << "pixels copied one to one";
    // The pixel just left of the picture's first column belongs to the fill: black and opaque.
    thumb->GetPixel(29, 35, p);
    EXPECT_EQ(0, p[0] | p[1] | p[2]);
    EXPECT_EQ(255, p[3]);
    VekEImageServer::DisposeTccbLocked(thumb);
  }
  // No box at all, and an 8-byte source reduced through the installed conversion.
  std::unique_ptr<VekEImageServerTccb> server = BlankServer(30, 20);
  EXPECT_EQ(nullptr, w.MakeUpThumbnail(server.get(), nullptr, 0, 0, nullptr, nullptr));
  MemorySourceForTests wide(VekZRect(0, 0, 8, 4), VekEImageTypeDefine::PF_64);
  for (size_t i = 0; i < wide.m_Pixels.size(); i += 2) {
    // Each channel takes two bytes, the low one first, so every channel holds 0x8000.
    wide.m_Pixels[i] = 0;
    wide.m_Pixels[i + 1] = 0x80;  // 0x8000 of 0xFFFF
  }
  wide.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  VekZTccb* thumb = w.MakeUpThumbnail(&wide, nullptr, 8, 4, nullptr, nullptr);
  ASSERT_NE(nullptr, thumb);
  unsigned char p[4];
  thumb->GetPixel(3, 2, p);
  // 32768 * 255 / 65535 is 127.5, cut to 127. Merely dropping the low byte would give 128, so this
  // tells scaling by the full range from a plain shift. The box has the source's own size, so no
  // resizing enters into it.
  EXPECT_EQ(127, p[0]);
  VekEImageServer::DisposeTccbLocked(thumb);
}

TEST_F(ImageOutputTest, DoOutputHandsTheKindItsBuffersAndAtMostTwoIFDs) {
  MemorySourceForTests src(VekZRect(0, 0, 48, 32), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  {
    // The local Exif goes out of scope before src is used, yet the rows still find its IFDs, so
    // src keeps its own copy.
    VekZTiffExif exif;
    for (int i = 0; i < 3; ++i) exif.InsertIFD(VekZTiffExifIFD(), -1);
    src.GetImageInfoPtr()->SetTiffExif(&exif);
  }
  VekZStorageMemoryWrite storage;
  // Thumbnail modes 0 and 1 hand over no thumbnail, while 2, 6 and -3 do; screennail mode 0 hands
  // over none, while 2 and 5 do. Tag methods 2 and 3 cut the three IFDs to two, and 0 and 1 leave
  // them. Rows expecting 3 follow rows that were cut to 2, so the cut must not touch the source's
  // own Exif.
  struct Row {
    int32_t thumbMode, screenMode, tagMethod;
    bool thumb, screen;
    int32_t ifds;
  } rows[] = {{1, 0, 3, false, false, 2}, {0, 0, 1, false, false, 3}, {2, 0, 3, true, false, 2},
              {-3, 0, 2, true, false, 2}, {1, 5, 0, false, true, 3},  {6, 2, 3, true, true, 2}};
  for (const Row& row : rows) {
    RecordingWriterForTests w;
    w.SetSrc(&src);
    w.SetThumbnailMode(row.thumbMode, 16, 12);
    w.SetScreennailMode(row.screenMode, 64, 48);
    w.SetTagOutputMethod(row.tagMethod);
    // This 48 is a format value passed through untouched; it only happens to equal the picture's
    // width checked below.
    w.m_WriteFormatType = 48;
    ASSERT_EQ(0, w.Open(&storage));
    ASSERT_EQ(0, w.DoOutput(nullptr, nullptr));
    EXPECT_EQ(1, w.m_Calls);
    EXPECT_EQ(row.thumb, w.m_HadThumb) << "thumbnail mode " << row.thumbMode;
    EXPECT_EQ(row.screen, w.m_HadScreen) << "screennail mode " << row.screenMode;
    EXPECT_EQ(row.ifds, w.m_IFDs) << "tag method " << row.tagMethod;
    EXPECT_EQ(48, w.m_WriteFormat);
    EXPECT_EQ(48, w.m_Rect.right);
    if (row.screen) {
      // The 48 x 32 picture is smaller than the 64 x 48 box and is not enlarged. Only the size is
      // compared, so the test leaves the position open.
      EXPECT_EQ(48, w.m_ScreenRect.right - w.m_ScreenRect.left);
      EXPECT_EQ(32, w.m_ScreenRect.bottom - w.m_ScreenRect.top);
    }
    w.Close();
  }
  // The given rectangle replaces the source's.
  RecordingWriterForTests w;
  w.SetSrc(&src);
  w.SetThumbnailMode(0, 0, 0);
  ASSERT_EQ(0, w.Open(&storage));
  const _VEKZRECT part{4, 2, 20, 10};
  ASSERT_EQ(0, w.DoOutput(&part, nullptr));
  EXPECT_EQ(4, w.m_Rect.left);
  EXPECT_EQ(10, w.m_Rect.bottom);
}

TEST_F(ImageOutputTest, CallersThumbnailModesNeedTheCallersBuffer) {
  MemorySourceForTests src(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  VekZStorageMemoryWrite storage;
  for (int32_t mode : {7, 8}) {
    RecordingWriterForTests w;
    w.SetSrc(&src);
    w.SetThumbnailMode(mode, 8, 6);
    ASSERT_EQ(0, w.Open(&storage));
    EXPECT_EQ(-1, w.DoOutput(nullptr, nullptr)) << "mode " << mode << " without a buffer";
    // The refusal comes before the kind is called. The writer stays open, which lets the same
    // writer succeed below once it has a buffer.
    EXPECT_EQ(0, w.m_Calls);

    // With the caller's buffer, the thumbnail is made from it (a plain red picture).
    VekZTccb* given = MakeTccb(4, nullptr, 0);
    // The bytes run blue, green, red, alpha.
    const unsigned char red[4] = {0, 0, 255, 255};
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) given->SetPixel(x, y, red);
    {
      // The holder is gone before DoOutput runs, so the writer must keep its own hold on the
      // buffer.
      VekZObjContainer<VekZTccb> holder(given);
      EXPECT_EQ(0, w.SetThumbTccb(&holder));
    }
    ASSERT_EQ(0, w.DoOutput(nullptr, nullptr));
    ASSERT_TRUE(w.m_HadThumb);
    ASSERT_EQ(8u * 6u * 4u, w.m_ThumbPixels.size());
    // Pixel 20 of an 8-wide thumbnail is column 4 of row 2, well inside the picture. The source
    // has a pattern instead, so red here shows that the caller's buffer was used.
    EXPECT_EQ(0, std::memcmp(w.m_ThumbPixels.data() + 4 * 20, red, 4));
    w.m_ThumbTccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
}

// An existing file is replaced only by a finished output; a failed or missing output leaves
// it whole, and no temporary file stays behind.
TEST_F(ImageOutputTest, FileIsReplacedOnlyByAFinishedOutput) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_32);
  const std::string path = PathFor("out.bin");
  // The old content is far longer than the three new bytes, so a file overwritten in place without
  // being cut short would show its old tail.
  const std::vector<uint8_t> old(1000, 'o');
  struct Row {
    const char* what;
    bool doOutput;
    int16_t doStatus;
    bool replaced;
  } rows[] = {{"finished", true, 0, true}, {"failed", true, -7, false}, {"never written", false, 0, false}};
  for (const Row& row : rows) {
    tavrintest::WriteFileBytes(path, old);
    RecordingWriterForTests w;
    w.SetSrc(&src);
    w.SetThumbnailMode(0, 0, 0);
    w.m_DoStatus = row.doStatus;
    ASSERT_EQ(0, w.OpenFile(path.c_str())) << row.what;
    EXPECT_EQ(old, tavrintest::ReadFileBytes(path)) << "the target stays as it was while writing";
    if (row.doOutput) {
      EXPECT_EQ(row.doStatus, w.DoOutput(nullptr, nullptr));
    }
    // CloseFile answers 0 even when the output failed or never ran, so its status does not say
    // that the file was replaced; a caller has to look at DoOutput's answer as well.
    EXPECT_EQ(0, w.CloseFile());
    const std::vector<uint8_t> now = tavrintest::ReadFileBytes(path);
    if (row.replaced) {
      EXPECT_EQ(std::vector<uint8_t>({'n', 'e', 'w'}), now) << row.what;
    } else {
      EXPECT_EQ(old, now) << row.what;
    }
    EXPECT_EQ(std::vector<std::string>({"out.bin"}), FolderNames()) << row.what;
  }
  // A writer released while open leaves no temporary file either.
  {
    RecordingWriterForTests w;
    w.SetSrc(&src);
    ASSERT_EQ(0, w.OpenFile(PathFor("other.bin").c_str()));
  }
  EXPECT_EQ(std::vector<std::string>({"out.bin"}), FolderNames());
  // A finished file that cannot be put in place (a folder holds the name) is reported, and
  // its temporary file removed. Named as a folder (a closing slash), the temporary file goes
  // beside it, never into it.
  for (const char* name : {"taken", "taken/", "taken//"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(0, mkdir(PathFor("taken").c_str(), 0700));
    RecordingWriterForTests w;
    w.SetSrc(&src);
    w.SetThumbnailMode(0, 0, 0);
    ASSERT_EQ(0, w.OpenFile(PathFor(name).c_str()));
    // rmdir succeeds only on an empty folder, so this proves that the temporary file was not put
    // inside. The folder is made again at once, so that the finished file meets it when it is put
    // in place.
    EXPECT_EQ(0, rmdir(PathFor("taken").c_str())) << "the folder stays empty while writing";
    ASSERT_EQ(0, mkdir(PathFor("taken").c_str(), 0700));
    // The output has to succeed here, as only a finished one is moved to its name and can run into
    // the folder.
    ASSERT_EQ(0, w.DoOutput(nullptr, nullptr));
    EXPECT_EQ(-38, w.CloseFile());  // EISDIR
    EXPECT_EQ(std::vector<std::string>({"out.bin", "taken"}), FolderNames());
    // Clears the name so that the mkdir of the next round can succeed.
    rmdir(PathFor("taken").c_str());
  }
  // A refused open leaves nothing open and nothing behind.
  RecordingWriterForTests refused;
  refused.SetSrc(&src);
  refused.m_OpenStatus = -1;
  EXPECT_EQ(-1, refused.OpenFile(PathFor("third.bin").c_str()));
  // The file is opened before the kind can refuse, so the refusal has to undo that too: no file
  // object is kept, and neither the target nor a temporary file is left.
  EXPECT_EQ(nullptr, refused.m_pFile);
  EXPECT_EQ(std::vector<std::string>({"out.bin"}), FolderNames());
}

// A finished output whose file does not close cleanly is not whole: the close's status is
// answered, the older file under the name stays as it was and the temporary file goes.
TEST_F(ImageOutputTest, AFailedCloseNeverReplacesTheFile) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_32);
  const std::string path = PathFor("out.bin");
  const std::vector<uint8_t> old(1000, 'o');
  tavrintest::WriteFileBytes(path, old);
  RecordingWriterForTests w;
  w.SetSrc(&src);
  w.SetThumbnailMode(0, 0, 0);
  ASSERT_EQ(0, w.OpenFile(path.c_str()));
  ASSERT_EQ(0, w.DoOutput(nullptr, nullptr));
  // Armed only after the output has succeeded, so that the close inside CloseFile is the one to
  // fail.
  vekzfiletesting::FailNextClose(ioErr);
  const int16_t status = w.CloseFile();
  // Disarmed before any check, so that an unused failure cannot reach a later test.
  vekzfiletesting::FailNextClose(noErr);
  EXPECT_EQ(VEKZ_ERR_FAILED, status);
  // The status is the general failure code; the platform's own error is kept apart and read
  // through GetLastPlatformFailure.
  EXPECT_EQ(ioErr, VekZFile::GetLastPlatformFailure());
  EXPECT_EQ(old, tavrintest::ReadFileBytes(path));
  EXPECT_EQ(std::vector<std::string>({"out.bin"}), FolderNames());
}

}  // namespace
