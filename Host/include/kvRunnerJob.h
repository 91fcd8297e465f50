// The runner's side of the main job: controls found by the names a user knows,
// the camera that Create Scene keyed, and the summary printed after a run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kvHost.h"
#include "kvProjectionMatrix.h"

namespace Halden::StandIn {

// The disk identifier the product's effect gives the control with this
// script name (trackFeatures, focalLengthType, ...); 0 for no such name.
int32_t scriptNameDiskId(const std::string& name);

// The script name of the control with this disk identifier; empty for none.
std::string diskIdScriptName(int32_t id);

// A control by the label the effect controls show, by the name the plug-in
// gave it, or by its script name; without an exact match, by one of these
// without regard to case. -1 when none matches, and when two controls answer
// the name (two "Units"): then `ambiguity`, when given, names them by their
// script names.
int findControl(Host& host, const EffectInstance& e, const std::string& name,
                std::string* ambiguity = nullptr);

// A popup's choices in order (the first is choice 1).
std::vector<std::string> popupChoices(const ParamEntry& p);
// The values a control takes (a popup: 1 to its number of choices); false
// for a control without a range.
bool controlRange(const ParamEntry& p, double& lo, double& hi);

// Every control of the effect: label, script name, type, range or choices,
// default and current value, one line each.
void printControls(Host& host, EffectInstance& e, std::ostream& out);

// One keyed frame of a camera layer: its streams as keyed (position in
// composition pixels, angles in degrees, zoom in pixels) and its transform to
// the world through its parents.
struct CameraFrame {
    double frame = 0;
    double position[3] = {0, 0, 0};
    double orientation[3] = {0, 0, 0};
    double rotation[3] = {0, 0, 0};
    double zoom = 0;
    MultiView::Matrix44 world{};  // row vectors, translation in the fourth row
    std::string image;            // the footage file the frame shows; empty for none
};

// The lens the effect solved or was given, in its controls' terms (the
// division model of docs/lens.md).
struct CameraLens {
    bool present = false;  // false: "No Lens Distortion"
    std::string source;    // the Lens Distortion choice, e.g. "Unknown Lens"
    bool anamorphic = false;
    double k1 = 0, k2 = 0;
    double centre[2] = {0, 0};      // normalised units, 0 the image centre
    double squeeze = 1;             // 1 for a spherical lens
    double asymmetric[2] = {0, 0};  // 0 for a spherical lens
};

struct CameraPath {
    std::string name, parent;
    int width = 0, height = 0;
    double pixelAspect = 1;
    double frameRate = 0;  // of the composition
    double filmSize = 0;   // in pixels at 72 per inch, as the camera layer keeps it
    int filmUnits = 1;  // which side the film size measures (1 horizontal, 2 vertical, 3 diagonal)
    // The parent's transform to the world at the first frame, row vectors:
    // where a layer position of (0, 0, 0) lands, and the parent's axes.
    MultiView::Matrix44 parentWorld{};
    CameraLens lens;
    std::vector<CameraFrame> frames;  // every keyed frame, in order
};

// The camera layer named `name` (else the first camera layer) of the
// composition, at every frame that one of its streams has a key on (or at the
// current time when it has none). False without a camera layer.
bool cameraPath(const Comp& comp, const std::string& name, CameraPath& path, std::string* error);
// The lens of the effect's controls into path.lens.
void cameraLens(Host& host, const EffectInstance& e, CameraPath& path);

// A readable table of the path: a header stating the conventions, then one
// line per keyed frame with the layer's values and the world position.
void printCameraPath(const CameraPath& path, std::ostream& out);
// The same as JSON, enough to rebuild each frame's projection in another
// application: the frame rate, principal point, film back both ways and the
// side it fits, the lens, the parent's offset; per frame the footage file,
// the world position, the camera-to-world rotation, the layer's rotations and
// zoom, and the focal length in pixels and in millimetres.
void printCameraPathJson(const CameraPath& path, std::ostream& out);

// What the job left, as the summary after a run shows it.
struct JobSummary {
    int frames = 0;
    bool hasStatistics = false;  // the plug-in publishes the product's statistics
    int trackedFrames = 0;       // frames with a track count
    double tracksMean = 0;
    int tracksMin = 0, tracksMax = 0;
    int solvedCameras = 0;  // frames with a solved camera
    double solveError = 0;  // RMS reprojection error in pixels
    double focalMin = 0, focalMax = 0;
    std::string focalUnits;
    std::string camera;  // the camera layer Create Scene made, if any
    int cameraKeys = 0;
    std::vector<std::string> messages;  // message boxes the effect showed
    std::string failed;                 // the command whose job failed, and why
};

// A message on one line: its line breaks and runs of blanks as one space.
std::string oneLine(const std::string& text);

JobSummary summarize(Host& host, EffectInstance& e);
void printSummary(const JobSummary& s, std::ostream& err);

}  // namespace Halden::StandIn
