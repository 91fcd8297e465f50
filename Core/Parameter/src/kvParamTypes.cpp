/*
 * Reads and writes points, rectangles and colour pixels as text, and splits comma-separated text
 * into a list. The stream readers parse into temporaries and assign the target once all numbers
 * are in, so failed input leaves it unchanged.
 */
#include "kvParamTypes.h"

std::ostream& operator<<(std::ostream& os, const KvPointI& p) {
    return os << p.x << ' ' << p.y;
}

std::istream& operator>>(std::istream& is, KvPointI& p) {
    std::int32_t x, y;
    if (is >> x >> y) p = KvPointI(x, y);
    return is;
}

std::ostream& operator<<(std::ostream& os, const KvRectI& r) {
    // The order is x0, y0, x1, y1, which the reader below relies on.
    return os << r.x0 << ' ' << r.y0 << ' ' << r.x1 << ' ' << r.y1;
}

std::istream& operator>>(std::istream& is, KvRectI& r) {
    std::int32_t x0, y0, x1, y1;
    if (is >> x0 >> y0 >> x1 >> y1) r = KvRectI(x0, y0, x1, y1);
    return is;
}

namespace Halden {

void StringList::set(const std::string& newText) {
    text = newText;
    items.clear();
    if (text.empty()) return;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A trailing empty item is dropped but inner ones are kept: "a,b," gives a and b, while "a,,b"
    // gives three items.
    if (!current.empty()) items.push_back(current);
}

std::string StringList::item(int index) const {
    // An index out of range gives the same result as an empty item.
    if (index < 0 || index >= size()) return std::string();
    return items[static_cast<std::size_t>(index)];
}

namespace {

template <class P>
std::istream& readChannels(std::istream& is, P& p) {
    P parsed;
    for (int i = 0; i < P::kChannels; ++i)
        if (!(is >> parsed.v[i])) return is;
    p = parsed;
    return is;
}

}  // namespace

std::istream& operator>>(std::istream& is, PixelRGBF& p) {
    return readChannels(is, p);
}
std::istream& operator>>(std::istream& is, PixelRGBAF& p) {
    return readChannels(is, p);
}

}  // namespace Halden
