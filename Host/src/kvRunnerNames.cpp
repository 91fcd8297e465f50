#include "kvRunnerJob.h"

namespace Halden::StandIn {

namespace {

// The product's script names: each names the control that carries its disk
// identifier, whatever label the effect controls show.
struct ScriptName {
    const char* name;
    int32_t diskId;
};
const ScriptName kScriptNames[] = {
    {"maskComponent", 1},
    {"analysisRange", 2},
    {"analysisStart", 3},
    {"analysisStop", 4},
    {"displayType", 5},
    {"lineSelectable", 6},
    {"previewFeatures", 7},
    {"keyframePointsOnly", 8},
    {"renderAnalysis", 9},
    {"trackingGroup", 10},
    {"numberFeatures", 11},
    {"featureThreshold", 12},
    {"featureSeparation", 13},
    {"matchThreshold", 14},
    {"smoothnessThreshold", 15},
    {"consistencyThreshold", 16},
    {"trackValidation", 17},
    {"trackingGroupEND", 18},
    {"solveGroup", 19},
    {"focalLengthType", 20},
    {"filmBackUnits", 21},
    {"knownFocalLength", 22},
    {"filmBackSizeX", 23},
    {"filmBackSizeY", 24},
    {"cameraMotion", 25},
    {"keyframeSeparation", 26},
    {"setRootframe", 27},
    {"rootKeyframe", 28},
    {"accuracyType", 29},
    {"tripletInitialization", 30},
    {"solveGroupEND", 31},
    {"lensGroup", 32},
    {"lensDistortionType", 33},
    {"lensType", 34},
    {"distortion1", 35},
    {"distortion2", 36},
    {"distortionCentreX", 37},
    {"distortionCentreY", 38},
    {"anamorphicSqueeze", 39},
    {"asymmetricDistortionX", 40},
    {"asymmetricDistortionY", 41},
    {"undistort", 42},
    {"redistort", 43},
    {"lensGroupEND", 44},
    {"numTracks", 45},
    {"minTrackLength", 46},
    {"avgTrackLength", 47},
    {"avgTrackDistance", 48},
    {"maxTrackDistance", 49},
    {"keyframe", 50},
    {"overallError", 51},
    {"marginErrorPerFrame", 52},
    {"rmsErrorPerFrame", 53},
    {"maxErrorPerFrame", 54},
    {"maxRMSErrorPerFrame", 55},
    {"scene_translate_x", 56},
    {"scene_translate_y", 57},
    {"scene_translate_z", 58},
    {"scene_rotate_x", 59},
    {"scene_rotate_y", 60},
    {"scene_rotate_z", 61},
    {"scene_scale", 62},
    {"myCamTransX", 63},
    {"myCamTransY", 64},
    {"myCamTransZ", 65},
    {"myCamRotX", 66},
    {"myCamRotY", 67},
    {"myCamRotZ", 68},
    {"myCamFocalLength", 69},
    {"myCamFilmBackX", 70},
    {"myCamFilmBackY", 71},
    {"myCamCPShiftX", 72},
    {"myCamCPShiftY", 73},
    {"myCamWinScaleX", 74},
    {"myCamWinScaleY", 75},
    {"myCamUnits", 76},
    {"serialData", 77},
    {"hostCameraName", 78},
    {"hostCameraParentName", 79},
    {"filmBackSizeXInMM", 80},
    {"filmBackSizeYInMM", 81},
    {"stats", 100},
    {"minTrackLifetimeTh", 101},
    {"maxTrackDistanceTh", 102},
    {"maxSolvePerFrameErrorTh", 103},
    {"maxSolvePerTrackErrorTh", 104},
    {"About", 105},
    {"mask", 106},
    {"trackFeatures", 107},
    {"solveCamera", 108},
    {"createScene", 109},
    {"toggle2D3D", 110},
    {"deleteUnsolved", 111},
    {"deleteRejected", 112},
    {"statsEND", 113},
    {"toggle2D3DSelect", 114},
    {"serialDataVersion", 115},
    {"renderFeatures", 116},
    {"renderFeaturesVersion", 117},
};

}  // namespace

int32_t scriptNameDiskId(const std::string& name) {
    for (const ScriptName& s : kScriptNames)
        if (name == s.name) return s.diskId;
    return 0;
}

}  // namespace Halden::StandIn
