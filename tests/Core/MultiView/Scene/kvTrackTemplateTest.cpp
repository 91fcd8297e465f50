#include <gtest/gtest.h>

#include <vnl/algo/vnl_cholesky.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector_fixed.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kvCameraImages.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvTrackTemplate.h"
#include "kvTrackingTestSupport.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::CameraGradImageProc;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;

namespace {

// A camera whose analysis image is given directly (window pixels = image
// pixels), with its Sobel gradient unless the test sets one.
struct ImageCamera {
    Camera camera;
    explicit ImageCamera(int w, int h) {
        camera.imageScale = 1.0;
        camera.window = KvRectI(0, 0, w - 1, h - 1);
    }
    template <class F>
    void setImage(int w, int h, F f) {
        TrackingTest::fill(camera.image, w, h, f);
        camera.gradientImage.resize(w, h);
        camera.gradientImage.allocate();
        CameraGradImageProc sobel;
        sobel.process(&camera.image, &camera.gradientImage);
    }
    Feature* feature(float x, float y) {
        Feature* f = new Feature(&camera, 0.0f);
        f->setPosition(GmVec2(x, y));
        camera.features.push_back(f);
        return f;
    }
};

double pattern(int i, int j) {
    return TrackingTest::texture(i * 1.7, j * 1.3);
}

class TrackTemplateTest : public ::testing::Test {
protected:
    void SetUp() override { Halden::Thread::setProcessorCount(4); }
};

TEST_F(TrackTemplateTest, SeedWindowMustLieInsideTheImage) {
    ImageCamera c(40, 30);
    c.setImage(40, 30, pattern);
    c.camera.image.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    struct Case {
        float x, y;
        bool ok;
    };
    // Radius 3: samples at x - 3 .. x + 3 must lie within [0, 39].
    const Case cases[] = {{20.5f, 15.5f, true},  {3.0f, 3.0f, true},   {3.2f, 15.5f, true},
                          {2.9f, 15.5f, false},  {36.0f, 26.0f, true}, {36.1f, 15.5f, false},
                          {20.5f, 26.2f, false}, {20.5f, 2.5f, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y);
        FeatureTrack track;
        Feature* seed = c.feature(k.x, k.y);
        track.addFeature(seed, 1.0f);
        EXPECT_EQ(track.startFromSeed(seed, 3), k.ok);
        if (k.ok) {
            ASSERT_EQ(track.patchRadius, 3);
            ASSERT_EQ(track.patch.size(), 49u);
            double sum = 0.0;
            for (float s : track.patch) sum += s;
            EXPECT_NEAR(sum, 0.0, 1e-4);
        } else {
            EXPECT_EQ(track.patchRadius, 0);
            EXPECT_TRUE(track.patch.empty());
            Feature* later = c.feature(20.5f, 15.5f);
            EXPECT_FALSE(track.appendTrackedFeature(later, 0.7f));
        }
    }
}

TEST_F(TrackTemplateTest, SeedAtTheTopLeftEdgeReadsThroughTheEdgeMode) {
    // Samples at x = 0.2 have their left neighbour at index -1: the clamp
    // mode answers it with the first column (no read before the buffer).
    ImageCamera c(20, 20);
    c.setImage(20, 20, [](int i, int j) { return 0.1 * i + 0.01 * j; });
    c.camera.image.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    FeatureTrack track;
    Feature* seed = c.feature(2.2f, 2.2f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 2));
    std::vector<float> raw;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            raw.push_back(c.camera.image.sample(2.2f + float(i), 2.2f + float(j)).value());
    double mean = 0.0;
    for (float v : raw) mean += v;
    mean /= 25.0;
    // The first sample (0.2, 0.2) is the corner texel under the clamp.
    EXPECT_FLOAT_EQ(raw[0], c.camera.image.texel(0, 0).value());
    for (std::size_t k = 0; k < 25; ++k) EXPECT_NEAR(track.patch[k], raw[k] - mean, 1e-6);
}

TEST_F(TrackTemplateTest, NoImageNoTemplate) {
    Camera camera;
    FeatureTrack track;
    Feature* seed = new Feature(&camera, 0.0f);
    camera.features.push_back(seed);
    track.addFeature(seed, 1.0f);
    EXPECT_FALSE(track.startFromSeed(seed, 5));
    EXPECT_EQ(track.patchRadius, 0);
}

TEST_F(TrackTemplateTest, VerificationScoresTheCorrelationAboveTheThreshold) {
    const int W = 60, H = 60, cx = 30, cy = 30, r = 5;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    // The second image adds a pattern that is even about the feature, with
    // an even gradient field: the warp's normal equations have a zero
    // right-hand side, so the correlation is that of the unwarped window.
    auto bump = [&](int i, int j) {
        return 0.02 * ((i - cx) * (i - cx) % 5 + (j - cy) * (j - cy) % 3);
    };
    second.setImage(W, H, [&](int i, int j) { return pattern(i, j) + bump(i, j); });
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            second.camera.gradientImage.texel(i, j) =
                GmVec2(float(1 + (i - cx) * (i - cx)), float(1 + 2 * (j - cy) * (j - cy)));

    FeatureTrack track;
    Feature* seed = first.feature(cx + 0.5f, cy + 0.5f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, r));

    std::vector<double> now;
    double mean = 0.0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) {
            now.push_back(pattern(cx + i, cy + j) + bump(cx + i, cy + j));
            mean += float(now.back());
        }
    mean /= double(now.size());
    double s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t k = 0; k < now.size(); ++k) {
        const double t = track.patch[k], v = float(now[k]) - mean;
        s1 += t * v;
        s2 += t * t;
        s3 += v * v;
    }
    const double ncc = s1 / std::sqrt(s2 * s3);
    ASSERT_GT(ncc, 0.5);
    ASSERT_LT(ncc, 0.99);

    const float tau = float(ncc - 0.2);
    Feature* moved = second.feature(cx + 0.5f, cy + 0.5f);
    ASSERT_TRUE(track.appendTrackedFeature(moved, tau));
    EXPECT_EQ(moved->track, &track);
    ASSERT_EQ(track.features.size(), 2u);
    // meanScore is the mean of the seed's 1.0 and the derived score.
    const double score = (ncc - tau) / (1.0 - tau);
    EXPECT_NEAR(track.meanScore, (1.0 + score) / 2.0, 1e-4);

    Feature* refused = second.feature(cx + 0.5f, cy + 0.5f);
    EXPECT_FALSE(track.appendTrackedFeature(refused, float(ncc + 0.01)));
    EXPECT_EQ(refused->track, nullptr);
}

TEST_F(TrackTemplateTest, SamePlaceIsAcceptedAndAMagnifiedPatchIsNot) {
    const int W = 80, H = 80;
    const float cx = 40.5f, cy = 40.5f;
    ImageCamera first(W, H), same(W, H), magnified(W, H);
    first.setImage(W, H, pattern);
    same.setImage(W, H, pattern);
    // Fine detail, so that a magnified copy no longer matches.
    auto fine = [](double x, double y) {
        return 0.5 + 0.2 * std::sin(0.9 * x + 0.3 * y) + 0.2 * std::sin(-0.4 * x + 1.1 * y + 1.0);
    };
    first.setImage(W, H, [&](int i, int j) { return fine(i + 0.5, j + 0.5); });
    same.setImage(W, H, [&](int i, int j) { return fine(i + 0.5, j + 0.5); });
    // Twice the size about the feature.
    magnified.setImage(W, H, [&](int i, int j) {
        return fine(cx + (i + 0.5 - cx) / 2.0, cy + (j + 0.5 - cy) / 2.0);
    });

    FeatureTrack track;
    Feature* seed = first.feature(cx, cy);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 5));

    Feature* exact = same.feature(cx, cy);
    ASSERT_TRUE(track.appendTrackedFeature(exact, 0.7f));
    EXPECT_NEAR(track.meanScore, 1.0f, 1e-4f);

    Feature* scaled = magnified.feature(cx, cy);
    EXPECT_FALSE(track.appendTrackedFeature(scaled, 0.7f));
    EXPECT_EQ(scaled->track, nullptr);

    // A window reaching out of the image is refused outright.
    Feature* edge = same.feature(3.0f, 40.0f);
    EXPECT_FALSE(track.appendTrackedFeature(edge, 0.0f));
}

}  // namespace

namespace {

TEST_F(TrackTemplateTest, ZeroGradientsBadRadiiAndCorruptTemplatesAreRefused) {
    const int W = 60, H = 60;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    second.setImage(W, H, pattern);

    FeatureTrack track;
    Feature* seed = first.feature(30.5f, 30.5f);
    track.addFeature(seed, 1.0f);
    // No radius, and a radius no image can hold, give no template (and
    // allocate nothing).
    EXPECT_FALSE(track.startFromSeed(seed, 0));
    EXPECT_FALSE(track.startFromSeed(seed, 1 << 30));
    EXPECT_EQ(track.patchRadius, 0);
    EXPECT_TRUE(track.patch.empty());
    ASSERT_TRUE(track.startFromSeed(seed, 4));

    Feature* ok = second.feature(30.5f, 30.5f);
    ASSERT_TRUE(track.appendTrackedFeature(ok, 0.7f));

    // One template sample on a zero gradient is one sample too few.
    second.camera.gradientImage.texel(31, 29) = GmVec2(0.0f, 0.0f);
    Feature* flat = second.feature(30.5f, 30.5f);
    EXPECT_FALSE(track.appendTrackedFeature(flat, 0.7f));

    // A template that does not match its radius (read back from damaged
    // data) verifies nothing.
    FeatureTrack damaged;
    damaged.patchRadius = 4;
    damaged.patch.assign(10, 0.5f);
    Feature* probe = second.feature(20.5f, 20.5f);
    EXPECT_FALSE(damaged.appendTrackedFeature(probe, 0.0f));
    EXPECT_EQ(probe->track, nullptr);
}

// A blurred frame's features are added unverified: whatever the picture
// there, as long as the template's whole window lies inside the image and
// on no zero gradient (no masked pixel).
TEST_F(TrackTemplateTest, UnverifiedFeaturesNeedTheirWholeWindowReadable) {
    const int W = 60, H = 60;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    // Another picture: the template check refuses it.
    second.setImage(W, H, [](int i, int j) { return pattern(j + 7, i + 3); });
    FeatureTrack track;
    Feature* seed = first.feature(30.5f, 30.5f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 4));

    Feature* other = second.feature(30.5f, 30.5f);
    EXPECT_FALSE(track.appendTrackedFeature(other, 0.7f));
    ASSERT_TRUE(track.appendUnverifiedFeature(other));
    EXPECT_EQ(other->track, &track);

    for (const GmVec2& at : {GmVec2(3.5f, 30.5f), GmVec2(30.5f, 56.5f)}) {
        Feature* edge = second.feature(at.x, at.y);
        EXPECT_FALSE(track.appendUnverifiedFeature(edge)) << at.x << ", " << at.y;
        EXPECT_EQ(edge->track, nullptr);
    }
    second.camera.gradientImage.texel(20, 22) = GmVec2(0.0f, 0.0f);
    Feature* masked = second.feature(20.5f, 20.5f);
    EXPECT_FALSE(track.appendUnverifiedFeature(masked));
    EXPECT_EQ(masked->track, nullptr);

    FeatureTrack noTemplate;
    EXPECT_FALSE(noTemplate.appendUnverifiedFeature(second.feature(40.5f, 40.5f)));
}

}  // namespace

// The template check's fit, read four samples at a time and solved without
// vnl, against its definition: one KvTexture::sample per read, vnl's
// Cholesky solve. Every number must match bit for bit.
namespace {

using Halden::MultiView::detail::fitTemplate;
using Halden::MultiView::detail::linpackSolve4;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The scalar definition of the fit, as FeatureTrack::appendTrackedFeature
// takes it before its acceptance test.
// skipped counts the samples the correlation found outside the image.
bool referenceFit(const FeatureTrack& track, const Feature* feature, double warp[4], double& ncc,
                  int& skipped) {
    const int32_t r = track.patchRadius;
    const Camera& camera = *feature->camera;
    const KvTexture<PixelSingleF>& image = camera.image;
    const KvTexture<GmVec2, GmVec2>& gradient = camera.gradientImage;
    const int32_t n = 2 * r + 1;
    const int64_t samples = int64_t(n) * n;
    if (r <= 0 || int64_t(track.patch.size()) != samples || n > image.width() || n > image.height())
        return false;
    const bool haveGradient = gradient.pixels && gradient.width() > 0 && gradient.height() > 0;
    const float cx = float(double(feature->position.x) * camera.imageScale);
    const float cy = float(double(feature->position.y) * camera.imageScale);
    int32_t ix = 0, iy = 0;
    if (!Halden::MultiView::truncateToPixel(double(cx), ix) ||
        !Halden::MultiView::truncateToPixel(double(cy), iy))
        return false;
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
            const int64_t px = int64_t(ix) + i - image.x.origin;
            const int64_t py = int64_t(iy) + j - image.y.origin;
            if (px < 0 || px >= image.width() || py < 0 || py >= image.height()) continue;
            sum += double(image.texel(int(px), int(py)).value());
            ++count;
        }
    if (count < samples) return false;
    const float m = float(sum / double(count));
    const float x0 = float(image.x.origin), x1 = float(image.x.origin) + float(image.width() - 1);
    const float y0 = float(image.y.origin), y1 = float(image.y.origin) + float(image.height() - 1);
    auto inside = [&](float x, float y) { return x0 <= x && x <= x1 && y0 <= y && y <= y1; };

    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, stepNorm = 0.0;
    for (int iteration = 0; iteration < 5; ++iteration) {
        if (iteration > 0 && stepNorm <= 0.025) break;
        vnl_matrix_fixed<double, 4, 4> H(0.0);
        vnl_vector_fixed<double, 4> g(0.0);
        int64_t used = 0;
        std::size_t k = 0;
        for (int32_t j = -r; j <= r; ++j)
            for (int32_t i = -r; i <= r; ++i, ++k) {
                const float x = float(a * i + b * j) + cx;
                const float y = float(c * i + d * j) + cy;
                if (!inside(x, y)) continue;
                const float I = image.sample(x, y).value();
                const GmVec2 gr = haveGradient ? gradient.sample(x, y) : GmVec2(0.0f, 0.0f);
                if (gr.x == 0.0f && gr.y == 0.0f) continue;
                const double e = double(track.patch[k] - (I - m));
                const double J[4] = {double(gr.x) * i, double(gr.y) * i, double(gr.x) * j,
                                     double(gr.y) * j};
                for (int p = 0; p < 4; ++p) {
                    for (int q = p; q < 4; ++q) H(p, q) += J[p] * J[q];
                    g[p] += e * J[p];
                }
                ++used;
            }
        if (used < samples) return false;
        for (int p = 1; p < 4; ++p)
            for (int q = 0; q < p; ++q) H(p, q) = H(q, p);
        if (!H.is_finite() || !g.is_finite()) return false;
        vnl_cholesky cholesky(H.as_ref(), vnl_cholesky::quiet);
        const vnl_vector<double> delta = cholesky.solve(g.as_ref());
        double sigma = 0.0;
        for (int p = 0; p < 4; ++p) {
            if (!std::isfinite(delta[p])) return false;
            sigma = std::max(sigma, std::fabs(delta[p]));
        }
        const double f = sigma > 0.0 ? std::min(1.0, 0.2 / sigma) : 1.0;
        a += f * delta[0];
        c += f * delta[1];
        b += f * delta[2];
        d += f * delta[3];
        stepNorm = sigma;
    }
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t k = 0;
    for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i, ++k) {
            const float x = float(a * i + b * j) + cx;
            const float y = float(c * i + d * j) + cy;
            if (!inside(x, y)) {
                ++skipped;
                continue;
            }
            const double v = double(image.sample(x, y).value() - m);
            const double t = double(track.patch[k]);
            s1 += t * v;
            s2 += t * t;
            s3 += v * v;
        }
    ncc = s1 / std::sqrt(s2 * s3);
    warp[0] = a;
    warp[1] = b;
    warp[2] = c;
    warp[3] = d;
    return true;
}

TEST(TrackTemplateSolve, MatchesVnlCholeskyBitForBit) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int refused = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        // Normal equations of a few rows (rank deficient below four), at
        // scales from tiny to huge; some with whole zero rows and columns
        // and exact zeros in b, which the back substitution skips.
        const int rows = 1 + trial % 7;
        const double scale = std::pow(10.0, double(trial % 13) - 6.0);
        double J[7][4];
        for (int k = 0; k < rows; ++k)
            for (int p = 0; p < 4; ++p) J[k][p] = (trial % 5 == 0 && p == 2) ? 0.0 : u(rng) * scale;
        double H[4][4] = {}, b[4];
        for (int p = 0; p < 4; ++p) {
            for (int q = p; q < 4; ++q) {
                for (int k = 0; k < rows; ++k) H[p][q] += J[k][p] * J[k][q];
                H[q][p] = H[p][q];
            }
            b[p] = (trial % 3 == 0 && p == 1) ? 0.0 : u(rng) * scale;
        }
        // Some indefinite ones: a negative pivot.
        if (trial % 11 == 0) H[3][3] = -H[3][3] - 1.0;
        // Some diagonal ones with signed zeros in b: a zero multiple must
        // leave -0 as it is.
        if (trial % 17 == 0) {
            for (int p = 0; p < 4; ++p) {
                for (int q = 0; q < 4; ++q)
                    if (p != q) H[p][q] = 0.0;
                H[p][p] = std::fabs(H[p][p]) + scale;
                b[p] = (trial + p) % 2 ? -0.0 : b[p];
            }
        }
        vnl_matrix<double> M(4, 4);
        vnl_vector<double> g(4);
        for (int p = 0; p < 4; ++p) {
            for (int q = 0; q < 4; ++q) M(p, q) = H[p][q];
            g[p] = b[p];
        }
        vnl_cholesky cholesky(M, vnl_cholesky::quiet);
        const vnl_vector<double> expected = cholesky.solve(g);
        const int info = linpackSolve4(H, b);
        EXPECT_EQ(info, cholesky.rank_deficiency()) << trial;
        refused += info != 0;
        // A NaN's sign and payload are no operation's result (the compiler
        // may swap an addition's operands); the fit refuses any NaN.
        for (int p = 0; p < 4; ++p)
            ASSERT_TRUE(std::isnan(expected[p]) ? std::isnan(b[p]) : sameBits(b[p], expected[p]))
                << "trial " << trial << " x[" << p << "] " << b[p] << " vs " << expected[p];
    }
    // Both outcomes were exercised.
    EXPECT_GT(refused, 1000);
    EXPECT_LT(refused, 19000);
}

// The texture with a little noise, so that no window matches another.
double noisy(double x, double y, unsigned seed) {
    const double n = std::sin(12.9898 * x + 78.233 * y + seed) * 43758.5453;
    return TrackingTest::texture(1.7 * x, 1.3 * y) + 0.03 * (n - std::floor(n));
}

struct FitCase {
    const char* what;
    int radius;
    double m00, m01, m10, m11;  // the second picture's map about the centre
    int originX, originY;       // the second camera's image origin
    int gradientShift;          // gradient origin moved off the image's
    bool zeros;                 // a few zero gradient texels
    bool edge;                  // windows reaching to the image's last column
    bool corner;                // windows reaching to its last column and row
};

TEST(TrackTemplateFit, LanesGiveTheScalarDefinitionsBits) {
    const int W = 96, H = 72;
    const FitCase cases[] = {
        {"shift only, radius 5", 5, 1.0, 0.0, 0.0, 1.0, 0, 0, 0, false, false, false},
        {"rotated and scaled, radius 5", 5, 0.97, 0.08, -0.07, 1.03, 0, 0, 0, false, false, false},
        {"radius 1", 1, 1.02, 0.0, 0.03, 0.99, 0, 0, 0, false, false, false},
        {"radius 2", 2, 0.98, -0.05, 0.04, 1.0, 0, 0, 0, false, false, false},
        {"radius 4, origins off zero", 4, 1.01, 0.02, 0.0, 0.98, -7, 5, 0, false, false, false},
        // The last step may move a sample the fit read off the image: the
        // correlation leaves it out.
        {"at the last column", 5, 1.0, 0.03, -0.03, 1.0, 0, 0, 0, false, true, false},
        {"radius 7", 7, 1.05, 0.0, 0.0, 1.05, 0, 0, 0, false, false, false},
        // A row longer than the reads kept on the stack.
        {"radius 33", 33, 1.01, 0.01, 0.0, 1.0, 0, 0, 0, false, false, false},
        {"gradient on another grid", 5, 0.99, 0.03, -0.02, 1.01, 0, 0, 1, false, false, false},
        {"zero gradients", 3, 1.0, 0.02, 0.0, 1.0, 0, 0, 0, true, false, false},
        {"magnified, most refused", 5, 1.6, 0.0, 0.0, 1.6, 0, 0, 0, false, false, false},
        // Taps side by side to the last texel of the buffer: a row of four
        // read past the row's end would leave the image.
        {"shift only, at the last column and row", 5, 1.0, 0.0, 0.0, 1.0, 0, 0, 0, false, false,
         true},
    };
    std::mt19937 rng(11);
    for (const FitCase& k : cases) {
        SCOPED_TRACE(k.what);
        ImageCamera first(W, H), second(W, H);
        first.setImage(W, H, [](int i, int j) { return noisy(i, j, 1); });
        const double cx = W / 2.0, cy = H / 2.0;
        second.setImage(W, H, [&](int i, int j) {
            const double x = i + 0.5 - cx, y = j + 0.5 - cy;
            return noisy(cx + k.m00 * x + k.m01 * y - 0.5 + 0.3,
                         cy + k.m10 * x + k.m11 * y - 0.5 - 0.2, 1);
        });
        Camera& c2 = second.camera;
        c2.image.x.origin = k.originX;
        c2.image.y.origin = k.originY;
        c2.gradientImage.x.origin = k.originX + k.gradientShift;
        c2.gradientImage.y.origin = k.originY;
        c2.image.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        c2.gradientImage.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        if (k.zeros)
            for (int z = 0; z < 40; ++z)
                c2.gradientImage.texel(int(rng() % W), int(rng() % H)) = GmVec2(0.0f, 0.0f);

        // Seeds whose window fits the frame, near its edges too.
        const float r = float(k.radius);
        std::uniform_real_distribution<float> ux(r, float(W) - r), uy(r, float(H) - r);
        std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
        int fitted = 0, checked = 0, partial = 0;
        for (int t = 0; t < 400; ++t) {
            const float sx = ux(rng), sy = uy(rng);
            FeatureTrack track;
            Feature* seed = first.feature(sx, sy);
            track.addFeature(seed, 1.0f);
            if (!track.startFromSeed(seed, k.radius)) continue;
            const double x = sx - cx, y = sy - cy;
            // Where the seed's point went (the inverse map, near enough),
            // in the second camera's sampling coordinates.
            float px = float(cx + x / k.m00) + jitter(rng) + float(k.originX);
            if (k.edge) px = float(k.originX + W - 1 - k.radius) - 0.02f * float(rng() % 8);
            float py = float(cy + y / k.m11) + jitter(rng) + float(k.originY);
            if (k.corner) {
                px = float(k.originX + W - 1 - k.radius) - 0.02f * float(rng() % 8);
                py = float(k.originY + H - 1 - k.radius) - 0.02f * float(rng() % 8);
            }
            Feature* later = second.feature(px, py);
            double expected[4] = {}, expectedNcc = 0.0;
            int skipped = 0;
            const bool ok = referenceFit(track, later, expected, expectedNcc, skipped);
            partial += ok && skipped > 0;
            for (bool wide : {false, true}) {
                double warp[4] = {}, ncc = 0.0;
                ASSERT_EQ(fitTemplate(track, later, wide, warp, ncc), ok)
                    << px << ", " << py << (wide ? " lanes" : " plain");
                ++checked;
                if (!ok) continue;
                for (int p = 0; p < 4; ++p) ASSERT_TRUE(sameBits(warp[p], expected[p])) << p;
                ASSERT_TRUE(sameBits(ncc, expectedNcc)) << ncc << " vs " << expectedNcc;
            }
            fitted += ok;
        }
        EXPECT_GT(checked, 200);
        EXPECT_GT(fitted, 5);
        if (k.edge) {
            EXPECT_GT(partial, 0);
        }
    }
}

}  // namespace
