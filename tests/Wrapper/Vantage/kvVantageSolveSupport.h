#pragma once

// What the solve, statistics, Create Scene and clean-up tests share: a fake
// host that keeps every keyed value by frame, lists the writes made inside
// each undo group and can refuse the n-th write, and an effect on it with a
// param-storage store, a source clip with a known range and a composition.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvFakeAESpecific.h"
#include "kvFakeHost.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageTestSupport.h"

namespace VantageTest {

class KeyingHost : public Halden::Test::FakeHost {
public:
    using Base = Halden::Test::FakeHost;

    struct Group {
        std::string name;
        std::vector<std::string> writes;  // "name@frame" or "name"
        bool closed = false;
    };

    std::map<std::string, std::map<double, double>> doubleKeys;
    std::map<std::string, std::map<double, Halden::CameraValue>> cameraKeys;
    std::vector<Group> groups;
    std::vector<std::string> staticWrites;  // written outside any key, in order
    int writes = 0;
    int failAtWrite = -1;  // the write with this number (from 1) throws

    void beginUndoGroup(const std::string& name) override {
        Base::beginUndoGroup(name);
        groups.push_back(Group{name, {}, false});
    }
    void endUndoGroup() override {
        Base::endUndoGroup();
        for (auto it = groups.rbegin(); it != groups.rend(); ++it)
            if (!it->closed) {
                it->closed = true;
                break;
            }
    }
    void setDoubleParam(const std::string& name, double value) override {
        const double* frame = note(name);
        if (frame) doubleKeys[name][*frame] = value;
        Base::setDoubleParam(name, value);
    }
    void setIntParam(const std::string& name, std::int32_t value) override {
        const double* frame = note(name);
        if (frame) doubleKeys[name][*frame] = value;
        Base::setIntParam(name, value);
    }
    void setCameraParam(const std::string& name, const Halden::CameraValue& value) override {
        const double* frame = note(name);
        if (frame) cameraKeys[name][*frame] = value;
        Base::setCameraParam(name, value);
    }
    Halden::CameraValue getCameraParam(const std::string& name, double frame) override {
        Base::getCameraParam(name, frame);
        auto byName = cameraKeys.find(name);
        if (byName != cameraKeys.end()) {
            auto at = byName->second.find(frame);
            if (at != byName->second.end()) return at->second;
        }
        return cameras[name];
    }
    double getDoubleParam(const std::string& name, double frame) override {
        const double value = Base::getDoubleParam(name, frame);
        auto byName = doubleKeys.find(name);
        if (byName != doubleKeys.end()) {
            auto at = byName->second.find(frame);
            if (at != byName->second.end()) return at->second;
        }
        return value;
    }
    void deleteKeyAtTime(const std::string& name, double frame) override {
        Base::deleteKeyAtTime(name, frame);
        doubleKeys[name].erase(frame);
        cameraKeys[name].erase(frame);
    }
    // The key of name at frame; fails the test when there is none.
    double key(const std::string& name, double frame) {
        auto& keys = doubleKeys[name];
        auto at = keys.find(frame);
        EXPECT_NE(at, keys.end()) << name << " has no key at " << frame;
        return at == keys.end() ? -12345.0 : at->second;
    }
    // The open-or-last group a write went into; empty outside any group.
    std::string groupOf(const std::string& entry) const {
        for (const Group& g : groups)
            for (const std::string& w : g.writes)
                if (w == entry) return g.name;
        return std::string();
    }
    bool allGroupsClosed() const { return openUndoGroups == 0; }

private:
    const double* note(const std::string& name) {
        ++writes;
        if (writes == failAtWrite)
            throw Halden::Exceptions::AfterEffects::ParamCheckoutFailed(
                "unknown()", "tests/Wrapper/Vantage/kvVantageSolveSupport", __LINE__, name);
        auto pending = pendingKeys.find(name);
        std::string entry = name;
        const double* frame = nullptr;
        if (pending != pendingKeys.end()) {
            std::ostringstream os;
            os << name << "@" << pending->second;
            entry = os.str();
            frame = &pending->second;
        } else {
            staticWrites.push_back(name);
        }
        for (auto it = groups.rbegin(); it != groups.rend(); ++it)
            if (!it->closed) {
                it->writes.push_back(entry);
                break;
            }
        return frame;
    }
};

// The parts of Solve Camera's success message; false when the text is not
// that message, line for line.
struct SolvedMessage {
    int referenceFrame = 0;
    int keyframes = 0;
    double error = 0.0;
};
inline bool parseSolvedMessage(const std::string& text, SolvedMessage& out) {
    char pixels[8] = {};
    int end = 0;
    if (std::sscanf(text.c_str(),
                    "Solved.\nReference frame = %d. Keyframes = %d.\nTotal RMS reprojection "
                    "error = %lf %7s%n",
                    &out.referenceFrame, &out.keyframes, &out.error, pixels, &end) != 4)
        return false;
    std::ostringstream again;
    again.precision(3);
    again << "Solved.\nReference frame = " << out.referenceFrame
          << ". Keyframes = " << out.keyframes
          << ".\nTotal RMS reprojection error = " << float(out.error) << " pixels.";
    return std::size_t(end) == text.size() && again.str() == text;
}

// An effect on an After Effects 13.9 host (the store in "serialData"),
// analysis range 0..lastFrame from the layer, a 720 x 576 source clip.
class EffectOnHost {
public:
    explicit EffectOnHost(int lastFrame = 9) {
        host.description = Halden::Test::aeHostDescription();
        host.interfaceMajor = 13;
        host.interfaceMinor = 9;
        host.strings["serialData"] = "0";
        host.strings["serialDataVersion"] = "0";
        host.layerRangeCode = 2;
        host.layerFirst = 0.0;
        host.layerLast = lastFrame;
        Halden::Test::FakeClip& source = host.addClip("source");
        source.rangeCode = 2;
        source.rangeFirst = 0.0;
        source.rangeLast = lastFrame;
        source.region = GmBox2(0.0f, 720.0f, 0.0f, 576.0f);
        host.doubles["filmBackSizeX"] = 36.0;
        host.doubles["filmBackSizeY"] = 24.0;
        host.doubles["keyframeSeparation"] = 0.3;
        host.doubles["knownFocalLength"] = 50.0;
        host.ints["cameraMotion"] = 1;
        host.ints["focalLengthType"] = 4;
        effect->setHost(&host);
        testing::internal::CaptureStderr();
        effect->dataStore();
        testing::internal::GetCapturedStderr();
    }
    ~EffectOnHost() { effect->setHost(nullptr); }

    Halden::MultiView::Scene& scene() { return effect->dataStore().scene; }

    Halden::auto_ref<Halden::Wrapper::EffectI> made =
        Halden::Vantage::createVantageEffectFactory()->createEffect(
            Halden::Test::aeHostDescription(), Halden::Wrapper::eContextMultiInput);
    Halden::Vantage::VantageEffect* effect =
        dynamic_cast<Halden::Vantage::VantageEffect*>(made.get());
    KeyingHost host;
};

}  // namespace VantageTest
