/*
 * Tests the scene text archive from both sides: stores built in memory are saved and compared with
 * literal text, and literal or edited text is loaded and inspected. save, load and refusal connect
 * a store with a string, the last turning an ArchiveError into its cause so that good and bad
 * archives can be checked alike. kEmpty and kOneCamera hold the layout under library version 5,
 * and withVersion brings them to the linked Boost version before saved output is compared with
 * them. The larger tests build a graph with the add helpers, save it, load it into a second store
 * and compare the two.
 */
#include "kvSceneArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include <boost/archive/basic_archive.hpp>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;

namespace {

std::string save(const SceneDataStore& store) {
    std::ostringstream os;
    saveSceneArchive(os, store);
    return os.str();
}

// An ArchiveError passes straight through, so a test that expects success fails on the throw, and
// one that expects a refusal catches it itself or goes through refusal.
void load(const std::string& text, SceneDataStore& store) {
    std::istringstream is(text);
    loadSceneArchive(is, store);
}

// The cause of the refusal, or "loaded" when the text was accepted.
std::string refusal(const std::string& text) {
    SceneDataStore store;
    try {
        load(text, store);
    } catch (ArchiveError& e) {
        return archiveErrorCause(e);
    }
    return "loaded";
}

std::string currentVersion() {
    return std::to_string(unsigned(boost::archive::BOOST_ARCHIVE_VERSION()));
}

// The archive as an older writer (library version 5) lays it out.
std::string withVersion(std::string text, const std::string& version) {
    // The header is 28 characters long and its version digit sits at 28 - 2 = 26. The comparison
    // matters because the replacement works by position and would change some other character of a
    // text that starts differently. The new version may have more digits than the old one.
    const std::string header = "22 serialization::archive 5 ";
    EXPECT_EQ(text.compare(0, header.size(), header), 0);
    return text.replace(header.size() - 2, 1, version);
}

// Changes the first match only, so a fragment must be long enough to hit the intended place first.
// A fragment that is not found fails the test and gives the text back unchanged, which keeps an
// outdated case from passing unnoticed.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// In order: two class numbers each for the store and the scene, three empty lists of four numbers
// each (two for the class, the count, the element version), -1 for the null reference camera, 0
// for nextTrackId, two class numbers and the sixteen values of an identity transform, and an empty
// list of groups.
const std::string kEmpty =
    "22 serialization::archive 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -1 0 0 0 1 0 0 0 0 1 0 0 0 0 "
    "1 0 0 0 0 1 0 0 0 0\n";

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " 0";
    return s;
}

// One camera, one plain feature, one track, no points, one group.
const std::string kOneCamera =
    "22 serialization::archive 5 0 0 0 0 0 0 1 0 4 1 0\n"
    "0 0 0 1 1 0 0 0 0 719 575 1 0 0 1 0 8 1 0\n"
    "1 0.5 0 0 10 20 10 1 0\n"
    "2 0 8\n"
    "1 0 0 1 0 8\n"
    "1 -1 1 0.5 0 0 1 0 0 0 0 0 0 0 0 0" +
    zeros(12) + " 0 0" + zeros(18) + " 0 0 3 0 0 0 3 0 0 0 0" + zeros(30) +
    " 3 0 0 0 3 0 0 0 -1 0 0 0 0 1 0 10\n" +
    "2 0 0 0 0 4\n"
    "0 1 0 0 4\n"
    "0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1 0 10\n"
    "2\n";

// The scene takes over the camera: the tests never delete an object that stays in one of its
// lists, only those they kept outside. The same holds for the features and tracks made by the two
// helpers below.
Camera* addCamera(SceneDataStore& store, int32_t view, double frame, int32_t width = 720,
                  int32_t height = 576) {
    Camera* c = new Camera();
    c->view = view;
    c->frame = frame;
    c->imageScale = 1.0;
    // The window's corners are both inside it, so a width of 720 gives x1 = 719, the value seen in
    // kOneCamera.
    c->window = KvRectI(0, 0, width - 1, height - 1);
    store.scene.cameras.push_back(c);
    return c;
}

// The feature knows its camera from construction, and the camera lists it here; both directions
// are needed, since loading refuses a graph in which they disagree. It has no track until a test
// adds it to one.
Feature* addFeature(Camera* c, const GmVec2& p, float score = 0.5f) {
    Feature* f = new Feature(c, score);
    f->setPosition(p);
    c->features.push_back(f);
    return f;
}

// Leaves nextTrackId alone, so a test that cares about it must set it above the identifiers it
// used.
FeatureTrack* addTrack(SceneDataStore& store, uint32_t id) {
    FeatureTrack* t = new FeatureTrack();
    t->id = id;
    store.scene.tracks.push_back(t);
    return t;
}

// Must match kOneCamera value for value: frame 1, a feature at (10, 20) with score 0.5, one red
// track. FeatureTrack::addFeature has to set the feature's track, the reference feature and the
// mean score as well, because the archive compared with this scene contains them.
void buildOneCamera(SceneDataStore& store) {
    Camera* c = addCamera(store, 0, 1.0);
    Feature* f = addFeature(c, GmVec2(10, 20));
    FeatureTrack* t = addTrack(store, 0);
    t->addFeature(f, 0.5f);
    t->colour.r() = 1.0f;
    store.scene.referenceCamera = c;
    store.scene.nextTrackId = 1;
    store.trackGroups.push_back({t});
}

// Compares bytes where == would be too weak or too strict: 0.0 and -0.0 are equal but differ in
// their sign bit, and a NaN is not even equal to itself. T must be a plain type without padding;
// the tests use it on float and double.
template <class T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

TEST(SceneArchive, EmptyStoreWritesTheHeaderAndEmptyContainers) {
    SceneDataStore store;
    EXPECT_EQ(save(store), withVersion(kEmpty, currentVersion()));

    SceneDataStore loaded;
    // A value off the identity shows that loading overwrites the transform instead of relying on a
    // fresh store.
    loaded.sceneTransform(0, 3) = 7.0;
    load(kEmpty, loaded);
    EXPECT_TRUE(loaded.scene.cameras.empty());
    EXPECT_TRUE(loaded.scene.tracks.empty());
    EXPECT_TRUE(loaded.scene.points.empty());
    EXPECT_TRUE(loaded.trackGroups.empty());
    EXPECT_EQ(loaded.scene.referenceCamera, nullptr);
    EXPECT_EQ(loaded.scene.nextTrackId, 0u);
    EXPECT_TRUE(loaded.sceneTransform.is_identity());
}

TEST(SceneArchive, OneCameraArchiveLoadsWithSharedObjects) {
    SceneDataStore store;
    load(kOneCamera, store);

    const Scene& s = store.scene;
    ASSERT_EQ(s.cameras.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u);
    ASSERT_EQ(store.trackGroups.size(), 1u);
    ASSERT_EQ(store.trackGroups[0].size(), 1u);
    Camera* c = s.cameras[0];
    FeatureTrack* t = s.tracks[0];
    ASSERT_EQ(c->features.size(), 1u);
    Feature* f = c->features[0];
    // The exact class is compared, because a derived feature would also fit the pointer.
    EXPECT_EQ(typeid(*f), typeid(Feature));

    // From here on addresses are compared, not values: the feature, its track and the camera refer
    // to one another in circles, and each must be loaded once and shared by every place that names
    // it.
    EXPECT_EQ(f->camera, c);
    EXPECT_EQ(f->track, t);
    ASSERT_EQ(t->features.size(), 1u);
    EXPECT_EQ(t->features.front(), f);
    EXPECT_EQ(t->referenceFeature, f);
    EXPECT_EQ(t->point, nullptr);
    EXPECT_EQ(store.trackGroups[0][0], t);
    EXPECT_EQ(s.referenceCamera, c);
    EXPECT_EQ(s.nextTrackId, 1u);

    EXPECT_EQ(c->frame, 1.0);
    EXPECT_EQ(c->window, KvRectI(0, 0, 719, 575));
    EXPECT_EQ(c->focal, -1.0);
    EXPECT_FALSE(c->projection.valid);
    // The vectors keep three elements even in a projection that is not valid; loading refuses any
    // other size.
    EXPECT_EQ(c->projection.centre.size(), 3u);
    EXPECT_EQ(f->score, 0.5f);
    EXPECT_EQ(f->position.x, 10.0f);
    // Not stored: derived from the position and the loaded window.
    EXPECT_FLOAT_EQ(f->normalisedPosition.x, float(20.0 / 720.0 - 1.0));
    // The window's size counts both corners, 575 - 0 + 1 = 576, so y = 20 maps to 2 * 20 / 576 -
    // 1, about -0.93, and x = 10 to 2 * 10 / 720 - 1, about -0.97.
    EXPECT_FLOAT_EQ(f->normalisedPosition.y, float(40.0 / 576.0 - 1.0));
    EXPECT_TRUE(t->valid);
    EXPECT_EQ(t->meanScore, 0.5f);
    EXPECT_EQ(t->colour.r(), 1.0f);
    EXPECT_EQ(t->colour.g(), 0.0f);
    EXPECT_TRUE(store.sceneTransform.is_identity());

    // Saving again gives the same fields, class and object identifiers.
    EXPECT_EQ(save(store), withVersion(kOneCamera, currentVersion()));
}

// Together with the loading test above this ties the helpers, the writer and the literal to each
// other: if the text alone changes, the other test still tells whether the reader follows it.
TEST(SceneArchive, BuiltSceneIsWrittenAsTheOneCameraArchive) {
    SceneDataStore store;
    buildOneCamera(store);
    EXPECT_EQ(save(store), withVersion(kOneCamera, currentVersion()));
}

// A group entry whose track is gone is an empty entry: written as a null
// pointer and read back as one (the scene's own lists still refuse nulls,
// see the null camera below).
TEST(SceneArchive, EmptyGroupEntriesLoadAndSaveAsNullPointers) {
    SceneDataStore store;
    buildOneCamera(store);
    // Never added to the scene's tracks, so the test owns it and deletes it itself.
    FeatureTrack* gone = new FeatureTrack();
    store.trackGroups[0].push_back(nullptr);
    // The address of a track that is not in the scene: never followed.
    store.trackGroups[0].push_back(gone);
    const std::string text = save(store);
    // The group still holds this address when the store is destroyed. Groups therefore only refer
    // to tracks: neither saving nor destroying a store may follow their entries without first
    // finding them among the scene's tracks.
    delete gone;
    // The 2 is the object number of the live track, which starts a new line; the null entry and
    // the unlisted track both follow as -1.
    EXPECT_NE(text.find("\n2 -1 -1\n"), std::string::npos) << text;

    SceneDataStore loaded;
    load(text, loaded);
    ASSERT_EQ(loaded.trackGroups.size(), 1u);
    ASSERT_EQ(loaded.trackGroups[0].size(), 3u);
    EXPECT_EQ(loaded.trackGroups[0][0], loaded.scene.tracks[0]);
    EXPECT_EQ(loaded.trackGroups[0][1], nullptr);
    EXPECT_EQ(loaded.trackGroups[0][2], nullptr);
    EXPECT_EQ(save(loaded), text);
}

TEST(SceneArchive, DerivedFeaturesAndPointsKeepTheirClasses) {
    SceneDataStore store;
    Camera* c0 = addCamera(store, 0, 0.0);
    Camera* c1 = addCamera(store, 1, 0.0);
    // The link makes one camera reachable both from the scene's list and from its neighbour, so
    // the loader must resolve the two paths to the same object.
    c0->linkNeighbour(c1);
    SIFTFeature* sift = new SIFTFeature(c0, 0.75f);
    sift->setPosition(GmVec2(1.5f, 2.25f));
    // Values are set at the first and last places used, and one of them is negative, so that a
    // shifted or unsigned reading of the arrays shows.
    sift->ints[0] = -3;
    sift->ints[3] = 9;
    sift->floats[1] = 0.125f;
    sift->descriptor.set_size(4);
    for (unsigned i = 0; i < 4; ++i) sift->descriptor[i] = float(i) * 0.5f;
    c0->features.push_back(sift);
    Feature* plain = addFeature(c1, GmVec2(3, 4));
    FeatureTrack* a = addTrack(store, 0);
    FeatureTrack* b = addTrack(store, 1);
    a->addFeature(sift, 0.75f);
    b->addFeature(plain, 0.5f);
    MultiTrackPoint3D* point = new MultiTrackPoint3D();
    point->addTrack(a);
    point->addTrack(b);
    // The primary track is stored beside the list of tracks, and must come back as the same object
    // as the list's first entry.
    point->primaryTrack = a;
    point->position = GmVec4(1, 2, 3, 1);
    store.scene.points.push_back(point);
    // A point without a track is accepted in the scene's list and must come back with a null
    // primaryTrack.
    Point3D* single = new Point3D(nullptr, GmVec4(0, 0, 1, 1));
    store.scene.points.push_back(single);
    store.scene.nextTrackId = 2;

    const std::string text = save(store);
    SceneDataStore loaded;
    load(text, loaded);
    // Equal text covers the stored fields in one go; the checks below add what text cannot show,
    // the classes and shared addresses in memory.
    EXPECT_EQ(save(loaded), text);

    const Scene& s = loaded.scene;
    ASSERT_EQ(s.cameras.size(), 2u);
    ASSERT_EQ(s.points.size(), 2u);
    // The list holds Feature pointers, so the cast gives null if the loader built the base class
    // in place of the one the archive names.
    const SIFTFeature* lsift = dynamic_cast<const SIFTFeature*>(s.cameras[0]->features[0]);
    ASSERT_NE(lsift, nullptr);
    EXPECT_EQ(lsift->ints[0], -3);
    EXPECT_EQ(lsift->ints[3], 9);
    EXPECT_EQ(lsift->floats[1], 0.125f);
    ASSERT_EQ(lsift->descriptor.size(), 4u);
    EXPECT_EQ(lsift->descriptor[3], 1.5f);
    EXPECT_EQ(lsift->camera, s.cameras[0]);
    EXPECT_EQ(typeid(*s.cameras[1]->features[0]), typeid(Feature));
    ASSERT_EQ(s.cameras[0]->neighbours.size(), 1u);
    EXPECT_EQ(s.cameras[0]->neighbours[0], s.cameras[1]);

    MultiTrackPoint3D* lpoint = dynamic_cast<MultiTrackPoint3D*>(s.points[0]);
    ASSERT_NE(lpoint, nullptr);
    ASSERT_EQ(lpoint->tracks.size(), 2u);
    EXPECT_EQ(lpoint->tracks.front(), s.tracks[0]);
    EXPECT_EQ(lpoint->tracks.back(), s.tracks[1]);
    EXPECT_EQ(lpoint->primaryTrack, s.tracks[0]);
    EXPECT_EQ(s.tracks[0]->point, lpoint);
    EXPECT_EQ(s.tracks[1]->point, lpoint);
    EXPECT_EQ(lpoint->position.z, 3.0f);
    EXPECT_EQ(typeid(*s.points[1]), typeid(Point3D));
    EXPECT_EQ(s.points[1]->primaryTrack, nullptr);
    // Both are destroyed through their virtual destructors (checked by the
    // sanitizer build).
}

TEST(SceneArchive, MatricesAreWrittenColumnByColumn) {
    SceneDataStore store;
    Camera* c = addCamera(store, 0, 0.0);
    Matrix34 P;
    // The values run along the rows, 1 2 3 4 / 5 6 7 8 / 9 10 11 12. Read down the columns they
    // give 1 5 9, 2 6 10, 3 7 11, 4 8 12, the sequence searched for below; row order would give 1
    // 2 3.
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned k = 0; k < 4; ++k) P(r, k) = double(r * 4 + k + 1);
    c->projection.matrix = P;
    const std::string text = save(store);
    EXPECT_NE(text.find(" 0 0 1 5 9 2 6 10 3 7 11 4 8 12 "), std::string::npos) << text;

    SceneDataStore loaded;
    load(text, loaded);
    EXPECT_EQ(loaded.scene.cameras[0]->projection.matrix, P);
}

TEST(SceneArchive, LargeSceneRoundTripsEveryBit) {
    // The fixed seed makes a failure repeat from run to run of the same build.
    std::mt19937 random(20261226);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Without arguments the distribution covers the whole range of uint32_t, so the bit patterns
    // below can take any value.
    std::uniform_int_distribution<uint32_t> bits;
    // Arbitrary finite doubles, down to subnormals.
    auto anyDouble = [&]() {
        for (;;) {
            const uint64_t b = (uint64_t(bits(random)) << 32) | bits(random);
            double d;
            std::memcpy(&d, &b, sizeof d);
            // Patterns with all exponent bits set are infinities or NaNs and are drawn again:
            // about 1 in 2048 for double, and 1 in 256 for the float version below. Non-finite
            // values have their own test.
            if (std::isfinite(d)) return d;
        }
    };
    auto anyFloat = [&]() {
        for (;;) {
            const uint32_t b = bits(random);
            float f;
            std::memcpy(&f, &b, sizeof f);
            if (std::isfinite(f)) return f;
        }
    };

    SceneDataStore store;
    for (int i = 0; i < 100; ++i) {
        // Two views share each frame: cameras 6 and 7 are views 0 and 1 of frame 3.25. Frames
        // never fall along the list, which keeps the tracks built from consecutive cameras in
        // frame order.
        Camera* c = addCamera(store, i % 2, double(i / 2) + 0.25, 1920, 1080);
        c->primaryView = i % 2 == 0;
        c->imageScale = anyDouble();
        c->pixelAspect = wide(random);
        c->focal = anyDouble();
        c->oriented = i % 3 == 0;
        c->keyframe = i % 5 == 0;
        Matrix34 P;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 4; ++k) P(r, k) = wide(random);
        // This matrix goes through set() with values up to a million. The next one is assigned to
        // the field directly and so may hold any finite double, including values on which further
        // arithmetic would overflow.
        c->projection.set(P);
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 4; ++k) P(r, k) = anyDouble();
        c->normalisedProjection.matrix = P;
        c->normalisedProjection.centre[1] = anyDouble();
        if (i > 0) c->linkNeighbour(store.scene.cameras[size_t(i - 1)]);
    }
    for (uint32_t id = 0; id < 1000; ++id) {
        // Identifiers go up in threes, to 2997, so they differ from the list positions and a
        // mix-up of the two would show. nextTrackId is set to 3000 below, above them all.
        FeatureTrack* t = addTrack(store, id * 3);
        // The start is at most 89, so the ten cameras from there end at index 99 at the latest.
        // Each track sees a camera once.
        const size_t first = size_t(id % 90);
        for (size_t k = first; k < first + 10; ++k) {
            Camera* c = store.scene.cameras[k];
            Feature* f =
                addFeature(c, GmVec2(unit(random) * 1919.0f, unit(random) * 1079.0f), anyFloat());
            t->addFeature(f, f->score);
        }
        // Set after the features are added, so that this arbitrary value replaces the mean that
        // addFeature keeps.
        t->meanScore = anyFloat();
        t->colour.r() = anyFloat();
        t->colour.b() = unit(random);
        t->valid = id % 2 == 0;
        t->verified = id % 3 == 0;
        t->keep = id % 7 == 0;
        if (id % 4 == 0) {
            // The point gets the track and the track gets the point. With only one of the two
            // links set, loading would refuse the scene.
            Point3D* p = new Point3D(t, GmVec4(anyFloat(), anyFloat(), anyFloat(), anyFloat()));
            p->error = anyFloat();
            p->groundPlane = id % 8 == 0;
            t->point = p;
            store.scene.points.push_back(p);
        }
    }
    store.scene.nextTrackId = 3000;
    store.scene.referenceCamera = store.scene.cameras[17];
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned k = 0; k < 4; ++k) store.sceneTransform(r, k) = anyDouble();
    // One group holds two tracks that are far apart in the list and the other is empty, as an
    // empty group must survive too.
    store.trackGroups.push_back({store.scene.tracks[5], store.scene.tracks[999]});
    store.trackGroups.push_back({});

    const std::string text = save(store);
    SceneDataStore loaded;
    load(text, loaded);
    // This alone would miss rounding: a value written with too few digits reads back rounded and
    // then gives the same text again. The comparisons of bits with the original store below close
    // that gap.
    EXPECT_EQ(save(loaded), text);

    const Scene& a = store.scene;
    const Scene& b = loaded.scene;
    ASSERT_EQ(b.cameras.size(), 100u);
    ASSERT_EQ(b.tracks.size(), 1000u);
    ASSERT_EQ(b.points.size(), a.points.size());
    EXPECT_EQ(b.referenceCamera, b.cameras[17]);
    for (size_t i = 0; i < a.cameras.size(); ++i) {
        const Camera* x = a.cameras[i];
        const Camera* y = b.cameras[i];
        EXPECT_TRUE(sameBits(x->imageScale, y->imageScale));
        EXPECT_TRUE(sameBits(x->pixelAspect, y->pixelAspect));
        EXPECT_TRUE(sameBits(x->focal, y->focal));
        // Frames are whole numbers plus 0.25, which a double holds exactly, so plain equality is
        // enough here.
        EXPECT_EQ(x->frame, y->frame);
        EXPECT_EQ(x->oriented, y->oriented);
        EXPECT_EQ(x->keyframe, y->keyframe);
        EXPECT_EQ(x->primaryView, y->primaryView);
        // The pairs let both projections of a camera go through the same checks, the one filled by
        // set() and the one whose fields were assigned.
        for (const auto& pm :
             {std::make_pair(&x->projection, &y->projection),
              std::make_pair(&x->normalisedProjection, &y->normalisedProjection)}) {
            EXPECT_EQ(pm.first->valid, pm.second->valid);
            for (unsigned r = 0; r < 3; ++r) {
                for (unsigned k = 0; k < 4; ++k)
                    EXPECT_TRUE(sameBits(pm.first->matrix(r, k), pm.second->matrix(r, k)));
                for (unsigned k = 0; k < 3; ++k) {
                    EXPECT_TRUE(sameBits(pm.first->intrinsics(r, k), pm.second->intrinsics(r, k)));
                    EXPECT_TRUE(sameBits(pm.first->rotation(r, k), pm.second->rotation(r, k)));
                }
                EXPECT_TRUE(sameBits(pm.first->centre[r], pm.second->centre[r]));
                EXPECT_TRUE(sameBits(pm.first->translation[r], pm.second->translation[r]));
            }
        }
        ASSERT_EQ(x->features.size(), y->features.size());
        for (size_t k = 0; k < x->features.size(); ++k) {
            EXPECT_TRUE(sameBits(x->features[k]->score, y->features[k]->score));
            EXPECT_TRUE(sameBits(x->features[k]->position.x, y->features[k]->position.x));
            EXPECT_TRUE(sameBits(x->features[k]->position.y, y->features[k]->position.y));
            // Not in the archive: both sides derive it from the position and the window, so equal
            // bits mean that the same calculation ran on the same input.
            EXPECT_TRUE(sameBits(x->features[k]->normalisedPosition.y,
                                 y->features[k]->normalisedPosition.y));
        }
        ASSERT_EQ(y->neighbours.size(), x->neighbours.size());
    }
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const FeatureTrack* x = a.tracks[i];
        const FeatureTrack* y = b.tracks[i];
        EXPECT_EQ(x->id, y->id);
        EXPECT_TRUE(sameBits(x->meanScore, y->meanScore));
        EXPECT_TRUE(sameBits(x->colour.r(), y->colour.r()));
        EXPECT_TRUE(sameBits(x->colour.b(), y->colour.b()));
        EXPECT_EQ(x->valid, y->valid);
        EXPECT_EQ(x->verified, y->verified);
        EXPECT_EQ(x->keep, y->keep);
        // Must stop the test on a mismatch, because the block below follows y->point whenever
        // x->point is set.
        ASSERT_EQ(x->point == nullptr, y->point == nullptr);
        if (x->point) {
            EXPECT_EQ(y->point->primaryTrack, y);
            EXPECT_TRUE(sameBits(x->point->error, y->point->error));
            EXPECT_TRUE(sameBits(x->point->position.w, y->point->position.w));
            EXPECT_TRUE(sameBits(x->point->position.x, y->point->position.x));
        }
    }
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_TRUE(sameBits(store.sceneTransform(r, k), loaded.sceneTransform(r, k)));
    ASSERT_EQ(loaded.trackGroups.size(), 2u);
    EXPECT_EQ(loaded.trackGroups[0][1], b.tracks[999]);
    EXPECT_TRUE(loaded.trackGroups[1].empty());
}

// Reading a double from a standard stream fails on the words for infinity and NaN, so these values
// need support of their own in the loader. NaNs are checked with isnan because they compare
// unequal to everything; their sign and payload are not looked at.
TEST(SceneArchive, NonFiniteNumbersReadBack) {
    SceneDataStore store;
    buildOneCamera(store);
    Camera* c = store.scene.cameras[0];
    c->focal = std::numeric_limits<double>::quiet_NaN();
    c->imageScale = std::numeric_limits<double>::infinity();
    c->pixelAspect = -std::numeric_limits<double>::infinity();
    store.scene.tracks[0]->meanScore = std::numeric_limits<float>::quiet_NaN();
    store.scene.tracks[0]->colour.g() = -std::numeric_limits<float>::infinity();

    SceneDataStore loaded;
    load(save(store), loaded);
    const Camera* l = loaded.scene.cameras[0];
    EXPECT_TRUE(std::isnan(l->focal));
    EXPECT_EQ(l->imageScale, std::numeric_limits<double>::infinity());
    EXPECT_EQ(l->pixelAspect, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(loaded.scene.tracks[0]->meanScore));
    EXPECT_EQ(loaded.scene.tracks[0]->colour.g(), -std::numeric_limits<float>::infinity());
}

TEST(SceneArchive, NumbersIgnoreTheStreamLocale) {
    // A locale that would write 1.234,5 for 1234.5.
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The character with value 3 asks for groups of three digits, so 1234567 would come out as
        // 1.234.567 if the writer used the stream's locale.
        std::string do_grouping() const override { return "\3"; }
    };
    SceneDataStore store;
    buildOneCamera(store);
    store.scene.cameras[0]->frame = 1234.5;
    store.scene.nextTrackId = 1234567;
    const std::string plain = save(store);

    std::stringstream local;
    // The locale takes ownership of the facet and deletes it, so there is no delete here.
    local.imbue(std::locale(std::locale::classic(), new Punct));
    saveSceneArchive(local, store);
    EXPECT_EQ(local.str(), plain);
    SceneDataStore loaded;
    // The same stream still carries the odd locale, so this covers the reader as well as the
    // writer.
    loadSceneArchive(local, loaded);
    EXPECT_EQ(loaded.scene.cameras[0]->frame, 1234.5);
    EXPECT_EQ(loaded.scene.nextTrackId, 1234567u);
}

TEST(SceneArchive, LoadReplacesTheStoreOnlyOnSuccess) {
    SceneDataStore store;
    buildOneCamera(store);
    // The lens model is not part of the archive. The value set here must outlast the successful
    // load at the end, which replaces the cameras, tracks and groups.
    store.scene.lensModel.setCoefficient(0, 0.1f);
    FeatureTrack* before = store.scene.tracks[0];

    std::string broken = kOneCamera;
    broken.resize(broken.size() / 2);
    EXPECT_THROW(load(broken, store), ArchiveError);
    ASSERT_EQ(store.scene.tracks.size(), 1u);
    // Comparing the address, not the contents, shows that the failed load kept the original
    // objects and did not rebuild equal ones. The group entry below must still refer to the same
    // track.
    EXPECT_EQ(store.scene.tracks[0], before);
    EXPECT_EQ(store.trackGroups[0][0], before);

    load(kEmpty, store);
    EXPECT_TRUE(store.scene.tracks.empty());
    EXPECT_TRUE(store.scene.cameras.empty());
    EXPECT_TRUE(store.trackGroups.empty());
    EXPECT_EQ(store.scene.lensModel.coefficient(0), 0.1f);
}

TEST(SceneArchive, EveryTruncationIsRefused) {
    // The last token ends one character before the final line end.
    const std::string full = withVersion(kOneCamera, currentVersion());
    // The longest prefix tried is two characters short: it drops the final line end and the object
    // number 2 before it. A cut inside a number, such as 71 for 719, still reads as a number, and
    // is refused because later values are missing.
    for (size_t n = 0; n + 1 < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(refusal(full.substr(0, n)), "loaded");
    }
    // Without the line end the last number is still complete, so the end of the text is enough to
    // finish it.
    EXPECT_EQ(refusal(full.substr(0, full.size() - 1)), "loaded");
}

TEST(SceneArchive, MalformedArchivesAreRefusedWithTheirCause) {
    const std::string above = std::to_string(unsigned(boost::archive::BOOST_ARCHIVE_VERSION()) + 1);
    // Each text differs from a good archive in one place. A pointer is a class number followed by
    // an object number on a new line; in kOneCamera class 4 with object 0 is the camera, class 8
    // with object 1 the feature and class 10 with object 2 the track. Changing 4 to 8 therefore
    // names a known class of the wrong kind, changing it to 99 an unknown one, and object 9 is one
    // that has not been read.
    const struct {
        const char* what;
        std::string text;
        const char* cause;
    } cases[] = {
        {"signature", replaceOnce(kEmpty, "archive", "archivX"), "invalid signature"},
        {"signature length", replaceOnce(kEmpty, "22 ", "999999999999 "), "invalid signature"},
        {"library version", withVersion(kEmpty, above), "unsupported version"},
        {"store class version", replaceOnce(kEmpty, "5 0 0 0 0", "5 0 1 0 0"), "class version"},
        {"camera class version", replaceOnce(kOneCamera, "4 1 0\n", "4 1 1\n"), "class version"},
        {"malformed number", replaceOnce(kOneCamera, "1 0.5 ", "1 0.5x "), "input stream error"},
        {"malformed last token", replaceOnce(kOneCamera, "0 10\n2\n", "0 10\nx\n"),
         "input stream error"},
        {"negative vector count", replaceOnce(kOneCamera, " 3 0 0 0", " -3 0 0 0"),
         "a vector count is negative"},
        {"huge vector count", replaceOnce(kOneCamera, " 3 0 0 0", " 2147483647 0 0 0"),
         "a count exceeds the archive's length"},
        {"huge camera count", replaceOnce(kEmpty, "5 0 0 0 0 0 0 0", "5 0 0 0 0 0 0 1000000000000"),
         "a count exceeds the archive's length"},
        {"negative camera count", replaceOnce(kEmpty, "5 0 0 0 0 0 0 0", "5 0 0 0 0 0 0 -1"),
         "a count exceeds the archive's length"},
        {"unknown class", replaceOnce(kOneCamera, "0 0 4\n0 1", "0 0 99\n0 1"),
         "a pointer names an unknown class"},
        {"negative class", replaceOnce(kOneCamera, "0 0 4\n0 1", "0 0 -5\n0 1"),
         "a pointer names an unknown class"},
        {"class of another kind", replaceOnce(kOneCamera, "0 0 4\n0 1", "0 0 8\n0 1"),
         "a pointer names a class of the wrong kind"},
        {"reference to another kind", replaceOnce(kOneCamera, "0 0 4\n0 1", "0 0 4\n1 1"),
         "a reference names an object of another kind"},
        {"reference to an unknown object", replaceOnce(kOneCamera, "0 0 4\n0 1", "0 0 4\n9 1"),
         "input stream error"},
        {"null camera", replaceOnce(kOneCamera, "0 1 0 4 1 0\n", "0 1 0 -1\n"),
         "a list holds a null pointer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cause = refusal(c.text);
        // The cause is searched for, not compared whole, so the message may carry more detail
        // around the expected words.
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    }
}

// Graphs a writer can produce from a broken scene, but no consistent scene
// gives: each is written, then refused on loading. Every case undoes its
// change before the scene is destroyed.
TEST(SceneArchive, InconsistentGraphsAreRefused) {
    // undo has to restore every link that the scene's destruction would trip over, such as a
    // feature listed twice, which would be freed twice.
    struct Case {
        const char* what;
        std::function<void(SceneDataStore&)> spoil;
        std::function<void(SceneDataStore&)> undo;
        const char* cause;
    };
    auto nothing = [](SceneDataStore&) {};
    // These outlive the lambdas' calls because spoil creates the object and undo, run later, must
    // find and delete it. Both capture them by reference.
    Camera* spare = nullptr;
    Feature* stray = nullptr;
    Point3D* loose = nullptr;
    const Case cases[] = {
        {"feature in two cameras",
         [](SceneDataStore& s) {
             s.scene.cameras[1]->features.push_back(s.scene.cameras[0]->features[0]);
         },
         [](SceneDataStore& s) { s.scene.cameras[1]->features.pop_back(); },
         "a feature is listed in two cameras"},
        {"feature twice in one camera",
         [](SceneDataStore& s) {
             s.scene.cameras[0]->features.push_back(s.scene.cameras[0]->features[0]);
         },
         [](SceneDataStore& s) { s.scene.cameras[0]->features.pop_back(); },
         "a camera lists a feature twice"},
        {"feature of another camera",
         [](SceneDataStore& s) { s.scene.cameras[0]->features[0]->camera = s.scene.cameras[1]; },
         [](SceneDataStore& s) { s.scene.cameras[0]->features[0]->camera = s.scene.cameras[0]; },
         "a feature's camera is not the camera that holds it"},
        {"feature without a camera",
         [&](SceneDataStore& s) {
             // The feature names a camera that does not list it, so the archive reaches it only
             // through the track.
             stray = new Feature(s.scene.cameras[0], 0.5f);
             s.scene.tracks[1]->features.push_back(stray);
             stray->track = s.scene.tracks[1];
         },
         [&](SceneDataStore& s) {
             // The track lets go of the feature, and the feature of the track, before the delete,
             // so that neither is left with a link to the other.
             s.scene.tracks[1]->features.pop_back();
             stray->track = nullptr;
             delete stray;
         },
         "a feature is not held by any camera"},
        {"camera outside the scene",
         [&](SceneDataStore& s) {
             spare = new Camera();
             s.scene.referenceCamera = spare;
         },
         [&](SceneDataStore& s) {
             s.scene.referenceCamera = nullptr;
             delete spare;
         },
         "a camera is not in the scene's cameras"},
        {"point outside the scene",
         [&](SceneDataStore& s) {
             // Point and track refer to each other correctly; the one thing wrong is that the
             // scene's list of points lacks the point, and for that reason the case must delete it
             // itself.
             loose = new Point3D(s.scene.tracks[1], GmVec4());
             s.scene.tracks[1]->point = loose;
         },
         [&](SceneDataStore& s) {
             s.scene.tracks[1]->point = nullptr;
             loose->primaryTrack = nullptr;
             delete loose;
         },
         "a point is not in the scene's points"},
        {"track listed twice",
         [](SceneDataStore& s) { s.scene.tracks.push_back(s.scene.tracks[0]); },
         [](SceneDataStore& s) { s.scene.tracks.pop_back(); }, "a track is listed twice"},
        {"duplicate track identifier", [](SceneDataStore& s) { s.scene.tracks[1]->id = 0; },
         [](SceneDataStore& s) { s.scene.tracks[1]->id = 1; },
         "two tracks have the same identifier"},
        {"features out of frame order",
         [](SceneDataStore& s) { s.scene.tracks[0]->features.reverse(); },
         [](SceneDataStore& s) { s.scene.tracks[0]->features.reverse(); },
         "a track's features are not in frame order"},
        {"feature of another track",
         [](SceneDataStore& s) { s.scene.cameras[1]->features[0]->track = s.scene.tracks[1]; },
         [](SceneDataStore& s) { s.scene.cameras[1]->features[0]->track = s.scene.tracks[0]; },
         "a track lists a feature of another track"},
        {"feature whose track does not list it",
         [](SceneDataStore& s) { s.scene.cameras[1]->features[1]->track = s.scene.tracks[0]; },
         [](SceneDataStore& s) { s.scene.cameras[1]->features[1]->track = nullptr; },
         "a feature's track does not list it"},
        {"point of another track",
         [](SceneDataStore& s) { s.scene.tracks[1]->point = s.scene.points[0]; },
         [](SceneDataStore& s) { s.scene.tracks[1]->point = nullptr; },
         "a track's point does not refer to the track"},
        {"empty window", [](SceneDataStore& s) { s.scene.cameras[1]->window.x1 = -1; },
         [](SceneDataStore& s) { s.scene.cameras[1]->window.x1 = 719; },
         "a camera window is empty"},
        {"short projection vector",
         [](SceneDataStore& s) { s.scene.cameras[0]->normalisedProjection.centre.set_size(2); },
         [](SceneDataStore&) {}, "a projection vector does not have three elements"},
        {"consistent", nothing, nothing, "loaded"},
    };
    // Each case gets a fresh scene: track 0 has one feature in each camera and a point, track 1 is
    // empty, and the second camera has an extra feature without a track. The "consistent" case
    // loads this scene unspoiled, which shows that the other refusals come from their own change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneDataStore store;
        Camera* c0 = addCamera(store, 0, 0.0);
        // The later frame gives track 0 an order to break: reversing its features yields frames 1,
        // 0.
        Camera* c1 = addCamera(store, 0, 1.0);
        FeatureTrack* t0 = addTrack(store, 0);
        addTrack(store, 1);
        t0->addFeature(addFeature(c0, GmVec2(1, 1)), 0.5f);
        t0->addFeature(addFeature(c1, GmVec2(2, 2)), 0.5f);
        addFeature(c1, GmVec2(3, 3));
        Point3D* p = new Point3D(t0, GmVec4(0, 0, 0, 1));
        t0->point = p;
        store.scene.points.push_back(p);

        c.spoil(store);
        // Saving must accept the broken graph without complaint, as the refusal is expected from
        // the loader. The undo follows at once, before the check, so the store is whole again when
        // it goes out of scope.
        const std::string text = save(store);
        c.undo(store);
        const std::string cause = refusal(text);
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    }
}

TEST(SceneArchive, DeeplyNestedObjectsAreRefused) {
    // Each track lists the next track's feature, so the writer nests every
    // track inside the one before; a consistent scene never does.
    SceneDataStore store;
    Camera* c = addCamera(store, 0, 0.0);
    std::vector<Feature*> features;
    for (int i = 0; i < 500; ++i) features.push_back(addFeature(c, GmVec2(float(i), 0)));
    // Stops one short because each track needs a following feature: 500 features give 499 tracks.
    // Feature 0 leads to track 0, which lists feature 1, which leads to track 1, and so on, until
    // the last feature, which has no track.
    for (uint32_t i = 0; i + 1 < features.size(); ++i) {
        FeatureTrack* t = addTrack(store, i);
        t->features = {features[i], features[i + 1]};
        features[i]->track = t;
    }
    const std::string text = save(store);
    EXPECT_EQ(refusal(text), "objects are nested too deeply");
    // The tracks share features, and most features are listed by two tracks. Both directions are
    // cut before the store is destroyed, so that nothing follows these tangled links while objects
    // are being freed.
    for (Feature* f : features) f->track = nullptr;
    for (FeatureTrack* t : store.scene.tracks) t->features.clear();
}

TEST(SceneArchive, FailedStreamsAreReported) {
    // The message text is built from a registered template, so this has to come before messageText
    // is called below.
    Halden::Exceptions::registerErrorTemplates();
    SceneDataStore store;
    buildOneCamera(store);
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    try {
        saveSceneArchive(out, store);
        // Reached only if no exception was thrown; without it, a save that ignored the failed
        // stream would pass the test.
        ADD_FAILURE() << "saved into a failed stream";
    } catch (ArchiveError& e) {
        EXPECT_EQ(messageText(e.record()),
                  "Failed to 'save' 'scene archive' - 'output stream error'");
    }
}
