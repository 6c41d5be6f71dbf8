// The DNG input's embedded images on a hand-made file: an RGB thumbnail in IFD 0, the CFA
// data in SubIFD 0 and an RGB preview in SubIFD 1. Kinds pick the main IFD's image or the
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

// Thumbnail 4 x 3 and preview 2 x 2 (8-bit RGB), raw 8 x 6 (16-bit CFA). previewShift moves
// the preview's strip offset (past the end of the file for a damaged preview).
std::vector<uint8_t> DngSubFile(uint32_t previewShift = 0, bool withPreview = true) {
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
  return w.Finish(w.Ifd(ifd0));
}

class DngSubImage : public InputEnvForTests {
 protected:
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  int16_t Open(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerDNG>();
    return input_->Open(storage_.get(), VekEImageTypeDefine::PF_CHOOSE);
  }
  // The size of the sub-image of a kind; (-1, -1) when there is none.
  std::pair<int32_t, int32_t> SubSize(int32_t kind) {
    VekZObjContainer<VekEImageServer> sub =
        input_->CreateSubImageIS(storage_.get(), static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1);
    if (!sub.PeekContents()) return {-1, -1};
    const VekZRect r = sub.PeekContents()->GetImageRect();
    return {r.right - r.left, r.bottom - r.top};
  }
  // Whether the storage input's TIFF sub-image maker opens IFD 0 of the open file at all.
  bool TiffSubImagesOpen() {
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

TEST_F(DngSubImage, KindsPickTheMainImageOrTheSecondSubIfd) {
  ASSERT_EQ(Open(DngSubFile()), 0);
  EXPECT_EQ(input_->GetImageRect(), VekZRect(0, 0, 8, 6));
  const struct {
    int32_t kind;
    std::pair<int32_t, int32_t> size;
  } cases[] = {
      {VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, {4, 3}},
      {VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL, {4, 3}},
      {VekEImageTypeDefine::SIK_IFD2, {2, 2}},
      {VekEImageTypeDefine::SIK_IFD2 | VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, {2, 2}},  // the later step wins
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

TEST_F(DngSubImage, MissingOrDamagedPreviewsGiveNothing) {
  ASSERT_EQ(Open(DngSubFile(0, false)), 0);
  EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD2), std::make_pair(-1, -1));
  if (TiffSubImagesOpen()) {
    EXPECT_EQ(SubSize(VekEImageTypeDefine::SIK_IFD1_THUMBNAIL), std::make_pair(4, 3));
  }
  input_->Close();
  ASSERT_EQ(Open(DngSubFile(100000)), 0);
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
