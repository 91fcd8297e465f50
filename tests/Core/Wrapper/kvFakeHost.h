#pragma once

// A scriptable host for effect-framework tests and benchmarks, header-only.
//
// FakeHost answers every by-name parameter operation as FakeParamHost does
// and every framework query from a public field the test sets; it owns its
// FakeClips and, on request, a FakeAESpecific composition. Calls that matter
// to the framework's rules (getClip, setCurrentFrame, fetchOutputImage,
// showMessage, addValueRange, requestValue) are logged in log as well.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvException.h"
#include "kvFakeParamHost.h"
#include "kvInterruptor.h"
#include "kvProgress.h"
#include "kvTexture.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"
#include "kvWrapperHostVersion.h"

namespace Halden {
namespace Test {

class FakeAESpecific;

// The values After Effects fills in its host description.
inline Wrapper::HostDescription aeHostDescription() {
    Wrapper::HostDescription d;
    d.kind = "ae";
    d.hostName = "AfterEffects";
    d.shortCode = "ae";
    d.secondCode = "ae";
    d.settingA = 1;
    d.settingB = 1;
    d.vendor = "Adobe";
    d.versionMajor = 10;
    d.versionMinor = 0;
    d.versionText = "Unknown";
    d.flags[0] = true;
    d.analysisMode = 2;
    d.modeB = 3;
    d.firstVector = {2};
    d.bits = 1;
    d.flag = false;
    d.lastInt = 22;
    return d;
}

// A progress object that keeps every value it was given.
class FakeProgress : public KvProgressI {
public:
    explicit FakeProgress(const std::string& title = std::string()) : title(title) {}
    void addProgress(float delta) override { setProgress(value + delta); }
    void setProgress(float fraction) override {
        value = fraction;
        values.push_back(fraction);
    }
    float getProgress() override { return value; }

    std::string title;
    float value = 0.0f;
    std::vector<float> values;
};

// The host's interruptor: latched at once, or firing at the n-th poll, with
// the cancel code 10000 written into the record's argument.
class FakeInterruptor {
public:
    static constexpr std::int32_t kCancelled = 10000;

    FakeInterruptor() {
        record.context = this;
        record.check = &FakeInterruptor::check;
    }
    FakeInterruptor(const FakeInterruptor&) = delete;
    FakeInterruptor& operator=(const FakeInterruptor&) = delete;

    void latch() {
        record.state = 1;
        record.argument = kCancelled;
    }
    // 0 never fires.
    void fireAtPoll(int n) { fireAt = n; }
    void reset() {
        record.state = 0;
        record.argument = 0;
        polls = 0;
        fireAt = 0;
    }

    KvInterruptor record;
    int polls = 0;
    int fireAt = 0;

private:
    static int check(void* context, std::int32_t* argument) {
        FakeInterruptor* self = static_cast<FakeInterruptor*>(context);
        ++self->polls;
        if (self->fireAt <= 0 || self->polls < self->fireAt) return 0;
        if (argument) *argument = kCancelled;
        return 1;
    }
};

// One host clip: range and its code, connection, pixel format, region,
// planes and images per frame (ARGB or one-channel textures of any depth).
// A fetch into a texture of another type than the frame's image is false.
class FakeClip : public Wrapper::ClipI {
public:
    struct Fetch {
        double frame;
        std::int32_t planes;
    };

    explicit FakeClip(const std::string& name = std::string()) : name(name) {}
    virtual ~FakeClip() = default;
    FakeClip(const FakeClip&) = delete;
    FakeClip& operator=(const FakeClip&) = delete;

    // An image of texture type T for one frame (or for every frame without
    // an image of its own), allocated and left for the test to fill.
    template <class T>
    T& setImage(double frame, int width, int height) {
        Stored<T>* stored = new Stored<T>(width, height);
        images[frame].reset(stored);
        return stored->texture;
    }
    template <class T>
    T& setDefaultImage(int width, int height) {
        Stored<T>* stored = new Stored<T>(width, height);
        defaultImage.reset(stored);
        return stored->texture;
    }
    void setRange(double first, double last, std::int32_t code = 2) {
        rangeFirst = first;
        rangeLast = last;
        rangeCode = code;
    }

    GmBox2 getRegionOfDefinition(std::int32_t, double) override { return region; }
    bool isConnected() override { return connected; }
    std::int32_t getComponents() override { return Wrapper::pixelFormatComponents(pixelFormat); }
    std::int32_t getBitDepth() override { return Wrapper::pixelFormatBits(pixelFormat); }
    Wrapper::PixelFormat getPixelFormat() override { return pixelFormat; }
    bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t, const KvRectI*,
                    double frame) override {
        fetches.push_back(Fetch{frame, planes});
        if (refuseFetches) return false;
        std::map<double, std::unique_ptr<Image>>::const_iterator it = images.find(frame);
        const Image* image = it != images.end() ? it->second.get() : defaultImage.get();
        return image && image->fillInto(texture);
    }
    void requestFrameRange(double first, double last) override {
        requestedRanges.push_back(std::make_pair(first, last));
    }
    void requestValue(std::int32_t value) override { requestedValues.push_back(value); }
    // Without a range (code 0) both outputs get currentFrame, as the After
    // Effects clip does.
    std::int32_t getFrameRange(double& first, double& last) override {
        first = rangeCode == 2 ? rangeFirst : currentFrame;
        last = rangeCode == 2 ? rangeLast : currentFrame;
        return rangeCode;
    }
    Wrapper::PlaneMask getSupportedPlanes() override { return supportedPlanes; }

    std::string name;
    bool connected = true;
    bool refuseFetches = false;
    double rangeFirst = 0.0;
    double rangeLast = 0.0;
    std::int32_t rangeCode = 0;
    double currentFrame = 0.0;
    GmBox2 region;
    Wrapper::PixelFormat pixelFormat = Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8);
    Wrapper::PlaneMask supportedPlanes = Wrapper::ePlaneMain;
    std::vector<Fetch> fetches;
    std::vector<std::pair<double, double>> requestedRanges;
    std::vector<std::int32_t> requestedValues;

private:
    struct Image {
        virtual ~Image() = default;
        virtual bool fillInto(KvTexIndexer& target) const = 0;
    };
    template <class T>
    struct Stored : Image {
        Stored(int width, int height) : texture(width, height) {}
        bool fillInto(KvTexIndexer& target) const override {
            T* typed = dynamic_cast<T*>(&target);
            if (!typed) return false;
            typed->build(texture);
            return true;
        }
        T texture;
    };

    std::map<double, std::unique_ptr<Image>> images;
    std::unique_ptr<Image> defaultImage;
};

// The framework's host. Every answer is a field; messages are answered from
// a script (then 1 for a question, 0 otherwise).
class FakeHost : public FakeParamHostT<Wrapper::HostI>, public Wrapper::HostInterfaceVersionI {
public:
    struct Message {
        std::string text;
        std::int32_t type;
        std::string title;
    };

    FakeHost() = default;
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // A host clip of that name (replacing one of the same name).
    FakeClip& addClip(const std::string& name) {
        std::unique_ptr<FakeClip>& slot = clips[name];
        slot.reset(new FakeClip(name));
        return *slot;
    }
    FakeClip* clip(const std::string& name) {
        std::map<std::string, std::unique_ptr<FakeClip>>::iterator it = clips.find(name);
        return it == clips.end() ? nullptr : it->second.get();
    }
    // The After Effects composition; getAESpecific answers it from now on.
    FakeAESpecific& useAESpecific();
    // Output images of every depth, width x height, shared with the textures
    // fetchOutputImage fills.
    void setOutputSize(int width, int height) {
        output8.resize(width, height);
        output8.allocate();
        output16.resize(width, height);
        output16.allocate();
        outputF.resize(width, height);
        outputF.allocate();
    }
    // The input size and the matching clip rectangle and input rectangle.
    void setInputSize(float width, float height) {
        inputSize = GmVec2(width, height);
        clipRect = GmBox2(0.0f, width, 0.0f, height);
        inputRect = KvRectI{0, 0, int(width) - 1, int(height) - 1};
    }

    // ---- Instance state and refused writes ----
    // The sequence flatten: the state delegate writes itself into the bytes
    // that FakeAESpecific's readStateStream hands back. False without a
    // delegate or when its save fails.
    bool flatten();
    // A string write of a name in refusedWrites throws ParamCheckoutFailed,
    // as a host does when it cannot take the change; the value stays.
    void setStringParam(const std::string& name, const std::string& value) override {
        if (refusedWrites.count(name)) {
            log.push_back("refused setStringParam " + name);
            throw Exceptions::AfterEffects::ParamCheckoutFailed(
                "unknown()", "tests/Core/Wrapper/kvFakeHost", __LINE__, name);
        }
        FakeParamHostT<Wrapper::HostI>::setStringParam(name, value);
    }
    std::set<std::string> refusedWrites;

    // ---- Wrapper::HostI ----
    Wrapper::AESpecificI* getAESpecific() override;
    const Wrapper::AESpecificI* getAESpecificConst() const override;
    void setStateDelegate(KvSerializable* delegate) override {
        log.push_back("setStateDelegate");
        ++stateDelegateSets;
        stateDelegate = delegate;
    }
    std::string getPluginLoadPath() override { return pluginLoadPath; }
    KvSerializable* getStateDelegate() override { return stateDelegate; }
    void clearStateDelegate() override {
        log.push_back("clearStateDelegate");
        stateDelegate = nullptr;
    }
    Wrapper::ClipI* getClip(const std::string& name) override {
        log.push_back("getClip " + name);
        return clip(name);
    }
    bool hasClip(const std::string& name) override { return clips.count(name) != 0; }
    double getCurrentFrame() override { return currentFrame; }
    std::int32_t getCurrentView() override { return currentView; }
    std::int32_t getNumberOfViews() override { return numberOfViews; }
    void setCurrentFrame(double frame) override {
        std::ostringstream os;
        os << "setCurrentFrame " << frame;
        log.push_back(os.str());
        currentFrame = frame;
    }
    std::int32_t getLayerFrameRange(double& first, double& last) override {
        first = layerFirst;
        last = layerLast;
        return layerRangeCode;
    }
    double getFrameRate() override { return frameRate; }
    double getPixelAspectRatio() override { return pixelAspectRatio; }
    double getFieldScale() override { return getFieldOrder() == 0 ? 1.0 : 0.5; }
    GmVec2 getRenderScale() override { return renderScale; }
    Wrapper::PlaneMask getRenderPlanes() override { return renderPlanes; }
    KvRectI getInputRect() override { return inputRect; }
    std::int32_t getFieldOrder() override { return fieldOrder; }
    KvInterruptor* getInterruptor() override { return &interruptor.record; }
    auto_ref<KvProgressI> createProgress(const std::string& title) override {
        log.push_back("createProgress " + title);
        auto_ref<FakeProgress> progress(new FakeProgress(title));
        progresses.push_back(progress);
        return auto_ref<KvProgressI>(progress);
    }
    bool isFieldRendering() override { return getFieldOrder() != 0; }
    GmVec2 getInputSize() override { return inputSize; }
    GmBox2 getClipRect() override { return clipRect; }
    Wrapper::PixelFormat getBitDepth() override { return bitDepth; }
    std::int32_t getHostSettingA() override { return 1; }
    std::int32_t getHostSettingB() override { return 1; }
    bool fetchOutputImage(KvTexIndexer& texture, std::int32_t planes) override {
        std::ostringstream os;
        os << "fetchOutputImage " << planes;
        log.push_back(os.str());
        if (refuseOutput) return false;
        return shareOutput(texture, output8) || shareOutput(texture, output16) ||
               shareOutput(texture, outputF);
    }
    std::int32_t getContext() override { return context; }
    std::int32_t getEventModifiers() override { return eventModifiers; }
    void addValueRange(double first, double last) override {
        valueRanges.push_back(std::make_pair(first, last));
    }
    void requestValue(const std::string& clipName, std::int32_t value) override {
        requestedValues.push_back(std::make_pair(clipName, value));
    }
    const Wrapper::HostDescription& getHostDescription() override { return description; }

    // ---- Wrapper::HostInterfaceVersionI ----
    void interfaceVersion(std::int16_t& major, std::int16_t& minor) override {
        major = interfaceMajor;
        minor = interfaceMinor;
    }

    // ---- Message::HostI ----
    std::int32_t showMessage(const std::string& text, std::int32_t type,
                             const std::string& title) override {
        messages.push_back(Message{text, type, title});
        log.push_back("showMessage " + text);
        if (!answers.empty()) {
            std::int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return type == 4 ? 1 : 0;
    }

    // ---- What the host answers ----
    Wrapper::HostDescription description;
    std::map<std::string, std::unique_ptr<FakeClip>> clips;
    KvSerializable* stateDelegate = nullptr;
    std::int32_t stateDelegateSets = 0;
    // The plug-in interface version of the current call.
    std::int16_t interfaceMajor = 0;
    std::int16_t interfaceMinor = 0;
    std::string pluginLoadPath;
    double currentFrame = 0.0;
    std::int32_t currentView = -1;
    std::int32_t numberOfViews = 1;
    double layerFirst = 0.0;
    double layerLast = 0.0;
    std::int32_t layerRangeCode = 0;
    double frameRate = 24.0;
    double pixelAspectRatio = 1.0;
    std::int32_t fieldOrder = 0;
    GmVec2 renderScale = GmVec2(1.0f, 1.0f);
    Wrapper::PlaneMask renderPlanes = Wrapper::ePlaneMain;
    KvRectI inputRect = KvRectI{0, 0, 0, 0};
    GmVec2 inputSize;
    GmBox2 clipRect;
    Wrapper::PixelFormat bitDepth = Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8);
    std::int32_t context = Wrapper::eContextMultiInput;
    std::int32_t eventModifiers = 0;
    bool refuseOutput = false;
    FakeInterruptor interruptor;
    // Answers of showMessage in order.
    std::deque<std::int32_t> answers;

    // ---- What the host was told ----
    std::vector<Message> messages;
    std::vector<auto_ref<FakeProgress>> progresses;
    std::vector<std::pair<double, double>> valueRanges;
    std::vector<std::pair<std::string, std::int32_t>> requestedValues;
    KvTextureARGB8 output8;
    KvTextureARGB16 output16;
    KvTextureARGBF outputF;

private:
    template <class T>
    static bool shareOutput(KvTexIndexer& target, T& output) {
        T* typed = dynamic_cast<T*>(&target);
        if (!typed || !output.pixels) return false;
        typed->build(output);
        return true;
    }

    std::unique_ptr<FakeAESpecific> aeSpecific;
};

}  // namespace Test
}  // namespace Halden

#include "kvFakeAESpecific.h"

namespace Halden {
namespace Test {

inline FakeHost::~FakeHost() {}

inline FakeAESpecific& FakeHost::useAESpecific() {
    if (!aeSpecific) aeSpecific.reset(new FakeAESpecific(this));
    return *aeSpecific;
}

inline bool FakeHost::flatten() {
    log.push_back("flatten");
    if (!stateDelegate) return false;
    std::stringstream stream;
    if (!stateDelegate->save(stream)) return false;
    useAESpecific().stateStream = stream.str();
    return true;
}

inline Wrapper::AESpecificI* FakeHost::getAESpecific() {
    return aeSpecific.get();
}

inline const Wrapper::AESpecificI* FakeHost::getAESpecificConst() const {
    return aeSpecific.get();
}

}  // namespace Test
}  // namespace Halden
