// A plug-in for the scene writer's tests: an effect named like the product,
// whose one parameter ("Run", under a disk id of the product) runs the action
// its test handed over.

#include "kvAEEntry.h"
#include "kvAEWrapperHost.h"
#include "kvAEWrapperHostSpecific.h"
#include "kvException.h"
#include "kvSceneTestHook.h"
#include "kvWrapperEffect.h"

namespace {

using namespace Halden;

const char* const kFactory =
    "<factory name='Vantage' label='Scene Test' group='Tests' contexts='filter'"
    " components='colour' versionMajor='1' versionMinor='0' bitdepths='8 '"
    " temporalAccess='false'/>";

// The set-up of SceneTestEffect parses this text. afterParamChange does not ask which parameter
// changed, so a second one added here could run the action too.
const char* const kEffect = R"(<effect name='Vantage'>
  <clipset><clip name='source' isSourceclip='true' label='Source' optional='false'/></clipset>
  <paramset><int name='numberFeatures' label='Run' default='0'/></paramset>
</effect>)";

// One pending slot, not a queue: a second action set before the next parameter change replaces the
// first. The context stays set after the run; only the action is cleared.
SceneTest::Action gAction = nullptr;
void* gContext = nullptr;

class HostProbe : public SceneTest::Probe {
public:
    explicit HostProbe(AfterEffects::Host& host) : host(host) {}
    Wrapper::AESpecificI& ae() override { return host; }
    int countCameraLayers() override { return host.countCameraLayers(); }
    int countSolidLayers() override { return host.countSolidLayers(); }
    int countNullLayers() override { return host.countNullLayers(); }
    std::string uniqueName(int n, const std::string& kind,
                           const std::vector<std::string>& existing) override {
        return AfterEffects::makeUniqueLayerName(host, n, kind, existing);
    }
    void setError(int code) override { host.setError(code); }
    int error() override { return host.getError(); }
    double currentFrame() override { return host.getCurrentFrame(); }
    // Only framework exceptions become text, as "<class name>: <message>". Anything else f throws,
    // such as a std::bad_alloc, passes through to the action and on out of afterParamChange.
    std::string attempt(const std::function<void()>& f) override {
        try {
            f();
        } catch (Exceptions::ExceptionI& e) {
            return std::string(e.className()) + ": " + Exceptions::messageText(e.record());
        }
        return std::string();
    }

private:
    // Borrowed from the running effect. The probe lives on the stack of afterParamChange, so an
    // action must not keep a pointer to it.
    AfterEffects::Host& host;
};

class SceneTestEffect : public Wrapper::EffectI {
public:
    explicit SceneTestEffect(std::int32_t context) : EffectI(context) { readDescription(kEffect); }
    void afterParamChange() override {
        // The cast gives null for a missing host or one of another type; the action then stays
        // pending for a later change.
        auto* host = dynamic_cast<AfterEffects::Host*>(getHost());
        if (!host || !gAction) return;
        SceneTest::Action action = gAction;
        // Cleared before the call, so a parameter change that the action itself sets off finds
        // nothing to run instead of recursing, and an action that throws is not run again. The
        // action may also hand over its successor, which clearing afterwards would lose.
        gAction = nullptr;
        HostProbe probe(*host);
        action(probe, gContext);
    }
    void renderFrame(Wrapper::PixelFormat) override {}
};

}  // namespace

namespace Halden {
namespace AfterEffects {

std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    return {auto_ref<Wrapper::EffectFactory>(
        new Wrapper::EffectFactoryTemplate<SceneTestEffect>(kFactory))};
}

}  // namespace AfterEffects
}  // namespace Halden

// C linkage keeps the exported name unmangled, so it must stay equal to kSetActionSymbol. A null
// action withdraws a pending one.
extern "C" PF_EXPORT void kvSceneTestSetAction(SceneTest::Action action, void* context) {
    gAction = action;
    gContext = context;
}

extern "C" PF_EXPORT PF_Err sceneTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra) PF_ENTRY_SYMBOL;

extern "C" PF_Err sceneTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return Halden::AfterEffects::effectMain(cmd, in_data, out_data, params, output, extra);
}
