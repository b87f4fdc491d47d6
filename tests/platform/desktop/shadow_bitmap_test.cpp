// The drop shadow's image: size, the hole under the window, the soft rim along straight
// and rounded edges, and the kernel's fall-off.

#include "platform/desktop/shadow_bitmap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::desktop {
namespace {

TEST(ShadowBitmap, ClientValuesGiveAFourPixelRimAroundATransparentHole) {
  const ShadowImage image = BuildShadowBitmap({400, 300, {}}, ClientShadowParams());
  ASSERT_EQ(image.width, 408);
  ASSERT_EQ(image.height, 308);

  // Under the parent (image 4..403 x 4..303) nothing is drawn.
  for (int y = 4; y < 304; y += 3) {
    for (int x = 4; x < 404; x += 7) ASSERT_EQ(image.At(x, y), 0u) << x << "," << y;
  }
  for (int x : {4, 403}) {
    for (int y : {4, 303}) EXPECT_EQ(image.At(x, y), 0u) << "corner " << x << "," << y;
  }
  // From the window's edge outwards, on each of the four straight edges.
  const int rim[4] = {33, 25, 16, 8};
  for (int step = 0; step < 4; ++step) {
    EXPECT_EQ(image.AlphaAt(3 - step, 150), rim[step]) << "left";
    EXPECT_EQ(image.AlphaAt(404 + step, 150), rim[step]) << "right";
    EXPECT_EQ(image.AlphaAt(200, 3 - step), rim[step]) << "top";
    EXPECT_EQ(image.AlphaAt(200, 304 + step), rim[step]) << "bottom";
  }
  // Black: the colour channels are all zero, premultiplied or not.
  EXPECT_EQ(image.At(2, 150), 25u << 24);
  // The outer corners fade out further than the edges.
  EXPECT_LT(image.AlphaAt(0, 0), image.AlphaAt(0, 150));
}

TEST(ShadowBitmap, KernelFallsOffWithDistance) {
  // A one-pixel window with no offset and sharpness 5: the rim is the kernel itself,
  // centred on the window's pixel (after the hole), read along a row.
  ShadowParams params = ClientShadowParams();
  params.size = 5;
  const ShadowImage image = BuildShadowBitmap({1, 1, {}}, params);
  ASSERT_EQ(image.width, 11);
  // Size 5 = sharpness: no erosion, radius 5, alphas 50 41 33 25 16 8 at distance 0..5;
  // the centre lies under the window (cut out), the rest is the body or the kernel.
  EXPECT_EQ(image.AlphaAt(5, 5), 0);
  const int expected[6] = {50, 41, 33, 25, 16, 8};
  for (int dist = 1; dist <= 5; ++dist) {
    EXPECT_EQ(image.AlphaAt(5 + dist, 5), expected[dist]) << dist;
    EXPECT_EQ(image.AlphaAt(5, 5 - dist), expected[dist]) << dist;
  }
  // The kernel's rim is round: a diagonal cell at distance 5.66 > 5 stays clear.
  EXPECT_EQ(image.AlphaAt(1, 1), 0);
  EXPECT_EQ(image.AlphaAt(2, 2), static_cast<int>(50 * (1 - std::sqrt(18.0) / 6)));
}

TEST(ShadowBitmap, ColourIsPremultipliedAndOffsetsMoveTheHole) {
  ShadowParams params = ClientShadowParams();
  params.color = 0xFF8000;
  params.x_offset = 2;
  const ShadowImage image = BuildShadowBitmap({100, 80, {}}, params);
  const std::uint32_t pixel = image.At(1, 40);  // alpha 16, two pixels left of the hole
  EXPECT_EQ(pixel >> 24, 16u);
  EXPECT_EQ((pixel >> 16) & 0xFF, 255u * 16 / 255);
  EXPECT_EQ((pixel >> 8) & 0xFF, 128u * 16 / 255);
  EXPECT_EQ(pixel & 0xFF, 0u);
  // The hole follows the parent, which lies 2 pixels left of the shadow: it spans image
  // columns 2..101, and the shadow's own right side (up to column 102) shows solid.
  EXPECT_EQ(image.At(2, 40), 0u);
  EXPECT_EQ(image.At(101, 40), 0u);
  EXPECT_EQ(image.AlphaAt(102, 40), 50);
}

TEST(ShadowBitmap, RoundedRegionIsFollowed) {
  const ShadowParams params = ClientShadowParams();
  const ShadowImage square = BuildShadowBitmap({120, 90, {}}, params);
  const ShadowImage round = BuildShadowBitmap(RoundedRectShape(120, 90, 12), params);
  ASSERT_EQ(round.width, square.width);
  // Near the corner the square's shadow hugs the square (its corner pixels are the hole)
  // while the rounded one's follows the curve: shadow where the square would be, none
  // in the far corner that the curve leaves out.
  EXPECT_EQ(square.At(7, 7), 0u);
  EXPECT_GT(round.AlphaAt(7, 7), 0);
  EXPECT_GT(square.AlphaAt(2, 2), 0);
  EXPECT_EQ(round.AlphaAt(2, 2), 0);
  EXPECT_EQ(round.At(20, 20), 0u) << "inside the rounded outline: the hole";
  // Away from the corners both are the same straight rim.
  for (int step = 0; step < 4; ++step) {
    EXPECT_EQ(round.AlphaAt(3 - step, 45), square.AlphaAt(3 - step, 45));
    EXPECT_EQ(round.AlphaAt(60, 3 - step), square.AlphaAt(60, 3 - step));
  }
  // Along the diagonal the rim falls off outwards from the curve, as on a straight edge.
  EXPECT_GT(round.AlphaAt(7, 7), round.AlphaAt(6, 6));
  EXPECT_GT(round.AlphaAt(6, 6), round.AlphaAt(4, 4));
}

TEST(ShadowBitmap, DegenerateSizes) {
  EXPECT_TRUE(BuildShadowBitmap({0, 0, {}}, ClientShadowParams()).pixels.size() == 64u)
      << "an empty window still gets its 8 x 8 rim image";
  ShadowParams negative = ClientShadowParams();
  negative.size = -3;
  const ShadowImage image = BuildShadowBitmap({10, 10, {}}, negative);
  EXPECT_EQ(image.width, 10);
  EXPECT_EQ(image.height, 10);
}

}  // namespace
}  // namespace tw::desktop
