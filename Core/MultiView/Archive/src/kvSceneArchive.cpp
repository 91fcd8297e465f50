#include "kvSceneArchive.h"

#include <cstdint>
#include <iterator>
#include <list>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/serialization.hpp>
#include <boost/serialization/singleton.hpp>

#include "kvArchiveSerialize.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {
namespace ArchiveDetail {

namespace {

// Deeper than any consistent scene nests (feature, track, point, track,
// feature): a deeper chain is a crafted archive that would exhaust the stack.
const int kMaxDepth = 64;

}  // namespace

// The kinds of pointer in the scene archive; TextIArchive checks that the
// class identifier of each pointer names a class of its kind.
enum PointerKind { eCameraPointer = 1, eFeaturePointer, eTrackPointer, ePointPointer };

// Every object the loader created, by kind. A pointer read from the text is
// used only once it is found here under its own kind: boost hands back the
// address of any earlier object for an object reference, whatever its class.
struct LoadContext {
    std::unordered_set<Camera*> cameras;
    std::unordered_set<Feature*> features;
    std::unordered_set<FeatureTrack*> tracks;
    std::unordered_set<Point3D*> points;
    // The points that are MultiTrackPoint3D, by their base address.
    std::unordered_map<const Point3D*, MultiTrackPoint3D*> multiPoints;
    int depth = 0;

    bool known(Camera* c) const { return cameras.count(c) != 0; }
    bool known(Feature* f) const { return features.count(f) != 0; }
    bool known(FeatureTrack* t) const { return tracks.count(t) != 0; }
    bool known(Point3D* p) const { return points.count(p) != 0; }
};

inline LoadContext& loadContext(TextIArchive& ar) {
    return *static_cast<LoadContext*>(ar.context);
}
inline void noteCreated(TextOArchive&, const void*) {}
inline void noteCreated(TextIArchive& ar, Camera* c) {
    loadContext(ar).cameras.insert(c);
}
inline void noteCreated(TextIArchive& ar, Feature* f) {
    loadContext(ar).features.insert(f);
}
inline void noteCreated(TextIArchive& ar, FeatureTrack* t) {
    loadContext(ar).tracks.insert(t);
}
inline void noteCreated(TextIArchive& ar, Point3D* p) {
    loadContext(ar).points.insert(p);
}
inline void noteCreated(TextIArchive& ar, MultiTrackPoint3D* p) {
    loadContext(ar).points.insert(p);
    loadContext(ar).multiPoints[p] = p;
}

template <class T>
struct KindOf;
template <>
struct KindOf<Camera> : std::integral_constant<int, eCameraPointer> {};
template <>
struct KindOf<Feature> : std::integral_constant<int, eFeaturePointer> {};
template <>
struct KindOf<FeatureTrack> : std::integral_constant<int, eTrackPointer> {};
template <>
struct KindOf<Point3D> : std::integral_constant<int, ePointPointer> {};

// One pointer field, by the archive's pointer rules.
template <class Archive, class T>
void pointerField(Archive& ar, T*& p) {
    if constexpr (Archive::is_loading::value) {
        LoadContext& context = loadContext(ar);
        if (++context.depth > kMaxDepth) throw Refusal{"objects are nested too deeply"};
        ar.expectPointer(KindOf<T>::value);
        ar& p;
        --context.depth;
        if (p && !context.known(p)) throw Refusal{"a reference names an object of another kind"};
    } else {
        ar& p;
    }
}

// A container of pointers: count, element version, elements. Null entries
// are refused: no list of the scene holds one.
template <class Archive, class Sequence>
void pointerSequence(Archive& ar, Sequence& sequence) {
    typedef typename Sequence::value_type Pointer;
    if constexpr (Archive::is_loading::value) {
        std::uint64_t count = 0;
        ar& count;
        loadElementVersion(ar);
        ar.checkCount(count, 2);
        sequence.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            Pointer p = nullptr;
            pointerField(ar, p);
            if (!p) throw Refusal{"a list holds a null pointer"};
            sequence.push_back(p);
        }
    } else {
        std::uint64_t count = sequence.size();
        ar& count;
        saveElementVersion(ar);
        for (Pointer p : sequence) pointerField(ar, p);
    }
}

}  // namespace ArchiveDetail
}  // namespace MultiView
}  // namespace Halden

// ---- the serialisation of every class, one function for both directions ----

namespace boost {
namespace serialization {

using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::MultiTrackPoint3D;
using Halden::MultiView::Point3D;
using Halden::MultiView::ProjectionMatrix;
using Halden::MultiView::Scene;
using Halden::MultiView::SceneDataStore;
using Halden::MultiView::SIFTFeature;
namespace Detail = Halden::MultiView::ArchiveDetail;

template <class Archive>
void serialize(Archive& ar, std::vector<Camera*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}
template <class Archive>
void serialize(Archive& ar, std::vector<Feature*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}
template <class Archive>
void serialize(Archive& ar, std::list<Feature*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}
template <class Archive>
void serialize(Archive& ar, std::vector<FeatureTrack*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}
template <class Archive>
void serialize(Archive& ar, std::list<FeatureTrack*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}
template <class Archive>
void serialize(Archive& ar, std::vector<Point3D*>& v, const unsigned int) {
    Detail::pointerSequence(ar, v);
}

// The track groups: a group entry may be empty (a null pointer), since the
// track it was made for may have been deleted.
template <class Archive>
void serialize(Archive& ar, std::vector<std::vector<FeatureTrack*>>& v, const unsigned int) {
    if constexpr (Archive::is_loading::value) {
        std::uint64_t count = 0;
        ar& count;
        Detail::loadElementVersion(ar);
        // An inner vector is at least its count and element version.
        ar.checkCount(count, 4);
        v.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            v.emplace_back();
            std::vector<FeatureTrack*>& group = v.back();
            std::uint64_t entries = 0;
            ar& entries;
            Detail::loadElementVersion(ar);
            ar.checkCount(entries, 2);
            for (std::uint64_t j = 0; j < entries; ++j) {
                FeatureTrack* t = nullptr;
                Detail::pointerField(ar, t);
                group.push_back(t);
            }
        }
    } else {
        std::uint64_t count = v.size();
        ar& count;
        Detail::saveElementVersion(ar);
        for (std::vector<FeatureTrack*>& group : v) {
            std::uint64_t entries = group.size();
            ar& entries;
            Detail::saveElementVersion(ar);
            for (FeatureTrack* t : group) Detail::pointerField(ar, t);
        }
    }
}

template <class Archive>
void serialize(Archive& ar, ProjectionMatrix& p, const unsigned int) {
    ar& p.valid;
    ar& p.matrix;
    ar& p.intrinsics;
    ar& p.rotation;
    ar& p.translation;
    ar& p.centre;
}

template <class Archive>
void serialize(Archive& ar, Feature& f, const unsigned int) {
    Detail::noteCreated(ar, &f);
    ar& f.score;
    ar& f.position;
    Detail::pointerField(ar, f.track);
}

template <class Archive>
void serialize(Archive& ar, SIFTFeature& f, const unsigned int) {
    // Noted here as well: a crafted archive can make boost skip the base
    // part's data.
    Detail::noteCreated(ar, static_cast<Feature*>(&f));
    ar& boost::serialization::base_object<Feature>(f);
    for (int32_t& i : f.ints) ar& i;
    for (float& x : f.floats) ar& x;
    ar& f.descriptor;
}

template <class Archive>
void serialize(Archive& ar, FeatureTrack& t, const unsigned int) {
    Detail::noteCreated(ar, &t);
    ar& t.id;
    Detail::pointerField(ar, t.referenceFeature);
    ar& t.features;
    Detail::pointerField(ar, t.point);
    ar& t.valid;
    ar& t.meanScore;
    ar& t.colour;
    ar& t.verified;
    ar& t.keep;
}

template <class Archive>
void serialize(Archive& ar, Point3D& p, const unsigned int) {
    Detail::noteCreated(ar, &p);
    Detail::pointerField(ar, p.primaryTrack);
    ar& p.position;
    ar& p.error;
    ar& p.oriented;
    ar& p.solved;
    ar& p.groundPlane;
}

template <class Archive>
void serialize(Archive& ar, MultiTrackPoint3D& p, const unsigned int) {
    Detail::noteCreated(ar, &p);
    ar& boost::serialization::base_object<Point3D>(p);
    ar& p.tracks;
}

template <class Archive>
void serialize(Archive& ar, Camera& c, const unsigned int) {
    Detail::noteCreated(ar, &c);
    // Fixes the derived feature's class identifier: a SIFTFeature behind a
    // Feature pointer is found by it, never by a name.
    ar.template register_type<SIFTFeature>();
    ar& c.view;
    ar& c.primaryView;
    ar& c.frame;
    ar& c.imageScale;
    ar& c.window;
    ar& c.pixelAspect;
    ar& c.features;
    ar& c.projection;
    ar& c.normalisedProjection;
    ar& c.focal;
    ar& c.oriented;
    ar& c.keyframe;
}

template <class Archive>
void serialize(Archive& ar, Scene& s, const unsigned int) {
    ar.template register_type<MultiTrackPoint3D>();
    ar& s.cameras;
    ar& s.tracks;
    ar& s.points;
    Detail::pointerField(ar, s.referenceCamera);
    ar& s.nextTrackId;
    // Second pass: links between cameras, and each feature's camera, which
    // the first pass never follows so that no camera nests in another.
    for (Camera* c : s.cameras) {
        ar & c->neighbours;
        for (Feature* f : c->features) {
            Detail::pointerField(ar, f->camera);
            // Rounds again and derives the normalised position from the
            // camera's window.
            if constexpr (Archive::is_loading::value) f->setPosition(f->position);
        }
    }
}

template <class Archive>
void serialize(Archive& ar, SceneDataStore& s, const unsigned int) {
    ar& s.scene;
    ar& s.sceneTransform;
    if constexpr (Archive::is_loading::value) {
        ar& s.trackGroups;
    } else {
        // An entry that names no track of the scene is written empty: it may
        // hold the address of a deleted track, which must never be followed.
        const std::unordered_set<const FeatureTrack*> live(s.scene.tracks.begin(),
                                                           s.scene.tracks.end());
        std::vector<std::vector<FeatureTrack*>> groups = s.trackGroups;
        for (std::vector<FeatureTrack*>& group : groups)
            for (FeatureTrack*& t : group)
                if (t && !live.count(t)) t = nullptr;
        ar& groups;
    }
}

}  // namespace serialization
}  // namespace boost

// ---- saving, loading and the checks after loading ----------------------------

namespace Halden {
namespace MultiView {

namespace {

const char* const kFile = "Core/MultiView/src/kvSceneArchive";
const char* const kArchive = "scene archive";

using ArchiveDetail::LoadContext;
using ArchiveDetail::Refusal;

[[noreturn]] void refuse(const char* cause) {
    throw Refusal{cause};
}

void checkCameras(const Scene& s, const LoadContext& context) {
    std::unordered_set<const Camera*> owned;
    for (const Camera* c : s.cameras)
        if (!owned.insert(c).second) refuse("a camera is listed twice");
    if (owned.size() != context.cameras.size()) refuse("a camera is not in the scene's cameras");

    std::unordered_map<const Feature*, const Camera*> owner;
    for (const Camera* c : s.cameras) {
        if (std::int64_t(c->window.x1) < std::int64_t(c->window.x0) ||
            std::int64_t(c->window.y1) < std::int64_t(c->window.y0))
            refuse("a camera window is empty");
        for (const ProjectionMatrix* p : {&c->projection, &c->normalisedProjection})
            if (p->translation.size() != 3 || p->centre.size() != 3)
                refuse("a projection vector does not have three elements");
        for (const Feature* f : c->features) {
            const auto inserted = owner.insert({f, c});
            if (!inserted.second)
                refuse(inserted.first->second == c ? "a camera lists a feature twice"
                                                   : "a feature is listed in two cameras");
            if (f->camera != c) refuse("a feature's camera is not the camera that holds it");
        }
    }
    if (owner.size() != context.features.size()) refuse("a feature is not held by any camera");
}

// Frame, then view: the order of a track's features.
bool before(const Feature* a, const Feature* b) {
    return a->camera->frame < b->camera->frame ||
           (a->camera->frame == b->camera->frame && a->camera->view < b->camera->view);
}

void checkTracks(const Scene& s, const LoadContext& context) {
    std::unordered_set<const FeatureTrack*> owned;
    std::unordered_set<std::uint32_t> ids;
    std::size_t listedFeatures = 0;
    for (const FeatureTrack* t : s.tracks) {
        if (!owned.insert(t).second) refuse("a track is listed twice");
        if (!ids.insert(t->id).second) refuse("two tracks have the same identifier");
        std::unordered_set<const Feature*> listed;
        const Feature* previous = nullptr;
        for (const Feature* f : t->features) {
            if (!listed.insert(f).second) refuse("a track lists a feature twice");
            if (f->track != t) refuse("a track lists a feature of another track");
            if (previous && before(f, previous))
                refuse("a track's features are not in frame order");
            previous = f;
        }
        listedFeatures += listed.size();
        if (t->referenceFeature && !listed.count(t->referenceFeature))
            refuse("a track's reference feature is not one of its features");
        if (Point3D* p = t->point) {
            const auto m = context.multiPoints.find(p);
            const bool agrees =
                m != context.multiPoints.end() ? m->second->hasTrack(t) : p->primaryTrack == t;
            if (!agrees) refuse("a track's point does not refer to the track");
        }
    }
    if (owned.size() != context.tracks.size()) refuse("a track is not in the scene's tracks");

    // Every listed feature points back at its track, so this count equals
    // the features with a track only if each of those is listed by it.
    std::size_t tracked = 0;
    for (const Feature* f : context.features)
        if (f->track) ++tracked;
    if (tracked != listedFeatures) refuse("a feature's track does not list it");
}

void checkPoints(const Scene& s, const LoadContext& context) {
    std::unordered_set<const Point3D*> owned;
    for (const Point3D* p : s.points) {
        if (!owned.insert(p).second) refuse("a point is listed twice");
        const auto m = context.multiPoints.find(p);
        if (m != context.multiPoints.end()) {
            std::unordered_set<const FeatureTrack*> listed;
            for (const FeatureTrack* t : m->second->tracks) {
                if (!listed.insert(t).second) refuse("a point lists a track twice");
                if (t->point != p) refuse("a point lists a track of another point");
            }
            if (p->primaryTrack && !listed.count(p->primaryTrack))
                refuse("a point's primary track is not one of its tracks");
        } else if (p->primaryTrack && p->primaryTrack->point != p) {
            refuse("a point's primary track does not refer to the point");
        }
    }
    if (owned.size() != context.points.size()) refuse("a point is not in the scene's points");
}

void checkGraph(const SceneDataStore& store, const LoadContext& context) {
    checkCameras(store.scene, context);
    checkTracks(store.scene, context);
    checkPoints(store.scene, context);
    // Every other pointer (neighbours, reference camera, groups) was checked
    // to name a loaded object of its kind, and every loaded object is owned.
}

// Deletes everything a failed load created. Links are cleared first: they
// may name objects in any state, and the destructors would follow them.
void discard(SceneDataStore& fresh, LoadContext& context) {
    fresh.trackGroups.clear();
    Scene& s = fresh.scene;
    s.cameras.clear();
    s.tracks.clear();
    s.points.clear();
    s.referenceCamera = nullptr;
    for (Camera* c : context.cameras) {
        c->neighbours.clear();
        c->features.clear();
    }
    for (Feature* f : context.features) {
        f->track = nullptr;
        f->camera = nullptr;
    }
    for (FeatureTrack* t : context.tracks) {
        t->features.clear();
        t->point = nullptr;
        t->referenceFeature = nullptr;
    }
    for (Point3D* p : context.points) p->primaryTrack = nullptr;
    for (const auto& m : context.multiPoints) m.second->tracks.clear();
    for (Feature* f : context.features) delete f;
    for (Camera* c : context.cameras) delete c;
    for (FeatureTrack* t : context.tracks) delete t;
    for (Point3D* p : context.points) delete p;
    context = LoadContext();
}

void takeContent(SceneDataStore& store, SceneDataStore& fresh) {
    Scene& a = store.scene;
    Scene& b = fresh.scene;
    std::swap(a.cameras, b.cameras);
    std::swap(a.tracks, b.tracks);
    std::swap(a.points, b.points);
    std::swap(a.referenceCamera, b.referenceCamera);
    std::swap(a.nextTrackId, b.nextTrackId);
    std::swap(store.sceneTransform, fresh.sceneTransform);
    std::swap(store.trackGroups, fresh.trackGroups);
}

template <class T>
const boost::archive::detail::basic_iserializer& loader() {
    return boost::serialization::singleton<
        boost::archive::detail::iserializer<ArchiveDetail::TextIArchive, T>>::get_const_instance();
}

}  // namespace

SceneDataStore::SceneDataStore() {
    sceneTransform.set_identity();
}

SceneDataStore::~SceneDataStore() {
    trackGroups.clear();
}

void SceneDataStore::clear() {
    trackGroups.clear();
    scene.clear();
    sceneTransform.set_identity();
}

void saveSceneArchive(std::ostream& os, const SceneDataStore& store) {
    const std::string text = ArchiveDetail::runSave(kFile, kArchive, [&](std::ostream& out) {
        ArchiveDetail::TextOArchive ar(out);
        ar << store;
    });
    ArchiveDetail::writeText(kFile, kArchive, os, text);
}

void loadSceneArchive(std::istream& is, SceneDataStore& store) {
    SceneDataStore fresh;
    LoadContext context;
    ArchiveDetail::runLoad(
        kFile, kArchive, is,
        [&](std::istream& in) {
            ArchiveDetail::TextIArchive ar(in);
            ar.context = &context;
            ar.allow(ArchiveDetail::eCameraPointer, loader<Camera>());
            ar.allow(ArchiveDetail::eFeaturePointer, loader<Feature>());
            ar.allow(ArchiveDetail::eFeaturePointer, loader<SIFTFeature>());
            ar.allow(ArchiveDetail::eTrackPointer, loader<FeatureTrack>());
            ar.allow(ArchiveDetail::ePointPointer, loader<Point3D>());
            ar.allow(ArchiveDetail::ePointPointer, loader<MultiTrackPoint3D>());
            ar >> fresh;
            ar.checkStream();
            checkGraph(fresh, context);
        },
        [&]() { discard(fresh, context); });
    takeContent(store, fresh);
}

}  // namespace MultiView
}  // namespace Halden
