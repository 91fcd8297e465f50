/*
 * Counts the pixels a small test processor visits and compares the window it ran over with the one
 * expected, for empty images, default extents, clipping, margins, pushed windows and field rows.
 * Visitor copies the window during setup and its workers add their shares to one counter, so both
 * can be checked once process returns. Corners given to setWindow and read from getWindow include
 * the last column and row, while a stored KvImgWindow ends one past them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kvImageTestSupport.h"
#include "kvImgProc.h"
#include "kvTexture.h"

namespace {

// Counts the pixels its workers visit and records the window it ran over.
class Visitor : public KvImgProc1<KvTextureSingleF> {
public:
    // Atomic because several workers may add their shares at once. Nothing here resets it, so a
    // test that reuses a Visitor must zero it between runs.
    std::atomic<long> visited{0};
    KvImgWindow ranOver;

    void setupImage() override { ranOver = window; }
    void processRows() override {
        int y0, y1, x0, x1;
        threadRows(y0, y1);
        windowColumns(x0, x1);
        // Without the guard, a share with both extents negative would multiply to a positive
        // count. The cast comes first so that the product is formed in long.
        if (y1 > y0 && x1 > x0) visited += long(y1 - y0) * (x1 - x0);
    }
};

void expectWindow(const KvImgProc& p, int x0, int y0, int x1, int y1) {
    int a, b, c, d;
    p.getWindow(a, b, c, d);
    EXPECT_EQ(a, x0);
    EXPECT_EQ(b, y0);
    EXPECT_EQ(c, x1);
    EXPECT_EQ(d, y1);
}

TEST(KvImgProc, RejectsEmptyImageSetsBeforeChangingAnything) {
    Visitor v;
    v.setWindow(1, 2, 3, 4);
    KvTextureSingleF noWidth;
    noWidth.resize(0, 5);
    KV_EXPECT_THROW_MSG(v.process(nullptr), Halden::Exceptions::BadValue,
                        "'Empty image set to process over!' is a bad value.");
    KV_EXPECT_THROW_MSG(v.process(&noWidth), Halden::Exceptions::BadValue,
                        "'Empty image set to process over!' is a bad value.");
    // Sizes but no buffer is just as empty.
    KvTextureSingleF noBuffer;
    noBuffer.resize(4, 4);
    KV_EXPECT_THROW_MSG(v.process(&noBuffer), Halden::Exceptions::BadValue,
                        "'Empty image set to process over!' is a bad value.");
    // The window set before the three refused calls survives them, and no worker ran.
    expectWindow(v, 1, 2, 3, 4);
    EXPECT_EQ(v.visited, 0);
}

TEST(KvImgProc, DefaultWindowIsTheImageExtentAndIsKept) {
    Visitor fresh;
    // An empty window reads back with its last column and row at -1, one before the first.
    expectWindow(fresh, 0, 0, -1, -1);

    KvTextureSingleF image(640, 480);
    Visitor v;
    v.process(&image);
    expectWindow(v, 0, 0, 639, 479);
    EXPECT_EQ(v.visited, 640L * 480);

    // Reused without a new window, a wider image is processed only over the
    // first image's extent.
    Visitor r;
    KvTextureSingleF narrow(50, 10), wide(100, 10);
    // This run fixes the window at 50 x 10, so the wide image yields 500 pixels until clearWindow
    // lets the next run take its own extent.
    r.process(&narrow);
    r.visited = 0;
    r.process(&wide);
    EXPECT_EQ(r.visited, 500);
    r.clearWindow();
    r.visited = 0;
    r.process(&wide);
    EXPECT_EQ(r.visited, 1000);
}

TEST(KvImgProc, WindowsAreClippedCornerByCorner) {
    KvTextureSingleF image(10, 10);
    struct Case {
        int x0, y0, x1, y1;
        // Ends are exclusive here: the inclusive window 3, 2 to 4, 5 is stored as 3, 2, 5, 6.
        KvImgWindow clipped;  // stored form
    } cases[] = {
        {-5, -5, 20, 20, {0, 0, 10, 10}},
        {3, 2, 4, 5, {3, 2, 5, 6}},
        {15, 3, 25, 4, {9, 3, 10, 5}},   // wholly right: the last column
        {-20, 3, -10, 4, {0, 3, 0, 5}},  // wholly left: empty
    };
    for (const Case& c : cases) {
        Visitor v;
        v.setWindow(c.x0, c.y0, c.x1, c.y1);
        v.process(&image);
        EXPECT_EQ(v.ranOver.x0, c.clipped.x0);
        EXPECT_EQ(v.ranOver.x1, c.clipped.x1);
        EXPECT_EQ(v.ranOver.y0, c.clipped.y0);
        EXPECT_EQ(v.ranOver.y1, c.clipped.y1);
        // The window right of the image still counts 1 * 2 pixels, the one left of it 0 * 2.
        EXPECT_EQ(v.visited, long(c.clipped.x1 - c.clipped.x0) * (c.clipped.y1 - c.clipped.y0));
    }

    // Image axes that start elsewhere clip in those coordinates.
    KvTextureSingleF shifted(10, 10);
    shifted.x.start = 100;
    Visitor v;
    v.process(&shifted);
    expectWindow(v, 100, 0, 109, 9);
}

TEST(KvImgProc, MarginsWindowStackAndFieldRules) {
    Visitor v;
    v.setWindowWithMargin(10, 10, 20, 20, 2, 2);
    expectWindow(v, 8, 8, 23, 23);

    Visitor s;
    KvIPWindowStack stack(&s);
    EXPECT_FALSE(stack.popWindow());
    s.setWindow(0, 0, 9, 9);
    // Ten pushes fill the stack. Further ones, with or without corners, return false and leave the
    // current window alone.
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(stack.pushWindow(k, k, 20, 20));
    expectWindow(s, 9, 9, 20, 20);
    EXPECT_FALSE(stack.pushWindow(1, 1, 2, 2));
    EXPECT_FALSE(stack.pushWindow());
    expectWindow(s, 9, 9, 20, 20);
    int a, b, c, d;
    // Gives the window from before the first push, however many were pushed since.
    stack.originalWindow(a, b, c, d);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 9);
    EXPECT_TRUE(stack.popWindow());
    expectWindow(s, 8, 8, 20, 20);
    stack.popAllWindows();
    expectWindow(s, 0, 0, 9, 9);
    EXPECT_EQ(stack.depth(), 0);

    // A pushed window does not count as set: the next run takes the extent.
    Visitor p;
    KvIPWindowStack pstack(&p);
    pstack.pushWindow(2, 2, 3, 3);
    KvTextureSingleF image(6, 6);
    p.process(&image);
    // Honouring the pushed 2 x 2 window would have given 4.
    EXPECT_EQ(p.visited, 36);

    // Each entry holds field mode, starting row and expected first row. Mode 1 takes even rows, so
    // 5 moves on to 6; mode 2 takes odd rows, so 4 moves on to 5; mode 0 takes the row as it is.
    const int rows[][4] = {{1, 5, 6}, {2, 5, 5}, {2, 4, 5}, {1, 4, 4}, {0, 5, 5}};
    for (const auto& r : rows) EXPECT_EQ(kvFirstFieldRow(r[0], r[1]), r[2]);
    EXPECT_EQ(kvFieldRowStep(1), 2);
    EXPECT_EQ(kvFieldRowStep(2), 2);
    EXPECT_EQ(kvFieldRowStep(0), 1);
}

TEST(KvImgProc, SerialRunGivesTheWholeWindowToOneWorker) {
    class Bands : public KvImgProc1<KvTextureSingleF> {
    public:
        // Plain integers are enough only because the run is serial; parallel workers would write
        // them at the same time.
        int calls = 0, y0 = -1, y1 = -1;
        void processRows() override {
            ++calls;
            threadRows(y0, y1);
        }
    } b;
    b.enabled = false;
    KvTextureSingleF image(3, 9);
    b.process(&image);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.y1, 9);
}

}  // namespace
