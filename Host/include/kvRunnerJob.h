// The runner's side of the main job: controls found by the names a user knows,
// the camera that Create Scene keyed, and the summary printed after a run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kvHost.h"

namespace Halden::StandIn {

// The disk identifier the product's effect gives the control with this
// script name (trackFeatures, focalLengthType, ...); 0 for no such name.
int32_t scriptNameDiskId(const std::string& name);

// A control by the label the effect controls show, by the name the plug-in
// gave it, or by its script name; -1 when none matches.
int findControl(Host& host, const EffectInstance& e, const std::string& name);

// One keyed frame of a camera layer: its streams as keyed (position in
// composition pixels, angles in degrees, zoom in pixels) and its transform to
// the world through its parents.
struct CameraFrame {
    double frame = 0;
    double position[3] = {0, 0, 0};
    double orientation[3] = {0, 0, 0};
    double rotation[3] = {0, 0, 0};
    double zoom = 0;
    double world[4][4] = {};  // row vectors, translation in the fourth row
};

struct CameraPath {
    std::string name, parent;
    int width = 0, height = 0;
    double pixelAspect = 1;
    std::vector<CameraFrame> frames;  // every keyed frame, in order
};

// The camera layer named `name` (else the first camera layer) of the
// composition, at every frame that one of its streams has a key on (or at the
// current time when it has none). False without a camera layer.
bool cameraPath(const Comp& comp, const std::string& name, CameraPath& path, std::string* error);

// A readable table of the path: one line per keyed frame.
void printCameraPath(const CameraPath& path, std::ostream& out);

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
};

JobSummary summarize(Host& host, EffectInstance& e);
void printSummary(const JobSummary& s, std::ostream& err);

}  // namespace Halden::StandIn
