// The effect's controls as the clip session's records: the one place where
// the tracking and solve controls are read, their choices through Choices.

#include "kvClipPipeline.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageChoices.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"

namespace Halden {
namespace Vantage {

namespace {

Log::Sink diagnostics() {
    return Log::verbose() ? Log::Sink::standardError() : Log::Sink();
}

}  // namespace

MultiView::TrackingOptions VantageEffect::trackingOptions() {
    MultiView::TrackingOptions o;
    const Choices choices(*this, getCurrentFrame());
    o.validation = choices.trackValidation();
    // Keyed: seeding reads them at the frame it seeds, a step at the frame
    // it tracks from.
    o.seedingAt = [this](double frame) {
        MultiView::SeedSettings s;
        s.features = getIntParam("numberFeatures", frame);
        s.detectionThreshold = float(1.0 - getDoubleParam("featureThreshold", frame));
        s.separation = getIntParam("featureSeparation", frame);
        return s;
    };
    o.steppingAt = [this](double frame) {
        MultiView::StepSettings s;
        s.matchThreshold = float(getDoubleParam("matchThreshold", frame));
        s.smoothness = float(getDoubleParam("smoothnessThreshold", frame));
        s.consistency = float(getDoubleParam("consistencyThreshold", frame));
        return s;
    };
    // A lens given for the solve is the one the clip was seen through; an
    // unknown one is estimated as the tracks are judged, from its shape.
    const MultiView::LensType lens = choices.lens();
    if (lens == MultiView::LensType::eKnown || lens == MultiView::LensType::eRefineKnown) {
        o.lens = readLensModel();
    } else if (lens == MultiView::LensType::eUnknown) {
        const LensDistortion::LensModel shape = readLensModel();
        o.lens.anamorphic = shape.anamorphic;
        o.lens.squeeze = shape.squeeze;
        o.estimateLens = true;
    }
    o.log = diagnostics();
    return o;
}

MultiView::SolveOptions VantageEffect::focalChoice(double frame) {
    MultiView::SolveOptions o;
    o.focal = Choices(*this, frame).focalLength();
    o.focalKeyed = getNumKeys("knownFocalLength") != 0;
    return o;
}

MultiView::SolveOptions VantageEffect::solveOptions(double readFrame, double start, double stop) {
    MultiView::SolveOptions o = focalChoice(readFrame);
    const Choices choices(*this, readFrame);
    o.firstFrame = truncateToInt(start);
    o.lastFrame = truncateToInt(stop);
    o.views = getNumberOfViews();
    o.lens = choices.lens();
    o.setReferenceFrame = getBoolParam("setRootframe", readFrame);
    double root = getIntParam("rootKeyframe", readFrame);
    if (root < start) root = double(truncateToInt(start));
    if (root > stop) root = double(truncateToInt(stop));
    o.referenceFrame = root;
    o.keyframeSeparation = getDoubleParam("keyframeSeparation", readFrame);
    o.tripletInitialisation = getBoolParam("tripletInitialization", readFrame);
    o.motion = choices.cameraMotion();
    o.accuracy = choices.accuracy();
    if (o.views > 1) {
        o.constantInterAxialDistance = getBoolParam("constantInterAxialDistance", readFrame);
        o.constantInterAxialConvergence = getBoolParam("constantInterAxialConvergence", readFrame);
    }
    if (o.focalGiven())
        for (const MultiView::Camera* camera : dataStore().scene.cameras) {
            float focal = 0.0f;
            if (knownFocalLengthInPixels(camera->frame, focal))
                o.focalAt[camera->frame] = double(focal);
        }
    if (o.lensGiven()) o.lensModel = readLensModel();
    o.log = diagnostics();
    return o;
}

}  // namespace Vantage
}  // namespace Halden
