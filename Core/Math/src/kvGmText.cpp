#include <istream>
#include <ostream>

#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"

// Components go through the stream's own float formatting, so the caller's
// precision and flags apply. Readers fill a temporary and assign it only when
// every number was read, so a short or corrupt text leaves the value as it was
// and the stream's fail state tells the caller.

std::ostream& operator<<(std::ostream& os, const GmVec2& v) {
    return os << v.x << ' ' << v.y;
}

std::ostream& operator<<(std::ostream& os, const GmVec3& v) {
    return os << v.x << ' ' << v.y << ' ' << v.z;
}

std::ostream& operator<<(std::ostream& os, const GmVec4& v) {
    return os << v.x << ' ' << v.y << ' ' << v.z << ' ' << v.w;
}

std::istream& operator>>(std::istream& is, GmVec2& v) {
    float x, y;
    if (is >> x >> y) v = GmVec2(x, y);
    return is;
}

std::istream& operator>>(std::istream& is, GmVec3& v) {
    float x, y, z;
    if (is >> x >> y >> z) v = GmVec3(x, y, z);
    return is;
}

std::ostream& operator<<(std::ostream& os, const GmBox2& b) {
    return os << b.x0 << ' ' << b.y0 << ' ' << b.x1 << ' ' << b.y1;
}

std::ostream& operator<<(std::ostream& os, const GmBox3& b) {
    return os << b.x0 << ' ' << b.y0 << ' ' << b.z0 << "  " << b.x1 << ' ' << b.y1 << ' ' << b.z1;
}

std::istream& operator>>(std::istream& is, GmBox2& b) {
    float x0, y0, x1, y1;
    if (is >> x0 >> y0 >> x1 >> y1) b = GmBox2(x0, x1, y0, y1);
    return is;
}

std::istream& operator>>(std::istream& is, GmBox3& b) {
    float x0, y0, z0, x1, y1, z1;
    if (is >> x0 >> y0 >> z0 >> x1 >> y1 >> z1) b = GmBox3(x0, x1, y0, y1, z0, z1);
    return is;
}

std::ostream& operator<<(std::ostream& os, const GmMatrix33& m) {
    const float* e = m.e;
    os << "[ " << e[0] << ',' << e[1] << ',' << e[2] << std::endl;
    os << e[3] << ',' << e[4] << ',' << e[5] << std::endl;
    os << e[6] << ',' << e[7] << ',' << e[8] << " ]";
    return os;
}

std::ostream& operator<<(std::ostream& os, const GmMatrix44& m) {
    const float* e = m.e;
    for (int c = 0; c < 4; ++c)
        os << e[4 * c] << ", " << e[4 * c + 1] << ", " << e[4 * c + 2] << ", " << e[4 * c + 3]
           << std::endl;
    return os;
}
