#include "kvHostTransform.h"

#include <cmath>

namespace Halden::StandIn {

using MultiView::Matrix44;

namespace {

// Row-vector convention: p' = p · M, translation in the fourth row. Each
// element summed from 0 over k in order, as the host's answers are pinned to.
Matrix44 multiply(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
        }
    return r;
}

Matrix44 identity() {
    Matrix44 m;
    m.set_identity();
    return m;
}

// The turn about one axis (0 x, 1 y, 2 z) by an angle in radians, row vectors.
Matrix44 rotation(int axis, double a) {
    const double c = std::cos(a), s = std::sin(a);
    Matrix44 t = identity();
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    t[i][j] = s;
    t[i][i] = c;
    t[j][i] = -s;
    t[j][j] = c;
    return t;
}

}  // namespace

Matrix44 layerLocalMatrix(const Layer& l, int32_t layerTimeS) {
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
    Matrix44 m = identity();
    bool camera = l.objectType == AEGP_ObjectType_CAMERA;
    if (!camera) m[3][0] = -anchor.v[0], m[3][1] = -anchor.v[1], m[3][2] = -anchor.v[2];
    Matrix44 s = identity(), X = identity(), Y = identity(), Z = identity(), T = identity();
    for (int k = 0; k < 3; ++k) s[k][k] = scale.v[k] / 100;
    X[1][1] = std::cos(rx), X[1][2] = std::sin(rx), X[2][1] = -std::sin(rx), X[2][2] = std::cos(rx);
    Y[0][0] = std::cos(ry), Y[0][2] = -std::sin(ry), Y[2][0] = std::sin(ry), Y[2][2] = std::cos(ry);
    Z[0][0] = std::cos(rz), Z[0][1] = std::sin(rz), Z[1][0] = -std::sin(rz), Z[1][1] = std::cos(rz);
    for (int k = 0; k < 3; ++k) T[3][k] = pos.v[k];
    // The rotations turn about the layer's own axes X, then Y, then Z (the
    // host's X, Y, Z order with rotating axes): a point meets Z first. The
    // orientation turns the layer after its rotations, in the same order.
    m = multiply(m, s);
    m = multiply(m, Z);
    m = multiply(m, Y);
    m = multiply(m, X);
    m = multiply(m, rotation(2, orientation.v[2] * d2r));
    m = multiply(m, rotation(1, orientation.v[1] * d2r));
    m = multiply(m, rotation(0, orientation.v[0] * d2r));
    return multiply(m, T);
}

Matrix44 layerToWorldMatrix(const Layer& l, int32_t compTime) {
    Matrix44 m = layerLocalMatrix(l, compTime - l.offset);
    int guard = 0;
    for (const Layer* p = l.parent; p && guard < 64; p = p->parent, ++guard)
        m = multiply(m, layerLocalMatrix(*p, compTime - p->offset));
    return m;
}

}  // namespace Halden::StandIn
