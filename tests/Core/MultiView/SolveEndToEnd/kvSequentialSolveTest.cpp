#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvLog.h"
#include "kvProgress.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;

namespace {

class RecordedProgress : public KvProgressI {
public:
    void addProgress(float delta) override { values.push_back(last() + delta); }
    void setProgress(float fraction) override { values.push_back(fraction); }
    float getProgress() override { return last(); }
    float last() const { return values.empty() ? 0.0f : values.back(); }
    std::vector<float> values;
};

// Ten cameras seen through a lens; keyframes 0, 3, 6 and 9 linked in a
// chain, the first two solved with the truth and their points in place, as
// the initialisation leaves them.
struct InitialisedClip {
    InitialisedClip() : s(makeSetup()) {
        Scene& scene = *s.scene;
        const std::vector<size_t> keys = {0, 3, 6, 9};
        for (size_t k : keys) scene.cameras[k]->keyframe = true;
        for (size_t i = 0; i + 1 < keys.size(); ++i)
            scene.cameras[keys[i]]->linkNeighbour(scene.cameras[keys[i + 1]]);
        for (size_t k : {0, 3}) scene.cameras[k]->setNormalisedProjection(s.trueProjections[k]);
        for (size_t i = 0; i < scene.tracks.size(); ++i) {
            FeatureTrack* t = scene.tracks[i];
            if (s.outlier[i] || !t->getFeature(scene.cameras[0]) ||
                !t->getFeature(scene.cameras[3]))
                continue;
            Point3D* p = new Point3D(t, s.truePoints[i]);
            p->solved = true;
            t->point = p;
            scene.points.push_back(p);
        }
        scene.referenceCamera = scene.cameras[0];
    }
    static SyntheticSceneSetup makeSetup() {
        SyntheticSceneSetup setup;
        setup.cameraCount = 10;
        setup.pointCount = 150;
        setup.pixelNoise = 0.2;
        setup.outlierFraction = 0.05;
        setup.lens.setCoefficient(0, 0.02f);
        return setup;
    }
    SyntheticScene s;
};

}  // namespace

// from 0.1 to 1.0 over 10 cameras of which 4 keyframes (2 solved): the
// keyframes report 0.1 + 0.36 * solved / 4 as they come (and once more when
// the propagation ends), the six other cameras 0.46, 0.55, ... in steps of
// 0.09. The measured positions are back bit for bit afterwards.
TEST(SequentialSolve, ProgressOfTheTenCameraClip) {
    InitialisedClip clip;
    Scene& scene = *clip.s.scene;
    const std::vector<GmVec2> measured = allPositions(scene);
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.lastFrame = 9;
    RecordedProgress progress;
    ASSERT_TRUE(solver.solve(false, &progress, 0.1, 1.0)) << solver.outcome.message;

    const std::vector<double> expected = {0.37, 0.46, 0.46, 0.46, 0.55, 0.64, 0.73, 0.82, 0.91};
    ASSERT_EQ(progress.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(progress.values[i], expected[i], 1e-6) << i;
    EXPECT_TRUE(solver.outcome.metric);
    for (const Camera* c : scene.cameras) EXPECT_TRUE(c->projection.valid);
    EXPECT_LT(scene.rmsReprojectionError(scene.points), 0.5);
    EXPECT_TRUE(sameBits(measured, allPositions(scene)));
}

// A non-keyframe that sees plenty of points but cannot be resected (its
// positions scattered) ends the solve with CalculateCameraFailed; the
// measured positions are back all the same.
TEST(SequentialSolve, CameraFailurePassesOutWithPositionsRestored) {
    InitialisedClip clip;
    Scene& scene = *clip.s.scene;
    Camera* scattered = scene.cameras[5];
    ASSERT_GE(scattered->features.size(), 100u);
    for (std::size_t i = 0; i < scattered->features.size(); ++i) {
        Feature* f = scattered->features[i];
        f->setPosition(GmVec2(float((i * 7919) % 640), float((i * 104729) % 480)));
    }
    const std::vector<GmVec2> measured = allPositions(scene);
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.lastFrame = 9;
    EXPECT_THROW(solver.solve(false, nullptr, 0.1, 1.0), User::CalculateCameraFailed);
    EXPECT_TRUE(sameBits(measured, allPositions(scene)));
}

// A camera on a weak link (a few tracks into it, as a cut or a blurred frame
// leaves), a non-keyframe or a keyframe, that cannot be resected stays
// unsolved, and the solve goes on without it. Past the keyframe the chain
// of keyframes does not reach those after it.
TEST(SequentialSolve, ACameraOnAWeakLinkIsLeftUnsolved) {
    for (const std::size_t weakOne : {std::size_t(5), std::size_t(6)}) {
        SCOPED_TRACE(weakOne);
        InitialisedClip clip;
        Scene& scene = *clip.s.scene;
        Camera* weak = scene.cameras[weakOne];
        while (weak->features.size() > 3) weak->deleteFeature(weak->features.back());
        FreeSequentialStructureAndMotionSolver solver(&scene);
        solver.settings.lastFrame = 9;
        ASSERT_TRUE(solver.solve(false, nullptr, 0.1, 1.0)) << solver.outcome.message;
        EXPECT_FALSE(weak->projection.valid);
        for (std::size_t k = 0; k < weakOne; ++k)
            EXPECT_TRUE(scene.cameras[k]->projection.valid) << k;
        if (weak->keyframe) {
            EXPECT_FALSE(scene.cameras[9]->projection.valid);
        }
        EXPECT_LT(scene.rmsReprojectionError(scene.points), 0.5);
    }
}

// keyframesOnly: no non-keyframe is resected, the final stages still run.
// Without a solved reference camera the keyframe stage refuses.
TEST(SequentialSolve, KeyframesOnlyAndUnsolvedReference) {
    {
        InitialisedClip clip;
        Scene& scene = *clip.s.scene;
        FreeSequentialStructureAndMotionSolver solver(&scene);
        solver.settings.lastFrame = 9;
        ASSERT_TRUE(solver.solve(true, nullptr, 0.0, 1.0)) << solver.outcome.message;
        for (const Camera* c : scene.cameras) EXPECT_EQ(c->projection.valid, c->keyframe);
        EXPECT_TRUE(solver.outcome.metric);
    }
    {
        InitialisedClip clip;
        Scene& scene = *clip.s.scene;
        scene.referenceCamera = scene.cameras[6];
        const std::vector<GmVec2> measured = allPositions(scene);
        FreeSequentialStructureAndMotionSolver solver(&scene);
        solver.settings.lastFrame = 9;
        EXPECT_FALSE(solver.solve(false, nullptr, 0.0, 1.0));
        EXPECT_EQ(solver.outcome.message, "Matrix not defined for the reference camera");
        EXPECT_TRUE(sameBits(measured, allPositions(scene)));
    }
}

// The remaining structure: existing points are re-estimated and kept, new
// points of outlier tracks fail the robust threshold (their tracks become
// invalid), good new points get a quality in [0, 1], and a track seen only by
// unsolved cameras keeps no point and stays valid.
TEST(SequentialSolve, AddStructureKeepsOldPointsAndRejectsBadNewOnes) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 10;
    setup.pointCount = 150;
    setup.pixelNoise = 0.2;
    setup.outlierFraction = 0.1;
    SolvedScene solved(setup);
    Scene& scene = solved.scene();
    std::vector<Point3D*> drop;
    for (size_t i = 0; i < scene.tracks.size(); ++i)
        if (solved.s.outlier[i] || i % 4 == 0) drop.push_back(scene.tracks[i]->point);
    for (Point3D* p : drop) scene.deletePoint(p);
    std::vector<FeatureTrack*> kept;
    for (FeatureTrack* t : scene.tracks)
        if (t->point) kept.push_back(t);

    // A track on two cameras that are not solved.
    for (size_t k : {8, 9}) {
        scene.cameras[k]->projection.reset();
        scene.cameras[k]->normalisedProjection.reset();
    }
    FeatureTrack* unseen = new FeatureTrack();
    for (size_t k : {8, 9}) {
        Feature* f = new Feature(scene.cameras[k]);
        f->setPosition(GmVec2(100.0f + float(k), 200.0f));
        scene.cameras[k]->features.push_back(f);
        unseen->addFeature(f, 1.0f);
    }
    scene.addTrack(unseen);

    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.outcome.metric = true;
    solver.addStructure();

    for (FeatureTrack* t : kept) EXPECT_TRUE(t->point && t->valid);
    int outliers = 0;
    for (size_t i = 0; i < solved.s.outlier.size(); ++i) {
        const FeatureTrack* t = scene.tracks[i];
        if (solved.s.outlier[i]) {
            ++outliers;
            EXPECT_FALSE(t->point);
        } else if (i % 4 == 0 && t->point) {
            EXPECT_GE(t->point->error, 0.0f);
            EXPECT_LE(t->point->error, 1.0f);
        }
    }
    EXPECT_GT(outliers, 5);
    EXPECT_FALSE(unseen->point);
    EXPECT_TRUE(unseen->valid);
}

// The solve writes only to the sinks in its settings, whatever the process's
// verbose switch says: the stages and the frame lists to the log, or, while
// the trace listens, the frames one by one to the trace instead.
TEST(SequentialSolve, LinesGoToTheSettingsSinks) {
    const bool verbose = Halden::Log::verbose();
    Halden::Log::setVerbose(true);
    for (const bool tracing : {false, true}) {
        SCOPED_TRACE(tracing);
        InitialisedClip clip;
        FreeSequentialStructureAndMotionSolver solver(clip.s.scene.get());
        solver.settings.lastFrame = 9;
        std::string log, trace;
        solver.settings.log = Halden::Log::Sink([&log](const std::string& text) { log += text; });
        if (tracing)
            solver.settings.trace =
                Halden::Log::Sink([&trace](const std::string& text) { trace += text; });
        testing::internal::CaptureStderr();
        ASSERT_TRUE(solver.solve(false, nullptr, 0.1, 1.0)) << solver.outcome.message;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        for (const char* line :
             {"Calculate keyframes:\n", "Calculate non-keyframes:\n",
              "Final scene optimization...\n", "Final rms reprojection error = "})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("Calculate non-keyframes:\n1 2 4 5 7 8 \n") != std::string::npos,
                  !tracing)
            << log;
        EXPECT_EQ(log.find("SfM update frame"), std::string::npos);
        EXPECT_EQ(trace.find("SfM update frame: 1 view: 0\n") != std::string::npos, tracing)
            << trace;
    }
    Halden::Log::setVerbose(verbose);
}

// Silent sinks keep the solve quiet even while the process is verbose.
TEST(SequentialSolve, SilentSinksPrintNothing) {
    const bool verbose = Halden::Log::verbose();
    Halden::Log::setVerbose(true);
    InitialisedClip clip;
    FreeSequentialStructureAndMotionSolver solver(clip.s.scene.get());
    solver.settings.lastFrame = 9;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(solver.solve(false, nullptr, 0.1, 1.0)) << solver.outcome.message;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Halden::Log::setVerbose(verbose);
}
