/*
 * Owns the cameras, tracks and points of a scene, and creates and destroys them in an order that
 * keeps their mutual links valid. Features belong to their cameras, while tracks and points only
 * refer to them. Removal therefore takes an object out of the scene's list, lets its destructor
 * undo its links and then deletes what depended on it. Cameras stay sorted by frame when added
 * here, and tracks take ids from a running counter. Resetting a solve drops projections and points
 * but keeps cameras, features and tracks.
 */
#include "kvMultiViewScene.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

Scene::Scene() : referenceCamera(nullptr), lensModel(1), nextTrackId(0) {}

Scene::~Scene() {
    clear();
}

// Links may be one-way, so every camera in the scene is searched, not just the ones this camera
// lists. Emptying its own list leaves its destructor no neighbours to visit.
void Scene::unlinkFromAll(Camera* camera) {
    for (Camera* c : cameras) {
        if (c == camera) continue;
        c->neighbours.erase(std::remove(c->neighbours.begin(), c->neighbours.end(), camera),
                            c->neighbours.end());
    }
    camera->neighbours.clear();
}

// Callers take the camera out of the cameras list first; this does not do so.
void Scene::destroyCamera(Camera* camera) {
    unlinkFromAll(camera);
    if (referenceCamera == camera) referenceCamera = nullptr;
    delete camera;
}

void Scene::clear() {
    // Neighbour lists first: a one-way link would otherwise be followed into
    // a camera already deleted.
    for (Camera* c : cameras) c->neighbours.clear();
    // Tracks before cameras: a track lets go of all its features at once,
    // where each feature deleted first would search its track for itself.
    std::vector<FeatureTrack*> oldTracks;
    oldTracks.swap(tracks);
    for (FeatureTrack* t : oldTracks) delete t;
    std::vector<Camera*> oldCameras;
    oldCameras.swap(cameras);
    for (Camera* c : oldCameras) delete c;
    // Points go last because a track's destructor calls into its point.
    std::vector<Point3D*> oldPoints;
    oldPoints.swap(points);
    for (Point3D* p : oldPoints) delete p;
    referenceCamera = nullptr;
    nextTrackId = 0;
}

void Scene::deleteTrackFeatures(const std::vector<Feature*>& features) {
    for (Feature* f : features)
        if (f->camera) f->camera->deleteFeature(f);
}

// Clears the way for a new tracking run: tracks marked keep survive with fresh ids from 0, cameras
// left without features go, and the solve is reset.
void Scene::deleteTracksForRetracking() {
    std::vector<FeatureTrack*> old;
    old.swap(tracks);
    for (FeatureTrack* t : old) {
        if (t->keep) {
            tracks.push_back(t);
            continue;
        }
        // The copy is needed because the feature list dies with the track. Deleting the track
        // first clears the features' back links, so each feature can then be deleted without
        // searching a track.
        const std::vector<Feature*> copied(t->features.begin(), t->features.end());
        delete t;
        deleteTrackFeatures(copied);
    }

    for (size_t i = 0; i < cameras.size();) {
        Camera* c = cameras[i];
        if (c == referenceCamera) referenceCamera = nullptr;
        if (c->features.empty()) {
            // The camera leaves the list before it is destroyed, and i is not advanced because the
            // next camera has moved into its slot.
            cameras.erase(cameras.begin() + long(i));
            destroyCamera(c);
        } else {
            ++i;
        }
    }
    referenceCamera = nullptr;

    nextTrackId = 0;
    for (FeatureTrack* t : tracks) t->id = nextTrackId++;

    resetSolve();
}

void Scene::resetSolve() {
    // A solve that failed between correcting feature positions and putting
    // them back must not leave corrected positions behind as tracked ones.
    restoreFeaturePositions();
    for (Camera* c : cameras) {
        c->projection.reset();
        c->normalisedProjection.reset();
        c->oriented = false;
        c->keyframe = false;
    }
    for (FeatureTrack* t : tracks) t->valid = true;
    std::vector<Point3D*> old;
    old.swap(points);
    for (Point3D* p : old) delete p;
}

void Scene::releaseImages() {
    for (Camera* c : cameras) c->releaseImages();
}

// Frames are compared exactly, so a frame computed with a rounding difference finds no camera.
Camera* Scene::findCamera(int32_t view, double frame) const {
    for (Camera* c : cameras)
        if (c->view == view && c->frame == frame) return c;
    return nullptr;
}

FeatureTrack* Scene::findTrack(uint32_t id) const {
    for (FeatureTrack* t : tracks)
        if (t->id == id) return t;
    return nullptr;
}

void Scene::addTrack(FeatureTrack* track) {
    if (!track) return;
    tracks.push_back(track);
    track->id = nextTrackId++;
}

Camera* Scene::addCamera(int32_t view, const KvRectI& rect, double frame, float renderScale,
                         float pixelAspect) {
    Camera* c = new Camera(view, rect, frame, renderScale);
    c->pixelAspect = double(pixelAspect);
    insertCamera(c);
    return c;
}

// Goes before the first camera with a later frame, so equal frames keep their order of arrival:
// adding frame 2 to 1, 2, 3 puts it between 2 and 3.
void Scene::insertCamera(Camera* camera) {
    if (!camera) return;
    auto place = std::find_if(cameras.begin(), cameras.end(),
                              [camera](const Camera* c) { return c->frame > camera->frame; });
    cameras.insert(place, camera);
}

// Builds a track from given frame and position pairs, reusing the view's camera at a frame or
// creating it. The rect, renderScale and pixelAspect matter only for cameras created here. No
// samples give null and leave the scene unchanged.
FeatureTrack* Scene::addTrackFromPositions(int32_t view,
                                           const std::vector<std::pair<double, GmVec2>>& samples,
                                           const KvRectI& rect, float renderScale,
                                           float pixelAspect) {
    if (samples.empty()) return nullptr;
    FeatureTrack* track = new FeatureTrack();
    bool first = true;
    for (const auto& sample : samples) {
        Camera* c = findCamera(view, sample.first);
        if (!c) {
            c = new Camera(view, rect, sample.first, renderScale);
            c->pixelAspect = double(pixelAspect);
            insertCamera(c);
        }
        Feature* f = new Feature(c);
        // The position must be set before addFeature, which measures the distance to the
        // neighbouring feature from it.
        f->setPosition(sample.second);
        const float nx = f->normalisedPosition.x, ny = f->normalisedPosition.y;
        // The score is the distance from the image centre in normalised units: 0 at the centre,
        // about 1.41 at a corner.
        f->score = std::sqrt(nx * nx + ny * ny);
        c->features.push_back(f);
        track->addFeature(f, 1.0f);
        if (first) {
            track->verified = true;
            // Keep is what lets the track survive deleteTracksForRetracking.
            track->keep = true;
            first = false;
        }
    }
    tracks.push_back(track);
    track->id = nextTrackId++;
    return track;
}

void Scene::deleteCamera(Camera* camera) {
    auto it = std::find(cameras.begin(), cameras.end(), camera);
    if (it == cameras.end()) return;
    cameras.erase(it);
    destroyCamera(camera);
}

// The point and the features are noted before the track is deleted, since both are reachable only
// through it. A track that is not in this scene is left alone.
void Scene::deleteTrack(FeatureTrack* track) {
    auto it = std::find(tracks.begin(), tracks.end(), track);
    if (it == tracks.end()) return;
    Point3D* point = track->point;
    const std::vector<Feature*> copied(track->features.begin(), track->features.end());
    tracks.erase(it);
    delete track;
    deleteTrackFeatures(copied);
    if (point) deletePoint(point);
}

void Scene::deletePoint(Point3D* point) {
    auto it = std::find(points.begin(), points.end(), point);
    if (it == points.end()) return;
    points.erase(it);
    delete point;
}

namespace {

// A frame as the integer the diagnostics print; 0 for a value no integer
// holds.
int32_t frameNumber(double frame) {
    int32_t n = 0;
    return truncateToPixel(frame, n) ? n : 0;
}

}  // namespace

// Deletes points whose root mean square error exceeds the threshold. Errors are scaled by
// imageScale, so the threshold is in pixels of an image fitted into 720 by 576: at a scale of
// 0.1875, 8 full-size pixels count as 1.5. Feature positions are used as they stand, with no lens
// correction made here. Points without a primary track are deleted too but are not in the returned
// count.
int32_t Scene::deleteBadPoints(float threshold) {
    int32_t deleted = 0;
    std::vector<Point3D*> old;
    old.swap(points);
    for (Point3D* p : old) {
        if (!p->primaryTrack) {
            delete p;
            continue;
        }
        float sum = 0.0f;
        int32_t count = 0;
        const GmVec4& X = p->position;
        for (const Feature* f : p->primaryTrack->features) {
            const Camera* c = f->camera;
            if (!c || !c->projection.valid) continue;
            const Matrix34& P = c->projection.matrix;
            double u, v;
            projectPoint(P, X, u, v);
            const float r = float(double(float(u) - f->position.x) * c->imageScale);
            const float s = float(double(float(v) - f->position.y) * c->imageScale);
            sum += r * r + s * s;
            ++count;
        }
        // A point with no feature in a camera with a valid projection has no error to judge and is
        // kept.
        if (count > 0) {
            const float error = std::sqrt(sum / float(count));
            if (threshold < error) {
                Halden::Log::err()
                    << "BIG ERROR = " << error << " - " << static_cast<const void*>(p) << " ( ";
                for (const Feature* f : p->primaryTrack->features)
                    Halden::Log::err() << (f->camera ? frameNumber(f->camera->frame) : 0) << " ";
                Halden::Log::err() << ")" << std::endl;
                delete p;
                ++deleted;
                continue;
            }
        }
        points.push_back(p);
    }
    if (deleted > 0) {
        const std::string rule(46, '-');
        Halden::Log::err() << rule << std::endl
                           << "Deleted " << deleted << std::endl
                           << rule << std::endl;
    }
    return deleted;
}

}  // namespace MultiView
}  // namespace Halden
