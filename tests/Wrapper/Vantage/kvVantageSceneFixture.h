#pragma once

// A solved scene with known projections for the tracker effect's tests, its
// fuzzer seeds and its benchmark: view-0 cameras on frames 0..n-1 with
// P = K [R | t] (focal 1000 px, principal point (360, 288), a small turn
// about y per frame, the camera 10 units in front of the points), tracks
// seen on every camera at the exact projection of their point.

#include <cmath>
#include <cstdint>

#include <vnl/vnl_matrix_fixed.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvSceneArchive.h"

namespace VantageTest {

inline Halden::MultiView::Matrix34 knownProjection(int frame) {
    Halden::MultiView::Matrix33 K, R;
    K.set_identity();
    K(0, 0) = K(1, 1) = 1000.0;
    K(0, 2) = 360.0;
    K(1, 2) = 288.0;
    const double a = 0.01 * frame;
    R.set_identity();
    R(0, 0) = std::cos(a);
    R(0, 2) = std::sin(a);
    R(2, 0) = -std::sin(a);
    R(2, 2) = std::cos(a);
    Halden::MultiView::Matrix34 Rt;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) Rt(r, c) = R(r, c);
    Rt(0, 3) = -0.1 * frame;
    Rt(1, 3) = 0.0;
    Rt(2, 3) = 10.0;
    return K * Rt;
}

inline GmVec2 project(const Halden::MultiView::Matrix34& P, const GmVec4& X) {
    const double x = P(0, 0) * X.x + P(0, 1) * X.y + P(0, 2) * X.z + P(0, 3) * X.w;
    const double y = P(1, 0) * X.x + P(1, 1) * X.y + P(1, 2) * X.z + P(1, 3) * X.w;
    const double w = P(2, 0) * X.x + P(2, 1) * X.y + P(2, 2) * X.z + P(2, 3) * X.w;
    return GmVec2(float(x / w), float(y / w));
}

// A view-0 camera at frame, solved with the known projection when asked.
inline Halden::MultiView::Camera* addKnownCamera(Halden::MultiView::Scene& s, int frame,
                                                 bool solved = true) {
    Halden::MultiView::Camera* c = s.addCamera(0, KvRectI(0, 0, 719, 575), frame, 1.0f, 1.0f);
    if (solved) c->projection.set(knownProjection(frame));
    return c;
}

// A track with a feature on every listed camera at the projection of X
// (when the camera is solved, else at (100, 100)), and X as its point.
template <class Cameras>
Halden::MultiView::FeatureTrack* addKnownTrack(Halden::MultiView::Scene& s, const Cameras& cameras,
                                               const GmVec4& X, bool withPoint = true) {
    using namespace Halden::MultiView;
    FeatureTrack* t = new FeatureTrack();
    s.addTrack(t);
    t->colour.r() = 0.25f;
    t->colour.g() = 0.5f;
    t->colour.b() = 0.75f;
    for (Camera* c : cameras) {
        Feature* f = new Feature(c, 0.5f);
        f->setPosition(c->projection.valid ? project(c->projection.matrix, X)
                                           : GmVec2(100.0f, 100.0f));
        c->features.push_back(f);
        t->addFeature(f, 0.5f);
    }
    if (withPoint) {
        Point3D* p = new Point3D(t, X);
        p->error = 0.125f;
        t->point = p;
        s.points.push_back(p);
    }
    return t;
}

// cameras x tracks: every track on every camera; every fifth camera a
// keyframe; the reference camera the first.
inline void buildSolvedScene(Halden::MultiView::SceneDataStore& store, int cameras, int tracks) {
    using namespace Halden::MultiView;
    Scene& s = store.scene;
    std::vector<Camera*> list;
    for (int i = 0; i < cameras; ++i) {
        list.push_back(addKnownCamera(s, i));
        list.back()->keyframe = i % 5 == 0;
    }
    for (int j = 0; j < tracks; ++j) {
        const GmVec4 X(float(-2.0 + 4.0 * ((j * 37) % 101) / 100.0),
                       float(-1.5 + 3.0 * ((j * 53) % 97) / 96.0), float(-1.0 + 0.02 * (j % 100)),
                       1.0f);
        addKnownTrack(s, list, X);
    }
    if (!list.empty()) s.referenceCamera = list.front();
}

}  // namespace VantageTest
