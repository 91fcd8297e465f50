#ifndef KV_LENS_ESTIMATION_POSITIONS_H
#define KV_LENS_ESTIMATION_POSITIONS_H

#include <vector>

#include "kvFeature.h"
#include "kvLensDistortionEstimation.h"

namespace Halden {
namespace MultiView {
namespace LensEstimation {

// The measured positions of every matched feature, put back exactly (pixel
// and normalised, bit for bit) when the guard ends, whatever ends it: the
// estimate must never leave a candidate's corrected positions behind.
class SavedPositions {
public:
    explicit SavedPositions(const FeatureMatchPairs& pairs) {
        for (const FeatureMatchList& list : pairs)
            for (const FeatureMatch* m : list) {
                save(m->feature1);
                save(m->feature2);
            }
    }
    ~SavedPositions() { restore(); }
    SavedPositions(const SavedPositions&) = delete;
    SavedPositions& operator=(const SavedPositions&) = delete;

    void restore() {
        for (const Entry& e : entries) {
            e.feature->position = e.position;
            e.feature->normalisedPosition = e.normalised;
        }
    }

    // Every match's two features at their saved positions undistorted by
    // the model, set (and rounded) as tracked positions are.
    void undistortInto(const LensDistortion::DistortionModel& model) {
        for (const Entry& e : entries) {
            GmVec2 p = e.position;
            model.undistort(p);
            e.feature->setPosition(p);
        }
    }

private:
    struct Entry {
        Feature* feature;
        GmVec2 position;
        GmVec2 normalised;
    };
    void save(Feature* f) { entries.push_back({f, f->position, f->normalisedPosition}); }

    std::vector<Entry> entries;
};

// Interruption through an interruptor the caller may leave empty.
inline bool interrupted(KvInterruptor* interruptor) {
    KvInterruptible check;
    check.interruptor = interruptor;
    return check.isInterrupted();
}

}  // namespace LensEstimation
}  // namespace MultiView
}  // namespace Halden

#endif
