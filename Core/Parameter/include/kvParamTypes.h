#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvPixel.h"
#include "kvRect.h"

// Small value types carried by parameters and the by-name interface.

// An integer point, x then y: the bound type of integer rectangles.
struct KvPointI {
    std::int32_t x, y;

    constexpr KvPointI() : x(0), y(0) {}
    constexpr KvPointI(std::int32_t ax, std::int32_t ay) : x(ax), y(ay) {}
};

inline bool operator==(const KvPointI& a, const KvPointI& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const KvPointI& a, const KvPointI& b) {
    return !(a == b);
}

// Text form "x y"; a failed read leaves the point unchanged.
std::ostream& operator<<(std::ostream& os, const KvPointI& p);
std::istream& operator>>(std::istream& is, KvPointI& p);
// Text form "x0 y0 x1 y1" in the held order; a failed read leaves it unchanged.
std::ostream& operator<<(std::ostream& os, const KvRectI& r);
std::istream& operator>>(std::istream& is, KvRectI& r);

class KvColGradDescription;

namespace Halden {

struct CameraValue;
struct LightValue;

// A pair of values, first and second.
template <class T>
struct Tuple2 {
    T first, second;

    Tuple2() : first(), second() {}
    Tuple2(const T& a, const T& b) : first(a), second(b) {}
};

template <class T>
bool operator==(const Tuple2<T>& a, const Tuple2<T>& b) {
    return a.first == b.first && a.second == b.second;
}
template <class T>
bool operator!=(const Tuple2<T>& a, const Tuple2<T>& b) {
    return !(a == b);
}
// Text form "first second"; a failed read leaves the pair unchanged.
template <class T>
std::ostream& operator<<(std::ostream& os, const Tuple2<T>& t) {
    return os << t.first << ' ' << t.second;
}
template <class T>
std::istream& operator>>(std::istream& is, Tuple2<T>& t) {
    T a, b;
    if (is >> a >> b) {
        t.first = a;
        t.second = b;
    }
    return is;
}

// A text and its comma-separated items. Every comma ends an item, empty or
// not; the text after the last comma counts only when it is not empty, so
// "a,,b," gives a, "" and b.
class StringList {
public:
    StringList() {}
    explicit StringList(const std::string& text) { set(text); }

    void set(const std::string& text);
    // The item at index, or the empty text when there is none.
    std::string item(int index) const;

    const std::string& getText() const { return text; }
    const std::vector<std::string>& getItems() const { return items; }
    int size() const { return static_cast<int>(items.size()); }

private:
    std::string text;
    std::vector<std::string> items;
};

// Reads the colour channels r, g, b (and a); a failed read leaves it unchanged.
std::istream& operator>>(std::istream& is, PixelRGBF& p);
std::istream& operator>>(std::istream& is, PixelRGBAF& p);

}  // namespace Halden
