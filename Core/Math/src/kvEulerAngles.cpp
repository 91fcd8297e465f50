/*
 * Converts between three Euler angles with a selectable axis order and rotation matrices. setOrder
 * decodes an order word into flags, and axisOrder turns the flags into the axes i, j, k that
 * filling, extraction and printing share. Both directions work with angles for a static frame and
 * even parity; the other cases are reduced to that by swapping the outer angles and changing
 * signs. The order must therefore be set before angles are stored by axis or read from a matrix,
 * and changing it later reinterprets the stored angles.
 */
#include "kvEulerAngles.h"

#include <cmath>
#include <ostream>

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
// The float nearest to two pi, slightly larger than kTwoPi.
const float kTwoPiFloat = 6.2831854820251465f;

// The rotation acts after what m already does. Any axis other than 0 or 1 means Z.
void rotateAbout(GmMatrix44& m, int axis, float angle) {
    if (axis == 0)
        m.rotateX(angle);
    else if (axis == 1)
        m.rotateY(angle);
    else
        m.rotateZ(angle);
}

}  // namespace

// Bit 0 set means a rotating frame, bit 1 a repeated first axis, bit 2 odd parity; bits 3-4 select
// the first axis, with 3 falling back to X. For example 13 = 8 + 4 + 1 is first axis Y, odd
// parity, rotating frame: Y, X, Z.
void EulerAngles::setOrder(int32_t order) {
    static const uint8_t kFirstAxis[4] = {0, 1, 2, 0};
    const uint32_t w = static_cast<uint32_t>(order);
    orderWord = order;
    bits.firstAxis = kFirstAxis[(w >> 3) & 3u];
    bits.staticFrame = (w & 1u) ? 0 : 1;
    bits.evenParity = (w & 4u) ? 0 : 1;
    bits.firstAxisRepeated = (w >> 1) & 1u;
}

// Even parity runs cyclically, so first axis Y gives Y, Z, X; odd parity gives Y, X, Z.
void EulerAngles::axisOrder(int& i, int& j, int& k) const {
    i = bits.firstAxis;
    if (bits.evenParity) {
        j = (i + 1) % 3;
        k = (i + 2) % 3;
    } else {
        j = (i + 2) % 3;
        k = (i + 1) % 3;
    }
}

// The inverse of axisOrder: for Y, X, Z it yields px = 1, py = 0, pz = 2. A repeated first axis is
// not taken into account.
void EulerAngles::axisPositions(int& px, int& py, int& pz) const {
    const int i = bits.firstAxis;
    int pos[3];
    pos[i] = 0;
    pos[(i + 1) % 3] = bits.evenParity ? 1 : 2;
    pos[(i + 2) % 3] = bits.evenParity ? 2 : 1;
    px = pos[0];
    py = pos[1];
    pz = pos[2];
}

void EulerAngles::setFromAxisAngles(const GmVec3& v) {
    int px, py, pz;
    axisPositions(px, py, pz);
    angles[px] = v.x;
    angles[py] = v.y;
    angles[pz] = v.z;
}

// m[a][b] below is the element at N*a + b: column a, row b.
template <class M, int N>
void EulerAngles::fill(M& m) const {
    int i, j, k;
    axisOrder(i, j, k);
    float t0, t1, t2;
    // t0 turns about i, t1 about j and t2 about k, or about i again when it is repeated. In a
    // rotating frame the outer angles trade places.
    if (bits.staticFrame) {
        t0 = angles[0];
        t1 = angles[1];
        t2 = angles[2];
    } else {
        t0 = angles[2];
        t1 = angles[1];
        t2 = angles[0];
    }
    // With odd parity i, j, k form a left-handed set, so each turn has the opposite sense.
    if (!bits.evenParity) {
        t0 = -t0;
        t1 = -t1;
        t2 = -t2;
    }
    const float si = std::sin(t0), ci = std::cos(t0);
    const float sj = std::sin(t1), cj = std::cos(t1);
    const float sh = std::sin(t2), ch = std::cos(t2);
    const float cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    auto at = [&m](int a, int b) -> float& { return m.e[N * a + b]; };
    if (bits.firstAxisRepeated) {
        at(i, i) = cj;
        at(j, i) = sj * si;
        at(k, i) = sj * ci;
        at(i, j) = sj * sh;
        at(j, j) = cc - cj * ss;
        at(k, j) = -cj * cs - sc;
        at(i, k) = -sj * ch;
        at(j, k) = cj * sc + cs;
        at(k, k) = cj * cc - ss;
    } else {
        at(i, i) = cj * ch;
        at(j, i) = sj * sc - cs;
        at(k, i) = sj * cc + ss;
        at(i, j) = cj * sh;
        at(j, j) = sj * ss + cc;
        at(k, j) = sj * cs - sc;
        at(i, k) = -sj;
        at(j, k) = cj * si;
        at(k, k) = cj * ci;
    }
}

GmMatrix33 EulerAngles::toMatrix() const {
    GmMatrix33 m;
    fill<GmMatrix33, 3>(m);
    return m;
}

GmMatrix44 EulerAngles::toMatrix44() const {
    GmMatrix44 m;
    fill<GmMatrix44, 4>(m);
    return m;
}

void EulerAngles::fromMatrix(const GmMatrix33& m) {
    int i, j, k;
    axisOrder(i, j, k);
    auto at = [&m](int a, int b) { return m.e[3 * a + b]; };
    const float first =
        bits.firstAxisRepeated ? std::atan2(at(j, i), at(k, i)) : std::atan2(at(j, k), at(k, k));
    // Both entries carry the same factor, the sine or cosine of the middle angle, which atan2
    // cancels when it is positive.
    fromMatrix44(GmMatrix44(m), first);
}

void EulerAngles::fromMatrix(const GmMatrix44& m) {
    int i, j, k;
    axisOrder(i, j, k);
    auto at = [&m](int a, int b) { return m.e[4 * a + b]; };
    const float first =
        bits.firstAxisRepeated ? std::atan2(at(j, i), at(k, i)) : std::atan2(at(j, k), at(k, k));
    fromMatrix44(m, first);
}

// Takes the first rotation out of m, so the other two angles read off the rest.
void EulerAngles::fromMatrix44(const GmMatrix44& m, float x) {
    int i, j, k;
    axisOrder(i, j, k);
    GmMatrix44 n;
    // Undoes the first turn. n is the left operand and so acts before m, cancelling the rotation
    // that m applies first.
    rotateAbout(n, i, bits.evenParity ? -x : x);
    n = GmMatrix44::multiply(n, m);
    auto at = [&n](int a, int b) { return n.e[4 * a + b]; };
    float y, z;
    if (bits.firstAxisRepeated) {
        // The root is not negative, so the middle angle falls in 0..pi here and in -pi/2..pi/2 in
        // the other branch.
        y = std::atan2(std::sqrt(at(j, i) * at(j, i) + at(k, i) * at(k, i)), at(i, i));
        z = std::atan2(at(j, k), at(j, j));
    } else {
        y = std::atan2(-at(i, k), std::sqrt(at(i, i) * at(i, i) + at(i, j) * at(i, j)));
        // With the first turn gone these entries are the plain sine and cosine of the last angle,
        // so it stays defined even where the cosine of the middle angle is 0.
        z = std::atan2(-at(j, i), at(j, j));
    }
    // Reverses the sign change and the swap made in fill.
    if (!bits.evenParity) {
        x = -x;
        y = -y;
        z = -z;
    }
    if (!bits.staticFrame) {
        const float t = x;
        x = z;
        z = t;
    }
    angles[0] = x;
    angles[1] = y;
    angles[2] = z;
}

// fmod keeps the sign and leaves less than one full turn, so a single correction is enough: 4
// becomes about -2.283 and 7 becomes about 0.717.
float EulerAngles::wrapAngle(float angle) {
    float r = static_cast<float>(std::fmod(static_cast<double>(angle), double(kTwoPiFloat)));
    if (static_cast<double>(r) < -kPi) r = static_cast<float>(r + kTwoPi);
    if (static_cast<double>(r) > kPi) r = static_cast<float>(r - kTwoPi);
    return r;
}

std::ostream& operator<<(std::ostream& os, const EulerAngles& e) {
    static const char kAxis[3] = {'X', 'Y', 'Z'};
    int i, j, k;
    e.axisOrder(i, j, k);
    // Prints for instance (0 0 0 XYZ), with the first letter again in third place for a repeated
    // axis and a trailing r for a rotating frame.
    os << '(' << e.angles[0] << ' ' << e.angles[1] << ' ' << e.angles[2] << ' ' << kAxis[i]
       << kAxis[j] << kAxis[e.bits.firstAxisRepeated ? i : k];
    if (!e.bits.staticFrame) os << 'r';
    return os << ')';
}
