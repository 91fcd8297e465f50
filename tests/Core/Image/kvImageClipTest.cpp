/*
 * Checks how a clip picks a frame for a time, which images it takes in and how it shares ownership
 * of them. The lookup tests ask imageAt and descriptorAt for the same times, so both must agree on
 * the frame. A time without a frame yields a null reference from one and zeroed fields from the
 * other, not an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvImage.h"
#include "kvImageTestSupport.h"

using Halden::auto_ref;
using Halden::Image::ClipOfImages;
using Halden::Image::Descriptor;
using Halden::Image::Image;
using Halden::Image::Rect;

namespace {

auto_ref<Image> image(int depth, int type, int width) {
    return auto_ref<Image>(new Image(0, 0, width, 2, depth, type));
}

bool allZero(const Descriptor& d) {
    return d.bitDepth == 0 && d.pixelType == 0 && d.bounds.x0 == 0 && d.bounds.x1 == 0 &&
           d.bounds.y1 == 0 && d.dataWindow.x1 == 0 && d.dataWindow.y1 == 0;
}

}  // namespace

TEST(ClipOfImages, EmptyClipFindsNothing) {
    auto_ref<ClipOfImages> clip(new ClipOfImages("plate", 8, 2));
    EXPECT_EQ(clip->frameCount(), 0.0);
    EXPECT_EQ(clip->firstFrame(), 0.0);
    for (double t : {0.0, 1.0, -1.0}) {
        EXPECT_FALSE(clip->imageAt(t));
        EXPECT_TRUE(allZero(clip->descriptorAt(t)));
    }
}

TEST(ClipOfImages, LookupByTimeTruncatesTowardZero) {
    auto_ref<ClipOfImages> clip(new ClipOfImages("plate", 8, 2));
    // Widths 1, 2 and 3 tell the frames apart: the frame at index i has a data window ending at i
    // + 1.
    auto_ref<Image> images[] = {image(8, 2, 1), image(8, 2, 2), image(8, 2, 3)};
    for (const auto& i : images) clip->addImage(i);
    EXPECT_EQ(clip->frameCount(), 3.0);

    // Truncation sends -0.5 to frame 0, where rounding down would give -1 and find nothing.
    // 4294967296 is 2^32, so an index cut to its low 32 bits would wrongly become 0. NaN and
    // infinity have no integer value and must be ruled out before any conversion.
    struct Case {
        double time;
        int index;  // -1: none
    } cases[] = {{0.0, 0},           {1.5, 1},
                 {2.9, 2},           {-0.5, 0},
                 {3.0, -1},          {-1.0, -1},
                 {std::nan(""), -1}, {std::numeric_limits<double>::infinity(), -1},
                 {-1e12, -1},        {4294967296.0, -1}};
    for (const Case& c : cases) {
        auto_ref<Image> found = clip->imageAt(c.time);
        const Descriptor d = clip->descriptorAt(c.time);
        if (c.index < 0) {
            EXPECT_FALSE(found) << c.time;
            EXPECT_TRUE(allZero(d)) << c.time;
        } else {
            EXPECT_EQ(found.get(), images[c.index].get()) << c.time;
            EXPECT_EQ(d.dataWindow.x1, c.index + 1) << c.time;
            EXPECT_EQ(d.bitDepth, 8);
        }
    }
}

TEST(ClipOfImages, RefusesNullAndMismatchedImages) {
    auto_ref<ClipOfImages> clip(new ClipOfImages("plate", 8, 2));
    clip->addImage(image(8, 2, 4));
    KV_EXPECT_THROW_MSG(clip->addImage(image(16, 2, 4)), Halden::Exceptions::WrongType,
                        "'Adding image to Halden::Image::ClipOfImages' should be "
                        "'incompatable pixel types'");
    KV_EXPECT_THROW_MSG(clip->addImage(image(8, 1, 4)), Halden::Exceptions::WrongType,
                        "'Adding image to Halden::Image::ClipOfImages' should be "
                        "'incompatable pixel types'");
    KV_EXPECT_THROW_MSG(clip->addImage(auto_ref<Image>()), Halden::Exceptions::NullPointer,
                        "'Adding image to Halden::Image::ClipOfImages' is null");
    // The three refused images leave the count as it was.
    EXPECT_EQ(clip->frameCount(), 1.0);

    // Only depth and pixel type must match.
    clip->addImage(auto_ref<Image>(new Image(Rect(0, 0, 9, 9), Rect(2, 2, 3, 3), 8, 2)));
    EXPECT_EQ(clip->frameCount(), 2.0);

    // The new depth governs later additions only; frame 0, added before, still reports 8 bits
    // below.
    clip->setBitDepth(16);
    EXPECT_THROW(clip->addImage(image(8, 2, 1)), Halden::Exceptions::WrongType);
    clip->addImage(image(16, 2, 1));
    EXPECT_EQ(clip->frameCount(), 3.0);
    EXPECT_EQ(clip->imageAt(0)->bitDepth, 8);
}

TEST(ClipOfImages, HoldsOneCountOfEveryImage) {
    auto_ref<Image> kept = image(32, 3, 2);
    {
        auto_ref<ClipOfImages> clip(new ClipOfImages("plate", 32, 3));
        clip->addImage(kept);
        // One count belongs to kept and one to the clip; found then adds the third.
        EXPECT_EQ(kept->refCount(), 2u);
        auto_ref<Image> found = clip->imageAt(0.2);
        EXPECT_EQ(kept->refCount(), 3u);
    }
    // Leaving the block destroys found and the clip, and the clip gives back its count.
    EXPECT_EQ(kept->refCount(), 1u);
    EXPECT_EQ(kept->byteCount(), 16u);
}
