// The debug scene of a mapping and the mesh-based baking of its lattice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Color3DTestSupport.h"
#include "VekZColor3DMapping.h"
#include "VekZMatrix3.h"
#include "VekZMeshTransform.h"
#include "VekZStorageMemory.h"

namespace {

std::vector<std::string> SceneLines(const VekZColor3DMapping& mapping) {
  VekZStorageMemoryWrite out;
  EXPECT_EQ(0, mapping.WriteDebugFileFor3DCAD(&out));
  const std::string text(reinterpret_cast<const char*>(out.GetPointer()), static_cast<size_t>(out.GetLength()));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ('\n', text.empty() ? 0 : text.back());
  return lines;
}

// The six numbers of an edge or grey line and its colour.
struct SceneEdge {
  int x0, y0, z0, x1, y1, z1, r, g, b;
};

bool ParseEdge(const std::string& line, SceneEdge* e) {
  return std::sscanf(line.c_str(), "line \"%*[^\"]\" %d, %d, %d:0 %d, %d, %d:0 1 %d,%d,%d;", &e->x0, &e->y0, &e->z0,
                     &e->x1, &e->y1, &e->z1, &e->r, &e->g, &e->b) == 9;
}

VekZListTemplate<VekZVector3> Colours(std::initializer_list<VekZVector3> list) {
  VekZListTemplate<VekZVector3> l;
  for (const auto& v : list) l.InsBottom(v);
  return l;
}

}  // namespace

TEST(Color3DScene, NullStorage) {
  VekZColor3DMapping mapping(4095);
  EXPECT_EQ(-1, mapping.WriteDebugFileFor3DCAD(nullptr));
}

// The identity mapping draws the cube of edges inside (0 .. 4095)^3 and a straight grey line.
TEST(Color3DScene, IdentityCube) {
  VekZColor3DMapping mapping(4095);
  color3dtest::FillLut(mapping.GetLut(), color3dtest::IdentityNode);
  const std::vector<std::string> lines = SceneLines(mapping);
  ASSERT_EQ(2278u, lines.size());
  EXPECT_EQ("setup 10 0.7 1;", lines[0]);
  EXPECT_EQ("eye 2048,2048,2048 -4096,-4096,2048/40,0,0 0,0,100 307;", lines[1]);
  EXPECT_EQ("eye 2048,2048,2048 -4096,-4096,2048/0,0,-40 0,0,100 153;", lines[5]);
  EXPECT_EQ("eye 8192,8192,8192 -4096,-4096,-4096/40,40,40 0,0,100 307;", lines[6]);
  EXPECT_EQ("light 118,118,118 180,180,180  75,75,75   -100,100,30   0,0,0  250  1;", lines[7]);
  EXPECT_EQ(std::string("line \"x\x8E\xB2\" -1000, 0, 0:0 1000, 0, 0:0 1 255,0,0;"), lines[8]);
  EXPECT_EQ(std::string("line \"z\x8E\xB2\" 0, 0, -1000:0 0, 0, 1000:0 1 0,0,255;"), lines[10]);
  // First edge: from black towards channel 0 (z) by 512.
  SceneEdge e{};
  ASSERT_TRUE(ParseEdge(lines[11], &e));
  EXPECT_EQ(0, e.x0 + e.y0 + e.z0);
  EXPECT_EQ(0, e.x1 + e.y1);
  EXPECT_NEAR(512, e.z1, 1);
  for (size_t i = 11; i < 11 + 2187; ++i) {
    ASSERT_TRUE(ParseEdge(lines[i], &e)) << lines[i];
    for (int v : {e.x0, e.y0, e.z0, e.x1, e.y1, e.z1}) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 4095);
    }
  }
  for (size_t i = 2198; i < lines.size(); ++i) {
    ASSERT_EQ(0u, lines[i].rfind("line \"gray\" ", 0)) << lines[i];
    ASSERT_TRUE(ParseEdge(lines[i], &e));
    EXPECT_TRUE(e.x1 == e.y1 && e.y1 == e.z1) << lines[i];
    EXPECT_TRUE(e.r == 255 && e.g == 255 && e.b == 0) << lines[i];  // yellow
  }
  ASSERT_TRUE(ParseEdge(lines.back(), &e));
  EXPECT_NEAR(4080, e.x1, 1);
}

// The colour of an edge is the display colour of its mapped end: 0, 512, 1024 and 4095 (and
// above) give 0, 99, 136 and 255.
TEST(Color3DScene, EdgeColours) {
  const struct {
    _VEKZPIXEL48 node;  // node values mapping to the channel values (b, g, r)
    int r, g, b;
  } rows[] = {{{20000, 5002, 2501}, 99, 136, 255},  // r 512, g 1024, b 4095
              {{0, 0, 0}, 0, 0, 0},
              {{32767, 20000, 2501}, 99, 255, 255}};  // b 6708: above 4095
  for (const auto& r : rows) {
    VekZColor3DMapping mapping(4095);
    color3dtest::FillLut(mapping.GetLut(), [&](int32_t, int32_t, int32_t) { return r.node; });
    const std::vector<std::string> lines = SceneLines(mapping);
    ASSERT_EQ(2278u, lines.size());
    SceneEdge e{};
    ASSERT_TRUE(ParseEdge(lines[500], &e));
    EXPECT_EQ(r.r, e.r);
    EXPECT_EQ(r.g, e.g);
    EXPECT_EQ(r.b, e.b);
  }
}

// Baking through a mesh: refusals leave the lattice; sources equal to destinations bake the
// identity lattice in RGB mode; L*a*b* mode adds three pairs per chromatic source colour.
TEST(Color3DBake, MeshBakingEdgeCases) {
  const VekZVector3 white(0.9505, 1.0, 1.089);
  const VekZVector3 black(0, 0, 0);
  const VekZMatrix3 unit = VekZMatrix3::m_unit;
  VekZColor3DMapping mapping(4095);
  color3dtest::FillRandomLut(mapping.GetLut(), 31);
  const std::vector<_VEKZPIXEL48> before(mapping.GetLut()->m_Lut.GetPtr(), mapping.GetLut()->m_Lut.GetPtr() + 52 * 52 * 52);
  auto unchanged = [&] {
    return std::memcmp(before.data(), mapping.GetLut()->m_Lut.GetPtr(), before.size() * sizeof(_VEKZPIXEL48)) == 0;
  };
  VekZObjContainer<VekZMeshTransform3D> mesh;

  const auto two = Colours({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.2}});
  EXPECT_EQ(-1, mapping.SetMapping2(black, two, two, unit, white, 0, &mesh, 0));
  EXPECT_EQ(-1, mapping.SetMapping2(black, Colours({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.2}, {0.3, 0.3, 0.9}}), two, unit,
                                    white, 0, &mesh, 1));  // two pairs: the longer list is cut
  EXPECT_EQ(-1, mapping.SetMapping2(black, Colours({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.2}, {0.3, 0.3, 0.9}}),
                                    Colours({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.2}, {0.3, 0.3, 0.9}}), VekZMatrix3(), white,
                                    0, &mesh, 0));  // singular matrix
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(nullptr, mesh.PeekContents());

  // Sources equal to destinations in RGB mode: the identity lattice, 400 per step.
  const auto same = Colours({{0.1, 0.2, 0.3}, {0.7, 0.4, 0.2}, {0.3, 0.3, 0.9}, {0.9, 0.8, 0.1}, {0.5, 0.9, 0.6}});
  ASSERT_EQ(0, mapping.SetMapping2(black, same, same, unit, VekZVector3(1, 1, 1), 0, &mesh, 0));
  int worst = 0;
  for (int32_t i = 0; i < 52; ++i)
    for (int32_t j = 0; j < 52; ++j)
      for (int32_t k = 0; k < 52; ++k) {
        const _VEKZPIXEL48* n = mapping.GetLut()->GetpLutPt(i, j, k);
        worst = std::max({worst, std::abs(n->b - 400 * k), std::abs(n->g - 400 * j), std::abs(n->r - 400 * i)});
      }
  EXPECT_LE(worst, 1);
  ASSERT_NE(nullptr, mesh.PeekContents());
  EXPECT_EQ(1, mesh.PeekContents()->GetRefCount());  // the caller's holder is the only one
  EXPECT_EQ(5, mesh.PeekContents()->m_sources.GetCount());

  // L*a*b* mode with derived pairs: only the chromatic source colour adds three. A bluish
  // origin keeps the samples, relative to it, out of one plane.
  const VekZVector3 bluish(0.15, 0.06, 0.79);
  const auto labSources = Colours({{0.5 * 0.9505, 0.5, 0.5 * 1.089}, {0, 0, 0}, {0.41, 0.21, 0.02}});
  const auto labDestinations = Colours({{0.25 * 0.9505, 0.25, 0.25 * 1.089}, {0, 0, 0}, {0.45, 0.21, 0.02}});
  ASSERT_EQ(0, mapping.SetMapping2(bluish, labSources, labDestinations, unit, white, 1, &mesh, 1));
  ASSERT_NE(nullptr, mesh.PeekContents());
  const VekZMeshTransform3D* m = mesh.PeekContents();
  ASSERT_EQ(6, m->m_sources.GetCount());
  // The mesh keeps its samples relative to the origin.
  auto source = [&](int i) { return VekZVector3(m->m_sources[i].x + m->m_centre.x, m->m_sources[i].y + m->m_centre.y, m->m_sources[i].z + m->m_centre.z); };
  auto destination = [&](int i) { return VekZVector3(m->m_destinations[i].x + m->m_centre.x, m->m_destinations[i].y + m->m_centre.y, m->m_destinations[i].z + m->m_centre.z); };
  const VekZVector3 chromatic = source(2);
  EXPECT_NEAR(0.5 * chromatic.x, source(3).x, 1e-9);
  EXPECT_NEAR(chromatic.y, source(3).y, 1e-9);
  EXPECT_NEAR(1.5 * chromatic.x, source(4).x, 1e-9);
  EXPECT_NEAR(chromatic.z, source(4).z, 1e-9);
  EXPECT_NEAR(0.5 * chromatic.y, source(5).y, 1e-9);
  EXPECT_NEAR(0.5 * chromatic.z, source(5).z, 1e-9);
  EXPECT_NEAR(1.5 * destination(2).x, destination(4).x, 1e-9);
  EXPECT_NEAR(0.5 * destination(2).z, destination(5).z, 1e-9);
  // Without derived pairs: three samples.
  ASSERT_EQ(0, mapping.SetMapping2(bluish, labSources, labDestinations, unit, white, 1, &mesh, 0));
  EXPECT_EQ(3, mesh.PeekContents()->m_sources.GetCount());

  // Neutral and black sources only: no pair is added, and three samples on the grey axis
  // (in one plane with the origin) give the mesh no fit: its status comes back, not the -1
  // of too few samples, and the holder keeps the last mesh.
  const VekZMeshTransform3D* last = mesh.PeekContents();
  const auto grey = Colours({{0.5 * 0.9505, 0.5, 0.5 * 1.089}, {0, 0, 0}, {0.25 * 0.9505, 0.25, 0.25 * 1.089}});
  const int16_t status = mapping.SetMapping2(bluish, grey, grey, unit, white, 1, &mesh, 1);
  EXPECT_NE(0, status);
  EXPECT_NE(-1, status);
  EXPECT_EQ(last, mesh.PeekContents());
}
