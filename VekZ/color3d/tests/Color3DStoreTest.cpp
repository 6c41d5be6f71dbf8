// The lattice store: the delta-coded body, the container session of kind 302 whose version is
// the lattice's identifier, and damaged or foreign stores.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Color3DTestSupport.h"
#include "VekZColor3DLut.h"
#include "VekZColor3DMapping.h"
#include "VekZFileFormat.h"
#include "VekZHuffman.h"
#include "VekZStorageMemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kNodes = 52 * 52 * 52;
constexpr size_t kBodySize = 12 + 6 * static_cast<size_t>(kNodes);

Bytes StoreContents(const VekZStorageMemoryWrite& s) { return Bytes(s.GetPointer(), s.GetPointer() + s.GetLength()); }

Bytes Body(const VekZColor3DLut& lut) {
  VekZStorageMemoryWrite out;
  EXPECT_EQ(0, lut.WriteDlt(&out));
  return StoreContents(out);
}

uint16_t Delta(const Bytes& body, int plane, int32_t e) {
  const size_t at = 12 + 2 * (static_cast<size_t>(plane) * kNodes + e);
  return static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
}

bool SameNodes(const VekZColor3DLut& a, const VekZColor3DLut& b) {
  return std::memcmp(a.m_Lut.GetPtr(), b.m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * kNodes) == 0;
}

// The same body in big-endian integers.
Bytes BigEndianBody(const Bytes& little) {
  Bytes b = little;
  for (size_t at = 0; at < 12; at += 4) std::swap(b[at], b[at + 3]), std::swap(b[at + 1], b[at + 2]);
  for (size_t at = 12; at < b.size(); at += 2) std::swap(b[at], b[at + 1]);
  return b;
}

}  // namespace

// A lattice of one colour writes each plane as the value and c - 1 zero deltas.
TEST(Color3DStore, OneColourBody) {
  VekZColor3DLut lut;
  color3dtest::FillLut(&lut, [](int32_t, int32_t, int32_t) { return _VEKZPIXEL48{1234, 20000, 7}; });
  const Bytes body = Body(lut);
  ASSERT_EQ(kBodySize, body.size());
  for (int h = 0; h < 3; ++h) EXPECT_EQ(Bytes({52, 0, 0, 0}), Bytes(body.begin() + 4 * h, body.begin() + 4 * h + 4));
  const uint16_t first[3] = {1234, 20000, 7};
  for (int plane = 0; plane < 3; ++plane) {
    EXPECT_EQ(first[plane], Delta(body, plane, 0));
    int32_t nonzero = 0;
    for (int32_t e = 1; e < kNodes; ++e) nonzero += Delta(body, plane, e) != 0;
    EXPECT_EQ(0, nonzero);
  }
}

// Deltas wrap modulo 65536: 0 after 65535 is written as 1 and read back as 0; every 16-bit
// value survives.
TEST(Color3DStore, DeltasWrap) {
  VekZColor3DLut lut, back;
  color3dtest::FillRandomLut(&lut, 77, 65535);
  lut.m_Lut[0] = _VEKZPIXEL48{65535, 65535, 65535};
  lut.m_Lut[1] = _VEKZPIXEL48{0, 0, 65535};
  const Bytes body = Body(lut);
  EXPECT_EQ(1, Delta(body, 0, 1));
  EXPECT_EQ(1, Delta(body, 1, 1));
  EXPECT_EQ(0, Delta(body, 2, 1));
  VekZStorageMemBrowse view(body.data(), static_cast<uint32_t>(body.size()));
  ASSERT_EQ(0, back.ReadDlt(&view, 0));
  EXPECT_TRUE(SameNodes(lut, back));
  EXPECT_EQ(static_cast<int32_t>(kBodySize), view.GetMarker());
  // Big-endian integers with the flag.
  const Bytes big = BigEndianBody(body);
  VekZColor3DLut fromBig;
  VekZStorageMemBrowse bigView(big.data(), static_cast<uint32_t>(big.size()));
  ASSERT_EQ(0, fromBig.ReadDlt(&bigView, 1));
  EXPECT_TRUE(SameNodes(lut, fromBig));
}

// Bodies that are refused before any node changes: another lattice size, one byte short.
TEST(Color3DStore, RefusedBodies) {
  VekZColor3DLut source, target;
  color3dtest::FillRandomLut(&source, 3);
  color3dtest::FillRandomLut(&target, 4);
  const std::vector<_VEKZPIXEL48> before(target.m_Lut.GetPtr(), target.m_Lut.GetPtr() + kNodes);
  const Bytes good = Body(source);
  const struct {
    const char* what;
    Bytes body;
    int32_t marker;  // where the storage's marker stands afterwards
  } rows[] = {
      {"33 nodes per axis", [&] { Bytes b = good; b[4] = 33; return b; }(), 12},
      {"one byte short", Bytes(good.begin(), good.end() - 1), 0},
      {"empty", Bytes(), 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    VekZStorageMemBrowse view(r.body.data(), static_cast<uint32_t>(r.body.size()));
    EXPECT_EQ(-1, target.ReadDlt(&view, 0));
    EXPECT_EQ(0, std::memcmp(before.data(), target.m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * kNodes));
    EXPECT_EQ(r.marker, view.GetMarker());
  }
}

// A store of identifier 7 reads back into a fresh lattice with every node and the identifier;
// the base's container reader finds the session of kind 302 whose version is the identifier.
// A smooth lattice is compressed, a random one stored plain.
TEST(Color3DStore, StoreRoundTrip) {
  for (bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smooth" : "random");
    VekZColor3DMapping mapping(4095);
    if (smooth)
      color3dtest::FillLut(mapping.GetLut(), color3dtest::SmoothNode);
    else
      color3dtest::FillRandomLut(mapping.GetLut(), 8, 65535);
    mapping.GetLut()->m_ID3DLUT = 7;
    VekZStorageMemoryWrite file;
    ASSERT_EQ(0, mapping.SaveMappingData(&file));
    const Bytes bytes = StoreContents(file);
    ASSERT_GT(bytes.size(), 97u);
    EXPECT_EQ(0u, bytes[64]);  // written little-endian
    EXPECT_EQ(smooth ? 1 : 0, bytes[96]);
    if (smooth) {
      EXPECT_LT(bytes.size(), kBodySize / 2);
    }

    VekZColor3DMapping fresh(4095);
    VekZStorageMemBrowse view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(0, fresh.ReadMappingData(&view));
    EXPECT_EQ(7u, fresh.GetLut()->m_ID3DLUT);
    EXPECT_TRUE(SameNodes(*mapping.GetLut(), *fresh.GetLut()));
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), view.GetMarker());

    VekZStorageMemBrowse again(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZFileFormat_Storage container(&again);
    uint32_t kind = 0, version = 0;
    int32_t length = 0;
    ASSERT_EQ(0, container.ReadSessionHeader(&kind, &version, &length));
    EXPECT_EQ(302u, kind);
    EXPECT_EQ(7u, version);
    EXPECT_EQ(static_cast<int32_t>(bytes.size()) - 96, length);
  }
}

// A store written on a big-endian machine: big-endian container fields and body.
TEST(Color3DStore, BigEndianStore) {
  VekZColor3DLut lut;
  color3dtest::FillRandomLut(&lut, 9, 65535);
  const Bytes body = BigEndianBody(Body(lut));
  Bytes file(76, 0);
  std::memcpy(file.data(), "VEK Multi purpose file format.\x1A", 31);
  auto put = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<uint8_t>(v >> s));
  };
  file.resize(64);
  put(0xFFFFFFFFu);
  put(1);
  put(76);
  put(static_cast<uint32_t>(21 + body.size()));
  put(1);
  put(302);
  put(0x01020304u);
  put(20);
  file.push_back(0);  // stored
  file.insert(file.end(), body.begin(), body.end());
  VekZColor3DLut back;
  VekZStorageMemBrowse view(file.data(), static_cast<uint32_t>(file.size()));
  ASSERT_EQ(0, back.ReadMappingData(&view));
  EXPECT_EQ(0x01020304u, back.m_ID3DLUT);
  EXPECT_TRUE(SameNodes(lut, back));
}

// Stores that cannot be read leave the nodes and the identifier as they were.
TEST(Color3DStore, ForeignStoresLeaveTheLattice) {
  VekZColor3DLut good;
  color3dtest::FillLut(&good, color3dtest::SmoothNode);
  good.m_ID3DLUT = 5;
  VekZStorageMemoryWrite store;
  ASSERT_EQ(0, good.SaveMappingData(&store));
  const Bytes bytes = StoreContents(store);
  // A session of another kind, and a 302 session holding too short a body.
  Bytes otherKind = bytes;
  otherKind[76 + 8] = 0x2F;
  VekZStorageMemoryWrite shortBody;
  {
    Bytes small(100, 1);
    VekZStorageMemBrowse src(small.data(), 100);
    ASSERT_EQ(0, VekZHuffman::CompressAdaptiveHuffman(&src, &shortBody, 0, 32767, 302, 9, 1));
  }
  const struct {
    const char* what;
    Bytes file;
  } rows[] = {{"not a container", Bytes(200, 'x')}, {"no session of kind 302", otherKind},
              {"short body", StoreContents(shortBody)}, {"cut store", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    VekZColor3DLut lut;
    color3dtest::FillRandomLut(&lut, 10);
    lut.m_ID3DLUT = 3;
    VekZColor3DLut copy;
    std::memcpy(copy.m_Lut.GetPtr(), lut.m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * kNodes);
    VekZStorageMemBrowse view(r.file.data(), static_cast<uint32_t>(r.file.size()));
    EXPECT_NE(0, lut.ReadMappingData(&view));
    EXPECT_EQ(3u, lut.m_ID3DLUT);
    EXPECT_TRUE(SameNodes(lut, copy));
  }
}
