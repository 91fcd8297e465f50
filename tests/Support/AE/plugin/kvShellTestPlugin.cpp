// A plug-in for the shell's tests: the shell serving a small framework
// effect that uses every describable parameter type, groups, a camera and a
// matte, and keeps a text state through the host's state delegate.
//
// KV_SHELL_TEST_FAULT makes the effect fail on purpose: "<kind>@<where>",
// kind one of bad_alloc, oom, oom_worker, interrupt, other, inadequate (the
// host lacks what the effect needs); where one of construct, paramChanged.
// "<extra>@describe" adds a parameter the host cannot take: unknown (a view
// chooser), light, twice (a second "About") or sources (a second source
// clip).
//
// KV_SHELL_TEST_VARIANT=overlay describes instead an effect with one source
// clip and no matte, crop or edge parameters, that renders its source
// inverted and draws into the viewers one widget, a 6 x 6 square at layer
// pixel (20, 10) to (26, 16), which records its pen events; it binds 'Q',
// keeps a hidden "ContextMenu" and has the push button "Go". What it sees is
// appended to the file KV_SHELL_TEST_OUT: "O<window>" for an overlay made,
// "D", "U" for pen down and up on the widget, "M" for a pen down on the menu,
// "Q" for the key, "G" for the button and "C" for a change of "count".
// KV_SHELL_TEST_FAULT "<kind>@overlay" makes the overlay's set-up fail and
// "<kind>@penDown" the widget's pen down, "<kind>@keyDown" the key's command
// (kinds as for construct).
//
// KV_SHELL_TEST_KEYS runs keyframe operations of the host on every change of
// "count", each answer a line appended to the file KV_SHELL_TEST_OUT:
// operations split by ';', each "<op> <name> [<number> [<number>]]" with op
// one of count, animated, time (key index), find (frame, direction),
// delete (key index), deleteAt (frame), deleteAll, enable (0 or 1),
// nextKey (frame), pending (how many next key times the host holds).
// Keyframe blocks: "begin <undo group name, to the end>", end, beginBlock,
// endBlock, "add <name> <frame> <value> [<block name>, - for none]" (a key
// on the parameter's effect stream at time_step x frame, answering the
// host's recorded error), block (the entries of both block tables),
// "forget pf|stream" (drops a cached suite so that it is asked for again),
// "stale <name> <frame> <value>" (a key whose value names a disposed stream),
// "goto <frame>" (moves the host there; the re-render requests it leaves).

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include <GL/gl.h>

#include "kvAEEntry.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFunctor.h"
#include "kvMultiThreader.h"
#include "kvSerializable.h"
#include "kvWidget.h"
#include "kvWidgetManager.h"
#include "kvWrapperEffect.h"

namespace {

using namespace Halden;

const char* const kFactory =
    "<factory name='ShellTest' label='Shell Test' group='Tests' contexts='filter'"
    " components='colour' versionMajor='1' versionMinor='0' bitdepths='8 16 float '"
    " temporalAccess='false'/>";

const char* const kEffect = R"(<effect name='ShellTest'>
  <clipset>
    <clip name='source' isSourceclip='true' label='Source' optional='false'/>
    <clip name='mask' clipPlanes='mask' label='Matte' optional='true' fallback='source'
          maskComponentChoiceParam='maskComponent'/>
  </clipset>
  <paramset>
    <choice name='maskComponent' label='Matte Component' default='None'>
      <option value='0' label='None'/>
    </choice>
    <int name='count' label='Count' default='7' min='5' visualMin='2'/>
    <double name='amount' label='Amount' default='0.5'/>
    <double name='wide' label='Wide' default='0' visualMin='0' visualMax='1000'/>
    <scale name='zoom' label='Zoom' default='1' visualMax='4'/>
    <angle name='spin' label='Spin' default='90'/>
    <xpos name='offset' label='Offset' normalisedDefault='0.25'/>
    <timepos name='start' label='Start' default='0' visualMin='0' visualMax='1000' animatable='false' enabled='false'/>
    <bool name='flag' label='Flag' default='true'/>
    <rgb name='tint' label='Tint' default='1 0.5 0'/>
    <rgba name='wash' label='Wash' default='0 0 1 0.5'/>
    <choice name='display' label='Display' default='Tracks'>
      <option value='0' label='Tracks'/>
      <option value='1' label='Track Quality'/>
      <option value='2' label='Point Quality'/>
    </choice>
    <filtering name='filter' label='Filter' default='Nearest'>
      <option value='0' label='Nearest'/>
      <option value='1' label='Linear'/>
    </filtering>
    <string name='note' label='Note' default='ignored' secret='true' significant='true'/>
    <custom name='blob' label='Blob'/>
    <pushbutton name='go' label='Go'/>
    <double2 name='point' label='Point' default='32 16'/>
    <pos2d name='centre' label='Centre' normalisedDefault='0.5 0.25'/>
    <size2d name='extent' label='Extent' normalisedDefault='0.5 0.5'/>
    <radius2d name='reach' label='Reach' normalisedDefault='0.25 0.25'/>
    <scale2d name='stretch' label='Stretch' default='1 1'/>
    <rectd name='box' label='Box' normalisedDefault='0.1 0.9 0.2 0.8'/>
    <bool name='long' label='A label far longer than thirty-one characters'/>
    <camera name='cam' label='Cam' secret='true'/>
  </paramset>
</effect>)";

const char* const kLayout = R"(<effect name='ShellTest'>
  <layout>
    <hierarchy>
      <param name='maskComponent'/>
      <param name='mask'/>
      <param name='count'/>
      <group name='looks' label='Looks'>
        <param name='tint'/>
        <param name='wash'/>
        <group name='inner' label='Inner'>
          <param name='zoom'/>
        </group>
      </group>
    </hierarchy>
  </layout>
</effect>)";

const char* const kOverlayEffect = R"(<effect name='ShellTest'>
  <clipset>
    <clip name='source' isSourceclip='true' label='Source' optional='false'/>
  </clipset>
  <paramset>
    <int name='count' label='Count' default='7'/>
    <pushbutton name='go' label='Go'/>
  </paramset>
</effect>)";

bool overlayVariant() {
    const char* v = std::getenv("KV_SHELL_TEST_VARIANT");
    return v && std::string(v) == "overlay";
}

const char* const kUnknownParam =
    "<effect name='ShellTest'><paramset><viewchooser name='view'/></paramset></effect>";
const char* const kLightParam =
    "<effect name='ShellTest'><paramset><light name='sun'/></paramset></effect>";
const char* const kSecondAbout =
    "<effect name='ShellTest'><paramset><double name='About'/></paramset></effect>";

const char* const kSecondSource =
    "<effect name='ShellTest'><clipset><clip name='other' optional='false'/></clipset></effect>";

std::string fault(const char* where) {
    const char* f = std::getenv("KV_SHELL_TEST_FAULT");
    if (!f) return std::string();
    std::string text(f);
    const std::size_t at = text.find('@');
    if (at == std::string::npos || text.substr(at + 1) != where) return std::string();
    return text.substr(0, at);
}

struct WorkerFailure : public Thread::Forker<WorkerFailure> {
    void part() {
        if (threadIndex() != 0 || threadCount() == 1)
            throw Exceptions::OutOfMemory("unknown()", "tests/Support/AE/plugin", __LINE__,
                                          std::int32_t(64), "Image allocation");
    }
};

void failAt(const char* where) {
    const std::string kind = fault(where);
    if (kind.empty()) return;
    // Each deliberate failure starts from an empty exception stack: a kept
    // out-of-memory or cancel failure would classify it otherwise.
    Exceptions::ExceptionStack::clear();
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "oom")
        throw Exceptions::OutOfMemory("unknown()", "tests/Support/AE/plugin", __LINE__,
                                      std::int32_t(64), "Image allocation");
    if (kind == "oom_worker") {
        WorkerFailure w;
        w.Forker<WorkerFailure>::run(&WorkerFailure::part);
    }
    if (kind == "interrupt")
        throw Exceptions::AfterEffects::InterruptedCritical("unknown()", "tests/Support/AE/plugin",
                                                            __LINE__, "cancelled");
    if (kind == "other")
        throw Exceptions::BadValue("unknown()", "tests/Support/AE/plugin", __LINE__,
                                   "deliberate failure");
    if (kind == "inadequate")
        throw Exceptions::Wrapper::HostInadequate("unknown()", "tests/Support/AE/plugin", __LINE__,
                                                  "deliberate failure");
}

// The instance state: a text the effect appends to.
struct TextState : public KvSerializable {
    std::string text;
    bool save(std::iostream& stream) override {
        stream << text;
        return true;
    }
    bool load(std::iostream& stream) override {
        text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        return true;
    }
};

class ShellTestEffect;

// A key on the named parameter's own effect stream, as a keyed write makes it.
A_Err addKey(AfterEffects::Host& host, const std::string& name, double frame, double value,
             const std::string& blockName) {
    AEGP_EffectRefH effect = host.getEffectRef();
    AEGP_StreamRefH stream = host.getEffectStream(name, effect);
    AEGP_StreamValue2 v{};
    v.streamH = stream;
    v.val.one_d = value;
    const A_Err err = host.addKeyframe(
        stream, std::int32_t(double(host.inData()->time_step) * frame), v, blockName);
    if (AEGP_StreamSuite9* s = AfterEffects::Suite<AEGP_StreamSuite9>::acquire(false))
        if (stream) s->AEGP_DisposeStream(stream);
    if (AEGP_EffectSuite2* fx = AfterEffects::Suite<AEGP_EffectSuite2>::acquire(false))
        if (effect) fx->AEGP_DisposeEffect(effect);
    return err;
}

void runBlockOp(AfterEffects::Host& host, const std::string& line, std::ostream& answers) {
    std::istringstream op(line);
    std::string what, name, frame, value, blockName;
    op >> what >> name >> frame >> value >> blockName;
    if (what == "begin") host.beginUndoGroup(line.size() > 6 ? line.substr(6) : std::string());
    if (what == "end") host.endUndoGroup();
    if (what == "beginBlock") host.beginKeyframeBlock();
    if (what == "endBlock") host.endKeyframeBlock();
    if (what == "add")
        answers << addKey(host, name, std::strtod(frame.c_str(), nullptr),
                          std::strtod(value.c_str(), nullptr),
                          blockName.empty()  ? name
                          : blockName == "-" ? std::string()
                                             : blockName);
    if (what == "block") {
        std::size_t pending = 0;
        for (const auto& entry : host.pendingKeyframes) pending += entry.second.size();
        answers << host.keyframeAdds.size() << " " << pending;
    }
    if (what == "stale") {
        AEGP_EffectRefH effect = host.getEffectRef();
        AEGP_StreamRefH gone = host.getEffectStream(name, effect);
        AEGP_StreamSuite9* s = AfterEffects::Suite<AEGP_StreamSuite9>::acquire(true);
        s->AEGP_DisposeStream(gone);
        AEGP_StreamRefH stream = host.getEffectStream(name, effect);
        AEGP_StreamValue2 v{};
        v.streamH = gone;
        v.val.one_d = std::strtod(value.c_str(), nullptr);
        host.addKeyframe(
            stream,
            std::int32_t(double(host.inData()->time_step) * std::strtod(frame.c_str(), nullptr)), v,
            std::string());
        s->AEGP_DisposeStream(stream);
        if (AEGP_EffectSuite2* fx = AfterEffects::Suite<AEGP_EffectSuite2>::acquire(false))
            fx->AEGP_DisposeEffect(effect);
    }
    if (what == "goto") {
        host.setCurrentFrame(std::strtod(name.c_str(), nullptr));
        for (double f : host.rerenderFrames) answers << f << " ";
    }
    if (what == "forget" && name == "pf")
        AfterEffects::Suite<AEGP_PFInterfaceSuite1>::release(false);
    if (what == "forget" && name == "stream")
        AfterEffects::Suite<AEGP_StreamSuite9>::release(false);
}

void runKeyScript(Param::NamedParamSetI& host) {
    const char* script = std::getenv("KV_SHELL_TEST_KEYS");
    const char* out = std::getenv("KV_SHELL_TEST_OUT");
    if (!script || !out) return;
    std::ofstream answers(out, std::ios::app);
    std::istringstream ops(script);
    std::string line;
    while (std::getline(ops, line, ';')) {
        std::istringstream op(line);
        std::string what, name, first, second;
        op >> what >> name >> first >> second;
        const double a = std::strtod(first.c_str(), nullptr);
        const double b = std::strtod(second.c_str(), nullptr);
        try {
            if (what == "count") answers << host.getNumKeys(name);
            if (what == "animated") answers << host.isAnimated(name);
            if (what == "time") answers << host.getKeyTime(name, std::int32_t(a));
            if (what == "find") {
                double key = -99;
                const bool found = host.findKeyTime(name, a, std::int32_t(b), key);
                answers << found << " " << key;
            }
            if (what == "delete") host.deleteKey(name, std::int32_t(a));
            if (what == "deleteAt") host.deleteKeyAtTime(name, a);
            if (what == "deleteAll") host.deleteAllKeys(name);
            if (what == "enable") host.setEnabled(name, a != 0);
            if (what == "nextKey") host.setNextKeyTime(name, a);
            if (what == "pending")
                answers << dynamic_cast<AfterEffects::Host&>(host).nextKeyTimes.size();
            runBlockOp(dynamic_cast<AfterEffects::Host&>(host), line, answers);
        } catch (Exceptions::ExceptionI& e) {
            answers << "throws " << e.className();
        }
        answers << "\n";
    }
}

// Appends "abcd" to the state on every host change of the parameter.
struct AppendOnChange : public ValueChangedCBI {
    AppendOnChange(TextState* state, Wrapper::EffectI* effect) : state(state), effect(effect) {}
    void valueChanged(std::int32_t) override {
        state->text += "abcd";
        if (effect->getHost()) runKeyScript(*effect->getHost());
    }
    TextState* state;
    Wrapper::EffectI* effect;
};

void note(const std::string& what) {
    if (const char* out = std::getenv("KV_SHELL_TEST_OUT"))
        std::ofstream(out, std::ios::app) << what;
}

// The variant's widget: an opaque red square that takes the pen inside it.
struct Square : public Widget::Widget {
    Square() : Widget("Square") {}
    // Widget coordinates through the view: the pen arrives in buffer pixels.
    int32_t hitTest(GmVec2 p, GmVec2) override {
        const GmVec2 a = transformPoint(GmVec2(20.0f, 10.0f));
        const GmVec2 b = transformPoint(GmVec2(26.0f, 16.0f));
        const bool inside = std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
                            std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
        return inside ? Halden::Widget::hitActive : Halden::Widget::hitNone;
    }
    void penDown(GmVec2) override {
        failAt("penDown");
        note("D");
    }
    void penUp(GmVec2) override { note("U"); }
    void draw() override {
        glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
        glPushMatrix();
        multiplyGLMatrix();
        glBegin(GL_QUADS);
        glVertex2f(20.0f, 10.0f);
        glVertex2f(26.0f, 10.0f);
        glVertex2f(26.0f, 16.0f);
        glVertex2f(20.0f, 16.0f);
        glEnd();
        glPopMatrix();
    }
};

// A hidden menu that takes every click once shown.
struct Menu : public Widget::Widget {
    Menu() : Widget("ContextMenu") { visible = false; }
    int32_t hitTest(GmVec2, GmVec2) override { return Halden::Widget::hitActive; }
    void penDown(GmVec2) override { note("M"); }
};

struct KeyHandler : public Widget::CommandHandler {
    bool execute(const std::string&) override {
        failAt("keyDown");
        note("Q");
        return true;
    }
};

// KV_SHELL_TEST_FAULT "cancel@<where>": the command ends as a cancel by the
// user ends it, through the host's interruptor.
struct CancelOnFault : public ValueChangedCBI {
    CancelOnFault(Wrapper::EffectI* effect, const char* where, const char* noteText)
        : effect(effect), where(where), noteText(noteText) {}
    void valueChanged(std::int32_t) override {
        note(noteText);
        // "rerender@change": a render-driven analysis waits for frame 7.
        if (fault(where) == "rerender") {
            effect->setAnalysisState(1);
            if (auto* host = dynamic_cast<AfterEffects::Host*>(effect->getHost()))
                host->rerenderFrames = {7.0};
        }
        if (fault(where) != "cancel") return;
        if (KvInterruptor* i = effect->getInterruptor()) {
            i->state = 1;
            i->argument = 10000;
        }
    }
    Wrapper::EffectI* effect;
    const char* where;
    const char* noteText;
};

// Colour channels become white less themselves; alpha stays.
template <class P>
struct InvertColour {
    void operator()(const P& in, P& out) const {
        out = in;
        for (int c = 1; c < 4; ++c)
            out.v[c] = static_cast<typename P::Channel>(P::kWhite - in.v[c]);
    }
};

template <class P>
void renderInverted(Wrapper::EffectI& effect) {
    Wrapper::HostI* host = effect.getHost();
    KvTexture<P> output, source;
    if (!host || !host->fetchOutputImage(output, Wrapper::ePlaneMain)) return;
    auto_ref<Wrapper::Clip> clip = effect.getClip("source", false);
    if (!clip ||
        !clip->fetchImage(source, Wrapper::ePlaneMain, -1, nullptr, effect.getCurrentFrame()))
        return;
    InvertColour<P> op;
    Processor::Functor2<P, P, InvertColour<P>> f(op);
    f.process(source, output);
}

class ShellTestEffect : public Wrapper::EffectI {
public:
    explicit ShellTestEffect(std::int32_t context) : EffectI(context) {
        failAt("construct");
        if (overlayVariant()) {
            readDescription(kOverlayEffect);
            getParam("go", true)
                ->addCallback(auto_ref<ValueChangedCBI>(new CancelOnFault(this, "press", "G")));
            getParam("count", true)
                ->addCallback(auto_ref<ValueChangedCBI>(new CancelOnFault(this, "change", "C")));
            return;
        }
        readDescription(kEffect);
        readDescription(kLayout);
        const std::string extra = fault("describe");
        if (extra == "unknown") readDescription(kUnknownParam);
        if (extra == "light") readDescription(kLightParam);
        if (extra == "twice") readDescription(kSecondAbout);
        if (extra == "sources") readDescription(kSecondSource);
        getParam("count", true)
            ->addCallback(auto_ref<ValueChangedCBI>(new AppendOnChange(&state, this)));
    }
    void hostChanged() override {
        if (getHost()) getHost()->setStateDelegate(&state);
    }
    void paramChanged() override {
        failAt("paramChanged");
        state.text += "P";
    }
    void renderFrame(Wrapper::PixelFormat format) override {
        if (!overlayVariant()) return;
        switch (Wrapper::pixelFormatBits(format)) {
            case 8:
                renderInverted<PixelARGB8>(*this);
                break;
            case 16:
                renderInverted<PixelARGB16>(*this);
                break;
            case 32:
                renderInverted<PixelARGBF>(*this);
                break;
            default:
                break;
        }
    }
    // KV_SHELL_TEST_MESSAGE: the variant's status over the viewers.
    std::string& getUserMessage() override {
        const char* m = std::getenv("KV_SHELL_TEST_MESSAGE");
        userMessage = overlayVariant() && m ? m : "";
        return userMessage;
    }
    void createOverlay(Widget::Manager* manager) override {
        if (!overlayVariant()) return;
        note("O" + std::to_string(manager->windowKind()));
        failAt("overlay");
        if (manager->windowKind() == PF_Window_EFFECT) return;
        manager->addChild(auto_ref<Widget::Widget>(new Square()));
        manager->addChild(auto_ref<Widget::Widget>(new Menu()));
        manager->addHotKey(0x51, "quit");
        manager->eventManager.addHandler(auto_ref<Widget::CommandHandler>(new KeyHandler()),
                                         "quit");
    }

    TextState state;
};

}  // namespace

namespace Halden {
namespace AfterEffects {

std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    return {auto_ref<Wrapper::EffectFactory>(
        new Wrapper::EffectFactoryTemplate<ShellTestEffect>(kFactory))};
}

}  // namespace AfterEffects
}  // namespace Halden

extern "C" PF_EXPORT PF_Err shellTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra) PF_ENTRY_SYMBOL;

extern "C" PF_Err shellTestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return Halden::AfterEffects::effectMain(cmd, in_data, out_data, params, output, extra);
}
