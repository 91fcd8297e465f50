#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvRect.h"

TEST(GmVec, LayoutIsPlainFloats) {
    // Textures and persisted data treat the vectors as packed floats.
    EXPECT_EQ(sizeof(GmVec2), 2 * sizeof(float));
    EXPECT_EQ(sizeof(GmVec3), 3 * sizeof(float));
    EXPECT_EQ(sizeof(GmVec4), 4 * sizeof(float));
    EXPECT_TRUE((std::is_same<GmVec2, sGmVec2>::value));
    EXPECT_TRUE(std::is_trivially_copyable<GmVec2>::value);
    EXPECT_TRUE((std::is_base_of<KvMemoryArrayAllocator, GmVec4>::value));
}

TEST(GmVec, ZeroLengthNormalisesToZero) {
    EXPECT_EQ(GmVec2(0, 0).normalized(), GmVec2(0, 0));
    EXPECT_EQ(GmVec3(0, 0, 0).normalized(), GmVec3(0, 0, 0));
    GmVec3 n = GmVec3(3, 0, 4).normalized();
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
}

TEST(GmVec, ArithmeticAndCross) {
    EXPECT_EQ(GmVec2(1, 2) + GmVec2(3, 5), GmVec2(4, 7));
    EXPECT_EQ(GmVec2(1, 2) - GmVec2(3, 5), GmVec2(-2, -3));
    EXPECT_EQ(2.0f * GmVec3(1, 2, 3), GmVec3(2, 4, 6));
    EXPECT_EQ(GmVec3(1, 0, 0).cross(GmVec3(0, 1, 0)), GmVec3(0, 0, 1));
    EXPECT_FLOAT_EQ(GmVec3(1, 2, 3).dot(GmVec3(4, 5, 6)), 32.0f);
    EXPECT_NE(GmVec2(NAN, 0), GmVec2(NAN, 0));
}

TEST(GmBox, EmptyBoxTakesFirstPointWhole) {
    GmBox3 b;
    EXPECT_EQ(b.x0, FLT_MAX);
    EXPECT_EQ(b.x1, -FLT_MAX);
    EXPECT_EQ(b.z0, 3.4028234663852886e+38f);
    b.extend(GmVec3(1, 2, 3));
    EXPECT_EQ(b, GmBox3(1, 1, 2, 2, 3, 3));
    b.extend(GmVec3(-1, 5, 3));
    EXPECT_EQ(b, GmBox3(-1, 1, 2, 5, 3, 3));
    EXPECT_TRUE(b.contains(GmVec3(1, 5, 3)));  // edges belong to the box
    EXPECT_FALSE(b.contains(GmVec3(1.5f, 5, 3)));

    GmBox2 b2 = GmBox2::emptyBox();
    b2.extend(GmVec2(4, -2)).extend(GmVec2(1, 3));
    EXPECT_EQ(b2, GmBox2(1, 4, -2, 3));
}

TEST(GmBox, HeldOrderAndEquality) {
    GmBox2 b(1, 3, 2, 4);  // x0, x1, y0, y1
    EXPECT_EQ(b.x0, 1.0f);
    EXPECT_EQ(b.x1, 3.0f);
    EXPECT_EQ(b.y0, 2.0f);
    EXPECT_EQ(b.y1, 4.0f);
    EXPECT_EQ(GmBox2(), GmBox2(0, 0, 0, 0));
    EXPECT_NE(b, GmBox2(1, 3, 2, 5));
    GmBox2 nan(NAN, 1, 2, 3);
    EXPECT_TRUE(nan != nan);  // a NaN component always differs
}

TEST(KvRectI, InclusiveCorners) {
    static_assert(std::is_standard_layout<KvRectI>::value, "plain record");
    KvRectI r(0, 0, 719, 575);
    EXPECT_EQ(r.width(), 720);
    EXPECT_EQ(r.height(), 576);
    EXPECT_TRUE(r.contains(719, 575));
    EXPECT_FALSE(r.contains(720, 0));
    EXPECT_EQ(KvRectI(1, 2, 3, 4), KvRectI(1, 2, 3, 4));
    EXPECT_NE(KvRectI(1, 2, 3, 4), KvRectI(1, 2, 4, 3));
    // Memory order x0, y0, x1, y1.
    EXPECT_EQ(offsetof(KvRectI, y0), 4u);
    EXPECT_EQ(offsetof(KvRectI, x1), 8u);
    EXPECT_EQ(offsetof(KvRectI, y1), 12u);
}
