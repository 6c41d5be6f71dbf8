// The 2.5D environment: which face and which pixel a direction looks up, lights, and the
// shared count.
#include <cstring>

#include "LayersFixture.h"
#include "VekZRendering25Environment.h"

namespace {

class EnvironmentTest : public LayersTest {
 protected:
  // Face f (1..6) of a 16 x 16 cube: blue = face, green = x, red = y of the pixel.
  static uint32_t FacePixel(int32_t face, int32_t x, int32_t y) {
    return static_cast<uint32_t>(face) | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y) << 16 | 0xFF000000u;
  }
  VekZRendering25Environment* Cube(int32_t skip = 0) {
    VekZTccb* faces[6] = {};
    for (int32_t f = 1; f <= 6; ++f) {
      if (f == skip) continue;
      faces[f - 1] = Image(16, 16, [f](int32_t x, int32_t y) { return FacePixel(f, x, y); });
      EXPECT_NE(nullptr, faces[f - 1]);
    }
    auto* env = new VekZRendering25Environment();
    env->m_RefCount = 1;
    EXPECT_EQ(0, env->SetBackGround(faces[0], faces[1], faces[2], faces[3], faces[4], faces[5]));
    // The environment holds duplicates: the caller's buffers can go.
    for (VekZTccb* t : faces) {
      if (t) {
        EXPECT_EQ(0, t->DisposeMySelf());
      }
    }
    return env;
  }
};

TEST_F(EnvironmentTest, DirectionsPickFaceAndPixel) {
  VekZRendering25Environment* env = Cube();
  ASSERT_EQ(6, m_pSection->GetTccbNum());
  struct Case {
    VekZVector3 dir;
    int32_t face, u, v;
  } cases[] = {
      {{0, 0, 1}, 3, 8, 8},     // the centre of face 3
      {{0, 0, -1}, 6, 8, 8},    // and of face 6
      {{1, 1, 1}, 3, 15, 15},   // z wins ties; 2d clamped to the face
      {{1, 1, 0}, 5, 15, 8},    // y wins over x
      {{-2, 1, 0}, 2, 12, 8},   // x face: u = y d / |x| + d
      {{2, 0, 0}, 4, 8, 8},
      {{0, -1, 0}, 1, 8, 8},
      {{0, 2, -1}, 5, 8, 12},   // v = d - z d / |y|
      {{-1, 0, 4}, 3, 6, 8},    // u = x d / |z| + d truncated
      {{0.5, -0.25, -1}, 6, 12, 6},
      {{1, 0, 1}, 3, 15, 8},    // diagonal between faces 3 and 4: clamped
      {{0, 0, 0}, 3, 8, 8},     // no direction: the centre of face 3, nothing divided
  };
  for (const Case& c : cases) {
    _VEKZPIXEL192F colour{-1, -1, -1};
    ASSERT_EQ(0, env->GetBackGroundColor(&colour, c.dir)) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_DOUBLE_EQ(c.face / 255.0, colour.c0) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_DOUBLE_EQ(c.u / 255.0, colour.c1) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_DOUBLE_EQ(c.v / 255.0, colour.c2) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
  }
  EXPECT_EQ(0, VekZRendering25Environment::Delete(env));
  EXPECT_EQ(0, m_pSection->GetTccbNum());  // the last holder disposed of the faces
}

TEST_F(EnvironmentTest, MissingFacesAnswerMinusOne) {
  _VEKZPIXEL192F colour{};
  VekZRendering25Environment* noFace1 = Cube(1);
  EXPECT_EQ(-1, noFace1->GetBackGroundColor(&colour, VekZVector3(0, 0, 1)));
  EXPECT_EQ(0, VekZRendering25Environment::Delete(noFace1));

  VekZRendering25Environment* noFace4 = Cube(4);
  EXPECT_EQ(-1, noFace4->GetBackGroundColor(&colour, VekZVector3(1, 0, 0)));
  EXPECT_EQ(0, noFace4->GetBackGroundColor(&colour, VekZVector3(-1, 0, 0)));
  // Emptied faces: nothing left to look up.
  EXPECT_EQ(0, noFace4->SetBackGround(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, m_pSection->GetTccbNum());
  EXPECT_EQ(-1, noFace4->GetBackGroundColor(&colour, VekZVector3(-1, 0, 0)));
  EXPECT_EQ(0, VekZRendering25Environment::Delete(noFace4));
}

TEST_F(EnvironmentTest, LightsAreCopiedAsTheyStand) {
  auto* env = new VekZRendering25Environment();
  env->m_RefCount = 1;
  _VEKZRAYLIGHT lights[2] = {{{1, 2, 3}, {4, 5, 6}}, {{-1, 0.5, 7}, {0, 0, -1}}};
  EXPECT_EQ(0, env->SetLight(lights, 2));
  lights[0].m_Value[0] = 99;  // the environment holds its own copy
  ASSERT_EQ(2, env->GetLightCount());
  ASSERT_NE(nullptr, env->GetLights());
  EXPECT_EQ(1.0, env->GetLights()[0].m_Value[0]);
  EXPECT_EQ(6.0, env->GetLights()[0].m_Vector.z);
  EXPECT_EQ(-1.0, env->GetLights()[1].m_Vector.z);
  EXPECT_EQ(0, env->SetLight(lights, 0));
  EXPECT_EQ(0, env->GetLightCount());
  EXPECT_EQ(nullptr, env->GetLights());
  EXPECT_EQ(0, env->SetLight(lights, -3));
  EXPECT_EQ(nullptr, env->GetLights());
  EXPECT_EQ(0, env->SetLight(lights, 1));
  EXPECT_EQ(0, VekZRendering25Environment::Delete(env));  // frees the lights
}

TEST_F(EnvironmentTest, DeleteCountsHolders) {
  VekZRendering25Environment* env = Cube();
  env->m_RefCount = 3;
  EXPECT_EQ(0, VekZRendering25Environment::Delete(env));
  EXPECT_EQ(2, env->m_RefCount);
  EXPECT_EQ(6, m_pSection->GetTccbNum());  // nothing freed
  EXPECT_EQ(0, VekZRendering25Environment::Delete(env));
  EXPECT_EQ(1, env->m_RefCount);
  EXPECT_EQ(0, VekZRendering25Environment::Delete(env));
  EXPECT_EQ(0, m_pSection->GetTccbNum());

  auto* unheld = new VekZRendering25Environment();
  EXPECT_EQ(-1, VekZRendering25Environment::Delete(unheld));  // count 0: nothing changes
  EXPECT_EQ(0, unheld->m_RefCount);
  unheld->m_RefCount = 1;
  EXPECT_EQ(0, VekZRendering25Environment::Delete(unheld));
  EXPECT_EQ(-1, VekZRendering25Environment::Delete(nullptr));
}

}  // namespace
