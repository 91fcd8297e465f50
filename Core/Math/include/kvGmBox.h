#ifndef KV_GM_BOX_H
#define KV_GM_BOX_H

#include <cfloat>
#include <iosfwd>

#include "kvGmVec.h"

// Axis-aligned boxes, held as the minimum and maximum along x, then along y
// (and z): not corner by corner. The edges belong to the box.

struct GmBox2 {
    float x0, x1, y0, y1;

    constexpr GmBox2() : x0(0.0f), x1(0.0f), y0(0.0f), y1(0.0f) {}
    // Arguments in the held order: x0, x1, y0, y1.
    constexpr GmBox2(float ax0, float ax1, float ay0, float ay1)
        : x0(ax0), x1(ax1), y0(ay0), y1(ay1) {}

    // Every minimum at the largest finite float and every maximum at its
    // negative, so that the first extend takes the point whole.
    static constexpr GmBox2 emptyBox() { return GmBox2(FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX); }

    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool contains(const GmVec2& p) const {
        return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1;
    }
    GmBox2& extend(const GmVec2& p) {
        if (p.x < x0) x0 = p.x;
        if (p.x > x1) x1 = p.x;
        if (p.y < y0) y0 = p.y;
        if (p.y > y1) y1 = p.y;
        return *this;
    }
};

// A NaN component always makes two boxes differ.
inline bool operator==(const GmBox2& a, const GmBox2& b) {
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
}
inline bool operator!=(const GmBox2& a, const GmBox2& b) {
    return !(a == b);
}

struct GmBox3 {
    float x0, x1, y0, y1, z0, z1;

    // A default box is empty.
    constexpr GmBox3()
        : x0(FLT_MAX), x1(-FLT_MAX), y0(FLT_MAX), y1(-FLT_MAX), z0(FLT_MAX), z1(-FLT_MAX) {}
    // Arguments in the held order: x0, x1, y0, y1, z0, z1.
    constexpr GmBox3(float ax0, float ax1, float ay0, float ay1, float az0, float az1)
        : x0(ax0), x1(ax1), y0(ay0), y1(ay1), z0(az0), z1(az1) {}

    static constexpr GmBox3 emptyBox() { return GmBox3(); }

    bool contains(const GmVec3& p) const {
        return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1 && z0 <= p.z && p.z <= z1;
    }
    GmBox3& extend(const GmVec3& p) {
        if (p.x < x0) x0 = p.x;
        if (p.x > x1) x1 = p.x;
        if (p.y < y0) y0 = p.y;
        if (p.y > y1) y1 = p.y;
        if (p.z < z0) z0 = p.z;
        if (p.z > z1) z1 = p.z;
        return *this;
    }
};

inline bool operator==(const GmBox3& a, const GmBox3& b) {
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1 && a.z0 == b.z0 &&
           a.z1 == b.z1;
}
inline bool operator!=(const GmBox3& a, const GmBox3& b) {
    return !(a == b);
}

// Text forms: the minimum corner, then the maximum corner (GmBox2 "x0 y0 x1 y1";
// GmBox3 "x0 y0 z0  x1 y1 z1" with two blanks between the corners). Reading
// takes the same order; a failed read leaves the box unchanged.
std::ostream& operator<<(std::ostream& os, const GmBox2& b);
std::ostream& operator<<(std::ostream& os, const GmBox3& b);
std::istream& operator>>(std::istream& is, GmBox2& b);
std::istream& operator>>(std::istream& is, GmBox3& b);

#endif
