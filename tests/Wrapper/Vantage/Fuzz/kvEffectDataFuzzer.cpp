// Feeds each input to a tracker effect on the fake host: as the text of
// serialData on a host that keeps the data in parameters or, when the
// first byte is 1, the rest as the sequence-data bytes of an older host.
// Nothing may crash or leak; a refused input leaves the store as it was; an
// accepted one survives every read of the overlay data for every camera,
// and saves, loads and saves again to the same text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kvErrors.h"
#include "kvFakeAESpecific.h"
#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvJobScope.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageUtilities.h"

using Halden::Test::FakeHost;
using Halden::Vantage::VantageDataStore;
using Halden::Vantage::VantageEffect;
namespace MultiView = Halden::MultiView;
namespace Vantage = Halden::Vantage;

namespace {

// The damaged-data reports the effect writes to the standard error stream
// are expected here; they would drown the fuzzer's own output. They are
// notices of the calling thread, so a job whose sink drops them holds them.
class QuietErrors {
public:
    QuietErrors() : job_(0, Halden::Log::Sink([](const std::string&) {})) {}
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    Halden::JobScope job_;
};

const bool kTemplatesRegistered = (Halden::Exceptions::registerErrorTemplates(), true);

std::string saved(VantageDataStore& store) {
    std::stringstream s;
    if (!store.save(s)) std::abort();
    return s.str();
}

// A small solved-looking store that an accepted param-storage input replaces.
std::string baselineText() {
    VantageDataStore store;
    MultiView::Camera* c = store.scene.addCamera(0, KvRectI(0, 0, 99, 99), 0.0, 1.0f, 1.0f);
    MultiView::FeatureTrack* t = new MultiView::FeatureTrack();
    store.scene.addTrack(t);
    MultiView::Feature* f = new MultiView::Feature(c, 0.5f);
    f->setPosition(GmVec2(10.0f, 20.0f));
    c->features.push_back(f);
    t->addFeature(f, 0.5f);
    store.trackGroups.push_back({t, nullptr});
    return saved(store);
}

// Every read of the overlay data for every camera of the scene.
void readEverything(VantageEffect& e, FakeHost& host) {
    std::vector<std::pair<int, int>> views;
    std::vector<int> trackIds;
    for (const MultiView::Camera* c : e.dataStore().scene.cameras)
        views.push_back({c->view, Vantage::truncateToInt(c->frame)});
    for (const MultiView::FeatureTrack* t : e.dataStore().scene.tracks)
        trackIds.push_back(int(t->id));
    std::vector<Vantage::SolvedCameraRecord> cameras;
    std::vector<Vantage::FeatureOverlayRecord> records;
    std::vector<Vantage::PointCloudRecord> cloud;
    std::vector<GmVec3> points;
    std::vector<int> box;
    e.getSolveSummary();
    e.getGroundPlanePoints(points);
    for (const auto& vf : views) {
        const int view = vf.first, frame = vf.second;
        host.currentFrame = frame;
        e.getSolvedCameras(cameras, view);
        e.getFeatureOverlayData(records, view, frame);
        std::vector<int> all{-1};
        for (std::size_t i = 0; i <= records.size(); ++i) all.push_back(int(i));
        for (int index : all) e.getFeatureInfo(view, frame, index);
        e.getSelectionCentre(all, view, frame);
        e.getSelectedPoints(points, all, view, frame);
        e.getPointCloud(cloud, 5, false, 640.0f, 480.0f);
        e.getPointCloud(cloud, 5, true, 640.0f, 480.0f);
        e.findFeatureAt(view, frame, 10.0, 20.0);
        e.findFeaturesInBox(box, view, frame, -1e9, 1e9, -1e9, 1e9);
        if (trackIds.size() >= 2) {
            Vantage::TrackPairRecord pair;
            e.getTrackPair(pair, trackIds[0], trackIds[1], view, frame);
        }
    }
}

// The commands that write statistics and the scene from whatever was read:
// no NaN reaches a statistic, no key lands outside the host's range, and a
// refusal is a message, never a camera keyed from a damaged solve.
void runCommands(VantageEffect& e, FakeHost& host) {
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.keyableLimit = 1e6;
    try {
        e.setSolveResults(true);
        if (!std::isfinite(host.doubles["overallError"])) std::abort();
        std::vector<Vantage::SolvedCameraRecord> cameras;
        bool intact = true;
        for (int view = 0; view < e.getNumberOfViews(); ++view)
            intact = e.getSolvedCameras(cameras, view) && intact;
        const bool created = e.createScene();
        if (created && !intact) std::abort();
        for (const auto& layer : ae.layers)
            for (const auto& key : layer.positionKeys)
                if (!ae.isKeyableFrame(key.first)) std::abort();
        e.deleteRejectedTracks();
        if (!std::isfinite(host.doubles["overallError"])) std::abort();
    } catch (const Halden::Exceptions::ExceptionI&) {
        // A refusal the host would show: not a fault of the reader.
    }
}

void configure(FakeHost& host, bool paramStorage) {
    host.description = Halden::Test::aeHostDescription();
    host.interfaceMajor = 13;
    host.interfaceMinor = paramStorage ? 9 : 8;
    host.ints["lensDistortionType"] = 1;
    host.bools["undistort"] = true;
    host.doubles["distortion1"] = 0.01;
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kTemplatesRegistered;
    static const std::string baseline = baselineText();
    const bool sequenceData = size > 0 && data[0] == 1;
    const std::string input = sequenceData
                                  ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                  : std::string(reinterpret_cast<const char*>(data), size);

    QuietErrors quiet;
    FakeHost host;
    configure(host, !sequenceData);
    Halden::auto_ref<Halden::Wrapper::EffectI> made =
        Vantage::createVantageEffectFactory()->createEffect(Halden::Test::aeHostDescription(), 4);
    VantageEffect& e = dynamic_cast<VantageEffect&>(*made);

    bool loaded;
    std::string before;
    if (sequenceData) {
        host.useAESpecific().stateStream = input;
        VantageDataStore empty;
        before = saved(empty);
        e.setHost(&host);
        loaded = e.loadDataStore();
    } else {
        host.strings["serialData"] = baseline;
        host.strings["serialDataVersion"] = "1";
        e.setHost(&host);
        if (!e.loadDataStore()) std::abort();
        before = saved(e.dataStore());
        host.strings["serialData"] = input;
        host.strings["serialDataVersion"] = "2";
        // A load that replaced the store raised its generation once more.
        e.reloadIfStale();
        loaded = e.dataStore().generation == 2;
        if (host.strings["serialData"] != input) std::abort();
    }

    if (!loaded) {
        // The text that did not read is kept as it was, to be written back
        // in its place; the analysis is the one from before.
        VantageDataStore& store = e.dataStore();
        if (store.keptText != (sequenceData ? input : std::string())) std::abort();
        if (sequenceData && saved(store) != (input.empty() ? before : input)) std::abort();
        store.keptText.clear();
        if (saved(store) != before) std::abort();
    } else {
        readEverything(e, host);
        const std::string first = saved(e.dataStore());
        VantageDataStore again;
        std::stringstream in(first);
        if (!again.load(in)) std::abort();
        if (saved(again) != first) std::abort();
        runCommands(e, host);
    }
    e.setHost(nullptr);
    return 0;
}
