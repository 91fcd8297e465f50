#ifndef KV_FEATURE_H
#define KV_FEATURE_H

#include <cmath>
#include <cstdint>

#include <vnl/vnl_vector.h>

#include "kvGmVec.h"

namespace Halden {
namespace MultiView {

class Camera;
class FeatureTrack;
class Point3D;

inline bool isFinite(const GmVec2& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
inline bool isFinite(const GmVec4& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

// The position of one track in one camera. The camera owns its features; a
// feature's destructor takes it off its track, so a feature can be deleted
// without leaving a dangling link.
class Feature {
public:
    explicit Feature(Camera* camera = nullptr, float score = 0.0f);
    virtual ~Feature();

    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    // position := p rounded to 1/1000 pixel; the normalised position follows
    // when the feature has a camera.
    void setPosition(const GmVec2& p);
    // camera := c; the normalised position is recomputed from the current
    // position, without rounding it again.
    void setCamera(Camera* c);
    Point3D* point3D() const;
    bool isTrackVerified() const;
    // Both positions are finite. A stored, tracked or lens-corrected position
    // may be NaN or infinite; estimation, triangulation, resection and
    // adjustment pass over such a feature as if it were not measured.
    bool isMeasured() const { return isFinite(position) && isFinite(normalisedPosition); }

    enum { eMarkFlag = 1 };

    float score;
    Camera* camera;
    GmVec2 position;            // window pixels (full-resolution frame)
    GmVec2 normalisedPosition;  // 2 * position / window size - 1
    FeatureTrack* track;
    uint8_t flags;
    double trackDistance;
    double maxTrackDistance;
    double auxValue;

private:
    void updateNormalisedPosition();
};

// A feature that carries a descriptor: only there so that stored data holding
// one reads back. Its numbers have no meaning in the scene model.
class SIFTFeature : public Feature {
public:
    explicit SIFTFeature(Camera* camera = nullptr, float score = 0.0f);
    ~SIFTFeature() override;

    int32_t ints[4];
    float floats[3];
    vnl_vector<float> descriptor;
};

// A position rounded to 1/1000 pixel on each axis, as setPosition stores it.
GmVec2 roundedPosition(const GmVec2& p);

// Truncation of a coordinate towards zero into a pixel index, refusing
// values that are not finite or do not fit into 32 bits: a corrected or
// corrupt position must never become an index.
bool truncateToPixel(double v, int32_t& index);

}  // namespace MultiView
}  // namespace Halden

#endif
