/*
 * Checks that an EulerAngles order word selects the right axes and frame, and that angles survive
 * conversion to a matrix and back under that order. The order has to be set before angles are read
 * from a matrix, since fromMatrix expresses the rotation in the order the object already holds.
 * Expected matrices are built independently from single-axis rotations, and angle wrapping is
 * checked separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "kvEulerAngles.h"

namespace {

std::string text(const EulerAngles& e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

// Indexed by order word: 8 times the first axis, plus 4 for odd parity, 2 for a repeated first
// axis and 1 for rotating axes. Word 21 = 16 + 4 + 1 is therefore ZYXr.
const char* const kOrderNames[24] = {"XYZ", "XYZr", "XYX", "XYXr", "XZY", "XZYr", "XZX", "XZXr",
                                     "YZX", "YZXr", "YZY", "YZYr", "YXZ", "YXZr", "YXY", "YXYr",
                                     "ZXY", "ZXYr", "ZXZ", "ZXZr", "ZYX", "ZYXr", "ZYZ", "ZYZr"};

GmMatrix33 rotation(int axis, float angle) {
    GmMatrix44 m;
    if (axis == 0) m.rotateX(angle);
    if (axis == 1) m.rotateY(angle);
    if (axis == 2) m.rotateZ(angle);
    return GmMatrix33(m.e[0], m.e[1], m.e[2], m.e[4], m.e[5], m.e[6], m.e[8], m.e[9], m.e[10]);
}

}  // namespace

TEST(EulerAngles, DecodesOrderWords) {
    EulerAngles e;
    e.setOrder(21);
    EXPECT_EQ(e.orderWord, 21);
    EXPECT_EQ(e.bits.firstAxis, 2);
    EXPECT_EQ(e.bits.evenParity, 0);
    EXPECT_EQ(e.bits.firstAxisRepeated, 0);
    EXPECT_EQ(e.bits.staticFrame, 0);
    EXPECT_EQ(text(e), "(0 0 0 ZYXr)");
    for (int w = 0; w < 24; ++w) {
        e.setOrder(w);
        EXPECT_EQ(text(e), std::string("(0 0 0 ") + kOrderNames[w] + ")") << "word " << w;
    }
    // Here the first-axis field is 3, which names no axis; these words print like words 0 to 7,
    // starting from X.
    for (int w = 24; w < 32; ++w) {
        e.setOrder(w);
        EXPECT_EQ(text(e), std::string("(0 0 0 ") + kOrderNames[w - 24] + ")") << "word " << w;
    }
}

TEST(EulerAngles, AxisOrderAndPositions) {
    EulerAngles e(0, 0, 0, 21);  // Z, Y, X
    int i, j, k, px, py, pz;
    e.axisOrder(i, j, k);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 1);
    EXPECT_EQ(k, 0);
    // Gives the slot of x, y and z within the order, the inverse of axisOrder. Reversing the axes
    // is its own inverse, so both calls yield 2, 1, 0 here.
    e.axisPositions(px, py, pz);
    EXPECT_EQ(px, 2);
    EXPECT_EQ(py, 1);
    EXPECT_EQ(pz, 0);
    e.setFromAxisAngles(GmVec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(e.angles[0], 0.3f);
    EXPECT_EQ(e.angles[1], 0.2f);
    EXPECT_EQ(e.angles[2], 0.1f);
}

// The matrix equals the rotations composed in the order the word names:
// static axes a0 about A0 first, rotating axes a2 about A0 first.
TEST(EulerAngles, MatrixComposesTheAxisRotations) {
    for (int w = 0; w < 24; ++w) {
        SCOPED_TRACE(kOrderNames[w]);
        EulerAngles e(0.3f, 0.4f, 0.5f, w);
        int i, j, k;
        e.axisOrder(i, j, k);
        // In a repeated order such as XYX the third rotation is about the first axis again, while
        // k still names the axis left out.
        const int a2 = e.bits.firstAxisRepeated ? i : k;
        const float first = e.bits.staticFrame ? 0.3f : 0.5f;
        const float last = e.bits.staticFrame ? 0.5f : 0.3f;
        const GmMatrix33 expected = rotation(i, first) * rotation(j, 0.4f) * rotation(a2, last);
        const GmMatrix33 m = e.toMatrix();
        for (int n = 0; n < 9; ++n) EXPECT_NEAR(m.e[n], expected.e[n], 1e-6f) << n;
        const GmMatrix44 m4 = e.toMatrix44();
        EXPECT_EQ(m4, GmMatrix44(m));
    }
}

TEST(EulerAngles, EveryOrderRoundTripsThroughTheMatrix) {
    for (int w = 0; w < 24; ++w) {
        SCOPED_TRACE(kOrderNames[w]);
        EulerAngles e(0.3f, 0.4f, 0.5f, w);
        const GmMatrix33 m = e.toMatrix();
        EulerAngles back(0, 0, 0, w);
        back.fromMatrix(m);
        // Matrices are compared rather than angles because different angle triples can describe
        // the same rotation.
        const GmMatrix33 again = back.toMatrix();
        for (int n = 0; n < 9; ++n) EXPECT_NEAR(again.e[n], m.e[n], 1e-6f) << n;

        EulerAngles back4(0, 0, 0, w);
        back4.fromMatrix(e.toMatrix44());
        for (int n = 0; n < 3; ++n) EXPECT_NEAR(back4.angles[n], back.angles[n], 1e-6f);
    }
    // With three distinct axes and a middle angle inside plus or minus pi/2, the original angles
    // themselves come back.
    EulerAngles e(0.3f, 0.4f, 0.5f, 0);
    EulerAngles back(0, 0, 0, 0);
    back.fromMatrix(e.toMatrix());
    EXPECT_NEAR(back.angles[0], 0.3f, 1e-6f);
    EXPECT_NEAR(back.angles[1], 0.4f, 1e-6f);
    EXPECT_NEAR(back.angles[2], 0.5f, 1e-6f);
}

TEST(EulerAngles, ReexpressesOneRotationInAnotherOrder) {
    EulerAngles zyx(0.2f, -0.6f, 1.1f, EulerAngles::eZYXr);
    EulerAngles zxy(0, 0, 0, EulerAngles::eZXYr);
    zxy.fromMatrix(zyx.toMatrix());
    const GmMatrix33 a = zyx.toMatrix(), b = zxy.toMatrix();
    for (int n = 0; n < 9; ++n) EXPECT_NEAR(a.e[n], b.e[n], 1e-6f);
}

TEST(EulerAngles, WrapAngle) {
    const struct {
        float in, out;
    } cases[] = {
        {3.0f * 3.14159265358979f / 2.0f, -1.5707963f},
        {7.0f, 0.7168145f},
        {3.1415927f, -3.1415925f},
        {-3.1415927f, 3.1415925f},
        {1.0f, 1.0f},
        {-20.0f, -1.1504440f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(EulerAngles::wrapAngle(c.in), c.out) << c.in;
}
