#ifndef KV_EULER_ANGLES_H
#define KV_EULER_ANGLES_H

#include <cstdint>
#include <iosfwd>

#include "kvGmMatrix.h"
#include "kvGmVec.h"

// Three rotation angles (radians) about coordinate axes in any of the 24 axis
// orders. The order word uses Shoemake's encoding: bits 3-4 the first axis
// (3 counts as x), bit 2 the parity (0 even), bit 1 repetition (1: the third
// axis is the first again), bit 0 the frame (0 static, 1 rotating axes).
// Words 24 to 31 decode like 0 to 7.
class EulerAngles {
public:
    // Common orders by word (the letters are the axes i, j, k; r rotating).
    enum Order : int32_t {
        eXYZ = 0,
        eXYZr = 1,
        eXYX = 2,
        eXYXr = 3,
        eXZY = 4,
        eXZYr = 5,
        eXZX = 6,
        eXZXr = 7,
        eYZX = 8,
        eYZXr = 9,
        eYZY = 10,
        eYZYr = 11,
        eYXZ = 12,
        eYXZr = 13,
        eYXY = 14,
        eYXYr = 15,
        eZXY = 16,
        eZXYr = 17,
        eZXZ = 18,
        eZXZr = 19,
        eZYX = 20,
        eZYXr = 21,
        eZYZ = 22,
        eZYZr = 23
    };

    EulerAngles() { setOrder(0); }
    EulerAngles(float a0, float a1, float a2, int32_t order) : angles{a0, a1, a2} {
        setOrder(order);
    }

    // Stores the word and decodes it; the angles are left alone.
    void setOrder(int32_t order);

    GmMatrix33 toMatrix() const;
    GmMatrix44 toMatrix44() const;
    // Sets the angles from the rotation part, for the order set before.
    void fromMatrix(const GmMatrix33& m);
    void fromMatrix(const GmMatrix44& m);

    // The axes i, j, k (0 x, 1 y, 2 z).
    void axisOrder(int& i, int& j, int& k) const;
    // For x, y and z in turn, the position (0, 1 or 2) the axis takes in i, j, k.
    void axisPositions(int& px, int& py, int& pz) const;
    // Stores v.x, v.y, v.z at the positions of x, y and z.
    void setFromAxisAngles(const GmVec3& v);

    // Brings an angle into [-pi, pi].
    static float wrapAngle(float angle);

    float angles[3] = {0.0f, 0.0f, 0.0f};
    int32_t orderWord = 0;
    struct {
        uint8_t staticFrame : 1;
        uint8_t firstAxisRepeated : 1;
        uint8_t evenParity : 1;
        uint8_t firstAxis : 2;  // 0 x, 1 y, 2 z
        uint8_t unused : 3;
    } bits = {1, 0, 1, 0, 0};

private:
    template <class M, int N>
    void fill(M& m) const;
    void fromMatrix44(const GmMatrix44& m, float first);
};

// "(a0 a1 a2 IJK)" with the axis letters, and an r for rotating axes.
std::ostream& operator<<(std::ostream& os, const EulerAngles& e);

#endif
