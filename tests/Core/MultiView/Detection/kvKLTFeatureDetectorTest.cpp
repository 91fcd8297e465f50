#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kvDetectionTestSupport.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureSelection.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"

using namespace DetectionTest;
using Halden::MultiView::FeatureDetector;
using Halden::MultiView::KLTFeatureDetection;
using Halden::MultiView::KLTFeatureDetector;
using Halden::MultiView::KLTParameters;

namespace {

// The default parameters with another detection threshold.
KLTParameters atThreshold(float threshold) {
    KLTParameters p;
    p.threshold = threshold;
    return p;
}

// A camera over a 1440 x 1152 frame (analysis scale 0.5) showing `source`.
std::unique_ptr<Camera> cameraShowing(KvTexture<Halden::PixelSingleF>& source, bool blur = false) {
    std::unique_ptr<Camera> camera(
        new Camera(0, KvRectI(0, 0, source.width() - 1, source.height() - 1), 0.0, 1.0f));
    camera->prepareImages(source, blur, 1.0f);
    return camera;
}

// A textured frame: random blocks, blurred by the camera.
void renderNoise(KvTexture<Halden::PixelSingleF>& t, int w, int h) {
    fillTexture(t, w, h, 0.0f);
    uint32_t state = 11;
    for (int by = 0; by < h; by += 6) {
        for (int bx = 0; bx < w; bx += 6) {
            state = state * 1103515245u + 12345u;
            const float v = float((state >> 16) & 255) / 255.0f;
            for (int y = by; y < std::min(h, by + 6); ++y)
                for (int x = bx; x < std::min(w, bx + 6); ++x) t.texel(x, y).v[0] = v;
        }
    }
}

float round1000(float v) {
    return float(std::floor(double(v) * 1000.0 + 0.5) / 1000.0);
}

}  // namespace

// On a checkerboard whose corners fall on analysis-pixel centres, every
// feature sits exactly on a corner of the full-resolution frame, and every
// corner gets one; the new features carry the camera and its normalised
// positions and are listed in the order returned.
TEST(KLTFeatureDetector, FeaturesSitOnCheckerboardCorners) {
    KvTexture<Halden::PixelSingleF> source;
    // Edges on source pixel boundaries 96 k + 49: analysis pixel centres.
    renderCheckerboard(source, 1440, 1152, 96, 49);
    std::unique_ptr<Camera> camera = cameraShowing(source);
    ASSERT_EQ(camera->imageScale, 0.5);

    std::set<std::pair<float, float>> corners;
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 12; ++j) corners.insert({96.0f * i + 49.0f, 96.0f * j + 49.0f});

    KLTFeatureDetector detector;
    const std::vector<Feature*> found = detector.detect(camera.get(), int(corners.size()), false);
    ASSERT_EQ(found.size(), corners.size());
    EXPECT_EQ(found, camera->features);
    std::set<std::pair<float, float>> hit;
    for (const Feature* f : found) {
        EXPECT_TRUE(corners.count({f->position.x, f->position.y}))
            << f->position.x << ", " << f->position.y;
        hit.insert({f->position.x, f->position.y});
        EXPECT_EQ(f->camera, camera.get());
        EXPECT_EQ(f->track, nullptr);
        EXPECT_EQ(f->flags & Feature::eMarkFlag, 0);
        EXPECT_GT(f->score, 0.0f);
        EXPECT_NEAR(f->normalisedPosition.x, 2.0 * f->position.x / 1440.0 - 1.0, 1e-6);
        EXPECT_NEAR(f->normalisedPosition.y, 2.0 * f->position.y / 1152.0 - 1.0, 1e-6);
    }
    EXPECT_EQ(hit, corners);
}

// Images without corners give no candidates at all: zero gradient, or a
// straight edge (one gradient direction, smaller eigenvalue 0).
TEST(KLTFeatureDetector, NoCornersNoFeatures) {
    struct Case {
        const char* name;
        int edgeAt;  // column of a vertical edge; -1: uniform
    };
    for (const Case& c : {Case{"uniform", -1}, Case{"straight edge", 301}}) {
        KvTexture<Halden::PixelSingleF> source;
        fillTexture(source, 720, 576, 0.4f);
        if (c.edgeAt >= 0)
            for (int y = 0; y < 576; ++y)
                for (int x = c.edgeAt; x < 720; ++x) source.texel(x, y).v[0] = 0.9f;
        std::unique_ptr<Camera> camera = cameraShowing(source);

        std::vector<Feature*> candidates;
        KLTFeatureDetection detection(12, 0.9f, &candidates);
        detection.process(&camera->gradientImage);
        EXPECT_TRUE(candidates.empty()) << c.name;
        for (Feature* f : candidates) delete f;

        KLTFeatureDetector detector;
        EXPECT_TRUE(detector.detect(camera.get(), 100, true).empty()) << c.name;
        EXPECT_TRUE(camera->features.empty()) << c.name;
    }
}

// One worker and several give the same features in the same order.
TEST(KLTFeatureDetector, SameResultOnOneAndManyWorkers) {
    KvTexture<Halden::PixelSingleF> source;
    renderNoise(source, 1440, 1152);
    const int saved = Halden::Thread::processorCount();
    std::vector<std::vector<std::pair<float, float>>> runs;
    std::vector<std::vector<float>> scores;
    for (int workers : {1, 4}) {
        Halden::Thread::setProcessorCount(workers);
        std::unique_ptr<Camera> camera = cameraShowing(source, true);
        addFeature(camera.get(), 700.0f, 500.0f);
        KLTFeatureDetector detector(atThreshold(0.5f));
        const std::vector<Feature*> found = detector.detect(camera.get(), 300, false);
        std::vector<std::pair<float, float>> positions;
        std::vector<float> s;
        for (const Feature* f : found) {
            positions.push_back({f->position.x, f->position.y});
            s.push_back(f->score);
        }
        runs.push_back(positions);
        scores.push_back(s);
    }
    Halden::Thread::setProcessorCount(saved);
    EXPECT_EQ(runs[0].size(), 300u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(scores[0], scores[1]);
    EXPECT_TRUE(std::is_sorted(scores[0].begin(), scores[0].end(), std::greater<float>()));
}

// The image part found ahead, while the camera's features changed, gives
// the features detect gives on the changed camera; what another detector
// found, or with other parameters, or nothing, makes detectFound a plain
// detect.
TEST(KLTFeatureDetector, ImagePartFoundAheadGivesTheSameFeatures) {
    KvTexture<Halden::PixelSingleF> source;
    renderNoise(source, 1440, 1152);
    Halden::Thread::setProcessorCount(4);
    KLTFeatureDetector detector(atThreshold(0.5f));
    const auto positionsOf = [](const std::vector<Feature*>& features) {
        std::vector<std::pair<float, float>> p;
        for (const Feature* f : features) p.push_back({f->position.x, f->position.y});
        return p;
    };
    const auto scoresOf = [](const std::vector<Feature*>& features) {
        std::vector<float> s;
        for (const Feature* f : features) s.push_back(f->score);
        return s;
    };

    std::unique_ptr<Camera> reference = cameraShowing(source, true);
    addFeature(reference.get(), 700.0f, 500.0f);
    const std::vector<Feature*> want = detector.detect(reference.get(), 300, false);
    ASSERT_EQ(want.size(), 300u);

    struct OtherFound : FeatureDetector::Found {};
    // 0 found ahead, 1 another detector's, 2 nothing, 3 found with another
    // separation, 4 with another threshold.
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(kind);
        std::unique_ptr<Camera> camera = cameraShowing(source, true);
        std::unique_ptr<FeatureDetector::Found> ahead;
        OtherFound other;
        FeatureDetector::Found* found = nullptr;
        if (kind == 0 || kind >= 3) {
            KLTParameters p = detector.parameters();
            if (kind == 3) p.separation = 7;
            if (kind == 4) p.threshold = 0.9f;
            KLTFeatureDetector other(p);
            ahead = (kind == 0 ? detector : other).findInImages(camera.get());
            ASSERT_TRUE(ahead);
            found = ahead.get();
        } else if (kind == 1) {
            found = &other;
        }
        addFeature(camera.get(), 700.0f, 500.0f);
        const std::vector<Feature*> got = detector.detectFound(camera.get(), 300, false, found);
        EXPECT_EQ(positionsOf(got), positionsOf(want));
        EXPECT_EQ(scoresOf(got), scoresOf(want));
        for (const Feature* f : got) EXPECT_EQ(f->camera, camera.get());
    }

    Camera empty(0, KvRectI(0, 0, 1439, 1151), 0.0, 1.0f);
    EXPECT_FALSE(detector.findInImages(&empty));
    EXPECT_FALSE(detector.findInImages(nullptr));
}

// The whole candidate list, ties included (a periodic pattern repeats its
// scores in many rows), comes out in one order for any worker count: the
// workers' sorted lists are merged in bands of scores.
TEST(KLTFeatureDetector, CandidateOrderIsTheSameForAnyWorkerCount) {
    KvTexture<Halden::PixelSingleF> source;
    fillTexture(source, 720, 576, 0.0f);
    std::vector<float> blockValues(size_t(120) * 96);
    uint32_t state = 5;
    for (float& v : blockValues) {
        state = state * 1103515245u + 12345u;
        v = float((state >> 16) & 255) / 255.0f;
    }
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            // Random 6 x 6 blocks above, a periodic checkerboard below.
            source.texel(x, y).v[0] = y < 96 ? blockValues[size_t(y / 6) * 120 + size_t(x / 6)]
                                      : ((x / 9 + y / 9) % 2) ? 0.8f
                                                              : 0.2f;
    const int saved = Halden::Thread::processorCount();
    std::vector<std::vector<std::pair<float, std::pair<float, float>>>> runs;
    for (int workers : {1, 3, 7, 16}) {
        Halden::Thread::setProcessorCount(workers);
        std::unique_ptr<Camera> camera = cameraShowing(source);
        std::vector<std::deque<Feature>> blocks;
        std::vector<Feature*> candidates;
        KLTFeatureDetection detection(10, 0.5f, &candidates);
        detection.candidateBlocks = &blocks;
        detection.process(&camera->gradientImage);
        std::vector<std::pair<float, std::pair<float, float>>> run;
        for (const Feature* f : candidates) {
            ASSERT_NE(f, nullptr);
            run.push_back({f->score, {f->position.x, f->position.y}});
        }
        runs.push_back(run);
    }
    Halden::Thread::setProcessorCount(saved);
    ASSERT_GT(runs[0].size(), 1000u);
    std::set<float> distinct;
    for (const auto& c : runs[0]) distinct.insert(c.first);
    EXPECT_LT(distinct.size(), runs[0].size() / 2);  // many ties
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], runs[0]) << i;
}

// Existing features: untouched without image pixels; rounded once each way
// by a call that adds nothing; and back in window pixels when a stage fails
// inside detect.
TEST(KLTFeatureDetector, ExistingPositionsAcrossCallsAndFailures) {
    const GmVec2 odd(333.3333f, 101.7777f);
    {
        Camera camera(0, KvRectI(0, 0, 1439, 1151), 0.0, 1.0f);
        Feature* f = addFeature(&camera, 0.0f, 0.0f);
        f->position = odd;
        KLTFeatureDetector detector;
        EXPECT_TRUE(detector.detect(&camera, 10, false).empty());
        EXPECT_EQ(f->position.x, odd.x);
        EXPECT_EQ(f->position.y, odd.y);
    }
    KvTexture<Halden::PixelSingleF> source;
    renderCheckerboard(source, 1440, 1152, 96, 49);
    {
        std::unique_ptr<Camera> camera = cameraShowing(source);
        Feature* f = addFeature(camera.get(), 0.0f, 0.0f);
        f->position = odd;
        KLTFeatureDetector detector;
        EXPECT_TRUE(detector.detect(camera.get(), 0, false).empty());
        ASSERT_EQ(camera->features.size(), 1u);
        EXPECT_EQ(f->position.x, round1000(round1000(odd.x * 0.5f) * 2.0f));
        EXPECT_EQ(f->position.y, round1000(round1000(odd.y * 0.5f) * 2.0f));
    }
    {
        // The gradient image is gone: the detection stage raises "Empty image
        // set to process over!"; the positions are as they were.
        std::unique_ptr<Camera> camera = cameraShowing(source);
        Feature* f = addFeature(camera.get(), 600.5f, 400.25f);
        const GmVec2 normalised = f->normalisedPosition;
        camera->gradientImage.clear();
        KLTFeatureDetector detector;
        bool thrown = false;
        try {
            detector.detect(camera.get(), 10, false);
        } catch (Halden::Exceptions::BadValue& e) {
            thrown = true;
            ASSERT_FALSE(e.record().values.empty());
            EXPECT_EQ(e.record().values.begin()->second.text(), "Empty image set to process over!");
        }
        EXPECT_TRUE(thrown);
        ASSERT_EQ(camera->features.size(), 1u);
        EXPECT_EQ(f->position.x, 600.5f);
        EXPECT_EQ(f->position.y, 400.25f);
        EXPECT_EQ(f->normalisedPosition.x, normalised.x);
        EXPECT_EQ(f->normalisedPosition.y, normalised.y);
    }
}

// The local contrast threshold: with t = 0 a pixel is a candidate when its
// response reaches the floor 0.2 and scores its response; with t = 1 it must
// reach its local mean and scores response / mean. A response of 0 never
// passes, whatever its mean.
TEST(KLTFeatureDetector, ThresholdMixesAbsoluteAndLocalTests) {
    KvTexture<Halden::PixelSingleF> source;
    renderNoise(source, 720, 576);
    std::unique_ptr<Camera> camera = cameraShowing(source, true);
    for (float t : {0.0f, 1.0f}) {
        struct Probe : KLTFeatureDetection {
            using KLTFeatureDetection::KLTFeatureDetection;
            // Keeps the response and the local mean for the check below.
            void finishImage() override {
                keepLocalMean = true;
                computeLocalMean();
                keptResponse.allocate(0, 0, response.width() - 1, response.height() - 1);
                keptMean.allocate(0, 0, response.width() - 1, response.height() - 1);
                for (int y = 0; y < response.height(); ++y)
                    for (int x = 0; x < response.width(); ++x) {
                        keptResponse.texel(x, y) = response.texel(x, y);
                        keptMean.texel(x, y) = localMean.texel(x, y);
                    }
                evaluateCorners();
            }
            KvBlurTexture keptResponse, keptMean;
        };
        std::vector<Feature*> candidates;
        Probe probe(12, t, &candidates);
        probe.process(&camera->gradientImage);
        std::size_t expected = 0;
        for (int y = 0; y < probe.keptResponse.height(); ++y) {
            for (int x = 0; x < probe.keptResponse.width(); ++x) {
                const float g = probe.keptResponse.texel(x, y).v[0];
                const float m = probe.keptMean.texel(x, y).v[0];
                const bool border = x < 2 || y < 2 || x >= 718 || y >= 574;
                if (border) {
                    EXPECT_EQ(g, 0.0f);
                }
                if (m != 0.0f && (t == 0.0f ? g >= 0.2f : g >= m)) ++expected;
            }
        }
        EXPECT_GT(expected, 100u);
        EXPECT_EQ(candidates.size(), expected) << "t " << t;
        for (const Feature* c : candidates) {
            const int x = int(c->position.x), y = int(c->position.y);
            EXPECT_EQ(c->position.x, float(x) + 0.5f);
            const float g = probe.keptResponse.texel(x, y).v[0];
            const float m = probe.keptMean.texel(x, y).v[0];
            const float expectedScore = t == 0.0f ? g : g / m;
            EXPECT_NEAR(c->score, expectedScore, 1e-5f * expectedScore);
            EXPECT_GT(g, 0.0f);
        }
        EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(),
                                   Halden::MultiView::compareScoreDescending));
        for (Feature* c : candidates) delete c;
    }
}

namespace {

using Halden::MultiView::KLTCandidate;
using Halden::MultiView::KLTCandidateList;

// A gradient image of w x h pixels with values from a small generator:
// corners of every strength. With a period, the pattern repeats every
// `period` pixels on both axes, and so do many responses and scores.
void fillGradient(KvTexture<GmVec2, GmVec2>& g, int w, int h, uint32_t seed, int period = 0) {
    g.allocate(0, 0, w - 1, h - 1);
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return float(int((state >> 16) % 1000u) - 500) / 1000.0f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (period > 0 && (x >= period || y >= period)) {
                g.texel(x, y) = g.texel(x % period, y % period);
                continue;
            }
            const float gx = next();
            g.texel(x, y) = GmVec2(gx, next());
        }
}

// The response by its definition, pixel by pixel: the gradient products
// summed along the row with the kernel, then down the column, both from 0
// in kernel order, where the kernel lies inside the image on both axes; the
// smaller eigenvalue x 100; 0 elsewhere. A row sum is itself 0 where the
// kernel would leave the image vertically.
std::vector<float> responseByDefinition(const KvTexture<GmVec2, GmVec2>& g,
                                        const std::vector<float>& kernel) {
    const int w = g.width(), h = g.height(), r = int(kernel.size() - 1) / 2;
    const auto product = [&g](int x, int y, int c) {
        const GmVec2 v = g.texel(x, y);
        return c == 0 ? v.x * v.x : c == 1 ? v.y * v.y : v.x * v.y;
    };
    std::vector<float> out(std::size_t(w) * std::size_t(h), 0.0f);
    for (int y = r; y + r < h; ++y)
        for (int x = r; x + r < w; ++x) {
            float s[3];
            for (int c = 0; c < 3; ++c) {
                float column = 0.0f;
                for (int j = -r; j <= r; ++j) {
                    float row = 0.0f;
                    const bool rowInside = y + j - r >= 0 && y + j + r < h;
                    for (int i = -r; i <= r && rowInside; ++i)
                        row += kernel[std::size_t(i + r)] * product(x + i, y + j, c);
                    column += kernel[std::size_t(j + r)] * row;
                }
                s[c] = column;
            }
            const float sum = s[0] + s[1];
            const float d = s[0] - s[1];
            const float radicand = d * d + 4.0f * (s[2] * s[2]);
            const double lambda = (double(sum) - std::sqrt(double(radicand))) / 2.0;
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 100.0f * float(lambda);
        }
    return out;
}

// Keeps the response and the local mean of a run.
struct KeepingDetection : KLTFeatureDetection {
    using KLTFeatureDetection::KLTFeatureDetection;
    void finishImage() override {
        keepLocalMean = true;
        computeLocalMean();
        const int w = response.width(), h = response.height();
        keptResponse.assign(std::size_t(w) * std::size_t(h), 0.0f);
        keptMean = keptResponse;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                keptResponse[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    response.texel(x, y).v[0];
                keptMean[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    localMean.texel(x, y).v[0];
            }
        evaluateCorners();
    }
    std::vector<float> keptResponse, keptMean;
};

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct WorkerCount {
    explicit WorkerCount(int n) : saved(Halden::Thread::processorCount()) {
        Halden::Thread::setProcessorCount(n);
    }
    ~WorkerCount() { Halden::Thread::setProcessorCount(saved); }
    int saved;
};

}  // namespace

// The row-buffered, vectorised smoothing gives the response of the
// pixel-by-pixel sums bit for bit, also on images narrower or lower than the
// kernel, for any worker count.
TEST(KLTFeatureDetection, ResponseIsThePixelByPixelSum) {
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{97, 61}, Case{5, 40}, Case{40, 4}, Case{3, 3}, Case{720, 33}}) {
        KvTexture<GmVec2, GmVec2> gradient;
        fillGradient(gradient, c.w, c.h, uint32_t(c.w * 31 + c.h));
        for (int workers : {1, 3, 7}) {
            WorkerCount pinned(workers);
            std::vector<Feature*> candidates;
            KeepingDetection detection(4, 0.5f, &candidates);
            detection.process(&gradient);
            for (Feature* f : candidates) delete f;
            const std::vector<float> expected = responseByDefinition(gradient, detection.kernel);
            ASSERT_EQ(detection.keptResponse.size(), expected.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (!sameBits(detection.keptResponse[i], expected[i])) ++differing;
            EXPECT_EQ(differing, 0u) << c.w << " x " << c.h << ", " << workers << " workers";
        }
    }
}

// The candidate list, however it is read (one at a time past every sorted
// run and the lazy merge, or all at once), is the stable sort by score of
// the passing pixels in row order, for any worker count; equal scores
// abound. The feature list the detection can also fill agrees with it.
TEST(KLTFeatureDetection, CandidateListIsTheStableSortOfTheRows) {
    KvTexture<GmVec2, GmVec2> gradient;
    fillGradient(gradient, 400, 300, 3, 8);
    for (int workers : {1, 3, 7, 16}) {
        WorkerCount pinned(workers);
        for (bool oneByOne : {true, false}) {
            KLTCandidateList list;
            std::vector<Feature*> features;
            KeepingDetection detection(3, 0.5f, &features);
            detection.candidateList = &list;
            detection.process(&gradient);

            struct Expected {
                float score;
                int x, y;
            };
            std::vector<Expected> expected;
            const int w = gradient.width();
            for (int y = 0; y < gradient.height(); ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                    const float g = detection.keptResponse[i], m = detection.keptMean[i];
                    if (m == 0.0f || !(g >= 0.2f + (m - 0.2f) * 0.5f)) continue;
                    expected.push_back({g + (g / m - g) * 0.5f, x, y});
                }
            std::stable_sort(
                expected.begin(), expected.end(),
                [](const Expected& a, const Expected& b) { return a.score > b.score; });
            ASSERT_GT(expected.size(), KLTCandidateList::kLazyMerge + 1000);
            std::set<float> distinct;
            for (const Expected& e : expected) distinct.insert(e.score);
            ASSERT_LT(distinct.size(), expected.size() / 2);  // many ties

            ASSERT_EQ(list.size(), expected.size());
            ASSERT_EQ(features.size(), expected.size());
            std::size_t wrong = 0;
            // Read backwards when not one by one: the first access goes deep.
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const std::size_t i = oneByOne ? k : expected.size() - 1 - k;
                const KLTCandidate& c = list.at(i);
                const Expected& e = expected[i];
                if (!sameBits(c.score, e.score) || c.x != e.x || c.y != e.y) ++wrong;
                const Feature* f = features[i];
                if (!sameBits(f->score, e.score) || f->position.x != float(e.x) + 0.5f ||
                    f->position.y != float(e.y) + 0.5f)
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << workers << " workers" << (oneByOne ? ", one by one" : "");
            for (Feature* f : features) delete f;
        }
    }
}

// Lists whose scores have no total order (NaN) are merged whole at once;
// no entry is lost or repeated.
TEST(KLTFeatureDetection, UnorderedCandidatesAreAllKept) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<KLTCandidate>> lists = {{{3.0f, 0, 0}, {nan, 1, 0}, {1.0f, 2, 0}},
                                                    {{nan, 0, 1}, {2.0f, 1, 1}},
                                                    {},
                                                    {{5.0f, 0, 3}, {0.5f, 1, 3}, {nan, 2, 3}}};
    KLTCandidateList list;
    list.assign(lists, std::vector<std::size_t>(4, 0), false);
    ASSERT_EQ(list.size(), 8u);
    std::set<std::pair<int, int>> seen;
    for (std::size_t i = 0; i < list.size(); ++i) seen.insert({list.at(i).x, list.at(i).y});
    EXPECT_EQ(seen.size(), 8u);
}

// A candidate's position is its pixel centre as a feature holds it,
// rounded to the thousandth: small and large coordinates of both signs,
// about 2^22 and 2^23, past which a float no longer holds the half; the
// entries come out best first whatever list heads them.
TEST(KLTCandidateList, PositionsAreTheRoundedPixelCentres) {
    const int32_t edge = int32_t(1) << 22;
    const int32_t coordinates[] = {
        0,    1,     -1,       -2,        959,     -960,          edge - 1,   -edge + 1,
        edge, -edge, edge + 1, -edge - 1, 1 << 23, (1 << 24) + 3, 2147483000, -2147483000};
    std::vector<std::vector<KLTCandidate>> lists(3);
    float score = 1000.0f;
    for (int32_t x : coordinates)
        for (int32_t y : {int32_t(7), x}) {
            lists[std::size_t(x & 1) + (y == 7 ? 0 : 1)].push_back({score, x, y});
            score -= 1.0f;
        }
    KLTCandidateList list;
    list.assign(lists, std::vector<std::size_t>(3, 0), true);
    ASSERT_EQ(list.size(), 2 * sizeof coordinates / sizeof coordinates[0]);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const KLTCandidate& c = list.at(i);
        EXPECT_EQ(c.score, 1000.0f - float(i));
        const GmVec2 expected =
            Halden::MultiView::roundedPosition(GmVec2(float(c.x) + 0.5f, float(c.y) + 0.5f));
        const GmVec2 p = list.position(i);
        EXPECT_TRUE(sameBits(p.x, expected.x) && sameBits(p.y, expected.y))
            << c.x << ", " << c.y << ": " << p.x << ", " << p.y;
    }
}

// Each call takes the next run of a list's entries, sorted, from whatever
// order the calls before left the rest in: until the list is through, its
// entries stand as one sort of the whole list would place them. Scores that
// share the leading bits (one histogram bucket holds the k-th best and many
// more), both signs and both zeros, long runs of ties; the default run and
// short ones.
TEST(KLTCandidateList, SortBestTakesTheNextRunOfTheWholeSort) {
    struct Case {
        const char* name;
        std::size_t n;
        float (*score)(uint32_t r, std::size_t i);
    };
    const Case cases[] = {
        {"spread", 70000, [](uint32_t r, std::size_t) { return float(r % 100000u) / 7.0f; }},
        {"one bucket", 9000,
         [](uint32_t r, std::size_t) { return 100.0f + float(r % 4096u) / 65536.0f; }},
        {"signs and zeros", 6000,
         [](uint32_t r, std::size_t i) {
             return i % 5 == 0 ? (i % 2 ? -0.0f : 0.0f) : float(int(r % 2001u) - 1000) / 8.0f;
         }},
        {"all tied", 2000, [](uint32_t, std::size_t) { return 1.5f; }},
        {"one past a run", KLTCandidateList::kSortedRun + 1,
         [](uint32_t r, std::size_t) { return float(r % 50u); }},
    };
    const auto before = [](const KLTCandidate& a, const KLTCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    };
    for (const Case& c : cases) {
        std::vector<KLTCandidate> list;
        uint32_t state = 7;
        for (std::size_t i = 0; i < c.n; ++i) {
            state = state * 1103515245u + 12345u;
            list.push_back({c.score(state >> 8, i), int(i % 997), int(i / 997)});
        }
        std::vector<KLTCandidate> expected = list;
        std::sort(expected.begin(), expected.end(), before);
        for (const std::size_t run : {KLTCandidateList::kSortedRun, std::size_t(300)}) {
            std::vector<KLTCandidate> sorted = list;
            std::size_t from = 0, calls = 0, wrong = 0;
            while (from < sorted.size()) {
                const std::size_t next = KLTCandidateList::sortBest(sorted, from, run);
                ASSERT_GT(next, from) << c.name;
                ASSERT_LE(next, sorted.size()) << c.name;
                for (std::size_t i = from; i < next; ++i)
                    if (!sameBits(sorted[i].score, expected[i].score) ||
                        sorted[i].x != expected[i].x || sorted[i].y != expected[i].y)
                        ++wrong;
                from = next;
                ++calls;
            }
            EXPECT_EQ(wrong, 0u) << c.name << ", run " << run;
            EXPECT_EQ(calls, (c.n + run - 1) / run) << c.name << ", run " << run;
        }
    }
}

namespace {

struct Found {
    float x, y, nx, ny, score;
    bool operator==(const Found& o) const {
        return sameBits(x, o.x) && sameBits(y, o.y) && sameBits(nx, o.nx) && sameBits(ny, o.ny) &&
               sameBits(score, o.score);
    }
};

Found found(const Feature* f) {
    return {f->position.x, f->position.y, f->normalisedPosition.x, f->normalisedPosition.y,
            f->score};
}

// The detection by its definition: every candidate a feature, the selection
// over all of them in analysis pixels, the taken ones back in window pixels
// and given the camera.
std::vector<Found> detectByDefinition(Camera* camera, const KLTFeatureDetector& d, int count,
                                      bool all) {
    const std::size_t m = camera->features.size();
    camera->scaleFeaturePositions(float(camera->imageScale));
    std::vector<std::deque<Feature>> blocks;
    std::vector<Feature*> candidates;
    KLTFeatureDetection detection(d.parameters().separation, d.parameters().threshold, &candidates);
    detection.candidateBlocks = &blocks;
    detection.process(&camera->gradientImage);
    Halden::MultiView::FeatureSelector selector(d.parameters().separation, int32_t(count + int(m)),
                                                1, &candidates, &camera->features, nullptr, all);
    selector.process(&camera->image);
    camera->scaleFeaturePositions(float(1.0 / camera->imageScale));
    std::vector<Found> out;
    for (std::size_t i = m; i < camera->features.size(); ++i) {
        camera->features[i]->setCamera(camera);
        out.push_back(found(camera->features[i]));
    }
    camera->features.resize(m);  // the rest live in the blocks
    return out;
}

}  // namespace

// detect makes a feature only for a taken candidate and reads the candidates
// only as far as the selection goes; it takes the same features, in the same
// order, as the selection over every candidate as a feature: short and long
// lists (the relaxed passes read everything), selectAll, existing features
// blocking, several worker counts.
TEST(KLTFeatureDetector, DetectEqualsTheSelectionOverEveryCandidate) {
    KvTexture<Halden::PixelSingleF> source;
    renderNoise(source, 1440, 1152);
    struct Case {
        int count;
        bool all;
        int existing;
    };
    const Case cases[] = {{300, false, 0}, {40, false, 60}, {6000, false, 10}, {10, true, 5}};
    for (const Case& c : cases) {
        for (int workers : {1, 4}) {
            WorkerCount pinned(workers);
            std::unique_ptr<Camera> fast = cameraShowing(source, true);
            std::unique_ptr<Camera> slow = cameraShowing(source, true);
            for (int i = 0; i < c.existing; ++i)
                for (Camera* camera : {fast.get(), slow.get()})
                    addFeature(camera, 37.3f + 23.1f * float(i), 29.9f + 17.7f * float(i % 40));
            KLTFeatureDetector detector(atThreshold(0.5f));
            const std::vector<Found> expected =
                detectByDefinition(slow.get(), detector, c.count, c.all);
            const std::vector<Feature*> got = detector.detect(fast.get(), c.count, c.all);
            ASSERT_EQ(got.size(), expected.size()) << c.count << ", " << workers << " workers";
            ASSERT_EQ(fast->features.size(), std::size_t(c.existing) + got.size());
            bool same = true;
            for (std::size_t i = 0; i < got.size(); ++i) {
                same = same && found(got[i]) == expected[i];
                EXPECT_EQ(got[i], fast->features[std::size_t(c.existing) + i]);
                EXPECT_EQ(got[i]->camera, fast.get());
            }
            for (int i = 0; i < c.existing; ++i)
                same = same && found(fast->features[std::size_t(i)]) ==
                                   found(slow->features[std::size_t(i)]);
            EXPECT_TRUE(same) << c.count << ", " << workers << " workers";
            EXPECT_GT(got.size(), 0u);
        }
    }
}

// The local mean the detection works out with its own passes is the box
// blur's, bit for bit, and so are the candidates against it: images wider
// and narrower than the box (the mirror folds more than once), several
// separations and worker counts.
TEST(KLTFeatureDetection, LocalMeanAndCandidatesAreTheBoxBlurs) {
    struct Case {
        int w, h, separation;
    };
    for (const Case& c : {Case{300, 200, 12}, Case{90, 70, 3}, Case{20, 150, 12}, Case{160, 9, 5},
                          Case{64, 64, 0}}) {
        KvTexture<GmVec2, GmVec2> gradient;
        fillGradient(gradient, c.w, c.h, uint32_t(c.w + 7 * c.h));
        for (int workers : {1, 4, 9}) {
            WorkerCount pinned(workers);
            KLTCandidateList list;
            KeepingDetection detection(c.separation, 0.9f, nullptr);
            detection.candidateList = &list;
            detection.process(&gradient);

            KvBlurTexture response, mean;
            response.allocate(0, 0, c.w - 1, c.h - 1);
            mean.allocate(0, 0, c.w - 1, c.h - 1);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    response.texel(x, y).v[0] =
                        detection.keptResponse[std::size_t(y) * std::size_t(c.w) + std::size_t(x)];
            response.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eMirror);
            const float R = 2.0f * float(c.separation);
            blurTexture(&response, &mean, false, nullptr, nullptr, R, R);
            std::size_t differing = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    if (!sameBits(
                            mean.texel(x, y).v[0],
                            detection.keptMean[std::size_t(y) * std::size_t(c.w) + std::size_t(x)]))
                        ++differing;
            EXPECT_EQ(differing, 0u) << c.w << " x " << c.h << ", " << workers << " workers";

            KLTCandidateList expected;
            Halden::MultiView::KLTCornerEvaluation evaluation(0.2f, 0.9f, &response, &mean,
                                                              &expected);
            evaluation.process(&gradient);
            ASSERT_EQ(list.size(), expected.size()) << c.w << " x " << c.h;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const KLTCandidate &a = list.at(i), &b = expected.at(i);
                if (!sameBits(a.score, b.score) || a.x != b.x || a.y != b.y) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << c.w << " x " << c.h << ", " << workers << " workers";
        }
    }
}

// The local mean is written only where the corner evaluation reads it: a
// detection that does not keep it finds the candidates of one that does.
TEST(KLTFeatureDetection, LocalMeanIsMadeWhereTheEvaluationReadsIt) {
    KvTexture<GmVec2, GmVec2> gradient;
    fillGradient(gradient, 200, 120, 41u);
    for (int workers : {1, 4}) {
        WorkerCount pinned(workers);
        KLTCandidateList kept, lean;
        KLTFeatureDetection keeping(6, 0.9f, nullptr), plain(6, 0.9f, nullptr);
        keeping.keepLocalMean = true;
        keeping.candidateList = &kept;
        plain.candidateList = &lean;
        keeping.process(&gradient);
        plain.process(&gradient);
        ASSERT_EQ(lean.size(), kept.size()) << workers;
        ASSERT_GT(kept.size(), 0u);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const KLTCandidate &a = lean.at(i), &b = kept.at(i);
            if (!sameBits(a.score, b.score) || a.x != b.x || a.y != b.y) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << workers;
    }
}

// Where a matte zeroed the gradient, no pixel whose seed window (6 texels
// each way here) reaches a zero texel is a candidate, and every other
// candidate is the one the detection without the matte's rule finds, in
// the same order and with the same score: a block, a lone texel and the
// image's own edge rows, through the detection's own box (the gradient at
// the origin) and through the corner evaluation (off the origin). Told
// which texels the matte took (the block), the zeros it did not take, a
// flat stretch of the picture, keep no candidate away.
TEST(KLTFeatureDetection, NoCandidateWindowReachesTheMatte) {
    constexpr int kW = 200, kH = 120, kWindow = 6;
    for (bool told : {false, true}) {
        for (int origin : {0, 5}) {
            KvTexture<GmVec2, GmVec2> gradient;
            fillGradient(gradient, kW, kH, 97u);
            gradient.x.origin = gradient.x.start = origin;
            gradient.y.origin = gradient.y.start = origin;
            KvTexture<unsigned char, unsigned char> taken;
            taken.resize(kW, kH);
            taken.x.origin = taken.x.start = origin;
            taken.y.origin = taken.y.start = origin;
            taken.allocate();
            for (int y = 0; y < kH; ++y) std::memset(taken.row(y), 0, kW);
            const auto zero = [&gradient](int x, int y) {
                gradient.texel(x, y) = GmVec2(0.0f, 0.0f);
            };
            for (int y = 40; y < 80; ++y)
                for (int x = 80; x < 120; ++x) {
                    zero(x, y);
                    taken.texel(x, y) = 1;
                }
            zero(30, 100);
            for (int x = 0; x < kW; ++x) zero(x, 0);
            const auto masked = [&](int x, int y) {
                if (told) return taken.texel(x, y) != 0;
                const GmVec2 g = gradient.texel(x, y);
                return g.x == 0.0f && g.y == 0.0f;
            };
            // Texel indices of the candidate at window position (x, y).
            const auto reaches = [&](const KLTCandidate& c) {
                const int cx = c.x - origin, cy = c.y - origin;
                for (int y = std::max(0, cy - kWindow); y <= std::min(kH - 1, cy + kWindow); ++y)
                    for (int x = std::max(0, cx - kWindow); x <= std::min(kW - 1, cx + kWindow);
                         ++x)
                        if (masked(x, y)) return true;
                return false;
            };
            for (int workers : {1, 4}) {
                SCOPED_TRACE(testing::Message() << (told ? "taken given" : "zeros") << ", origin "
                                                << origin << ", " << workers << " workers");
                WorkerCount pinned(workers);
                KLTCandidateList all, matteList;
                KLTFeatureDetection plain(6, 0.9f, nullptr), matte(6, 0.9f, nullptr);
                plain.candidateList = &all;
                matte.candidateList = &matteList;
                matte.maskedWindow = kWindow;
                if (told) matte.matteTaken = &taken;
                plain.process(&gradient);
                matte.process(&gradient);
                std::vector<KLTCandidate> kept;
                std::size_t near = 0, nearZero = 0;
                for (std::size_t i = 0; i < all.size(); ++i) {
                    const KLTCandidate& c = all.at(i);
                    // Within the seed window of the lone zero texel.
                    nearZero += std::abs(c.x - origin - 30) <= kWindow &&
                                std::abs(c.y - origin - 100) <= kWindow;
                    if (reaches(c))
                        ++near;
                    else
                        kept.push_back(c);
                }
                EXPECT_GT(near, 50u);
                // The lone zero's neighbourhood has candidates to lose.
                EXPECT_GT(nearZero, 0u);
                ASSERT_EQ(matteList.size(), kept.size());
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    const KLTCandidate& c = matteList.at(i);
                    if (!sameBits(c.score, kept[i].score) || c.x != kept[i].x || c.y != kept[i].y)
                        ++wrong;
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}
