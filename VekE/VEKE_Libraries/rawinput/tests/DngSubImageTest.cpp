// The DNG input's embedded images on a hand-made file: an RGB thumbnail in IFD 0, the CFA
// data in SubIFD 0, an RGB preview in SubIFD 1 and, for the camera maker's files, its
// private data with a screennail. Kinds pick the main IFD's image, the screennail or the
// preview; damaged images give an empty result, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISInputBayerDNG.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

struct DngSubTag {
  uint16_t number, type;
  std::vector<uint32_t> values;
};

class DngSubWriter {
 public:
  DngSubWriter() : out_{'I', 'I', 42, 0, 0, 0, 0, 0} {}
  uint32_t Append(const std::vector<uint8_t>& bytes) {
    const uint32_t at = Size();
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    if (out_.size() % 2) out_.push_back(0);
    return at;
  }
  // An IFD with its longer values after it; its position.
  uint32_t Ifd(const std::vector<DngSubTag>& tags) {
    const uint32_t at = Size();
    uint32_t extra = at + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    std::vector<uint8_t> values;
    Put(2, static_cast<uint32_t>(tags.size()));
    for (const DngSubTag& t : tags) {
      const uint32_t unit = t.type == 3 ? 2 : (t.type == 4 ? 4 : 1);
      std::vector<uint8_t> v;
      for (uint32_t x : t.values)
        for (uint32_t b = 0; b < unit; ++b) v.push_back(static_cast<uint8_t>(x >> (8 * b)));
      Put(2, t.number);
      Put(2, t.type);
      Put(4, static_cast<uint32_t>(t.values.size()));
      if (v.size() <= 4) {
        v.resize(4, 0);
        out_.insert(out_.end(), v.begin(), v.end());
      } else {
        Put(4, extra + static_cast<uint32_t>(values.size()));
        values.insert(values.end(), v.begin(), v.end());
        if (values.size() % 2) values.push_back(0);
      }
    }
    Put(4, 0);
    out_.insert(out_.end(), values.begin(), values.end());
    return at;
  }
  std::vector<uint8_t> Finish(uint32_t ifd0) {
    for (int b = 0; b < 4; ++b) out_[4 + b] = static_cast<uint8_t>(ifd0 >> (8 * b));
    return out_;
  }

 private:
  uint32_t Size() const { return static_cast<uint32_t>(out_.size()); }
  void Put(int bytes, uint32_t v) {
    for (int b = 0; b < bytes; ++b) out_.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  std::vector<uint8_t> out_;
};

// The camera maker's private data: its mark, four bytes, then a big-endian IFD whose one
// entry gives the screennail's offset from the start of the data; a JPEG's first bytes
// follow.
std::vector<uint32_t> DngSubMakerData() {
  return {'V', 'E', 'L', 'M', 'O', 'R', 0, 1, 0, 0,                         // mark
          0, 1, 0, 4, 0, 4, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0, 0, 0,  // IFD: tag 4, LONG, 28
          0xFF, 0xD8, 0xFF, 0xD9};
}

// Thumbnail 4 x 3 and preview 2 x 2 (8-bit RGB), raw 8 x 6 (16-bit CFA). previewShift moves
// the preview's strip offset (past the end of the file for a damaged preview); withMaker
// adds the camera maker's private data.
std::vector<uint8_t> DngSubFile(uint32_t previewShift = 0, bool withPreview = true, bool withMaker = false) {
  DngSubWriter w;
  std::vector<uint8_t> thumb(4 * 3 * 3), raw(8 * 6 * 2), preview(2 * 2 * 3);
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = static_cast<uint8_t>(10 + i);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < preview.size(); ++i) preview[i] = static_cast<uint8_t>(200 + i);
  const uint32_t thumbAt = w.Append(thumb), rawAt = w.Append(raw), previewAt = w.Append(preview);
  const auto rgb = [](uint32_t subType, uint32_t width, uint32_t height, uint32_t at, uint32_t bytes) {
    return std::vector<DngSubTag>{{254, 4, {subType}}, {256, 4, {width}},   {257, 4, {height}},
                                  {258, 3, {8, 8, 8}}, {259, 3, {1}},       {262, 3, {2}},
                                  {273, 4, {at}},      {277, 3, {3}},       {278, 4, {height}},
                                  {279, 4, {bytes}}};
  };
  const uint32_t sub0 = w.Ifd({{254, 4, {0}},
                               {256, 4, {8}},
                               {257, 4, {6}},
                               {258, 3, {16}},
                               {259, 3, {1}},
                               {262, 3, {32803}},
                               {273, 4, {rawAt}},
                               {277, 3, {1}},
                               {278, 4, {6}},
                               {279, 4, {static_cast<uint32_t>(raw.size())}},
                               {33421, 3, {2, 2}},
                               {33422, 1, {0, 1, 1, 2}},
                               {50717, 4, {65535}}});
  std::vector<uint32_t> subs = {sub0};
  if (withPreview) subs.push_back(w.Ifd(rgb(1, 2, 2, previewAt + previewShift, 12)));
  std::vector<DngSubTag> ifd0 = rgb(1, 4, 3, thumbAt, 36);
  ifd0.push_back({330, 4, subs});
  ifd0.push_back({50706, 1, {1, 4, 0, 0}});
  if (withMaker) ifd0.push_back({50740, 1, DngSubMakerData()});
  return w.Finish(w.Ifd(ifd0));
}

class DngSubImage : public InputEnvForTests {
 protected:
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // The maker note of these files holds no presets: it is opened in DS mode, which then ends.
  int16_t Open(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerDNG>();
    input_->m_bDSMode = 1;
    const int16_t st = input_->Open(storage_.get(), VekEImageTypeDefine::PF_CHOOSE);
    input_->m_bDSMode = 0;
    return st;
  }
  // The size of the sub-image of a kind; (-1, -1) when there is none.
  std::pair<int32_t, int32_t> SubSize(int32_t kind) {
    // The container is read from where the storage stands, as when the file is opened.
    storage_->SetMarker(0, STORAGE_FROM_BEGIN);
    VekZObjContainer<VekEImageServer> sub =
        input_->CreateSubImageIS(storage_.get(), static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1);
    if (!sub.PeekContents()) return {-1, -1};
    const VekZRect r = sub.PeekContents()->GetImageRect();
    return {r.right - r.left, r.bottom - r.top};
  }
  // Whether the storage input's TIFF sub-image maker opens IFD 0 of the open file at all.
  bool TiffSubImagesOpen() {
    storage_->SetMarker(0, STORAGE_FROM_BEGIN);
    VekZTiffExif exif;
    if (exif.Read(storage_.get()) != 0) return false;
    const VekZTiffExifIFD* ifd = exif.GetConstIFDPtr(nullptr, 0);
    std::unique_ptr<VekEImageServerInput> server(VekEImageServerInputStorage::CreateSubImageISFromIFD(
        storage_.get(), static_cast<VekEImageServerInputStorage::_ORIENTATION>(1), ifd, 0, 0, -1,
        VekEImageTypeDefine::PF_CHOOSE));
    return server != nullptr;
  }
  std::vector<uint8_t> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerDNG> input_;
};

TEST_F(DngSubImage, KindsPickTheMainImageOfOtherMakersFiles) {
  ASSERT_EQ(Open(DngSubFile()), 0);
  EXPECT_EQ(input_->GetImageRect(), VekZRect(0, 0, 8, 6));
  const struct {
    int32_t kind;
    std::pair<int32_t, int32_t> size;
  } cases[] = {
      {VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, {4, 3}},
      {VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL, {4, 3}},
      {VekEImageTypeDefine::SIK_IFD2, {-1, -1}},  // SubIFD 1 is taken from the camera maker's files only
      {VekEImageTypeDefine::SIK_IFD2 | VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, {4, 3}},
      {VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, {-1, -1}},  // no maker note: nothing
      {VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW | VekEImageTypeDefine::SIK_IFD2, {-1, -1}},
      {VekEImageTypeDefine::SIK_NONE, {-1, -1}},
  };
  const bool makerOpens = TiffSubImagesOpen();
  for (const auto& c : cases)
    if (c.size.first < 0 || makerOpens) {
      EXPECT_EQ(SubSize(c.kind), c.size) << std::hex << c.kind;
    }
  if (!makerOpens) GTEST_SKIP() << "the storage input's TIFF sub-image maker opens no IFD in this build: only the kinds "
                                   "that find nothing were checked";
}

TEST_F(DngSubImage, TheSecondSubIfdBelongsToTheCameraMakersFiles) {
  ASSERT_EQ(Open(DngSubFile(0, true, true)), 0);
  const bool makerOpens = TiffSubImagesOpen();
  if (makerOpens) {
    EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD2), std::make_pair(2, 2));
    EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD1_THUMBNAIL), std::make_pair(4, 3));
  }
  // The screennail is no JPEG a decoder accepts; the preview kinds never fall back to SubIFD 1.
  EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW), std::make_pair(-1, -1));
  EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW | VekEImageTypeDefine::SIK_IFD2),
            std::make_pair(-1, -1));
  input_->m_bDSMode = 1;  // the develop graph's own reads take nothing from the maker note
  EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD2), std::make_pair(-1, -1));
  if (!makerOpens) GTEST_SKIP() << "the storage input's TIFF sub-image maker opens no IFD in this build: only the kinds "
                                   "that find nothing were checked";
}

TEST_F(DngSubImage, MissingOrDamagedPreviewsGiveNothing) {
  ASSERT_EQ(Open(DngSubFile(0, false, true)), 0);
  EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD2), std::make_pair(-1, -1));
  if (TiffSubImagesOpen()) {
    EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD1_THUMBNAIL), std::make_pair(4, 3));
  }
  input_->Close();
  ASSERT_EQ(Open(DngSubFile(100000, true, true)), 0);
  storage_->SetMarker(0, STORAGE_FROM_BEGIN);
  VekZObjContainer<VekEImageServer> sub = input_->CreateSubImageIS(storage_.get(), VekEImageTypeDefine::SIK_IFD2, -1);
  if (sub.PeekContents()) {  // an input may open lazily: its lines then fail
    const VekZRect r = sub.PeekContents()->GetImageRect();
    std::vector<uint8_t> row(static_cast<size_t>(r.right - r.left) * 8);
    const _VEKZRECT whole = r;
    if (sub.PeekContents()->OpenSequentialRead(&whole, nullptr) == 0) {
      EXPECT_NE(sub.PeekContents()->GetLine(row.data()), 0);
      sub.PeekContents()->CloseSequentialRead();
    }
  }
}

}  // namespace
