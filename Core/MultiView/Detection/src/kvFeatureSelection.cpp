/*
 * Chooses features greedily by marking a byte mask, one byte per pixel of the selection window.
 * FeatureSelector drives it all from its set-up: FeatureMapInitialisation fills the mask, then a
 * single FeatureSelectionImpl is processed again and again with a smaller separation while the
 * list is short. The mask and the feature list are the state carried from pass to pass, so the
 * initialisation has to come first. Candidates are read through SelectionCandidates, whether they
 * are existing features or records turned into features when taken.
 */
#include "kvFeatureSelection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kvFeature.h"

namespace Halden {
namespace MultiView {

namespace {

typedef KvTexture<unsigned char, unsigned char> Mask;

// A feature's pixel: its position truncated towards zero. Positions that no
// pixel index holds (not finite, out of range) have none.
bool featurePixel(const Feature* f, int32_t& xi, int32_t& yi) {
    // When x fails, y is not tried, so the outputs may be read only after a true result.
    return truncateToPixel(double(f->position.x), xi) && truncateToPixel(double(f->position.y), yi);
}

bool insideMask(const Mask& mask, int64_t x, int64_t y) {
    // The sums are 64-bit so that origin plus size cannot overflow; the far edge is exclusive.
    return x >= mask.x.origin && x < int64_t(mask.x.origin) + mask.x.size && y >= mask.y.origin &&
           y < int64_t(mask.y.origin) + mask.y.size;
}

// Takes window coordinates and does no range check: callers test insideMask first.
unsigned char& maskAt(Mask& mask, int32_t x, int32_t y) {
    return mask.texel(x - mask.x.origin, y - mask.y.origin);
}

// The mask passes are a sweep over at most a few hundred kilobytes: starting
// workers would cost more than the sweep, so they stay on the calling thread.
void runSerially(KvImgProc& processor) {
    processor.enabled = false;
}

}  // namespace

void blockSelectionSquare(Mask& mask, int32_t xi, int32_t yi, int32_t radius) {
    if (radius < 0 || mask.x.size <= 0 || mask.y.size <= 0) return;
    const int64_t mx0 = mask.x.origin;
    const int64_t mx1 = mx0 + mask.x.size - 1;
    const int64_t my0 = mask.y.origin;
    const int64_t my1 = my0 + mask.y.size - 1;
    // 64-bit sums keep a centre near the int32 limits from wrapping. The centre may lie outside
    // the mask: at xi = -2 with radius 5 and origin 0, columns 0 to 3 are still blocked.
    const int64_t x0 = std::max<int64_t>(mx0, int64_t(xi) - radius);
    const int64_t x1 = std::min<int64_t>(mx1, int64_t(xi) + radius);
    const int64_t y0 = std::max<int64_t>(my0, int64_t(yi) - radius);
    const int64_t y1 = std::min<int64_t>(my1, int64_t(yi) + radius);
    for (int64_t y = y0; y <= y1; ++y) {
        unsigned char* row = mask.row(int(y - my0));
        // Or-ed in, so a feature mark already on the pixel survives.
        for (int64_t x = x0; x <= x1; ++x) row[x - mx0] |= eSelectionBlocked;
    }
}

// ---- Candidate sources -------------------------------------------------------

SelectionCandidates::~SelectionCandidates() {}

// A null list counts as empty, which keeps position and take from being reached.
std::size_t FeatureCandidates::size() const {
    return candidates ? candidates->size() : 0;
}

GmVec2 FeatureCandidates::position(std::size_t i) {
    return (*candidates)[i]->position;
}

// Hands out the existing object, and the candidate list keeps its pointer too: after a selection a
// taken feature stands in both lists.
Feature* FeatureCandidates::take(std::size_t i) {
    return (*candidates)[i];
}

// ---- FeatureSelector -------------------------------------------------------

FeatureSelector::FeatureSelector(int32_t s, int32_t l, int32_t b, std::vector<Feature*>* c,
                                 std::vector<Feature*>* f, std::vector<Feature*>* e, bool all)
    : separation(s),
      limit(l),
      border(b),
      candidates(c),
      source(nullptr),
      features(f),
      extraFeatures(e),
      selectAll(all) {}

FeatureSelector::FeatureSelector(int32_t s, int32_t l, int32_t b, SelectionCandidates* c,
                                 std::vector<Feature*>* f, std::vector<Feature*>* e, bool all)
    : separation(s),
      limit(l),
      border(b),
      candidates(nullptr),
      source(c),
      features(f),
      extraFeatures(e),
      selectAll(all) {}

FeatureSelector::~FeatureSelector() {}

void FeatureSelector::setupImage() {
    // Everything happens here; the row passes would do nothing.
    setPasses(0);
    FeatureCandidates list(candidates);
    // A source wins over a candidate list; with neither, or with no list to fill, nothing is
    // changed.
    SelectionCandidates* from = source ? source : candidates ? &list : nullptr;
    if (!from || !features) return;

    Mask mask;
    // The window's ends are exclusive while allocate is given the last column and row, hence the -
    // 1.
    mask.allocate(window.x0, window.y0, window.x1 - 1, window.y1 - 1);

    FeatureMapInitialisation initialisation(separation, border);
    initialisation.featureLists.push_back(features);
    if (extraFeatures) initialisation.featureLists.push_back(extraFeatures);
    initialisation.process(&mask);

    FeatureSelectionImpl pass(separation, limit, selectAll, false, from, features);
    pass.process(&mask);
    if (!relax) return;

    const auto size = [this] { return int64_t(features->size()); };
    int32_t s = separation;
    // From separation 12 the passes run at 11, 10, 9, 8 and 7, each only while the list is still
    // short. A small separation ends sooner: 3 gives 2, 1 and 0.
    for (int passes = 0; passes < 5 && size() < limit && s > 0; ++passes) {
        --s;
        pass.separation = s;
        pass.relaxed = true;
        pass.process(&mask);
    }
    if (size() < limit || selectAll) {
        pass.separation = 1;
        pass.relaxed = true;
        pass.process(&mask);
    }
}

// ---- FeatureMapInitialisation ------------------------------------------------

FeatureMapInitialisation::FeatureMapInitialisation(int32_t s, int32_t b)
    : separation(s), border(b) {
    runSerially(*this);
}

FeatureMapInitialisation::~FeatureMapInitialisation() {}

void FeatureMapInitialisation::processRows() {
    Mask& mask = *texture;
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    if (x1 <= x0) return;
    // With a window of [0, 100) and a border of 10, columns 10 to 89 stay free.
    const int64_t fx0 = int64_t(window.x0) + border, fx1 = int64_t(window.x1) - border;
    const int64_t fy0 = int64_t(window.y0) + border, fy1 = int64_t(window.y1) - border;
    // The free columns of a row inside the frame: [a, b), clipped to [x0, x1).
    const int a = int(std::min<int64_t>(std::max<int64_t>(fx0, x0), x1));
    // Held at or above a, so a border wider than half the window leaves no free columns instead of
    // a negative length for memset: width 10 and border 6 give a = b = 6.
    const int b = int(std::min<int64_t>(std::max<int64_t>(fx1, a), x1));
    for (int y = y0; y < y1; ++y) {
        unsigned char* row = mask.row(y - mask.y.start) + (x0 - mask.x.start);
        if (y < fy0 || y >= fy1) {
            std::memset(row, eSelectionBlocked, std::size_t(x1 - x0));
            continue;
        }
        std::memset(row, eSelectionBlocked, std::size_t(a - x0));
        std::memset(row + (a - x0), 0, std::size_t(b - a));
        std::memset(row + (b - x0), eSelectionBlocked, std::size_t(x1 - b));
    }
}

// Has to follow the row fills, which overwrite whole rows and would wipe out these squares.
void FeatureMapInitialisation::finishImage() {
    Mask& mask = *texture;
    for (std::vector<Feature*>* list : featureLists) {
        if (!list) continue;
        for (const Feature* f : *list) {
            int32_t xi, yi;
            if (!featurePixel(f, xi, yi)) continue;
            if (insideMask(mask, xi, yi)) maskAt(mask, xi, yi) = eSelectionFeature;
            // Done for features outside the mask as well, since their squares may reach into it.
            blockSelectionSquare(mask, xi, yi, separation);
        }
    }
}

// ---- FeatureSelectionImpl ----------------------------------------------------

FeatureSelectionImpl::FeatureSelectionImpl(int32_t s, int32_t l, bool all, bool r,
                                           SelectionCandidates* c, std::vector<Feature*>* f)
    : separation(s), limit(l), selectAll(all), relaxed(r), candidates(c), features(f) {
    runSerially(*this);
}

FeatureSelectionImpl::~FeatureSelectionImpl() {}

void FeatureSelectionImpl::setupImage() {
    // Clamped: a list longer than the limit's range takes as many as fit.
    if (selectAll) limit = int32_t(std::min<std::size_t>(candidates->size(), INT32_MAX));
}

void FeatureSelectionImpl::processRows() {
    // The first pass uses the mask as initialised. A relaxed pass drops the squares of the wider
    // separation, which finishImage then lays again at the current one; with the list full there
    // is nothing to prepare.
    if (!relaxed || int64_t(features->size()) >= limit) return;
    Mask& mask = *texture;
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    for (int y = y0; y < y1; ++y) {
        unsigned char* row = mask.row(y - mask.y.start);
        for (int x = x0; x < x1; ++x) row[x - mask.x.start] &= ~eSelectionBlocked;
    }
}

void FeatureSelectionImpl::finishImage() {
    Mask& mask = *texture;
    int64_t n = int64_t(features->size());
    if (n >= limit) return;

    if (relaxed && n >= 1) {
        // Must come before the candidates are read. Every pass starts again at the best candidate,
        // so it meets those taken earlier; each lies in its own feature's square, even at
        // separation 0, and so is not taken twice.
        for (const Feature* f : *features) {
            int32_t xi, yi;
            if (featurePixel(f, xi, yi)) blockSelectionSquare(mask, xi, yi, separation);
        }
    }

    const std::size_t count = candidates->size();
    // Stops at the limit without asking for further positions, so a source that orders its
    // candidates lazily does no needless work.
    for (std::size_t i = 0; i < count && n < limit; ++i) {
        int32_t xi, yi;
        const GmVec2 p = candidates->position(i);
        if (!truncateToPixel(double(p.x), xi) || !truncateToPixel(double(p.y), yi) ||
            !insideMask(mask, xi, yi))
            continue;
        unsigned char& m = maskAt(mask, xi, yi);
        // Only the blocked bit decides; the feature mark alone would not keep a candidate out.
        if (m & eSelectionBlocked) continue;
        // The slot first: a source that cannot make its feature leaves the
        // list as it was.
        features->push_back(nullptr);
        // Because the list has already grown, a failed allocation there cannot strand a feature
        // just made; if take throws, the null slot is removed before the exception goes on.
        try {
            features->back() = candidates->take(i);
        } catch (...) {
            features->pop_back();
            throw;
        }
        m |= eSelectionFeature;
        ++n;
        // Blocked at once, so that later, weaker candidates of this same pass see it. The radius
        // is inclusive: with separation 12 and a feature at (100, 50), a candidate at (112, 50) is
        // refused and one at (113, 50) is not.
        blockSelectionSquare(mask, xi, yi, separation);
    }
}

}  // namespace MultiView
}  // namespace Halden
