#ifndef KV_FEATURE_SELECTION_H
#define KV_FEATURE_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvGmVec.h"
#include "kvImgProc.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Feature;

// The candidates of a selection, best first, by index. A source may work
// out its order only as far as it is read.
class SelectionCandidates {
public:
    virtual ~SelectionCandidates();
    virtual std::size_t size() const = 0;
    // Where candidate i lies, as a feature of it would hold the position.
    virtual GmVec2 position(std::size_t i) = 0;
    // The feature that joins the list for candidate i.
    virtual Feature* take(std::size_t i) = 0;
};

// A list of candidate features: each joins the list itself.
class FeatureCandidates : public SelectionCandidates {
public:
    explicit FeatureCandidates(std::vector<Feature*>* c) : candidates(c) {}

    std::size_t size() const override;
    GmVec2 position(std::size_t i) override;
    Feature* take(std::size_t i) override;

    std::vector<Feature*>* candidates;  // not owned
};

// Greedy non-maximum suppression over a byte mask: candidates, sorted best
// first, join `features` only where no feature lies within `separation`
// pixels on both axes (whole pixels, positions truncated), and not inside a
// `border` frame along the window edge. When the list stays short the
// separation is relaxed one pixel at a time, at most five times, and a last
// pass at separation 1 follows.
//
// Run over the image whose extent is the selection window; no pixel of it is
// read. Features are only appended, never deleted or reordered. From a list
// of candidate features, the taken ones join and the caller frees the rest;
// from another source, the feature it makes for a taken candidate joins and
// belongs to the list's owner.
class FeatureSelector : public KvImgProc1<KvTexture<PixelSingleF>> {
public:
    FeatureSelector(int32_t separation, int32_t limit, int32_t border,
                    std::vector<Feature*>* candidates, std::vector<Feature*>* features,
                    std::vector<Feature*>* extraFeatures, bool selectAll);
    FeatureSelector(int32_t separation, int32_t limit, int32_t border, SelectionCandidates* source,
                    std::vector<Feature*>* features, std::vector<Feature*>* extraFeatures,
                    bool selectAll);
    ~FeatureSelector() override;

    // The whole selection, on the calling thread.
    void setupImage() override;

    int32_t separation;
    int32_t limit;  // the most features the list may hold, earlier ones included
    int32_t border;
    std::vector<Feature*>* candidates;     // best first; not owned; used when source is null
    SelectionCandidates* source;           // not owned; may be null
    std::vector<Feature*>* features;       // filled; not owned
    std::vector<Feature*>* extraFeatures;  // may be null; block the first pass only
    bool selectAll;     // every candidate the separation allows; always ends at separation 1
    bool relax = true;  // false: the first pass only, at the full separation
};

// Mask bits: bit 0 blocked, bit 1 a feature's own pixel.
enum { eSelectionBlocked = 1, eSelectionFeature = 2 };

// Blocks the border frame and the squares around the features of the lists.
class FeatureMapInitialisation : public KvImgProc1<KvTexture<unsigned char, unsigned char>> {
public:
    FeatureMapInitialisation(int32_t separation, int32_t border);
    ~FeatureMapInitialisation() override;

    void processRows() override;
    void finishImage() override;

    int32_t separation;
    int32_t border;
    std::vector<std::vector<Feature*>*> featureLists;  // the lists are not owned
};

// One selection pass over the mask.
class FeatureSelectionImpl : public KvImgProc1<KvTexture<unsigned char, unsigned char>> {
public:
    FeatureSelectionImpl(int32_t separation, int32_t limit, bool selectAll, bool relaxed,
                         SelectionCandidates* candidates, std::vector<Feature*>* features);
    ~FeatureSelectionImpl() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    int32_t separation;
    int32_t limit;
    bool selectAll;
    bool relaxed;
    SelectionCandidates* candidates;  // not owned
    std::vector<Feature*>* features;  // not owned
};

// Sets bit 0 on every mask pixel within radius of (xi, yi) on both axes,
// clipped to the mask.
void blockSelectionSquare(KvTexture<unsigned char, unsigned char>& mask, int32_t xi, int32_t yi,
                          int32_t radius);

}  // namespace MultiView
}  // namespace Halden

#endif
