#ifndef KV_RECT_H
#define KV_RECT_H

#include <cstdint>

// Integer rectangle with inclusive corners: (0, 0, w - 1, h - 1) covers a
// w x h image. Held as x0, y0, x1, y1 (four signed 32-bit integers, in this
// memory order, which the persisted data relies on).
struct KvRectI {
    int32_t x0, y0, x1, y1;

    constexpr KvRectI() : x0(0), y0(0), x1(0), y1(0) {}
    constexpr KvRectI(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

    // Counts of columns and rows covered by the inclusive corners.
    constexpr int32_t width() const { return x1 - x0 + 1; }
    constexpr int32_t height() const { return y1 - y0 + 1; }
    constexpr bool contains(int32_t x, int32_t y) const {
        return x0 <= x && x <= x1 && y0 <= y && y <= y1;
    }
};

inline constexpr bool operator==(const KvRectI& a, const KvRectI& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
inline constexpr bool operator!=(const KvRectI& a, const KvRectI& b) {
    return !(a == b);
}

static_assert(sizeof(KvRectI) == 16, "KvRectI is four packed 32-bit integers");

#endif
