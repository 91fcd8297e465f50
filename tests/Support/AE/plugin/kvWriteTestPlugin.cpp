// A plug-in for the parameter writers' tests: an effect with a parameter of
// every written kind, whose "Run" parameter runs the action its test handed
// over. Built a second time named like the product (KV_WRITE_TEST_PRODUCT),
// with the product's statistics parameters.

#include "kvAEEntry.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvWrapperEffect.h"
#include "kvWriteTestHook.h"

namespace {

using namespace Halden;

#ifdef KV_WRITE_TEST_PRODUCT
// The factory and the effect description carry the same name in each build, here the product's, so
// rename both together.
const char* const kFactory =
    "<factory name='Vantage' label='Write Test' group='Tests' contexts='filter'"
    " components='colour' versionMajor='1' versionMinor='0' bitdepths='8 '"
    " temporalAccess='false'/>";

// This build has no parameter named run: the one labelled "Run" is numberFeatures, which is also a
// statistics parameter.
const char* const kEffect = R"(<effect name='Vantage'>
  <clipset><clip name='source' isSourceclip='true' label='Source' optional='false'/></clipset>
  <paramset>
    <int name='numberFeatures' label='Run' default='0'/>
    <double name='overallError' label='Overall Error' default='0'/>
    <double name='minTrackLifetimeTh' label='Lifetime' default='0'/>
    <double name='knownFocalLength' label='Focal Length' default='35'/>
  </paramset>
</effect>)";
#else
const char* const kFactory =
    "<factory name='WriteTest' label='Write Test' group='Tests' contexts='filter'"
    " components='colour' versionMajor='1' versionMinor='0' bitdepths='8 '"
    " temporalAccess='false'/>";

const char* const kEffect = R"(<effect name='WriteTest'>
  <clipset><clip name='source' isSourceclip='true' label='Source' optional='false'/></clipset>
  <paramset>
    <int name='run' label='Run' default='0'/>
    <double name='amount' label='Amount' default='1'/>
    <choice name='mode' label='Mode' default='A' animatable='true'>
      <option value='0' label='A'/>
      <option value='1' label='B'/>
      <option value='2' label='C'/>
    </choice>
    <angle name='spin' label='Spin' default='0'/>
    <rgb name='tint' label='Tint' default='0 0 0'/>
    <string name='note' label='Note' default=''/>
    <custom name='blob' label='Blob'/>
    <rectd name='box' label='Box' normalisedDefault='0.1 0.9 0.2 0.8'/>
    <camera name='cam' label='Cam'/>
    <double name='overallError' label='Overall Error' default='0'/>
  </paramset>
</effect>)";
#endif

// Holds at most one waiting action; null means that the next parameter change does nothing.
WriteTest::Action gAction = nullptr;
// Borrowed from the test and left set after the run, so what it points to has to live until the
// action has finished.
void* gContext = nullptr;

// Lives on the stack of afterParamChange and only borrows the host, so an action must not keep the
// probe or the params() reference for later.
class HostProbe : public WriteTest::Probe {
public:
    explicit HostProbe(AfterEffects::Host& host) : host(host) {}
    Param::NamedParamSetI& params() override { return host; }
    void setCurrentFrame(double frame) override { host.setCurrentFrame(frame); }
    void beginKeyframeBlock() override { host.beginKeyframeBlock(); }
    void endKeyframeBlock() override { host.endKeyframeBlock(); }
    // Returned by value: the test gets a snapshot, and keys written afterwards show up only in a
    // new call.
    std::map<std::string, double> pendingKeys() override { return host.nextKeyTimes; }
    int error() override { return host.getError(); }
    // Only the framework's exceptions become text, as "Class: message"; anything else f throws
    // passes through to the caller. An empty result means that f returned normally.
    std::string attempt(const std::function<void()>& f) override {
        try {
            f();
        } catch (Exceptions::ExceptionI& e) {
            return std::string(e.className()) + ": " + Exceptions::messageText(e.record());
        }
        return std::string();
    }

private:
    AfterEffects::Host& host;
};

class WriteTestEffect : public Wrapper::EffectI {
public:
    explicit WriteTestEffect(std::int32_t context) : EffectI(context) { readDescription(kEffect); }
    void afterParamChange() override {
        // A host of another type, or none, gives null here. The return then comes before the
        // action is cleared, so it stays waiting for a later change.
        auto* host = dynamic_cast<AfterEffects::Host*>(getHost());
        if (!host || !gAction) return;
        WriteTest::Action action = gAction;
        // Cleared before the call, so a parameter change that the action itself sets off finds
        // null and returns instead of running the action again. An action that throws is likewise
        // not repeated, and one that hands over a successor does not have it wiped on return.
        gAction = nullptr;
        HostProbe probe(*host);
        action(probe, gContext);
    }
    // Draws nothing: the tests look at parameters, not at pixels.
    void renderFrame(Wrapper::PixelFormat) override {}
};

}  // namespace

namespace Halden {
namespace AfterEffects {

// The framework gets its factories from this function; the host description is ignored, so the
// same single factory is returned whatever the host.
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    return {auto_ref<Wrapper::EffectFactory>(
        new Wrapper::EffectFactoryTemplate<WriteTestEffect>(kFactory))};
}

}  // namespace AfterEffects
}  // namespace Halden

// C linkage keeps the exported name equal to the text in kSetActionSymbol, so change both
// together. A second call before the action has run replaces it, and a null action withdraws it.
extern "C" PF_EXPORT void kvWriteTestSetAction(WriteTest::Action action, void* context) {
    gAction = action;
    gContext = context;
}

// Declared apart from its definition because GCC takes a trailing attribute or symbol label on a
// declaration but not on a function body. The definition below has to keep the same signature to
// pick up these markers.
extern "C" PF_EXPORT PF_Err writeTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra) PF_ENTRY_SYMBOL;

extern "C" PF_Err writeTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return Halden::AfterEffects::effectMain(cmd, in_data, out_data, params, output, extra);
}
