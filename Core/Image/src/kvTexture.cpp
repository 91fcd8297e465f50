/*
 * Works out which texels a range of coordinates touches under an axis's edge mode, and derives
 * enlarged or cropped index frames. clipRange and segment subtract the origin first, so that
 * texels count from 0, and refuse a size below 1 before they divide by it. Sums are done in 64
 * bits and limited to int where they could leave its range. KvTexIndexer applies the same steps to
 * x and y.
 */
#include <algorithm>
#include <cmath>

#include "kvException.h"
#include "kvRect.h"
#include "kvTexAxis.h"

namespace {

const char* const kSource = "Core/Image/src/kvTexture";

// The % operator keeps the sign of d, so a negative remainder is moved up: -1 with n = 4 gives 3.
// n must be positive.
int64_t floorMod(int64_t d, int64_t n) {
    int64_t p = d % n;
    return p < 0 ? p + n : p;
}

// Rounds down where C++ division rounds towards zero: -1 by 4 gives -1, not 0.
int64_t floorDiv(int64_t d, int64_t n) {
    int64_t q = d / n;
    if ((d % n) != 0 && ((d < 0) != (n < 0))) --q;
    return q;
}

int clampInt(int64_t v) {
    if (v > 2147483647) return 2147483647;
    if (v < -2147483647 - 1) return -2147483647 - 1;
    return int(v);
}

}  // namespace

void KvTexAxis::throwZeroResolution() {
    throw Halden::Exceptions::OutOfRange("unknown()", kSource, __LINE__,
                                         "Texture has zero resolution.");
}

// Takes a half-open coordinate range and replaces it with a half-open texel range counted from 0.
// False, possible in the default case alone, means that no texel is read.
bool KvTexAxis::clipRange(int* a, int* b) const {
    if (size < 1) throwZeroResolution();
    const int64_t n = size;
    const int64_t ra = int64_t(*a) - origin;
    const int64_t rb = int64_t(*b) - origin;
    const int64_t len = rb - ra;
    int64_t lo = 0, hi = 0;
    bool reads = true;
    switch (edgeMode) {
        case eClamp:
            // A range ending at or before the first texel reads only texel 0.
            if (rb <= 0) {
                lo = 0;
                hi = 1;
            } else if (ra >= n - 1) {
                lo = n - 1;
                hi = n;
            } else {
                lo = std::max<int64_t>(ra, 0);
                hi = std::min<int64_t>(rb, n);
            }
            break;
        case eWrap:
            if (len > n) {
                lo = 0;
                hi = n;
            } else {
                const int64_t s = floorMod(ra, n);
                // A range that reaches the end takes the whole row, since one interval cannot
                // describe both ends. With n = 10, -3..2 starts at 7 and gives 0..10, while 12..15
                // gives 2..5.
                if (s + len >= n) {
                    lo = 0;
                    hi = n;
                } else {
                    lo = s;
                    hi = s + len;
                }
            }
            break;
        case eMirror: {
            int stepS, stepT;
            const int64_t s = map(ra, &stepS);
            const int64_t t = map(rb - 1, &stepT);
            // A negative step means that the mirrored range starts out falling: from s = 7 a
            // length of 3 covers texels 5 to 7, returned as 5..8.
            if (stepS < 0) {
                if (s - len < -n) {
                    lo = 0;
                    hi = n;
                } else if (s - len >= 0) {
                    lo = s + 1 - len;
                    hi = s + 1;
                } else {
                    // The range turns at texel 0 and rises again, so it reaches up to the higher
                    // of its two ends.
                    lo = 0;
                    hi = std::max(s, t) + 1;
                }
            } else {
                if (s + len > 2 * n) {
                    lo = 0;
                    hi = n;
                } else if (s + len < n) {
                    lo = s;
                    hi = s + len;
                } else {
                    // The range turns at the last texel, so the lower of its two ends is where
                    // reading starts.
                    lo = std::min(s, t);
                    hi = n;
                }
            }
            break;
        }
        default:
            // A range that ends exactly at the first texel reads nothing.
            if (rb <= 0) {
                lo = hi = 0;
                reads = false;
            } else if (ra >= n) {
                // The last texel is still named as the range, but the result is false.
                lo = n - 1;
                hi = n;
                reads = false;
            } else {
                lo = std::max<int64_t>(ra, 0);
                hi = std::min<int64_t>(rb, n);
            }
            break;
    }
    *a = int(lo);
    *b = int(hi);
    return reads;
}

// Returns the texel for c and the half-open stretch lo..hi of coordinates around it that one step
// serves, so a caller can walk that far without mapping again. Outside the texture, wrap and
// mirror have stretches of one texture length; the other modes have one running to the int limit.
int KvTexAxis::segment(int c, int* lo, int* hi, int* step) const {
    if (size < 1) throwZeroResolution();
    const int64_t n = size;
    const int64_t d = int64_t(c) - origin;
    const int i = map(d, step);
    if (d >= 0 && d < n) {
        *lo = origin;
        *hi = clampInt(int64_t(origin) + n);
    } else if (edgeMode == eWrap || edgeMode == eMirror) {
        // With origin 0 and n = 10, c = -3 gives k = -1 and the stretch -10..0.
        const int64_t k = floorDiv(d, n);
        *lo = clampInt(origin + k * n);
        *hi = clampInt(origin + (k + 1) * n);
    } else if (d < 0) {
        *lo = -2147483647 - 1;
        *hi = origin;
    } else {
        *lo = clampInt(int64_t(origin) + n);
        *hi = 2147483647;
    }
    return i;
}

KvTexAxis KvTexAxis::grown(int lowMargin, int highMargin, int lowBound, int highBound,
                           bool keepExtended) const {
    KvTexAxis r = *this;
    // With keepExtended, an axis whose mode is not eBlack keeps its origin and size. Otherwise
    // origin 0, size 10 and margins 2 and 3 give -2 to 12, a size of 15.
    if (!(keepExtended && edgeMode != eBlack)) {
        int64_t lo = int64_t(origin) - lowMargin;
        int64_t last = int64_t(origin) + size - 1 + highMargin;
        const bool unbounded = lowBound == -2147483647 - 1 && highBound == 2147483647;
        if (!unbounded) {
            lo = lo < lowBound ? lowBound : std::min<int64_t>(lo, highBound);
            last = last < lowBound ? lowBound : std::min<int64_t>(last, highBound);
        }
        r.origin = clampInt(lo);
        const int64_t n = last - lo + 1;
        r.size = n > 0 ? clampInt(n) : 0;
    }
    r.start = r.origin;
    return r;
}

KvTexIndexer::KvTexIndexer(const KvTexIndexer& source, int lowX, int lowY, int highX, int highY,
                           const KvRectI* bounds, bool keepExtended) {
    // The int limits stand for missing bounds; grown recognises the pair and skips the clipping.
    const int lo = -2147483647 - 1, hi = 2147483647;
    x = source.x.grown(lowX, highX, bounds ? bounds->x0 : lo, bounds ? bounds->x1 : hi,
                       keepExtended);
    y = source.y.grown(lowY, highY, bounds ? bounds->y0 : lo, bounds ? bounds->y1 : hi,
                       keepExtended);
}

// The corners are relative to the current origin and may come in either order: on a size of 10, x
// from 8 to -2 becomes 0..8. An empty result returns false with nothing changed.
bool KvTexIndexer::crop(int x0, int y0, int x1, int y1) {
    const int loX = std::clamp(std::min(x0, x1), 0, std::max(x.size, 0));
    const int hiX = std::clamp(std::max(x0, x1), 0, std::max(x.size, 0));
    const int loY = std::clamp(std::min(y0, y1), 0, std::max(y.size, 0));
    const int hiY = std::clamp(std::max(y0, y1), 0, std::max(y.size, 0));
    if (loX == hiX || loY == hiY) return false;
    setOriginRounded(float(x.origin + loX), float(y.origin + loY));
    x.start += loX;
    y.start += loY;
    x.size = hiX - loX;
    y.size = hiY - loY;
    return true;
}

// Halves round up: 2.5 becomes 3 and -2.5 becomes -2.
void KvTexIndexer::setOriginRounded(float ox, float oy) {
    x.origin = int(std::floor(ox + 0.5f));
    y.origin = int(std::floor(oy + 0.5f));
}
