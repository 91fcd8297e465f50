// How close the camera that Create Scene keyed comes to the true cameras of a
// rendered clip (render_clip's cameras.json). The solved path is known only up
// to a similarity, so it is first aligned to the true one: by the camera
// centres (scale, rotation, offset, least squares) when the camera moves, by
// the orientations alone when it only turns.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kvProjectionMatrix.h"
#include "kvRunnerJob.h"

namespace Halden::PathCompare {

// One true camera: world to camera rotation (rows: image right, image down,
// backwards), centre in metres, focal length in pixels of the frame.
struct TrueCamera {
    int frame = 0;
    MultiView::Matrix33 rotation{};
    MultiView::Vector3 centre{};
    double focal = 0;
};

struct TruePath {
    int width = 0, height = 0;
    std::vector<TrueCamera> cameras;
};

bool readTruePath(const std::string& file, TruePath& path, std::string* error);
// The camera layer of a composition saved by vantage-run --save-json: the one
// the effect names, else the first.
bool readSolvedPath(const std::string& file, StandIn::CameraPath& path, std::string* error);
// The cameras of the COLMAP peer script's cameras.json (x_cam = R (X - c),
// looking down +z, y down) as a solved path: its frames numbered by the
// last digits of each image name, the zoom its focal length in frame pixels.
bool readPeerPath(const std::string& file, StandIn::CameraPath& path, std::string* error);

struct PathErrors {
    int frames = 0;                       // frames in both paths
    double pathLength = 0;                // of the true centres, metres
    bool centresUsed = false;             // false: a turning camera, aligned by its orientations
    double centreRms = 0, centreMax = 0;  // percent of the path length
    double rotationRms = 0, rotationMean = 0, rotationMax = 0;  // degrees
    double focalRms = 0, focalMax = 0;                          // percent
};

// False when fewer than three frames are in both paths.
bool comparePaths(const StandIn::CameraPath& solved, const TruePath& truth, PathErrors& errors,
                  std::string* error);
void printPathErrors(const PathErrors& e, std::ostream& out);

}  // namespace Halden::PathCompare
