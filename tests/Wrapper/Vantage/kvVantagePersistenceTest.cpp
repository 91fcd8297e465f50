/*
 * Checks that the analysis store survives saving and loading, first as a bare archive in a stream,
 * then through an effect attached to a fake host. On hosts with parameter storage the text lies in
 * serialData and a stamp in serialDataVersion, and reloadIfStale() loads when the host's stamp
 * differs from the one the effect holds. On the other hosts the same bytes travel through the
 * state stream. The tests change the host's strings behind the effect's back and use its log to
 * prove what was read or written. Stderr is captured where a first dataStore() call meets the
 * starting text "0", since that text is no archive and its load prints a message.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/basic_archive.hpp>

#include "kvException.h"
#include "kvFakeHost.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageDataStore;
using Halden::Vantage::VantageEffect;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

// The text serves both as a payload for the host and as a snapshot: two stores count as equal when
// their texts are. A failed save marks the test as failed, yet whatever reached the stream is
// still returned.
std::string saved(VantageDataStore& store) {
    std::stringstream s;
    EXPECT_TRUE(store.save(s));
    return s.str();
}

// A missing pattern marks the test as failed and hands the text back unedited; calling replace()
// with npos would throw instead.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Asked of the Boost library in use, so that patterns built on the archive header still match
// after an upgrade. The cast turns Boost's own version type into a number that to_string() takes.
std::string version() {
    return std::to_string(unsigned(boost::archive::BOOST_ARCHIVE_VERSION()));
}

// Made by the plug-in's factory; attach() puts it on a host of a kind and
// interface version, with the hidden parameters at a new instance's values.
struct Instance {
    // made is declared before effect, so the object exists when effect's initialiser casts it.
    // With the two members swapped, the cast would read an unconstructed reference.
    explicit Instance(FakeHost& host)
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        effect->setHost(&host);
    }
    // Detaches before made lets the effect go. The tests declare the host ahead of the Instance,
    // so the host still exists at this point.
    ~Instance() { effect->setHost(nullptr); }
    auto_ref<Wrapper::EffectI> made;
    VantageEffect* effect;
};

// The whole description is replaced first, so kind must be set after it. Kind and version together
// choose the storage: "ae" 13.9 and 14.0 use the string parameters, "ae" 13.8 and "ofx" 14.0 the
// state stream.
void configure(FakeHost& host, const std::string& kind, std::int16_t major, std::int16_t minor) {
    host.description = Halden::Test::aeHostDescription();
    host.description.kind = kind;
    host.interfaceMajor = major;
    host.interfaceMinor = minor;
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
}

// The space after the name matters: without it, reads of serialDataVersion would be counted as
// reads of serialData.
int reads(const FakeHost& host, const std::string& name) {
    int n = 0;
    for (const std::string& entry : host.log)
        if (entry.rfind("getStringParam " + name + " ", 0) == 0) ++n;
    return n;
}

// Two cameras, three tracks, an edited transform and two groups.
void buildStore(VantageDataStore& store) {
    VantageTest::buildSolvedScene(store, 2, 3);
    store.sceneTransform(0, 3) = 1.5;
    store.sceneTransform(1, 1) = -1.0;
    // Groups hold pointers to the scene's own tracks, so a load has to map them to the tracks of
    // the new scene. The first group skips track 1, which would expose a mapping by position in
    // the group.
    store.trackGroups.push_back({store.scene.tracks[0], store.scene.tracks[2]});
    store.trackGroups.push_back({store.scene.tracks[1]});
}

}  // namespace

TEST(VantageDataStore, RoundTripReproducesSceneTransformAndGroups) {
    VantageDataStore store;
    buildStore(store);
    const std::string text = saved(store);
    // A Boost text archive writes a string's length before the string: "serialization::archive"
    // has 22 characters.
    EXPECT_EQ(text.rfind("22 serialization::archive", 0), 0u);

    VantageDataStore loaded;
    std::stringstream in(text);
    ASSERT_TRUE(loaded.load(in));
    // A store starts at generation 0 and a successful load adds one.
    EXPECT_EQ(loaded.generation, 1u);
    const MultiView::Scene& s = loaded.scene;
    ASSERT_EQ(s.cameras.size(), 2u);
    ASSERT_EQ(s.tracks.size(), 3u);
    ASSERT_EQ(s.points.size(), 3u);
    // Compares pointers, not contents: the reference camera, like the group entries below, must be
    // an object of the loaded scene and not a second copy beside it.
    EXPECT_EQ(s.referenceCamera, s.cameras[0]);
    EXPECT_TRUE(s.cameras[1]->projection.valid);
    EXPECT_EQ(s.cameras[1]->projection.matrix, store.scene.cameras[1]->projection.matrix);
    EXPECT_EQ(loaded.sceneTransform, store.sceneTransform);
    ASSERT_EQ(loaded.trackGroups.size(), 2u);
    ASSERT_EQ(loaded.trackGroups[0].size(), 2u);
    EXPECT_EQ(loaded.trackGroups[0][0], s.tracks[0]);
    EXPECT_EQ(loaded.trackGroups[0][1], s.tracks[2]);
    EXPECT_EQ(loaded.trackGroups[1][0], s.tracks[1]);
    EXPECT_EQ(s.tracks[2]->point->position.x, store.scene.tracks[2]->point->position.x);
    // Saving again must give the same text, which also covers archived members that are not
    // compared one by one above.
    EXPECT_EQ(saved(loaded), text);
}

TEST(VantageDataStore, DeletingATrackEmptiesTheEntriesNamingIt) {
    VantageDataStore store;
    buildStore(store);
    MultiView::FeatureTrack* gone = store.scene.tracks[0];
    // The track is now named by both groups, so a single deletion has to clear an entry in each.
    store.trackGroups[1].push_back(gone);
    store.deleteTrack(gone);
    // Null is accepted and deletes nothing; the counts below are those of one deletion.
    store.deleteTrack(nullptr);
    EXPECT_EQ(store.scene.tracks.size(), 2u);
    EXPECT_EQ(store.scene.points.size(), 2u);
    // The entry turns null instead of being erased, so the other entries keep their positions. The
    // track formerly at scene index 2 has moved to index 1, and its group entry still points to
    // it.
    EXPECT_EQ(store.trackGroups[0][0], nullptr);
    EXPECT_EQ(store.trackGroups[0][1], store.scene.tracks[1]);
    EXPECT_EQ(store.trackGroups[1][1], nullptr);
    for (const MultiView::Camera* c : store.scene.cameras) EXPECT_EQ(c->features.size(), 2u);

    VantageDataStore loaded;
    std::stringstream in(saved(store));
    ASSERT_TRUE(loaded.load(in));
    // Null entries have to pass through the archive as null, in the same places.
    EXPECT_EQ(loaded.trackGroups[0][0], nullptr);
    EXPECT_EQ(loaded.trackGroups[1][1], nullptr);
}

TEST(VantageDataStore, FailedStreamsGiveFalseWithTheirMessage) {
    VantageDataStore store;
    buildStore(store);
    std::stringstream broken;
    broken.setstate(std::ios::badbit);
    testing::internal::CaptureStderr();
    // The failure inside the archive must not leave save() as an exception; callers get false and
    // the message.
    EXPECT_FALSE(store.save(broken));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception thrown when saving\n");

    std::stringstream empty;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.load(empty));
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the beginning is compared, because a failed load may print its cause after this line. A
    // failed save prints the fixed line alone.
    EXPECT_EQ(err.rfind("Exception thrown when loading\n", 0), 0u);
    EXPECT_FALSE(store.loadError.empty());
    // The store still has the three tracks of buildStore(), and a failed load does not count as a
    // generation.
    EXPECT_EQ(store.scene.tracks.size(), 3u);
    EXPECT_EQ(store.generation, 0u);
}

TEST(VantagePersistence, NewInstanceOnAParamStorageHost) {
    FakeHost host;
    configure(host, "ae", 13, 9);
    Instance a(host);
    VantageEffect& e = *a.effect;

    testing::internal::CaptureStderr();
    // The first call is the one that loads. "0" cannot be read, so the store stays empty, but its
    // stamp is still taken as seen.
    VantageDataStore& store = e.dataStore();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Exception thrown when loading\n", 0), 0u) << err;
    EXPECT_TRUE(store.scene.cameras.empty());
    EXPECT_EQ(e.loadedDataStamp, "0");
    // A second call returns the same store without asking the host again, so the count stays at
    // one.
    e.dataStore();
    EXPECT_EQ(reads(host, "serialData"), 1);
    // "0" is a new instance, not damaged data: no warning.
    testing::internal::CaptureStderr();
    e.paramChanged();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host.messages.empty());
    // The render does not retry "0" until the stamp changes.
    EXPECT_FALSE(e.reloadIfStale());

    // An empty text: false, nothing changes, no message.
    host.strings["serialData"] = "";
    // A stamp that differs from the held "0", so the check at the end shows that this load did not
    // take it over.
    host.strings["serialDataVersion"] = "7";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(e.loadDataStore());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(e.loadedDataStamp, "0");
}

TEST(VantagePersistence, SaveStampsAndTheRenderReloadsOnlyOnAnOutsideChange) {
    FakeHost host;
    configure(host, "ae", 14, 0);
    Instance a(host);
    VantageEffect& e = *a.effect;
    testing::internal::CaptureStderr();
    buildStore(e.dataStore());
    testing::internal::GetCapturedStderr();

    ASSERT_TRUE(e.saveDataStore());
    // A save leaves the same stamp on both sides. That equality is what lets the next
    // reloadIfStale() answer false without reading the text.
    EXPECT_EQ(host.strings["serialDataVersion"], e.loadedDataStamp);
    EXPECT_NE(e.loadedDataStamp, "0");
    EXPECT_EQ(host.strings["serialData"], saved(e.dataStore()));
    const int before = reads(host, "serialData");
    EXPECT_FALSE(e.reloadIfStale());
    EXPECT_EQ(reads(host, "serialData"), before);

    // Undo from outside: the old text and another stamp.
    const std::uint64_t generation = e.dataStore().generation;
    // The lens model is not part of the archive: a load keeps it.
    e.dataStore().scene.lensModel.setCoefficient(0, 0.25f);
    // A second store supplies the outside text; 2.5 against the 1.5 from buildStore() tells which
    // of the two is loaded.
    VantageDataStore older;
    buildStore(older);
    older.sceneTransform(0, 3) = 2.5;
    host.strings["serialData"] = saved(older);
    host.strings["serialDataVersion"] = "undo";
    EXPECT_TRUE(e.reloadIfStale());
    EXPECT_EQ(e.dataStore().sceneTransform(0, 3), 2.5);
    EXPECT_EQ(e.dataStore().generation, generation + 1);
    EXPECT_EQ(e.dataStore().scene.lensModel.coefficient(0), 0.25f);
    EXPECT_EQ(e.loadedDataStamp, "undo");
    // "undo" is now the held stamp, so nothing is stale. Stamps are compared for difference only:
    // they need not be numbers or grow.
    EXPECT_FALSE(e.reloadIfStale());
}

TEST(VantagePersistence, TwoInstancesOnOneParameterStoreSeeEachOthersSaves) {
    FakeHost host;
    configure(host, "ae", 13, 9);
    Instance a(host), b(host);
    testing::internal::CaptureStderr();
    // Both instances take in the starting text here, so the first save by a is already a change
    // for b.
    buildStore(a.effect->dataStore());
    b.effect->dataStore();
    testing::internal::GetCapturedStderr();
    // Saves in quick succession, many inside one clock() tick: each one
    // gets a stamp the other has not seen.
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        // The roles alternate: at i = 0 a writes and b reloads, at i = 1 b writes on top of what
        // it has just loaded. Each instance therefore holds a stamp of its own at one step and a
        // foreign one at the next.
        VantageEffect& writer = i % 2 ? *b.effect : *a.effect;
        VantageEffect& reader = i % 2 ? *a.effect : *b.effect;
        writer.dataStore().sceneTransform(2, 3) = double(i);
        ASSERT_TRUE(writer.saveDataStore());
        // Would answer false, and the reader would keep the old value, if the writer reused the
        // stamp the reader holds.
        ASSERT_TRUE(reader.reloadIfStale());
        EXPECT_EQ(reader.dataStore().sceneTransform(2, 3), double(i));
        EXPECT_EQ(reader.dataStore().scene.tracks.size(), 3u);
        // The writer already holds the stamp of its own save and must not load it back.
        EXPECT_FALSE(writer.reloadIfStale());
    }
}

TEST(VantagePersistence, StampsAvoidTheLoadedAndCurrentStamps) {
    FakeHost host;
    configure(host, "ae", 13, 9);
    Instance a(host);
    VantageEffect& e = *a.effect;
    for (int i = 0; i < 20; ++i) {
        const std::string now = std::to_string(static_cast<long long>(std::clock()));
        // The clock's present value is the likeliest clash for a stamp made from the clock, so
        // both the host's stamp and the held one are set to it just before the call.
        host.strings["serialDataVersion"] = now;
        e.loadedDataStamp = std::to_string(static_cast<long long>(std::clock()));
        const std::string stamp = e.newDataStamp();
        EXPECT_NE(stamp, now);
        EXPECT_NE(stamp, e.loadedDataStamp);
        // clock() returns -1 when processor time is not available, so that value would not tell
        // two saves apart.
        EXPECT_NE(stamp, "-1");
    }
}

// Texts that must not replace the store: each leaves it, serialData and the
// sequence of stamps as they were, and is reported once in a message.
TEST(VantagePersistence, CorruptSerialDataLeavesEverythingAndWarnsOnce) {
    VantageDataStore spoiled;
    VantageTest::buildSolvedScene(spoiled, 2, 1);
    MultiView::Feature* shared = spoiled.scene.cameras[0]->features[0];
    // Makes an archive that reads well as a stream but breaks the rule that a feature belongs to
    // one camera.
    spoiled.scene.cameras[1]->features.push_back(shared);
    const std::string twoCameras = saved(spoiled);
    // Takes the borrowed pointer out again once the text is made, so that no feature is listed
    // twice when the store is destroyed.
    spoiled.scene.cameras[1]->features.pop_back();

    VantageDataStore empty;
    const std::string emptyText = saved(empty);
    // Anchors the edits below to the zeros that follow the archive header, as other zeros may
    // occur in the text.
    const std::string v = version();
    // cause is searched for inside the message, so a characteristic part is enough. The two edited
    // rows start from an empty store: one raises the last of seven zeros to 99999999999, far more
    // than the short text could hold, the other turns the second zero into 1.
    const struct {
        const char* what;
        std::string text;
        const char* cause;
    } cases[] = {
        {"truncated", twoCameras.substr(0, twoCameras.size() / 2), "input stream error"},
        {"a feature in two cameras", twoCameras, "a feature is listed in two cameras"},
        {"huge counts",
         replaceOnce(emptyText, v + " 0 0 0 0 0 0 0", v + " 0 0 0 0 0 0 99999999999"),
         "a count exceeds the archive's length"},
        {"class version 1", replaceOnce(emptyText, v + " 0 0 0 0", v + " 0 1 0 0"),
         "class version"},
        {"no archive", "not an archive", "input stream error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        configure(host, "ae", 13, 9);
        Instance a(host);
        VantageEffect& e = *a.effect;
        testing::internal::CaptureStderr();
        buildStore(e.dataStore());
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(e.saveDataStore());
        const std::string good = saved(e.dataStore());

        host.strings["serialData"] = c.text;
        // Without a new stamp the effect would not look at the replaced text at all.
        host.strings["serialDataVersion"] = "outside";
        host.clearLog();
        testing::internal::CaptureStderr();
        // True says that the changed stamp led to a load, not that the load succeeded.
        EXPECT_TRUE(e.reloadIfStale());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Exception thrown when loading\n", 0), 0u) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_EQ(saved(e.dataStore()), good);
        EXPECT_EQ(host.strings["serialData"], c.text);
        // The effect must not write its good store over the text it could not read.
        EXPECT_EQ(host.count("setStringParam"), 0);
        // The stamp is kept: the render does not retry the same text.
        EXPECT_EQ(e.loadedDataStamp, "outside");
        EXPECT_FALSE(e.reloadIfStale());

        testing::internal::CaptureStderr();
        // Twenty changes after one failed load must still give a single message.
        for (int i = 0; i < 20; ++i) e.paramChanged();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].type, 2);
        EXPECT_EQ(host.messages[0].text,
                  "Warning!\nThe analysis data saved with this effect could not be read (" +
                      e.damagedData.cause + ").\nIt stays unchanged until a command replaces it.");
        EXPECT_NE(e.damagedData.cause.find(c.cause), std::string::npos);
        EXPECT_EQ(saved(e.dataStore()), good);
        EXPECT_EQ(host.strings["serialData"], c.text);
    }
}

TEST(VantagePersistence, SaveIsTransactional) {
    FakeHost host;
    configure(host, "ae", 13, 9);
    Instance a(host);
    VantageEffect& e = *a.effect;
    testing::internal::CaptureStderr();
    buildStore(e.dataStore());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e.saveDataStore());
    const std::string text = host.strings["serialData"];
    const std::string stamp = e.loadedDataStamp;

    e.dataStore().sceneTransform(2, 3) = 9.0;
    // The text can be written here but the stamp cannot. New text beside the old stamp would look
    // unchanged to reloadIfStale(), so the old text has to be back after the exception.
    host.refusedWrites.insert("serialDataVersion");
    EXPECT_THROW(e.saveDataStore(), Halden::Exceptions::AfterEffects::ParamCheckoutFailed);
    EXPECT_EQ(host.strings["serialData"], text);
    EXPECT_EQ(host.strings["serialDataVersion"], stamp);
    // The held stamp must not run ahead of the host's, or the next reloadIfStale() would load
    // without an outside change.
    EXPECT_EQ(e.loadedDataStamp, stamp);

    // A refused text write changes nothing either.
    host.refusedWrites = {"serialData"};
    // The assignment above replaced the whole set, so the stamp itself could be written now. It
    // must stay old all the same, since no new text belongs to it.
    EXPECT_THROW(e.saveDataStore(), Halden::Exceptions::AfterEffects::ParamCheckoutFailed);
    EXPECT_EQ(host.strings["serialData"], text);
    EXPECT_EQ(host.strings["serialDataVersion"], stamp);
}

TEST(VantagePersistence, OlderHostsUseTheSequenceData) {
    // One row fails by version, just below 13.9, the other by kind, although its version number is
    // high enough.
    const struct {
        const char* kind;
        std::int16_t major, minor;
    } hosts[] = {{"ae", 13, 8}, {"ofx", 14, 0}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.kind);
        FakeHost host;
        configure(host, h.kind, h.major, h.minor);
        std::string bytes;
        {
            Instance a(host);
            VantageEffect& e = *a.effect;
            // Gives the host its specific interface before the first dataStore() call, which needs
            // it to reach the state stream.
            host.useAESpecific();
            testing::internal::CaptureStderr();
            buildStore(e.dataStore());
            // With no parameter storage the "0" in serialData is not read, so no failed load is
            // reported.
            EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
            host.clearLog();
            EXPECT_TRUE(e.saveDataStore());
            EXPECT_EQ(host.count("setStringParam"), 0);
            EXPECT_EQ(host.strings["serialData"], "0");
            // The host collects the bytes by flattening; they are the same archive text that the
            // parameter would hold.
            ASSERT_TRUE(host.flatten());
            bytes = host.useAESpecific().stateStream;
            EXPECT_EQ(bytes, saved(e.dataStore()));
        }

        FakeHost restored;
        configure(restored, h.kind, h.major, h.minor);
        // The bytes must be in place before the first dataStore() call loads them.
        restored.useAESpecific().stateStream = bytes;
        Instance b(restored);
        EXPECT_EQ(b.effect->dataStore().scene.tracks.size(), 3u);
        EXPECT_EQ(b.effect->dataStore().trackGroups.size(), 2u);
        // Further loads answer true from what is already there: the log below holds one stream
        // read for all the calls on b.
        EXPECT_TRUE(b.effect->loadDataStore());
        EXPECT_TRUE(b.effect->loadDataStore());
        int streamReads = 0;
        for (const std::string& entry : restored.useAESpecific().log)
            if (entry == "readStateStream") ++streamReads;
        EXPECT_EQ(streamReads, 1);
        EXPECT_EQ(reads(restored, "serialData"), 0);

        // Without the host-specific interface nothing can be read: false,
        // and the store is what it was.
        FakeHost bare;
        configure(bare, h.kind, h.major, h.minor);
        Instance c(bare);
        EXPECT_FALSE(c.effect->loadDataStore());
        EXPECT_TRUE(c.effect->dataStore().scene.cameras.empty());
    }
}
