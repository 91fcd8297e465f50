/*
 * Tests the search for a lens distortion coefficient from feature matches between neighbouring
 * cameras, with homographies switched on for rotating clips and off for moving ones. A clip is
 * distorted by a known amount, the calculator tries candidates in a coarse and then a fine pass,
 * optional stages refine the winner, and the result is compared with the truth. Trying a candidate
 * rewrites feature positions in the scene, so tests compare them bit by bit before and after. The
 * score table distortion.txt has a relative path, so tests that run a search set up a temporary
 * folder first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvLensDistortionEstimation.h"
#include "kvMultiViewCamera.h"
#include "kvProgress.h"
#include "kvSolverInitHelpers.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using Halden::LensDistortion::LensModel;

namespace {

LensModel radialLens(float k1) {
    LensModel lens;
    lens.setCoefficient(0, k1);
    return lens;
}

// A clip distorted by k1 = -0.05 and the match lists of its neighbouring
// camera pairs.
struct DistortedClip {
    explicit DistortedClip(SyntheticSceneSetup::Motion motion, int cameras = 4, int points = 150) {
        SyntheticSceneSetup setup;
        setup.motion = motion;
        setup.cameraCount = cameras;
        setup.pointCount = points;
        setup.lens = radialLens(-0.05f);
        setup.seed = 3;
        s.reset(new SyntheticScene(setup));
        Scene& scene = *s->scene;
        // Written as i + 1 < size so that an empty camera list does not underflow. Four cameras
        // give the three pairs 0-1, 1-2 and 2-3.
        for (size_t i = 0; i + 1 < scene.cameras.size(); ++i) {
            FeatureMatchList list;
            for (Feature* f : scene.cameras[i]->features)
                if (Feature* g = f->track->getFeature(scene.cameras[i + 1])) {
                    // The lists hold raw pointers, and owned keeps the matches alive. Each match
                    // is its own heap object, so its address stays valid while the owned vector
                    // grows.
                    owned.emplace_back(new FeatureMatch(f, g, 0));
                    list.push_back(owned.back().get());
                }
            pairs.push_back(list);
        }
    }
    std::unique_ptr<SyntheticScene> s;
    std::vector<std::unique_ptr<FeatureMatch>> owned;
    FeatureMatchPairs pairs;
};

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// lstat looks at the directory entry itself, so a symbolic link counts as existing even when its
// target does not.
bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Records the reported fractions; throws on the given report (counting from
// 1) to stand for a failure inside a pass.
class RecordingProgress : public KvProgressI {
public:
    void addProgress(float) override {}
    void setProgress(float f) override {
        values.push_back(f);
        // The value is stored before the throw, so the failing report is counted too. The default
        // of -1 never matches a size.
        if (int(values.size()) == throwAt) throw std::runtime_error("injected");
    }
    float getProgress() override { return values.empty() ? 0.0f : values.back(); }
    std::vector<float> values;
    int throwAt = -1;
};

// The context points to the number of checks still allowed. Starting from 5, five calls count down
// to 0 and return 0; the sixth reaches -1 and asks for a stop, as do those after it.
int stopAfter(void* context, int32_t*) {
    int& left = *static_cast<int*>(context);
    return --left < 0 ? 1 : 0;
}

}  // namespace

TEST(LensEstimation, FindsTheDistortionOfRotatingAndMovingClips) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    for (auto motion : {SyntheticSceneSetup::eRotating, SyntheticSceneSetup::eFree}) {
        const bool rotating = motion == SyntheticSceneSetup::eRotating;
        SCOPED_TRACE(rotating ? "rotating" : "moving");
        DistortedClip clip(motion);
        const std::vector<GmVec2> before = allPositions(*clip.s->scene);
        LensModelCalculator calculator;
        calculator.useHomographies = rotating;
        RecordingProgress progress;
        calculator.progress = &progress;
        // A start far from the truth, with a second coefficient and a shifted centre: the estimate
        // must not build on it but return one coefficient and a centre of 0.
        LensModel lens = radialLens(0.3f);
        lens.setCoefficient(1, 0.2f);
        lens.centreX = 0.1f;
        testing::internal::CaptureStderr();
        // 21 candidates from -0.1 to 0.1 lie 0.01 apart, so the truth, -0.05, is the sixth coarse
        // value.
        ASSERT_EQ(calculator.estimateLensDistortion(lens, clip.pairs, 21, -0.1, 0.1), 1);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("Computing initial lower Distortion Parameter from 3 pairs! ...\n"),
                  0u);
        EXPECT_NE(printed.find("Best Val = "), std::string::npos);

        ASSERT_EQ(lens.coefficients.size(), 1u);
        EXPECT_NEAR(lens.coefficients[0], -0.05f, 0.001f + 1e-6f);
        EXPECT_EQ(lens.centreX, 0.0f);
        EXPECT_EQ(lens.centreY, 0.0f);
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));

        // The winner sits inside the coarse range, so a fine pass ran: its
        // eleven candidates, a thousandth apart, are the table.
        const std::vector<std::string> lines = readLines("distortion.txt");
        ASSERT_EQ(lines.size(), 11u);
        double previous = 0.0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t space = lines[i].find(' ');
            ASSERT_NE(space, std::string::npos) << lines[i];
            const double k = std::stod(lines[i].substr(0, space));
            EXPECT_GT(std::stod(lines[i].substr(space + 1)), 0.0);
            if (i) {
                EXPECT_NEAR(k - previous, 0.001, 1e-9);
            }
            // Eleven values a thousandth apart span 0.01, one coarse step, so a table that starts
            // or ends at -0.05 stays within 0.0105.
            EXPECT_NEAR(k, -0.05, 0.0105);
            previous = k;
        }

        // Progress: 0, the coarse pass over [0, 0.5], its end, then the fine
        // pass over [0.5, 1].
        ASSERT_EQ(progress.values.size(), 1u + 21u + 1u + 1u + 11u + 1u);
        // Reports by index: 0 the start, 1 to 21 the coarse candidates, 22 the end of that pass,
        // 23 the start of the fine pass, 24 to 34 its candidates, 35 the end. A candidate is
        // reported before its own share is added, so the first repeats the start value and the
        // second coarse one is 0.5/21.
        EXPECT_EQ(progress.values[0], 0.0f);
        EXPECT_FLOAT_EQ(progress.values[2], float(0.5 / 21.0));
        EXPECT_EQ(progress.values[22], 0.5f);
        EXPECT_EQ(progress.values[23], 0.5f);
        EXPECT_EQ(progress.values[24], 0.5f);
        EXPECT_FLOAT_EQ(progress.values[25], float(0.5 + 0.5 / 11.0));
        EXPECT_EQ(progress.values.back(), 1.0f);
    }
}

TEST(LensEstimation, CoarseTableAndDirections) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    DistortedClip clip(SyntheticSceneSetup::eRotating, 3, 100);
    LensModel lens = radialLens(0.0f);
    const auto geometry = LensEstimation::lensGeometry(*clip.s->scene->cameras[0]);
    struct Case {
        const char* name;
        std::vector<double> candidates;
        int direction;
        float winner;
    };
    std::vector<double> coarse;
    for (int i = 0; i < 21; ++i) coarse.push_back(-0.1 + double(i) * (0.2 / 20.0));
    // The return value tells on which side of the winner a finer search should look: -1 if the
    // first candidate wins, 1 if the last does. For a winner inside the list it may have either
    // sign, but not 0.
    const Case cases[] = {
        {"winner inside", coarse, 0, -0.05f},
        {"first wins", {-0.05, -0.02, 0.0}, -1, -0.05f},
        {"last wins", {-0.09, -0.07, -0.05}, 1, -0.05f},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vnl_matrix<double>> models;
        const int d = LensEstimation::searchDistortionFromHomographies(
            clip.pairs, lens, geometry, c.candidates, models, nullptr, nullptr, 0.0, 1.0);
        if (c.direction != 0) {
            EXPECT_EQ(d, c.direction);
        } else {
            EXPECT_NE(d, 0) << "two neighbours of the winner do not tie";
        }
        // An exact comparison works because the winner is the candidate itself converted to float,
        // not an interpolated value.
        EXPECT_EQ(lens.coefficients[0], c.winner);
        EXPECT_EQ(models.size(), clip.pairs.size());
        EXPECT_EQ(readLines("distortion.txt").size(), c.candidates.size());
    }
    // The coarse table: -0.09 is written as "-0.09", the eleventh value as 0.
    std::vector<vnl_matrix<double>> models;
    LensEstimation::searchDistortionFromHomographies(clip.pairs, lens, geometry, coarse, models,
                                                     nullptr, nullptr, 0.0, 1.0);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = readLines("distortion.txt");
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0].substr(0, 5), "-0.1 ");
    EXPECT_EQ(lines[1].substr(0, 6), "-0.09 ");
    EXPECT_EQ(lines[10].substr(0, 2), "0 ");
    EXPECT_EQ(lines[20].substr(0, 4), "0.1 ");
}

TEST(LensEstimation, PositionsComeBackWhateverEndsTheEstimate) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    DistortedClip clip(SyntheticSceneSetup::eRotating, 3, 80);
    const std::vector<GmVec2> before = allPositions(*clip.s->scene);
    testing::internal::CaptureStderr();

    // Interrupted during the coarse pass.
    {
        LensModelCalculator calculator;
        calculator.useHomographies = true;
        int left = 5;
        KvInterruptor interruptor;
        interruptor.context = &left;
        interruptor.check = stopAfter;
        calculator.interruptor = &interruptor;
        LensModel lens = radialLens(0.2f);
        EXPECT_EQ(calculator.estimateLensDistortion(lens, clip.pairs, 21, -0.1, 0.1), 0);
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));
        EXPECT_FALSE(exists("distortion.txt")) << "no pass was completed";
    }
    // A failure thrown in the middle of a pass, once candidates have
    // rewritten the positions.
    for (bool homographies : {true, false}) {
        LensModelCalculator calculator;
        calculator.useHomographies = homographies;
        RecordingProgress progress;
        // The first report is the start value and a candidate reports before it is tried, so the
        // fourth comes when two candidates have already rewritten the positions and the third is
        // about to.
        progress.throwAt = 4;
        calculator.progress = &progress;
        LensModel lens;
        EXPECT_THROW(calculator.estimateLensDistortion(lens, clip.pairs, 21, -0.1, 0.1),
                     std::runtime_error);
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));
    }
    testing::internal::GetCapturedStderr();
}

TEST(LensEstimation, NothingToWorkOn) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    LensModelCalculator calculator;
    // The first has no pairs at all, the second two pairs without matches. Both must be turned
    // down before anything is touched: no output, no table, and the lens keeps its coefficient and
    // centre instead of being reset.
    FeatureMatchPairs none, emptyFirst(2);
    LensModel lens = radialLens(0.25f);
    lens.centreX = 0.5f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(calculator.estimateLensDistortion(lens, none, 21, -0.1, 0.1), 0);
    EXPECT_EQ(calculator.estimateLensDistortion(lens, emptyFirst, 21, -0.1, 0.1), 0);
    EXPECT_EQ(calculator.refineFromCurrentLens(lens, none), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lens.coefficients, std::vector<float>{0.25f});
    EXPECT_EQ(lens.centreX, 0.5f);
    EXPECT_FALSE(exists("distortion.txt"));
}

TEST(LensEstimation, TableIsNeverWrittenThroughALink) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    // The link dangles, as target.txt does not exist. An ordinary open for writing would follow it
    // and create the target, so the target's absence afterwards shows that the link was not
    // followed. The estimate still has to succeed without its table.
    ASSERT_EQ(symlink("target.txt", "distortion.txt"), 0);
    DistortedClip clip(SyntheticSceneSetup::eRotating, 3, 60);
    LensModelCalculator calculator;
    calculator.useHomographies = true;
    LensModel lens;
    testing::internal::CaptureStderr();
    EXPECT_EQ(calculator.estimateLensDistortion(lens, clip.pairs, 5, -0.1, 0.0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists("target.txt"));
    struct stat st;
    ASSERT_EQ(lstat("distortion.txt", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Five candidates from -0.1 to 0 are 0.025 apart and include -0.05. The fine step is a tenth
    // of that, 0.0025, and the tolerance lies just above it.
    EXPECT_NEAR(lens.coefficients[0], -0.05f, 0.0026f);
}

TEST(LensEstimation, GeometryOfTheWindow) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 1;
    setup.pointCount = 0;
    for (double aspect : {1.0, 2.0}) {
        setup.pixelAspect = aspect;
        SyntheticScene s(setup);
        const auto g = LensEstimation::lensGeometry(*s.scene->cameras[0]);
        EXPECT_EQ(g.x0, 0.0f);
        EXPECT_EQ(g.x1, 720.0f);
        EXPECT_EQ(g.y0, 0.0f);
        EXPECT_EQ(g.y1, 576.0f);
        EXPECT_EQ(g.scaleY, 360.0f);
        // The pixel aspect divides the horizontal scale and nothing else: half the width of 720 is
        // 360, and an aspect of 2 gives scaleX = 180 while scaleY stays 360.
        EXPECT_EQ(g.scaleX, float(360.0 / aspect));
        EXPECT_EQ(g.offsetX, 360.0f);
        EXPECT_EQ(g.offsetY, 288.0f);
    }
}

TEST(LensRefinement, StagesRefineTheCoefficientsAndPutPositionsBack) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    DistortedClip clip(SyntheticSceneSetup::eRotating, 3, 80);
    const std::vector<GmVec2> before = allPositions(*clip.s->scene);
    testing::internal::CaptureStderr();
    {
        LensModelCalculator calculator;
        calculator.useHomographies = true;
        calculator.refine = true;
        calculator.refineSecondOrder = true;
        LensModel lens;
        ASSERT_EQ(calculator.estimateLensDistortion(lens, clip.pairs, 21, -0.1, 0.1), 1);
        ASSERT_EQ(lens.coefficients.size(), 2u);
        // The clip has no second-order term, so the added coefficient must settle near 0 without
        // pulling the first away from -0.05.
        EXPECT_NEAR(lens.coefficients[0], -0.05f, 0.003f);
        EXPECT_NEAR(lens.coefficients[1], 0.0f, 0.01f);
        // Only a centre stage moves the centre.
        EXPECT_EQ(lens.centreX, 0.0f);
        EXPECT_EQ(lens.centreY, 0.0f);
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));
    }
    {
        // From a lens without coefficients: the single candidate 0.0 is
        // scored, then the alternation moves it towards the truth.
        LensModelCalculator calculator;
        calculator.useHomographies = true;
        LensModel lens;
        ASSERT_EQ(calculator.refineFromCurrentLens(lens, clip.pairs), 1);
        ASSERT_EQ(lens.coefficients.size(), 1u);
        // A loose range: from the single start at 0 the test asks for the right sign and no
        // overshoot beyond -0.1, not for the exact value.
        EXPECT_LT(lens.coefficients[0], 0.0f);
        EXPECT_GT(lens.coefficients[0], -0.1f);
        const std::vector<std::string> lines = readLines("distortion.txt");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 2), "0 ");
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));
    }
    {
        // A coefficient whose total is 1000 or more: the search resets it to
        // 0 and no pass model wins, so the stage starts from identity models.
        LensModelCalculator calculator;
        calculator.useHomographies = true;
        LensModel lens = radialLens(-3.0f);
        ASSERT_EQ(calculator.refineFromCurrentLens(lens, clip.pairs), 1);
        const std::vector<std::string> lines = readLines("distortion.txt");
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].substr(0, 3), "-3 ");
        EXPECT_GE(std::stod(lines[0].substr(3)), 1000.0);
        ASSERT_EQ(lens.coefficients.size(), 1u);
        EXPECT_TRUE(std::isfinite(lens.coefficients[0]));
        // Starting from -3, a value this small shows that the stage went on from the reset 0 and
        // not from the coefficient passed in.
        EXPECT_LT(std::fabs(lens.coefficients[0]), 0.1f);
        EXPECT_TRUE(sameBits(allPositions(*clip.s->scene), before));
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Camera Distortion Error: "), std::string::npos);
}
