// The image-server base: what a new server holds, the Exif object and record copies, the
// access region, the cache-key hint and the release of a block-read buffer with the server.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ServerTestSupport.h"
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
