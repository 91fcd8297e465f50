#include <gtest/gtest.h>

#include <sstream>

#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"

namespace {

template <class T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

TEST(GmText, VectorsAndBoxes) {
    EXPECT_EQ(text(GmVec2(1.5f, -2)), "1.5 -2");
    EXPECT_EQ(text(GmVec3(1, 2, 3)), "1 2 3");
    EXPECT_EQ(text(GmVec4(1, 2, 3, 4)), "1 2 3 4");
    // Minimum corner first, not the held order.
    EXPECT_EQ(text(GmBox2(1, 3, 2, 4)), "1 2 3 4");
    EXPECT_EQ(text(GmBox3(1, 4, 2, 5, 3, 6)), "1 2 3  4 5 6");
}

TEST(GmText, StreamFormattingApplies) {
    std::ostringstream os;
    os.precision(3);
    os << GmVec2(1.0f / 3.0f, 2.0f / 3.0f);
    EXPECT_EQ(os.str(), "0.333 0.667");
}

TEST(GmText, ReadBackWhatIsWritten) {
    GmBox2 b2;
    std::istringstream("1 2 3 4") >> b2;
    EXPECT_EQ(b2, GmBox2(1, 3, 2, 4));
    GmBox2 p;
    std::istringstream("0 1 2 3") >> p;
    EXPECT_EQ(p, GmBox2(0, 2, 1, 3));

    GmBox3 b3;
    std::istringstream(text(GmBox3(1, 4, 2, 5, 3, 6))) >> b3;
    EXPECT_EQ(b3, GmBox3(1, 4, 2, 5, 3, 6));

    GmVec2 v2;
    std::istringstream("  7.25\n-1e3") >> v2;  // any white space separates
    EXPECT_EQ(v2, GmVec2(7.25f, -1000.0f));
    GmVec3 v3;
    std::istringstream(text(GmVec3(0.1f, 2, -3))) >> v3;
    EXPECT_EQ(v3, GmVec3(0.1f, 2, -3));
}

TEST(GmText, FailedReadLeavesValueUnchanged) {
    const struct { const char* input; } cases[] = {{"1 2 3"}, {"1 x 3 4"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        GmBox2 b(9, 9, 9, 9);
        std::istringstream is(c.input);
        is >> b;
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(b, GmBox2(9, 9, 9, 9));
    }
    GmVec3 v(5, 6, 7);
    std::istringstream is("1 2");
    is >> v;
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(v, GmVec3(5, 6, 7));
}

TEST(GmText, Matrices) {
    EXPECT_EQ(text(GmMatrix33::identity), "[ 1,0,0\n0,1,0\n0,0,1 ]");
    EXPECT_EQ(text(GmMatrix33(1, 2, 3, 4, 5, 6, 7, 8, 9)), "[ 1,2,3\n4,5,6\n7,8,9 ]");
    EXPECT_EQ(text(GmMatrix44(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)),
              "1, 2, 3, 4\n5, 6, 7, 8\n9, 10, 11, 12\n13, 14, 15, 16\n");
}
