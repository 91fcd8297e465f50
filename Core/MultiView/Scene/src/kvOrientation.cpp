// The projective orientation pass: a depth-first flood over the camera-point
// graph that fixes each camera's and each point's sign relative to the object
// it was reached from. The descent can be as deep as cameras plus points, so
// it runs on an explicit stack; the visiting order is exactly that of the
// mutual recursion Camera::orientPoints <-> Point3D::orientCameras.
#include <list>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

namespace {

// s = x^T (Pn X) with x = (normalised position, 1).
double orientationSign(const Feature* f, const Matrix34& Pn, const GmVec4& X) {
    double s = 0.0;
    const double x[3] = {double(f->normalisedPosition.x), double(f->normalisedPosition.y), 1.0};
    for (unsigned r = 0; r < 3; ++r) {
        const double row = Pn(r, 0) * double(X.x) + Pn(r, 1) * double(X.y) +
                           Pn(r, 2) * double(X.z) + Pn(r, 3) * double(X.w);
        s += x[r] * row;
    }
    return s;
}

struct Frame {
    Camera* camera;  // a camera frame walks its features...
    size_t next;
    Point3D* point;  // ...a point frame its primary track's features
    std::list<Feature*>::const_iterator it, end;
};

void flood(Camera* startCamera, Point3D* startPoint) {
    std::vector<Frame> stack;
    auto pushCamera = [&stack](Camera* c) { stack.push_back(Frame{c, 0, nullptr, {}, {}}); };
    auto pushPoint = [&stack](Point3D* p) {
        if (!p->primaryTrack) return;
        stack.push_back(Frame{nullptr, 0, p, p->primaryTrack->features.begin(),
                              p->primaryTrack->features.end()});
    };
    if (startCamera) pushCamera(startCamera);
    if (startPoint) pushPoint(startPoint);

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.camera) {
            Camera* c = top.camera;
            if (top.next >= c->features.size()) {
                stack.pop_back();
                continue;
            }
            Feature* f = c->features[top.next++];
            Point3D* p = f->track ? f->track->point : nullptr;
            if (!p || p->oriented) continue;
            if (orientationSign(f, c->normalisedProjection.matrix, p->position) < 0.0) {
                p->position.x = -p->position.x;
                p->position.y = -p->position.y;
                p->position.z = -p->position.z;
                p->position.w = -p->position.w;
            }
            p->oriented = true;
            pushPoint(p);  // invalidates top
        } else {
            if (top.it == top.end) {
                stack.pop_back();
                continue;
            }
            Point3D* p = top.point;
            Feature* f = *top.it++;
            Camera* c = f->camera;
            if (!c || c->oriented || !c->projection.valid) continue;
            if (orientationSign(f, c->normalisedProjection.matrix, p->position) < 0.0) {
                const Matrix34 negated = -c->normalisedProjection.matrix;
                c->setNormalisedProjection(negated);
            }
            c->oriented = true;
            pushCamera(c);  // invalidates top
        }
    }
}

}  // namespace

void Camera::orientPoints() {
    flood(this, nullptr);
}

void Point3D::orientCameras() {
    flood(nullptr, this);
}

}  // namespace MultiView
}  // namespace Halden
