#pragma once

#include <cstdint>

struct KvRectI;

// One axis of a texture: its extent, where its first texel sits in sampling
// coordinates (origin) and in processing-window coordinates (start), and how
// coordinates outside the extent are answered (the edge mode). The mapping
// here is the only definition of edge behaviour in the system; row loops use
// the step and run it returns to walk the buffer between discontinuities.
struct KvTexAxis {
    enum EdgeMode { eBlack = 0, eClamp = 1, eMirror = 2, eWrap = 3 };

    int32_t size = 0;
    int32_t origin = 0;
    int32_t start = 0;
    int32_t edgeMode = eBlack;

    void setSize(int n) { size = n; }
    void setEdgeMode(int m) { edgeMode = m; }

    // Texel of the texel-relative position d under the edge mode, or -1
    // outside a black edge; *step is how the texel changes when d grows by
    // one. Requires size >= 1.
    int map(int64_t d, int* step) const {
        const int64_t n = size;
        if (d >= 0 && d < n) {
            *step = 1;
            return int(d);
        }
        switch (edgeMode) {
            case eClamp:
                *step = 0;
                return d < 0 ? 0 : int(n - 1);
            case eWrap: {
                int64_t p = d % n;
                if (p < 0) p += n;
                *step = 1;
                return int(p);
            }
            case eMirror: {
                const int64_t period = 2 * n;
                int64_t p = d % period;
                if (p < 0) p += period;
                if (p < n) {
                    *step = 1;
                    return int(p);
                }
                *step = -1;
                return int(period - 1 - p);
            }
            default:
                *step = 0;
                return -1;
        }
    }

    // Buffer index of sampling coordinate c (-1: no texel), with the step
    // and the number of coordinates from c on that keep that step (>= 1).
    int index(int c, int* step, int* run) const {
        if (size < 1) throwZeroResolution();
        const int64_t d = int64_t(c) - origin;
        const int i = map(d, step);
        if (*step == 1) {
            *run = size - i;
        } else if (*step == -1) {
            *run = i + 1;
        } else if (d < 0) {
            *run = -d > 2147483647 ? 2147483647 : int(-d);
        } else {
            *run = 2147483647;
        }
        return i;
    }

    // Texels of the relative positions i and i + 1 (-1: none); true only
    // when both exist and are adjacent in memory (i1 == i0 + 1).
    bool neighbours(int i, int* i0, int* i1) const {
        if (size < 1) throwZeroResolution();
        int step;
        *i0 = map(i, &step);
        *i1 = map(int64_t(i) + 1, &step);
        return *i0 >= 0 && *i1 >= 0 && *i1 == *i0 + 1;
    }

    // Maps the sampling range [*a, *b) to a half-open range of buffer
    // indices covering every texel it reads; false when it reads none.
    bool clipRange(int* a, int* b) const;

    // Index and step as index(); [*lo, *hi) is the linear stretch holding c.
    int segment(int c, int* lo, int* hi, int* step) const;

    // A copy widened by the margins and limited to [lowBound, highBound].
    KvTexAxis grown(int lowMargin, int highMargin, int lowBound, int highBound,
                    bool keepExtended) const;

    [[noreturn]] static void throwZeroResolution();
};

// The two axes of a texture with the edge-mode, crop and origin operations;
// usable on its own, without pixels.
class KvTexIndexer {
public:
    KvTexAxis x;
    KvTexAxis y;

    KvTexIndexer() = default;
    KvTexIndexer(const KvTexIndexer&) = default;
    KvTexIndexer& operator=(const KvTexIndexer&) = default;
    // Both axes of source widened by the margins; bounds (inclusive, may be
    // null) limit the result.
    KvTexIndexer(const KvTexIndexer& source, int lowX, int lowY, int highX, int highY,
                 const KvRectI* bounds, bool keepExtended);
    virtual ~KvTexIndexer() = default;

    virtual void setEdgeModes(int modeX, int modeY) {
        x.edgeMode = modeX;
        y.edgeMode = modeY;
    }
    // Keeps the texel-relative rectangle spanned by the corners (any order);
    // false, changing nothing, when it misses the texture.
    virtual bool crop(int x0, int y0, int x1, int y1);
    // Each origin becomes floor(v + 0.5) in single precision.
    virtual void setOriginRounded(float ox, float oy);
    virtual void setOrigin(int ox, int oy) {
        x.origin = ox;
        y.origin = oy;
    }

    // The axes only, as a plain copy (for code that prepares an indexer and
    // hands it to a texture).
    void setAxes(const KvTexIndexer& other) {
        x = other.x;
        y = other.y;
    }
};
