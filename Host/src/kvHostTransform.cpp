#include "kvHostTransform.h"

#include <cmath>
#include <cstring>

namespace Halden::StandIn {

namespace {

// Row-vector convention: p' = p · M, translation in the fourth row.
void multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
        }
    std::memcpy(out, r, sizeof r);
}

// The turn about one axis (0 x, 1 y, 2 z) by an angle in radians, row vectors.
struct Turn {
    double m[4][4];
};
Turn rotation(int axis, double a) {
    const double c = std::cos(a), s = std::sin(a);
    Turn t = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    t.m[i][i] = c;
    t.m[i][j] = s;
    t.m[j][i] = -s;
    t.m[j][j] = c;
    return t;
}

}  // namespace

void layerLocalMatrix(const Layer& l, int32_t layerTimeS, double m[4][4]) {
    auto val = [&](int which) {
        const Stream* s = l.streams[which].get();
        return s ? s->at(layerTimeS) : Value{};
    };
    Value anchor = val(AEGP_LayerStream_ANCHORPOINT), pos = val(AEGP_LayerStream_POSITION);
    Value orientation = val(AEGP_LayerStream_ORIENTATION);
    Value scale = l.streams[AEGP_LayerStream_SCALE] ? val(AEGP_LayerStream_SCALE) : Value{};
    if (!l.streams[AEGP_LayerStream_SCALE]) scale.v = {100, 100, 100, 0};
    const double d2r = 3.14159265358979323846 / 180.0;
    double rx = val(AEGP_LayerStream_ROTATE_X).v[0] * d2r;
    double ry = val(AEGP_LayerStream_ROTATE_Y).v[0] * d2r;
    double rz = val(AEGP_LayerStream_ROTATE_Z).v[0] * d2r;
    double id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(m, id, sizeof id);
    bool camera = l.objectType == AEGP_ObjectType_CAMERA;
    if (!camera) m[3][0] = -anchor.v[0], m[3][1] = -anchor.v[1], m[3][2] = -anchor.v[2];
    double s[4][4] = {{scale.v[0] / 100, 0, 0, 0},
                      {0, scale.v[1] / 100, 0, 0},
                      {0, 0, scale.v[2] / 100, 0},
                      {0, 0, 0, 1}};
    double X[4][4] = {{1, 0, 0, 0},
                      {0, std::cos(rx), std::sin(rx), 0},
                      {0, -std::sin(rx), std::cos(rx), 0},
                      {0, 0, 0, 1}};
    double Y[4][4] = {{std::cos(ry), 0, -std::sin(ry), 0},
                      {0, 1, 0, 0},
                      {std::sin(ry), 0, std::cos(ry), 0},
                      {0, 0, 0, 1}};
    double Z[4][4] = {{std::cos(rz), std::sin(rz), 0, 0},
                      {-std::sin(rz), std::cos(rz), 0, 0},
                      {0, 0, 1, 0},
                      {0, 0, 0, 1}};
    double T[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {pos.v[0], pos.v[1], pos.v[2], 1}};
    // The rotations turn about the layer's own axes X, then Y, then Z (the
    // host's X, Y, Z order with rotating axes): a point meets Z first. The
    // orientation turns the layer after its rotations, in the same order.
    multiply(m, s, m);
    multiply(m, Z, m);
    multiply(m, Y, m);
    multiply(m, X, m);
    multiply(m, rotation(2, orientation.v[2] * d2r).m, m);
    multiply(m, rotation(1, orientation.v[1] * d2r).m, m);
    multiply(m, rotation(0, orientation.v[0] * d2r).m, m);
    multiply(m, T, m);
}

void layerToWorldMatrix(const Layer& l, int32_t compTime, double m[4][4]) {
    layerLocalMatrix(l, compTime - l.offset, m);
    int guard = 0;
    for (const Layer* p = l.parent; p && guard < 64; p = p->parent, ++guard) {
        double pm[4][4];
        layerLocalMatrix(*p, compTime - p->offset, pm);
        multiply(m, pm, m);
    }
}

}  // namespace Halden::StandIn
