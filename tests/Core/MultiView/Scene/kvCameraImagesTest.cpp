#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kvCameraImages.h"
#include "kvException.h"
#include "kvGradientSampler.h"
#include "kvImageResizer.h"
#include "kvMoveSampler.h"
#include "kvMultiViewCamera.h"
#include "kvTrackingTestSupport.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::CameraErodeProc;
using Halden::MultiView::CameraGaussianBlur;
using Halden::MultiView::CameraGradient;
using Halden::MultiView::CameraGradImageProc;
using Halden::MultiView::CameraImage;

namespace {

class CameraImagesTest : public ::testing::Test {
protected:
    void SetUp() override { Halden::Thread::setProcessorCount(4); }
};

// The camera's images prepared from the shifted test texture at w x h.
void prepareShifted(Camera& camera, int w, int h) {
    KvTexture<PixelSingleF> grey;
    TrackingTest::fillShifted(grey, w, h, 0.0, 0.0);
    camera.prepareImages(grey, false, 1.0f);
}

// Every texel of an image, row by row.
template <class Image>
std::vector<GmVec2> texelsOf(const Image& image) {
    std::vector<GmVec2> texels;
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i) texels.push_back(image.texel(i, j));
    return texels;
}

struct SizeCase {
    int w, h;
    float s;
    int W, H;
    double imageScale;
    int windowW, windowH;
    int levels;
};

TEST_F(CameraImagesTest, AnalysisSizeScaleWindowAndLevels) {
    const SizeCase cases[] = {
        {1920, 1080, 1.0f, 720, 405, 0.375, 1920, 1080, 11},
        {960, 540, 0.5f, 720, 405, 0.375, 1920, 1080, 10},
        {720, 576, 1.0f, 720, 576, 1.0, 720, 576, 10},
        {640, 480, 1.0f, 720, 540, 1.125, 640, 480, 10},
        {1000, 1000, 1.0f, 576, 576, 0.576, 1000, 1000, 10},
        {1998, 1080, 1.0f, 720, 390, 720.0 / 1998.0, 1998, 1080, 11},
        {2048, 1556, 1.0f, 720, 548, 720.0 / 2048.0, 2048, 1556, 12},
        {4096, 2160, 1.0f, 720, 380, 720.0 / 4096.0, 4096, 2160, 13},
        {1, 1, 1.0f, 576, 576, 576.0, 1, 1, 1},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " s=" << c.s);
        KvTexture<PixelSingleF> grey;
        TrackingTest::fill(grey, c.w, c.h,
                           [](int i, int j) { return 0.25 + 0.001 * (i % 7 + j % 5); });
        Camera camera;
        camera.prepareImages(grey, false, c.s);
        EXPECT_EQ(camera.image.width(), c.W);
        EXPECT_EQ(camera.image.height(), c.H);
        EXPECT_EQ(camera.gradientImage.width(), c.W);
        EXPECT_EQ(camera.gradientImage.height(), c.H);
        EXPECT_NEAR(camera.imageScale, c.imageScale, 1e-6 * c.imageScale);
        EXPECT_EQ(camera.window, KvRectI(0, 0, c.windowW - 1, c.windowH - 1));
        ASSERT_EQ(camera.imagePyramid.count, c.levels);
        ASSERT_EQ(camera.gradientPyramid.count, c.levels);
        for (int L = 0; L < c.levels; ++L) {
            EXPECT_EQ(camera.gradientPyramid.level(L).width(),
                      camera.imagePyramid.level(L).width());
            EXPECT_EQ(camera.gradientPyramid.level(L).height(),
                      camera.imagePyramid.level(L).height());
        }
        EXPECT_EQ(camera.imagePyramid.level(c.levels - 1).width(), 1);
        EXPECT_EQ(camera.imagePyramid.level(c.levels - 1).height(), 1);
        if (c.w == 1) {
            EXPECT_EQ(camera.gradientPyramid.texel(0, 0).x, 0.0f);
            EXPECT_EQ(camera.gradientPyramid.texel(0, 0).y, 0.0f);
        }
    }
}

TEST_F(CameraImagesTest, LevelZeroSharesTheSourceAndTheSourceAxesComeBack) {
    KvTexture<PixelSingleF> grey;
    TrackingTest::fillShifted(grey, 800, 600, 0.0, 0.0);
    grey.x.origin = 5;
    grey.y.origin = -7;
    grey.x.start = 2;
    grey.y.start = 3;
    std::vector<float> before;
    for (int j = 0; j < 600; ++j)
        for (int i = 0; i < 800; ++i) before.push_back(grey.texel(i, j).value());

    Camera camera;
    camera.prepareImages(grey, false, 1.0f);

    EXPECT_EQ(camera.imagePyramid.pixels, grey.pixels);
    EXPECT_EQ(camera.imagePyramid.x.origin, 0);
    EXPECT_EQ(camera.imagePyramid.y.origin, 0);
    EXPECT_EQ(grey.x.origin, 5);
    EXPECT_EQ(grey.y.origin, -7);
    EXPECT_EQ(grey.x.start, 2);
    EXPECT_EQ(grey.y.start, 3);
    std::size_t k = 0;
    bool unchanged = true;
    for (int j = 0; j < 600; ++j)
        for (int i = 0; i < 800; ++i)
            unchanged = unchanged && before[k++] == grey.texel(i, j).value();
    EXPECT_TRUE(unchanged);

    // The buffer outlives the caller's image while the pyramid holds it.
    const float corner = grey.texel(0, 0).value();
    grey.clear();
    EXPECT_EQ(camera.imagePyramid.texel(0, 0).value(), corner);

    camera.releaseImages();
    EXPECT_EQ(camera.imagePyramid.count, 0);
    EXPECT_EQ(camera.image.pixels, nullptr);
    EXPECT_EQ(camera.gradientImage.pixels, nullptr);
}

TEST_F(CameraImagesTest, PyramidGradientIsTheHalvedDifferenceAboveTheFloor) {
    struct Case {
        double slope;
        float expected;
    };
    // An undivided difference of 0.0008 lies under the floor; 0.002 stays and
    // is halved.
    for (const Case c : {Case{0.0004, 0.0f}, Case{0.001, 0.001f}}) {
        SCOPED_TRACE(c.slope);
        KvTexture<PixelSingleF> grey;
        TrackingTest::fill(grey, 64, 48, [&](int i, int) { return c.slope * i; });
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        Camera camera;
        camera.prepareImages(grey, false, 1.0f);
        const KvTexture<GmVec2, GmVec2>& g = camera.gradientPyramid.level(0);
        for (int j = 0; j < 48; ++j) {
            for (int i = 1; i < 63; ++i) {
                ASSERT_NEAR(g.texel(i, j).x, c.expected, 1e-6f) << i << "," << j;
                ASSERT_EQ(g.texel(i, j).y, 0.0f);
            }
        }
    }
}

// Every level's gradient, borders included, is what the gradient sampler
// gives for that level, bit for bit, on odd and even sizes under a black and
// a clamped edge, on one worker and on several (which share the rows out in
// blocks).
TEST_F(CameraImagesTest, PyramidGradientsAreTheSamplersOnEveryLevel) {
    for (const int workers : {1, 3, 7})
        for (const int mode : {int(KvTexAxis::eClamp), int(KvTexAxis::eBlack)}) {
            for (const int w : {97, 160, 961}) {
                const int h = w == 97 ? 61 : w == 160 ? 90 : 541;
                TrackingTest::Workers pin(workers);
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " width " << w << " workers " << workers);
                KvTexture<PixelSingleF> grey;
                TrackingTest::fill(grey, w, h, [](int i, int j) {
                    return TrackingTest::texture(1.3 * (i + 0.5), 1.3 * (j + 0.5)) +
                           ((i * 7 + j * 3) % 5 == 0 ? 0.0004 : 0.0);
                });
                grey.setEdgeModes(mode, mode);
                Camera camera;
                camera.prepareImages(grey, false, 1.0f);
                ASSERT_GT(camera.gradientPyramid.count, 3);
                for (int L = 0; L < camera.gradientPyramid.count; ++L) {
                    KvTexture<PixelSingleF>& from = camera.imagePyramid.level(L);
                    const KvTexture<GmVec2, GmVec2>& got = camera.gradientPyramid.level(L);
                    KvTexture<GmVec2, GmVec2> expected(from.width(), from.height());
                    KvGradientSamplerSingleF sampler;
                    sampler.scale = 0.5f;
                    sampler.zeroSmall = true;
                    sampler.process(&from, &expected);
                    for (int j = 0; j < from.height(); ++j)
                        for (int i = 0; i < from.width(); ++i) {
                            ASSERT_EQ(got.texel(i, j).x, expected.texel(i, j).x)
                                << L << ":" << i << "," << j;
                            ASSERT_EQ(got.texel(i, j).y, expected.texel(i, j).y)
                                << L << ":" << i << "," << j;
                        }
                }
            }
        }
}

// Differences at and around the floor, zeros of both signs, infinities and
// NaNs: the level-0 gradient holds the sampler's bits, along rows and
// columns, on one worker and on several.
TEST_F(CameraImagesTest, PyramidGradientKeepsTheSamplersBitsAtTheFloor) {
    const float floor = 0.001f;
    const float values[] = {0.0f,
                            -0.0f,
                            floor,
                            -floor,
                            std::nextafter(floor, 1.0f),
                            std::nextafter(floor, 0.0f),
                            -std::nextafter(floor, 1.0f),
                            0.0005f,
                            0.002f,
                            1e-40f,
                            0.75f,
                            INFINITY,
                            -INFINITY,
                            NAN};
    const int n = int(sizeof values / sizeof values[0]);
    const int w = 4 * n + 3, h = 4 * n + 3;
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        TrackingTest::Workers pin(workers);
        // Each value at (4k + 1) on a zero background, so that the central
        // differences at 4k and 4k + 2 are the value and its negation.
        KvTexture<PixelSingleF> grey;
        TrackingTest::fill(grey, w, h, [](int, int) { return 0.0; });
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                if (i % 4 == 1 && i / 4 < n && j % 7 == 3) grey.texel(i, j).value() = values[i / 4];
                if (j % 4 == 1 && j / 4 < n && i % 7 == 5) grey.texel(i, j).value() = values[j / 4];
            }
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        Camera camera;
        camera.prepareImages(grey, false, 1.0f);
        const KvTexture<GmVec2, GmVec2>& got = camera.gradientPyramid.level(0);
        KvTexture<GmVec2, GmVec2> expected(w, h);
        KvGradientSamplerSingleF sampler;
        sampler.scale = 0.5f;
        sampler.zeroSmall = true;
        sampler.process(&camera.imagePyramid.level(0), &expected);
        int zeroed = 0, kept = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const GmVec2 a = got.texel(i, j), b = expected.texel(i, j);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << "," << j;
                const float raw = grey.texel(std::min(i + 1, w - 1), j).value() -
                                  grey.texel(std::max(i - 1, 0), j).value();
                if (raw != 0.0f && a.x == 0.0f) ++zeroed;
                if (raw != 0.0f && a.x != 0.0f) ++kept;
            }
        // Both sides of the floor occur.
        EXPECT_GT(zeroed, 0);
        EXPECT_GT(kept, 0);
    }
}

// The analysis image is the move sampler's mip-mapped sample of the pyramid
// bit for bit, for reductions between two levels, onto one level and for an
// enlargement, under a clamped and a black edge, on one worker and on several.
TEST_F(CameraImagesTest, AnalysisImageIsTheMoveSamplersMipmap) {
    struct Case {
        int w, h;
        float s;
    };
    for (const int workers : {1, 7})
        for (const int mode : {int(KvTexAxis::eClamp), int(KvTexAxis::eBlack)}) {
            TrackingTest::Workers pin(workers);
            for (const Case c : {Case{1920, 1080, 1.0f}, Case{961, 541, 1.0f}, Case{97, 61, 1.0f},
                                 Case{1440, 1152, 2.0f}, Case{1440, 1152, 0.5f}}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " " << c.w << "x" << c.h
                                                << " s " << c.s << " workers " << workers);
                KvTexture<PixelSingleF> grey;
                TrackingTest::fill(grey, c.w, c.h, [](int i, int j) {
                    return TrackingTest::texture(0.7 * (i + 0.5), 0.9 * (j + 0.5));
                });
                grey.setEdgeModes(mode, mode);
                Camera camera;
                camera.prepareImages(grey, false, c.s);
                const float m = std::min(720.0f / float(c.w), 576.0f / float(c.h));
                const float inv = 1.0f / float(double(m * c.s) / double(c.s));
                KvTexture<PixelSingleF> expected(camera.image.width(), camera.image.height());
                KvMoveSamplerSingleF move;
                move.filter = KvMoveSamplerSingleF::eMoveMipmap;
                move.pyramid = &camera.imagePyramid;
                move.transform = GmMatrix33(inv, 0.0f, 0.0f, 0.0f, inv, 0.0f, 0.0f, 0.0f, 1.0f);
                move.process(&camera.imagePyramid, &expected);
                for (int j = 0; j < expected.height(); ++j)
                    for (int i = 0; i < expected.width(); ++i)
                        ASSERT_EQ(camera.image.texel(i, j).value(), expected.texel(i, j).value())
                            << i << "," << j;
            }
        }
}

TEST_F(CameraImagesTest, SobelOfAnUnscaledRampHasAZeroRing) {
    // 720 x 576 is the analysis size itself: the image is the source.
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, 720, 576, [](int i, int) { return double(i); });
    Camera camera;
    camera.prepareImages(grey, false, 1.0f);
    ASSERT_EQ(camera.image.width(), 720);
    for (int j = 0; j < 576; j += 25)
        for (int i = 0; i < 720; i += 13) ASSERT_EQ(camera.image.texel(i, j).value(), float(i));
    const KvTexture<GmVec2, GmVec2>& g = camera.gradientImage;
    for (int j = 0; j < 576; ++j) {
        for (int i = 0; i < 720; ++i) {
            const bool ring = i == 0 || j == 0 || i == 719 || j == 575;
            ASSERT_EQ(g.texel(i, j).x, ring ? 0.0f : 8.0f) << i << "," << j;
            ASSERT_EQ(g.texel(i, j).y, 0.0f) << i << "," << j;
        }
    }
}

// The Sobel image of uneven values, texel by texel in the filter's order of
// operations, with its zero ring, on narrow and wide images and one worker
// or several.
TEST_F(CameraImagesTest, SobelFollowsTheFilterOnUnevenValues) {
    struct Size {
        int w, h;
    };
    for (const int workers : {1, 3}) {
        TrackingTest::Workers pin(workers);
        for (const Size size : {Size{1, 4}, Size{2, 5}, Size{3, 3}, Size{37, 11}, Size{720, 405}}) {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " workers " << workers);
            CameraImage image;
            TrackingTest::fill(image, size.w, size.h, [](int i, int j) {
                const int k = (i * 7919 + j * 104729) % 1009;
                return (k % 3 == 0 ? 1000.0 : 0.001) * k / 1009.0 + 1e-7 * i;
            });
            CameraGradient gradient(size.w, size.h);
            CameraGradImageProc sobel;
            sobel.process(&image, &gradient);
            const auto v = [&](int i, int j) { return image.texel(i, j).value(); };
            for (int j = 0; j < size.h; ++j)
                for (int i = 0; i < size.w; ++i) {
                    const GmVec2 g = gradient.texel(i, j);
                    if (i == 0 || j == 0 || i == size.w - 1 || j == size.h - 1) {
                        ASSERT_EQ(g.x, 0.0f) << i << "," << j;
                        ASSERT_EQ(g.y, 0.0f) << i << "," << j;
                        continue;
                    }
                    const float gx = (((v(i + 1, j - 1) - v(i - 1, j - 1)) + v(i + 1, j + 1)) -
                                      v(i - 1, j + 1)) +
                                     (v(i + 1, j) - v(i - 1, j)) * 2.0f;
                    const float gy =
                        (v(i, j + 1) - v(i, j - 1)) * 2.0f +
                        (((v(i - 1, j + 1) - v(i - 1, j - 1)) + v(i + 1, j + 1)) - v(i + 1, j - 1));
                    ASSERT_EQ(g.x, gx) << i << "," << j;
                    ASSERT_EQ(g.y, gy) << i << "," << j;
                }
        }
    }
}

// The Sobel image prepareImages makes with the analysis image, band by band,
// is the filter's over the finished image, bit for bit, whatever the bands:
// on several worker counts, for tall, short and one- to three-row images,
// blurred or not.
TEST_F(CameraImagesTest, PreparedSobelIsTheFiltersOverTheFinishedImage) {
    struct Case {
        int w, h;
        bool blur;
    };
    for (const int workers : {1, 2, 3, 7}) {
        TrackingTest::Workers pin(workers);
        for (const Case c : {Case{1920, 1080, false}, Case{961, 541, false}, Case{1280, 720, true},
                             Case{300, 1000, false}, Case{2000, 3, false}, Case{2000, 5, false},
                             Case{3000, 2, false}}) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " blur " << c.blur << " workers " << workers);
            KvTexture<PixelSingleF> grey;
            TrackingTest::fill(grey, c.w, c.h, [](int i, int j) {
                return TrackingTest::texture(0.9 * (i + 0.5), 1.1 * (j + 0.5));
            });
            grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
            Camera camera;
            camera.prepareImages(grey, c.blur, 1.0f);
            CameraImage& image = camera.image;
            ASSERT_GT(image.height(), 0);
            CameraGradient expected(image.width(), image.height());
            CameraGradImageProc sobel;
            sobel.process(&image, &expected);
            const CameraGradient& got = camera.gradientImage;
            ASSERT_EQ(got.width(), image.width());
            ASSERT_EQ(got.height(), image.height());
            for (int j = 0; j < image.height(); ++j)
                for (int i = 0; i < image.width(); ++i) {
                    ASSERT_EQ(got.texel(i, j).x, expected.texel(i, j).x) << i << "," << j;
                    ASSERT_EQ(got.texel(i, j).y, expected.texel(i, j).y) << i << "," << j;
                }
        }
    }
}

TEST_F(CameraImagesTest, BlurKernelAndAConstantImageStaysConstant) {
    CameraGaussianBlur blur;
    blur.sigma = 0.6f;
    blur.buildKernel();
    const float taps[] = {0.0025663f, 0.1655246f, 0.6638183f, 0.1655246f, 0.0025663f};
    ASSERT_EQ(blur.kernel.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(blur.kernel[std::size_t(i)], taps[i], 5e-7f);

    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, 1000, 700, [](int, int) { return 0.3; });
    // Clamped edges keep the resampled image constant up to its border too.
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    Camera camera;
    camera.prepareImages(grey, true, 1.0f);
    for (int j = 0; j < camera.image.height(); ++j)
        for (int i = 0; i < camera.image.width(); ++i)
            ASSERT_NEAR(camera.image.texel(i, j).value(), 0.3f, 1e-6f) << i << "," << j;

    // A single bright pixel spreads into the five taps in both directions.
    CameraImage spot;
    TrackingTest::fill(spot, 9, 9, [](int i, int j) { return i == 4 && j == 4 ? 1.0 : 0.0; });
    blur.process(&spot);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            const bool inside = std::abs(i - 4) <= 2 && std::abs(j - 4) <= 2;
            const float expected = inside ? taps[i - 2] * taps[j - 2] : 0.0f;
            ASSERT_NEAR(spot.texel(i, j).value(), expected, 1e-6f) << i << "," << j;
        }
}

TEST_F(CameraImagesTest, ErosionIsACrossOfTheRoundedRadius) {
    auto mask = [](CameraImage& m) {
        TrackingTest::fill(m, 11, 11, [](int i, int j) {
            if (i == 5 && j == 5) return -1.0;
            return (i + j) % 3 == 0 ? 0.5 : 2.0;
        });
    };
    for (float radius : {0.0f, 0.4f, 1.5f}) {
        SCOPED_TRACE(radius);
        CameraImage m;
        mask(m);
        CameraErodeProc erode;
        erode.radius = radius;
        erode.process(&m);
        for (int j = 0; j < 11; ++j)
            for (int i = 0; i < 11; ++i) {
                float expected;
                if (radius == 0.0f) {
                    expected = (i == 5 && j == 5) ? -1.0f : ((i + j) % 3 == 0 ? 0.5f : 2.0f);
                } else if (radius < 0.5f) {
                    expected = (i == 5 && j == 5) ? 0.0f : 1.0f;
                } else {
                    const bool onCross =
                        (i == 5 && std::abs(j - 5) <= 2) || (j == 5 && std::abs(i - 5) <= 2);
                    expected = onCross ? 0.0f : 1.0f;
                }
                ASSERT_EQ(m.texel(i, j).value(), expected) << i << "," << j;
            }
    }
}

TEST_F(CameraImagesTest, MaskScalesTheGradientImage) {
    Camera camera;
    KvTexture<PixelSingleF> mask;
    TrackingTest::fill(mask, 1440, 810, [](int i, int) { return i < 720 ? 0.0 : 1.0; });
    camera.resizeImage(mask);  // nothing prepared: nothing to do
    EXPECT_EQ(camera.gradientImage.pixels, nullptr);

    prepareShifted(camera, 1440, 810);
    const int W = camera.gradientImage.width(), H = camera.gradientImage.height();
    const std::vector<GmVec2> before = texelsOf(camera.gradientImage);

    KvTexture<PixelSingleF> ones;
    TrackingTest::fill(ones, 1440, 810, [](int, int) { return 1.0; });
    camera.resizeImage(ones);
    std::size_t k = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i, ++k) {
            ASSERT_EQ(camera.gradientImage.texel(i, j).x, before[k].x);
            ASSERT_EQ(camera.gradientImage.texel(i, j).y, before[k].y);
        }

    mask.x.origin = 3;
    camera.resizeImage(mask);
    EXPECT_EQ(mask.x.origin, 3);
    k = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i, ++k) {
            const GmVec2 g = camera.gradientImage.texel(i, j);
            if (i < W / 2) {
                ASSERT_EQ(g.x, 0.0f) << i;
                ASSERT_EQ(g.y, 0.0f) << i;
            } else {
                ASSERT_EQ(g.x, before[k].x) << i;
            }
        }
}

// The matte reaches the analysis gradient as the nearest-neighbour resizer
// samples it, texel for texel, whatever the ratio of the two sizes: up
// (the analysis image is 720 wide) or down, with an origin on the matte
// and values that are not masks (a float host's matte may hold anything;
// a NaN weighs nothing).
TEST_F(CameraImagesTest, MaskIsSampledAsTheNearestResizerSamplesIt) {
    const struct {
        int w, h;
    } sizes[] = {{480, 270}, {640, 360}, {1920, 1080}, {1000, 1000}, {719, 403}, {7, 5}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h);
        Camera camera;
        prepareShifted(camera, size.w, size.h);
        const int W = camera.gradientImage.width(), H = camera.gradientImage.height();
        const std::vector<GmVec2> before = texelsOf(camera.gradientImage);

        KvTexture<PixelSingleF> mask;
        TrackingTest::fill(mask, size.w, size.h, [](int i, int j) {
            if (i == 3 && j == 2) return double(std::nanf(""));
            return double((i * 7 + j * 13) % 11) / 8.0 - 0.25;
        });
        mask.x.origin = mask.x.start = 5;
        mask.y.origin = mask.y.start = -2;
        KvTexture<PixelSingleF> expected(W, H);
        {
            KvTexture<PixelSingleF> zeroed;
            zeroed.build(mask);
            zeroed.x.origin = zeroed.x.start = 0;
            zeroed.y.origin = zeroed.y.start = 0;
            KvImageResizerProc<PixelSingleF, Halden::Pixel::WorkingOf<PixelSingleF>, PixelSingleF,
                               Halden::Pixel::WorkingOf<PixelSingleF>>
                resizer;
            resizer.mode = 0;
            resizer.scaleX = resizer.scaleY = float(W) / float(size.w);
            resizer.process(&zeroed, &expected);
        }
        camera.resizeImage(mask, 0.0f);
        EXPECT_EQ(mask.x.origin, 5);
        std::size_t k = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i, ++k) {
                const float e = expected.texel(i, j).value();
                const float m = std::isnan(e) ? 0.0f : e;
                ASSERT_EQ(camera.gradientImage.texel(i, j).x, before[k].x * m) << i << "," << j;
                ASSERT_EQ(camera.gradientImage.texel(i, j).y, before[k].y * m) << i << "," << j;
            }
    }
}

// With a reach, no texel within that square half-width of a masked one
// keeps its gradient (corners included: a window is a square), and the
// texels well clear of the mask keep theirs.
TEST_F(CameraImagesTest, MaskWithAReachClearsTheSquareAroundMaskedTexels) {
    Camera camera;
    prepareShifted(camera, 1440, 810);
    const int W = camera.gradientImage.width(), H = camera.gradientImage.height();
    ASSERT_EQ(W, 720);
    const std::vector<GmVec2> before = texelsOf(camera.gradientImage);

    // Masked on [300, 400) x [150, 250) of the gradient image.
    KvTexture<PixelSingleF> mask;
    TrackingTest::fill(mask, 1440, 810, [](int i, int j) {
        return i >= 600 && i < 800 && j >= 300 && j < 500 ? 0.0 : 1.0;
    });
    camera.resizeImage(mask, 4.5f);  // an arm of 5 texels
    auto distance = [](int i, int j) {
        const int dx = i < 300 ? 300 - i : (i >= 400 ? i - 399 : 0);
        const int dy = j < 150 ? 150 - j : (j >= 250 ? j - 249 : 0);
        return std::max(dx, dy);
    };
    std::size_t k = 0, cleared = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i, ++k) {
            const GmVec2 g = camera.gradientImage.texel(i, j);
            const int d = distance(i, j);
            if (d <= 5) {
                ASSERT_EQ(g.x, 0.0f) << i << "," << j;
                ASSERT_EQ(g.y, 0.0f) << i << "," << j;
                ++cleared;
            } else if (d >= 8) {
                ASSERT_EQ(g.x, before[k].x) << i << "," << j;
                ASSERT_EQ(g.y, before[k].y) << i << "," << j;
            }
        }
    EXPECT_EQ(cleared, std::size_t(110 * 110));
}

// The erosion against a plain look over each texel's square, bit for bit:
// masked texels on the edges and corners and scattered inside, reaches
// from one texel to more than the image is tall, and a NaN, which masks.
// The texels reported taken are exactly those left with nothing positive.
TEST_F(CameraImagesTest, ErosionClearsExactlyTheTexelsWithAMaskedOneWithinReach) {
    const struct {
        int greyW, greyH;
        float reach;
    } cases[] = {{720, 576, 1.0f},
                 {720, 576, 2.5f},
                 {720, 576, 9.0f},
                 {2000, 100, 50.0f},
                 {2000, 100, 3.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.greyW << "x" << c.greyH << " reach " << c.reach);
        Camera camera;
        prepareShifted(camera, c.greyW, c.greyH);
        const int W = camera.gradientImage.width(), H = camera.gradientImage.height();
        const std::vector<GmVec2> before = texelsOf(camera.gradientImage);
        KvTexture<PixelSingleF> mask;
        TrackingTest::fill(mask, W, H, [&](int i, int j) {
            if ((i == 0 && j == H / 2) || (i == W - 1 && j == H - 1) || (j == 0 && i == W / 3))
                return 0.0;
            if (i == W / 2 && j == H / 3) return double(std::nanf(""));
            if ((i * 37 + j * 101) % 1009 == 0) return -0.5;
            return 0.25 + double((i + j) % 4) / 4.0;
        });
        KvTexture<unsigned char, unsigned char> taken;
        camera.resizeImage(mask, c.reach, &taken);
        ASSERT_EQ(taken.width(), W);
        ASSERT_EQ(taken.height(), H);
        const int r = int(std::ceil(c.reach));
        std::size_t k = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i, ++k) {
                bool near = false;
                for (int y = std::max(0, j - r); y <= std::min(H - 1, j + r) && !near; ++y)
                    for (int x = std::max(0, i - r); x <= std::min(W - 1, i + r); ++x)
                        if (!(mask.texel(x, y).value() > 0.0f)) {
                            near = true;
                            break;
                        }
                const float m = near ? 0.0f : mask.texel(i, j).value();
                ASSERT_EQ(camera.gradientImage.texel(i, j).x, before[k].x * m) << i << "," << j;
                ASSERT_EQ(camera.gradientImage.texel(i, j).y, before[k].y * m) << i << "," << j;
                ASSERT_EQ(taken.texel(i, j), !(m > 0.0f) ? 1 : 0) << i << "," << j;
            }
    }
}

// The tracker aligns on every pyramid level: each level's gradient is
// weighed by the least mask value under its texels and the texels beside
// them, so a masked block steers no level (the coarse ones included), nor
// does a texel of a level that an aligned window interpolates with one the
// block covers; a half-masked texel counts half, and what lies clear of the
// mask keeps its gradient exactly.
TEST_F(CameraImagesTest, MaskWeighsEveryLevelOfTheGradientPyramid) {
    Camera camera;
    prepareShifted(camera, 1440, 810);
    const int levels = camera.gradientPyramid.count;
    ASSERT_GE(levels, 5);
    std::vector<std::vector<GmVec2>> before;
    for (int L = 0; L < levels; ++L) before.push_back(texelsOf(camera.gradientPyramid.level(L)));
    // Masked on [600, 800) x [300, 500); the texel (100, 100) half masked,
    // (200, 200) not a number (a float matte), which masks.
    KvTexture<PixelSingleF> mask;
    TrackingTest::fill(mask, 1440, 810, [](int i, int j) {
        if (i == 100 && j == 100) return 0.5;
        if (i == 200 && j == 200) return double(std::nanf(""));
        return i >= 600 && i < 800 && j >= 300 && j < 500 ? 0.0 : 1.0;
    });
    mask.x.origin = 3;  // the origin does not move the mask
    camera.resizeImage(mask);

    const GmVec2 half = camera.gradientPyramid.level(0).texel(100, 100);
    EXPECT_EQ(half.x, before[0][std::size_t(100) * 1440 + 100].x * 0.5f);
    EXPECT_EQ(half.y, before[0][std::size_t(100) * 1440 + 100].y * 0.5f);
    EXPECT_EQ(camera.gradientPyramid.level(0).texel(200, 200).x, 0.0f);
    EXPECT_EQ(camera.gradientPyramid.level(0).texel(200, 200).y, 0.0f);
    for (int L = 0; L < levels; ++L) {
        SCOPED_TRACE(L);
        const auto& level = camera.gradientPyramid.level(L);
        const int w = level.width(), h = level.height();
        // The full-resolution span under texel i of a level n texels wide.
        auto span = [](int i, int n, int full, int& lo, int& hi) {
            lo = int(std::int64_t(i) * full / n);
            hi = std::max(lo + 1, int((std::int64_t(i + 1) * full + n - 1) / n));
        };
        auto overBlock = [&](int i, int j) {
            int x0, x1, y0, y1;
            span(std::clamp(i, 0, w - 1), w, 1440, x0, x1);
            span(std::clamp(j, 0, h - 1), h, 810, y0, y1);
            return x1 > 600 && x0 < 800 && y1 > 300 && y0 < 500;
        };
        std::size_t k = 0, zeroed = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i, ++k) {
                int x0, x1, y0, y1;
                span(i, w, 1440, x0, x1);
                span(j, h, 810, y0, y1);
                bool besideBlock = false;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) besideBlock |= overBlock(i + di, j + dj);
                // Clear by two texels of the level: one beside, and the
                // levels are weighed one from the next, so a footprint may
                // reach a little further.
                const int m = 2 << L;
                const bool nearBlock = x1 + m > 600 && x0 - m < 800 && y1 + m > 300 && y0 - m < 500;
                auto near = [&](int p) {
                    return x0 - m <= p && x1 + m > p && y0 - m <= p && y1 + m > p;
                };
                const GmVec2 g = level.texel(i, j);
                ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y)) << i << "," << j;
                if (besideBlock) {
                    ASSERT_EQ(g.x, 0.0f) << i << "," << j;
                    ASSERT_EQ(g.y, 0.0f) << i << "," << j;
                    ++zeroed;
                } else if (!nearBlock && !near(100) && !near(200)) {
                    ASSERT_EQ(g.x, before[L][k].x) << i << "," << j;
                    ASSERT_EQ(g.y, before[L][k].y) << i << "," << j;
                }
            }
        EXPECT_GT(zeroed, 0u);
    }
}

// The pyramid's weights against a plain working-out (each level's least
// over the finer level's span, then over the 3x3 square beside each texel,
// clipped at the edges), bit for bit, on masks of any value (NaN and
// negatives mask, above one counts as one), masked edges and corners, a few
// masked rows among clear ones (beside and across the edges of the blocks of
// rows), and sizes whose levels' spans are uneven or whose rows fit in one
// block.
TEST_F(CameraImagesTest, PyramidWeightsAreTheLeastOverEachTexelsSquare) {
    const struct {
        const char* name;
        int w, h;
        float (*value)(int i, int j, int w, int h);
    } cases[] = {
        {"mixed values", 301, 197,
         [](int i, int j, int, int) {
             const int k = (i * 31 + j * 17 + (i * j) % 13) % 23;
             return k == 0 ? std::nanf("") : float(k) / 16.0f - 0.25f;
         }},
        {"masked border", 160, 90,
         [](int i, int j, int w, int h) {
             return i == 0 || j == 0 || i == w - 1 || j == h - 1 ? 0.0f : 1.0f;
         }},
        {"masked corners", 97, 61,
         [](int i, int j, int w, int h) {
             return (i == 0 && j == 0) || (i == w - 1 && j == h - 1) ? 0.0f
                    : (i == w - 1 && j == 0)                         ? 0.5f
                                                                     : 1.0f;
         }},
        {"sparse holes", 720, 405,
         [](int i, int j, int, int) { return (i * 7 + j * 11) % 97 == 0 ? 0.25f : 2.0f; }},
        {"box among clear rows", 333, 211,
         [](int i, int j, int, int) {
             if (i >= 120 && i < 200 && j >= 90 && j < 97) return 0.0f;
             if (i == 7 && j == 150) return 0.5f;
             return j % 2 ? 1.5f : 1.0f;
         }},
        {"masked rows at block edges", 1000, 120,
         [](int i, int j, int, int) {
             const bool row = j == 0 || j == 15 || j == 16 || j == 47 || j == 119;
             return row && i % 50 == 3 ? 0.0f : 1.0f;
         }},
        {"one row", 50, 1, [](int i, int, int, int) { return i % 9 == 4 ? 0.0f : 1.0f; }},
        {"one column", 1, 40, [](int, int j, int, int) { return j % 7 == 3 ? -1.0f : 0.75f; }},
        {"tiny", 3, 2, [](int i, int j, int, int) { return i == 1 && j == 1 ? 0.0f : 1.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        prepareShifted(camera, c.w, c.h);
        const int levels = camera.gradientPyramid.count;
        std::vector<std::vector<GmVec2>> before;
        for (int L = 0; L < levels; ++L)
            before.push_back(texelsOf(camera.gradientPyramid.level(L)));
        KvTexture<PixelSingleF> mask;
        TrackingTest::fill(mask, c.w, c.h, [&](int i, int j) { return c.value(i, j, c.w, c.h); });
        camera.resizeImage(mask);

        int w = c.w, h = c.h;
        std::vector<float> weight;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const float v = mask.texel(i, j).value();
                weight.push_back(v > 0.0f ? std::min(v, 1.0f) : 0.0f);
            }
        for (int L = 0; L < levels; ++L) {
            SCOPED_TRACE(L);
            const auto& level = camera.gradientPyramid.level(L);
            const int nw = level.width(), nh = level.height();
            auto span = [](int i, int n, int full, int& lo, int& hi) {
                lo = int(std::int64_t(i) * full / n);
                hi =
                    std::min(full, std::max(lo + 1, int((std::int64_t(i + 1) * full + n - 1) / n)));
            };
            std::vector<float> next(std::size_t(nw) * nh, 1.0f);
            for (int y = 0; y < nh; ++y)
                for (int x = 0; x < nw; ++x) {
                    int x0, x1, y0, y1;
                    span(x, nw, w, x0, x1);
                    span(y, nh, h, y0, y1);
                    for (int j = y0; j < y1; ++j)
                        for (int i = x0; i < x1; ++i)
                            next[std::size_t(y) * nw + x] = std::min(
                                next[std::size_t(y) * nw + x], weight[std::size_t(j) * w + i]);
                }
            std::size_t k = 0;
            for (int y = 0; y < nh; ++y)
                for (int x = 0; x < nw; ++x, ++k) {
                    float least = 1.0f;
                    for (int j = std::max(0, y - 1); j <= std::min(nh - 1, y + 1); ++j)
                        for (int i = std::max(0, x - 1); i <= std::min(nw - 1, x + 1); ++i)
                            least = std::min(least, next[std::size_t(j) * nw + i]);
                    const GmVec2 g = level.texel(x, y);
                    ASSERT_EQ(g.x, before[L][k].x * least) << x << "," << y;
                    ASSERT_EQ(g.y, before[L][k].y * least) << x << "," << y;
                }
            weight.swap(next);
            w = nw;
            h = nh;
        }
    }
}

// Two frames' mattes together keep only what both keep; a value that is
// not a positive number (a float matte may hold anything) masks whichever
// side it is on, so that it never reaches the gradients as a weight.
TEST_F(CameraImagesTest, IntersectedMattesMaskWhatEitherMasks) {
    const float nan = std::nanf("");
    const struct {
        float a, b, kept;
    } cases[] = {
        {1.0f, 1.0f, 1.0f},   {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.25f, 0.5f, 0.25f},
        {0.5f, 0.25f, 0.25f}, {nan, 1.0f, 0.0f},  {1.0f, nan, 0.0f},  {-1.0f, 1.0f, 0.0f},
        {1.0f, -0.5f, 0.0f},  {2.0f, 3.0f, 2.0f},
    };
    const int n = int(sizeof cases / sizeof cases[0]);
    // Tall enough for the rows to be shared among the threads.
    const int h = 200;
    CameraImage a(n, h), b(n, h), out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < n; ++i) {
            a.texel(i, j).value() = cases[i].a;
            b.texel(i, j).value() = cases[i].b;
        }
    a.x.origin = a.x.start = 7;
    a.fillValue.value() = 1.0f;
    Halden::MultiView::intersectMattes(a, b, out);
    ASSERT_EQ(out.width(), n);
    ASSERT_EQ(out.height(), h);
    EXPECT_EQ(out.x.origin, 7);
    EXPECT_EQ(out.fillValue.value(), 1.0f);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out.texel(i, j).value(), cases[i].kept) << cases[i].a << " " << cases[i].b;
}

TEST_F(CameraImagesTest, EmptySourceOrScaleIsRefused) {
    Camera camera;
    KvTexture<PixelSingleF> empty;
    EXPECT_THROW(camera.prepareImages(empty, false, 1.0f), Halden::Exceptions::BadValue);
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, 8, 8, [](int, int) { return 0.5; });
    EXPECT_THROW(camera.prepareImages(grey, false, 0.0f), Halden::Exceptions::BadValue);
    EXPECT_EQ(camera.image.pixels, nullptr);
}

}  // namespace
