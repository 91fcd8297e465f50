#pragma once

// The plain records the effect's overlay data operations hand out: built
// anew on every call, owned by the caller.

#include <cstdint>
#include <vector>

#include "kvGmVec.h"

namespace Halden {
namespace Vantage {

// One solved camera in scene space.
struct SolvedCameraRecord {
    std::int32_t frame = 0;  // truncated towards zero
    std::int32_t view = 0;
    double width = 0.0;  // window pixels
    double height = 0.0;
    double pixelAspect = 1.0;
    double focalLength = 0.0;  // pixels: K(0, 0)
    // Column-major [R t; 0 1]: R(r, c) at 4c + r, t at 12..14.
    float viewMatrix[16] = {};
};

struct SolveSummary {
    std::int32_t referenceFrame = 0;
    std::int32_t keyframes = 0;  // solved keyframe cameras
    std::int32_t solvedCameras = 0;
    float rmsError = 0.0f;
};

struct FeatureInfo {
    std::int32_t view = -1;  // -1 and frame 0: no such camera or feature
    std::int32_t frame = 0;
    bool hasTrack = false;
    std::int32_t trackLifetime = 0;
    float trackScore = 0.0f;
    std::int32_t trackId = 0;
    bool pointSolved = false;
    float pointError = 0.0f;  // -1: no solved camera sees the point
};

struct FeatureOverlayRecord {
    bool hasTrack = false;
    std::int32_t trackLifetime = 0;
    float trackScore = 0.0f;
    bool verified = false;
    bool keep = false;
    bool trackValid = false;
    bool pointSolved = false;
    bool keyframePoint = false;
    float pointQuality = 0.0f;
    bool onGroundPlane = false;
    std::int32_t trackId = 0;
    GmVec2 position;
    // The track's positions in the same view within 10 frames either side.
    std::vector<GmVec2> trail;
};

struct PointCloudRecord {
    GmVec3 position;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    std::int32_t size = 0;
};

struct TrackPairRecord {
    std::int32_t frame = 0;
    std::int32_t view = 0;
    bool hasFeatures = false;
    GmVec2 positionA;
    GmVec2 positionB;
    bool hasPoints = false;
    GmVec3 pointA;
    GmVec3 pointB;
};

}  // namespace Vantage
}  // namespace Halden
