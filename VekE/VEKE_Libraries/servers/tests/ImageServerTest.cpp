// The image-server base: what a new server holds, the Exif object and record copies, the
// access region, the cache-key hint and the release of a block-read buffer with the server.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEHostServices.h"
#include "VekEImageServer.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZStringEx2.h"
#include "VekZTiffExif.h"

namespace {

class ImageServerBase : public ServerEnvForTests {};

VekERegion BaseRegionOf(std::initializer_list<_VEKZVECTOR2> points) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : points) polygon.InsBottom(p);
  VekERegion region;
  region.Set(&polygon);
  return region;
}

TEST_F(ImageServerBase, NewServerStartsNeutral) {
  StubServerForTests server;
  EXPECT_EQ(server.GetNowPyramidResolutionFact(), 1);
  EXPECT_EQ(server.GetPyramidAutomatic(), -1);
  const VekZMapping2 mapping = server.GetMappingToOrgResolution();
  EXPECT_EQ(mapping.GetFactor(), 1.0);
  EXPECT_EQ(mapping.GetIntOffsetX(), 0);
  EXPECT_EQ(mapping.GetIntOffsetY(), 0);
  EXPECT_EQ(mapping.GetFactor16(), 65536);
  EXPECT_EQ(mapping.GetInverse16(), 65536);
  EXPECT_EQ(server.GetAccessRegion().GetPointCount(), 0);
  EXPECT_EQ(server.m_bMonitoring, 0);
  EXPECT_EQ(server.GetTccb(), nullptr);
  EXPECT_EQ(server.GetColorAddress(), 0);
  EXPECT_EQ(server.GetCFALayout(), 1);
  EXPECT_EQ(server.GetAspectType(), 0);
  EXPECT_FALSE(server.IsOverheadPartialGet());
  EXPECT_TRUE(server.CanFastResponsePartialGet());
  EXPECT_EQ(server.ImportCache(&server, 0), -1);
  EXPECT_EQ(server.GetImageValidRect(), server.GetImageRect());
  // The record is a copy of the facade's prototype; no Exif prototype was installed.
  ASSERT_NE(server.GetImageInfoPtr(), nullptr);
  EXPECT_NE(server.GetImageInfoPtr(), &m_Prototype);
  EXPECT_EQ(server.GetTiffExifPtr(), nullptr);
}

TEST_F(ImageServerBase, WithoutPrototypesNothingIsMade) {
  VekEHostServices::SetImageInfoPrototype(nullptr);
  StubServerForTests server;
  EXPECT_EQ(server.GetImageInfoPtr(), nullptr);
  EXPECT_EQ(server.GetTiffExifPtr(), nullptr);
  // Without a prototype a null Exif object cannot be replaced.
  EXPECT_EQ(server.SetTiffExif(nullptr), -1);
}

TEST_F(ImageServerBase, TiffExifCopies) {
  VekZTiffExif prototype;
  VekEHostServices::SetTiffExifPrototype(&prototype);
  StubServerForTests server;
  VekEHostServices::SetTiffExifPrototype(nullptr);
  VekZTiffExif* held = server.GetTiffExifPtr();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &prototype);

  EXPECT_EQ(server.SetTiffExif(held), 0);  // the object already held
  EXPECT_EQ(server.GetTiffExifPtr(), held);

  VekZTiffExif other;
  EXPECT_EQ(server.SetTiffExif(&other), 0);
  EXPECT_NE(server.GetTiffExifPtr(), &other);
  EXPECT_NE(server.GetTiffExifPtr(), nullptr);

  VekEHostServices::SetTiffExifPrototype(&prototype);
  EXPECT_EQ(server.SetTiffExif(nullptr), 0);  // a fresh prototype copy
  EXPECT_NE(server.GetTiffExifPtr(), nullptr);
  VekEHostServices::SetTiffExifPrototype(nullptr);
}

// An Exif object that counts the copies made of it and carries a mark its copies keep.
class CountedExifForTests : public VekZTiffExif {
 public:
  using VekZTiffExif::operator=;
  CountedExifForTests() = default;
  CountedExifForTests(const CountedExifForTests& other)
      : VekZTiffExif(other), m_Mark(other.m_Mark), m_pCopies(other.m_pCopies) {}
  VekZTiffExif* Dup() const override {
    ++*m_pCopies;
    return new (std::nothrow) CountedExifForTests(*this);
  }
  int m_Mark = 0;
  std::shared_ptr<int> m_pCopies = std::make_shared<int>(0);
};

int MarkOf(const VekZTiffExif* exif) {
  const auto* counted = dynamic_cast<const CountedExifForTests*>(exif);
  return counted != nullptr ? counted->m_Mark : -1;
}

// Whether a server's Exif object is made when it is made or when first asked for, it is a
// copy of the prototype installed when the server was made: one removed or replaced later
// changes nothing, a replacement before the first use is the server's object, and null
// replaces with a copy of the prototype installed then. With the switch on, servers that
// never ask copy nothing of their own.
TEST_F(ImageServerBase, TiffExifIsTheConstructionPrototypesCopyEitherWay) {
  const struct {
    bool onFirstUse;
    int copiesOfThreeServers;  // made before any is asked for its Exif object
  } cases[] = {{true, 1}, {false, 3}};
  for (const auto& c : cases) {
    VekEImageServer::s_bTiffExifOnFirstUse.store(c.onFirstUse);
    CountedExifForTests first;
    first.m_Mark = 1;
    first.SetCustomize(1);
    CountedExifForTests second;
    second.m_Mark = 2;
    VekEHostServices::SetTiffExifPrototype(&first);
    {
      StubServerForTests a, b, untouched;
      EXPECT_EQ(*first.m_pCopies, c.copiesOfThreeServers) << c.onFirstUse;
      VekEHostServices::SetTiffExifPrototype(&second);
      StubServerForTests later;
      VekEHostServices::SetTiffExifPrototype(nullptr);
      ASSERT_NE(a.GetTiffExifPtr(), nullptr) << c.onFirstUse;
      EXPECT_NE(a.GetTiffExifPtr(), &first);
      EXPECT_EQ(MarkOf(a.GetTiffExifPtr()), 1) << c.onFirstUse;
      EXPECT_EQ(a.GetTiffExifPtr()->IsCustomize(), 1) << c.onFirstUse;
      EXPECT_EQ(a.GetTiffExifPtr(), a.GetTiffExifPtr()) << "made once";
      EXPECT_EQ(MarkOf(later.GetTiffExifPtr()), 2) << c.onFirstUse;
      // b's own object, a copy of the prototype, is not a's.
      EXPECT_NE(b.GetTiffExifPtr(), a.GetTiffExifPtr());
      EXPECT_EQ(MarkOf(b.GetTiffExifPtr()), 1) << c.onFirstUse;
      EXPECT_EQ(*first.m_pCopies, 3) << c.onFirstUse;  // on: the shared copy, a's and b's

      // A replacement before the first use, and null with or without a prototype.
      VekEHostServices::SetTiffExifPrototype(&first);
      StubServerForTests replaced, emptied, renewed;
      VekEHostServices::SetTiffExifPrototype(nullptr);
      CountedExifForTests other;
      other.m_Mark = 3;
      EXPECT_EQ(replaced.SetTiffExif(&other), 0);
      EXPECT_EQ(MarkOf(replaced.GetTiffExifPtr()), 3) << c.onFirstUse;
      EXPECT_EQ(emptied.SetTiffExif(nullptr), -1) << c.onFirstUse;
      EXPECT_EQ(emptied.GetTiffExifPtr(), nullptr) << c.onFirstUse;
      VekEHostServices::SetTiffExifPrototype(&second);
      EXPECT_EQ(renewed.SetTiffExif(nullptr), 0);
      EXPECT_EQ(MarkOf(renewed.GetTiffExifPtr()), 2) << c.onFirstUse;
      VekEHostServices::SetTiffExifPrototype(nullptr);
      EXPECT_EQ(MarkOf(untouched.GetTiffExifPtr()), 1) << c.onFirstUse;
    }
  }
  VekEImageServer::s_bTiffExifOnFirstUse.store(true);
}

// Threads that ask a new server at once for its Exif object are given the one object.
TEST_F(ImageServerBase, TiffExifFirstUseFromSeveralThreadsMakesOneObject) {
  CountedExifForTests prototype;
  VekEHostServices::SetTiffExifPrototype(&prototype);
  for (int round = 0; round < 20; ++round) {
    StubServerForTests server;
    const int before = *prototype.m_pCopies;
    std::vector<VekZTiffExif*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = server.GetTiffExifPtr(); });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (VekZTiffExif* e : seen) EXPECT_EQ(e, seen[0]);
    EXPECT_EQ(*prototype.m_pCopies - before, 1) << round;
  }
  VekEHostServices::SetTiffExifPrototype(nullptr);
}

TEST_F(ImageServerBase, ImageInfoCopiedOrReset) {
  StubServerForTests server;
  VekEImageInfo mine;
  mine.SetOrientation(6);
  mine.SetJpegQualityValue(50);
  EXPECT_EQ(server.SetImageInfo(&mine), 0);
  ASSERT_NE(server.GetImageInfoPtr(), nullptr);
  EXPECT_NE(server.GetImageInfoPtr(), &mine);
  EXPECT_EQ(server.GetImageInfoPtr()->GetOrientation(), 6);
  mine.SetOrientation(3);  // the server keeps its own copy
  EXPECT_EQ(server.GetImageInfoPtr()->GetOrientation(), 6);
  // Null resets the held record to its defaults, as the record's Reset defines them.
  EXPECT_EQ(server.SetImageInfo(nullptr), 0);
  EXPECT_EQ(server.GetImageInfoPtr()->GetJpegQualityValue(), 95);
}

TEST_F(ImageServerBase, AccessRegionIsAPrivateCopyOfThreeOrMorePoints) {
  StubServerForTests server;
  VekERegion triangle = BaseRegionOf({{0, 0}, {10, 0}, {0, 10}});
  EXPECT_EQ(server.SetAccessRegion(&triangle), 0);
  EXPECT_EQ(server.GetAccessRegion().GetPointCount(), 3);
  VekERegion square = BaseRegionOf({{0, 0}, {5, 0}, {5, 5}, {0, 5}});
  triangle.Set(&square.m_Polygon);  // the caller's region changes; the server's does not
  EXPECT_EQ(server.GetAccessRegion().GetPointCount(), 3);

  // Regions count only while the library switch is on.
  EXPECT_FALSE(server.HasValidAccessRegion());
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  EXPECT_TRUE(server.HasValidAccessRegion());

  VekZPolygon2 two;
  two.InsBottom(_VEKZVECTOR2{0, 0});
  two.InsBottom(_VEKZVECTOR2{1, 1});
  VekERegion line;
  line.m_Polygon = two;  // a polygon Set would refuse, as callers may still hand over
  EXPECT_EQ(server.SetAccessRegion(&line), 0);
  EXPECT_FALSE(server.HasValidAccessRegion());
  EXPECT_EQ(server.GetAccessRegion().GetPointCount(), 0);
  EXPECT_EQ(server.SetAccessRegion(&triangle), 0);
  EXPECT_EQ(server.SetAccessRegion(nullptr), 0);
  EXPECT_FALSE(server.HasValidAccessRegion());
  VekZGlobalFlags::m_bSupportVekERegion = 0;
}

TEST_F(ImageServerBase, CacheKeyHintNamesTheChain) {
  StubServerForTests server;
  server.m_Type = 3615;
  VekZStringEx2ST before;
  const int32_t entries = VekZDebug::GetTraceLog(before);
  EXPECT_EQ(server.GetCacheManKey(nullptr, nullptr, nullptr), -1);
  VekZStringEx2ST after;
  ASSERT_EQ(VekZDebug::GetTraceLog(after), entries + 1);
  const std::string log(static_cast<const char*>(after));
  EXPECT_NE(log.find("VekEImageServer::GetCacheManKey() " VEKE_DERIVE_HINT "\r\nClassName:VekEISFilterNop ClassID:3615"),
            std::string::npos);
}

TEST_F(ImageServerBase, BlockBufferGoesWithTheLastHolder) {
  MemorySourceForTests* source = new MemorySourceForTests(VekZRect(0, 0, 40, 20), VekEImageTypeDefine::PF_32);
  VekZObjContainer<VekEImageServer> holder(source);
  ASSERT_EQ(source->OpenTccbRead(nullptr, nullptr, nullptr), 0);
  ASSERT_NE(source->GetTccb(), nullptr);
  EXPECT_EQ(m_pSection->GetTccbNum(), 1);
  holder.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));  // deletes the server
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);

  MemorySourceForTests plain(VekZRect(0, 0, 8, 8), VekEImageTypeDefine::PF_64);
  ASSERT_EQ(plain.CreateTccbCache(), 0);
  EXPECT_EQ(plain.GetTccb()->m_BytesPerPixel, 8);
  plain.DisposeTccbCache();
  EXPECT_EQ(plain.GetTccb(), nullptr);
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

}  // namespace
