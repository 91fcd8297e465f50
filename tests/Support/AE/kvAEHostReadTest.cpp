// The host object's parameter readers against a host whose checkout hands
// out recorded definitions: host times, conversions, permissions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "kvAEHaldenFunctions.h"
#include "kvAEParamDescriptions.h"
#include "kvAEWrapperHost.h"
#include "kvExceptionRecord.h"
#include "kvExceptionTemplate.h"
#include "kvWrapperEffect.h"
#include "kvWrapperEffectInfo.h"

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;

// Covers the parameter kinds the readers convert. The defaults are distinct, so a lenient read
// that falls back to the description can be told from a zeroed host value. Option B carries the
// value 4 rather than its position 1, and count is not animatable for the sake of the key time
// test.
class ReadEffect : public Wrapper::EffectI {
public:
    explicit ReadEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='R'><clipset><clip name='source' isSourceclip='true'/></clipset>"
            "<paramset><xsize name='width' default='0.5'/><xpos name='left'/>"
            "<scale name='zoom' default='1'/><angle name='spin' default='0.5'/>"
            "<choice name='mode' default='B'><option value='0' label='A'/>"
            "<option value='4' label='B'/></choice><int name='count' default='3' "
            "animatable='false'/>"
            "<double name='amount' default='0.3'/><bool name='flag' default='true'/>"
            "<pos2d name='centre'/><size2d name='extent'/><rgb name='tint' default='1 0.5 0'/>"
            "<camera name='cam'/></paramset></effect>");
    }
    void renderFrame(Wrapper::PixelFormat) override {}
};

bool says(Exceptions::ExceptionI& e, const std::string& text) {
    return Exceptions::messageText(e.record()).find(text) != std::string::npos;
}

const char* const kFactory =
    "<factory name='R' contexts='filter' versionMajor='1' versionMinor='0'"
    " fieldRenderTwiceAlways='false'/>";

// Host values by index; every checkout is recorded with its time and step.
struct FakeParams {
    // Looking up an index that no test has set creates a zeroed definition, so reading an unset
    // parameter succeeds and gives zeros.
    std::map<std::int32_t, PF_ParamDef> defs;
    std::vector<std::pair<std::int32_t, std::int32_t>> checkouts;  // index, time
    std::vector<std::int32_t> steps;
    // Compared with the number of checkouts to show that each definition handed out was given
    // back.
    int checkins = 0;
    std::string checkedInName;
    // When not 0, checkout returns this before it records anything or touches the caller's
    // definition.
    PF_Err refuse = 0;
};
// The host callbacks are plain functions, so they reach the running test's records through this
// pointer. SetUp sets it and TearDown clears it.
FakeParams* fake = nullptr;

PF_Err checkout(PF_ProgPtr, int32_t index, int32_t time, int32_t step, uint32_t, PF_ParamDef* p) {
    if (fake->refuse) return fake->refuse;
    fake->checkouts.emplace_back(index, time);
    fake->steps.push_back(step);
    *p = fake->defs[index];
    return 0;
}
PF_Err checkin(PF_ProgPtr, PF_ParamDef* p) {
    ++fake->checkins;
    // The name is taken at check-in, so a label written between checkout and check-in can be seen
    // by the test.
    fake->checkedInName = p->name;
    return 0;
}

// Builds a host inside a render call whose parameters can come from two places: `params`, reached
// through checkout, and `array`, the host's own list. Tests put different values in the two to see
// which one was read.
class HostRead : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &params;
        Exceptions::registerErrorTemplates();
        createSubParamTable();
        in.utils = &utils;
        utils.ansi.strcpy = [](char* d, const char* s) -> int {
            std::strcpy(d, s);
            return 0;
        };
        in.inter.checkout_param = &checkout;
        in.inter.checkin_param = &checkin;
        in.time_step = 100;
        // With the two steps unequal, a time computed from the wrong one shows. Frame 3 is host
        // time 300 by time_step, while current_time 100 is frame 100 / 50 = 2 by the local step.
        in.local_time_step = 50;  // differs from time_step on purpose
        in.time_scale = 2500;
        in.current_time = 100;  // frame 2
        in.total_time = 1000;   // 20 frames at the local step
        in.width = 1920;
        in.height = 1080;
        in.pixel_aspect_ratio = {1, 1};
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        // The first call has no parameter array, because its size depends on the host's index
        // table, which exists only once the host is built. The call is then left and entered again
        // with the array in place.
        enter(PF_Cmd_RENDER, &extraData);
        auto_ref<Wrapper::EffectFactory> factory(
            new Wrapper::EffectFactoryTemplate<ReadEffect>(kFactory));
        host = auto_ref<Host>(new Host(factory, 4));
        array.assign(std::size_t(host->paramIndices().size() + 8), PF_ParamDef{});
        pointers.clear();
        // The pointers aim into the vector's storage, so the array must not be resized after this.
        for (auto& d : array) pointers.push_back(&d);
        in.num_params = std::int32_t(array.size());
        leave();
        enter(PF_Cmd_RENDER, &extraData);
    }
    void TearDown() override {
        // Reverse order of SetUp: the host goes while its call is still pushed, and the
        // sub-parameter table goes last.
        host = auto_ref<Host>();
        leave();
        destroySubParamTable();
        fake = nullptr;
    }
    // Passing extra data decides where the current frame is read: with it through checkout,
    // without it from the host's array.
    void enter(PF_Cmd cmd, void* extra) {
        pushZeitgeist(&in, &out, nullptr, pointers.empty() ? nullptr : pointers.data(), extra, cmd);
        pushed = true;
    }
    void leave() {
        // The flag keeps pushes and pops paired, so TearDown can call leave() whatever state the
        // test ended in.
        if (pushed) popZeitgeist();
        pushed = false;
    }
    std::int32_t index(const std::string& name) { return host->paramIndex(name, true); }
    // Gives the definition that checkout will hand out, creating a zeroed one on first use. It
    // does not touch the entry in `array`.
    PF_ParamDef& def(const std::string& name) { return params.defs[index(name)]; }

    FakeParams params;
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
    int extraData = 0;
    std::vector<PF_ParamDef> array;
    std::vector<PF_ParamDef*> pointers;
    bool pushed = false;
    auto_ref<Host> host;
};

TEST_F(HostRead, HostTimesOfAFrame) {
    def("amount").u.fs_d.value = 7.0;
    struct Case {
        double frame;
        // A frame becomes frame * time_step cut toward zero: 2.5 gives 250, and 1.999 gives 199.9
        // and so 199. Frame 2.0 is the current frame, so the call's own time 100 is used and not 2
        // * 100 = 200.
        std::int32_t time;
    } cases[] = {{2.5, 250}, {-0.25, -25}, {1.999, 199}, {2.0, 100}};
    for (const Case& c : cases) {
        params.checkouts.clear();
        EXPECT_EQ(host->getDoubleParam("amount", c.frame), 7.0) << c.frame;
        ASSERT_EQ(params.checkouts.size(), 1u) << c.frame;
        EXPECT_EQ(params.checkouts[0].second, c.time) << c.frame;
        EXPECT_EQ(params.steps.back(), 100);
    }
    EXPECT_EQ(params.checkins, 4);

    // The current frame of a call without extra data reads the host's array.
    leave();
    enter(PF_Cmd_RENDER, nullptr);
    params.checkouts.clear();
    // The checkout definition still holds 7, so reading 3 proves that the array was the source.
    array[std::size_t(index("amount"))].u.fs_d.value = 3.0;
    EXPECT_EQ(host->getDoubleParam("amount", 2.0), 3.0);
    EXPECT_TRUE(params.checkouts.empty());
    // The array's length bounds the index it is read at.
    in.num_params = index("amount");
    // An index equal to the length is already out of range, as the last readable entry is one
    // below it.
    EXPECT_THROW(host->getDoubleParam("amount", 2.0), Exceptions::Param::ParamUndefined);

    // NaN and infinity have no host time; they are refused before a checkout is made.
    EXPECT_THROW(host->getDoubleParam("amount", std::nan("")), Exceptions::BadValue);
    EXPECT_THROW(host->getDoubleParam("amount", INFINITY), Exceptions::BadValue);
    EXPECT_TRUE(params.checkouts.empty());
}

TEST_F(HostRead, RefusedCheckoutNamesTheParameter) {
    params.refuse = PF_Interrupt_CANCEL;
    try {
        host->getDoubleParam("amount", 5);
        ADD_FAILURE();
    } catch (Exceptions::AfterEffects::ParamCheckoutFailed& e) {
        // The message carries both name and index, so a refusal can be traced to a stream.
        EXPECT_TRUE(says(e, "Failed to 'checkout' 'PARAM=amount at index " +
                                std::to_string(index("amount")) + "'"))
            << Exceptions::messageText(e.record());
    }
    // A refused checkout handed nothing out, so there must be no check-in to match it.
    EXPECT_EQ(params.checkins, 0);
}

TEST_F(HostRead, FrameRangeOfTheLayer) {
    // With a step of 100 the layer has 1000 / 100 = 10 frames, 0 to 9. Fractions inside that range
    // are valid and kept, but 9.5 lies past the last frame and clamps to 9.
    in.local_time_step = 100;
    struct Case {
        double frame;
        bool valid;
        double clamped;
    } cases[] = {{9, true, 9},   {9.5, false, 9}, {-0.1, false, 0},
                 {12, false, 9}, {-3, false, 0},  {4.5, true, 4.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(host->isValidFrame(c.frame), c.valid) << c.frame;
        EXPECT_EQ(host->clampFrame(c.frame), c.clamped) << c.frame;
    }
    // Only the size of the step counts: at -100 the layer still has 10 frames.
    in.local_time_step = -100;
    EXPECT_TRUE(host->isValidFrame(9));
    // A layer shorter than one step has 0 frames, so its last frame is -1. Clamping tests the
    // lower bound first: -2 becomes 0 and is returned, while 0 is above -1 and becomes -1. No
    // frame is valid here.
    in.total_time = 50;
    EXPECT_EQ(host->clampFrame(0), -1);
    EXPECT_EQ(host->clampFrame(-2), 0);
    EXPECT_FALSE(host->isValidFrame(0));
}

TEST_F(HostRead, ConversionsToFrameworkUnits) {
    // Sizes and positions are fractions of the layer: 0.25 * 1920 = 480 and 0.5 * 1920 = 960.
    // Scale is in percent, so 150 reads as 1.5.
    def("width").u.fs_d.value = 0.25;
    def("left").u.fs_d.value = 0.5;
    def("zoom").u.fs_d.value = 150.0;
    // Angles are 16.16 fixed point degrees: 5898240 / 65536 = 90. The angle reader turns that into
    // radians, while the double reader leaves it in degrees.
    def("spin").u.ad.value = 5898240;
    def("count").u.sd.value = 7;
    // Host popups count from 1, so the first entry reads as 0. The type set on the next line marks
    // this definition as a popup.
    def("mode").u.pd.value = 1;
    def("mode").param_type = PF_Param_POPUP;
    // A value other than 1 shows that the bool reader takes any non-zero as true.
    def("flag").u.bd.value = 5;
    // The members run alpha, red, green, blue. Green is 51 / 255 = 0.2, and the RGBA reader
    // answers alpha 1 although the stored alpha is 0.
    def("tint").u.cd.value = PF_Pixel{0, 255, 51, 0};
    def("centre").u.td.x_value = 65536;
    def("centre").u.td.y_value = 65536;
    def("extent").u.fs_d.value = 10.0;
    // The aspect is a percentage whose sign picks the axis to shrink: 50 gives (10, 5), and -50
    // gives (5, 10).
    def("extentAspect").u.fs_d.value = 50.0;

    EXPECT_EQ(host->getDoubleParam("width", 1), 480.0);
    EXPECT_EQ(host->getDoubleParam("left", 1), 960.0);
    EXPECT_EQ(host->getDoubleParam("zoom", 1), 1.5);
    EXPECT_EQ(double(host->getScaleParam("zoom", 1)), 1.5);
    EXPECT_DOUBLE_EQ(double(host->getAngleParam("spin", 1)), M_PI / 2);
    EXPECT_DOUBLE_EQ(host->getDoubleParam("spin", 1), 90.0);
    EXPECT_EQ(host->getIntParam("count", 1), 7);
    EXPECT_EQ(host->getIntParam("mode", 1), 0);
    EXPECT_TRUE(host->getBoolParam("flag", 1));
    const PixelRGBF rgb = host->getRGBParam("tint", 1);
    EXPECT_FLOAT_EQ(rgb.r(), 1.0f);
    EXPECT_FLOAT_EQ(rgb.g(), 0.2f);
    EXPECT_EQ(host->getRGBAParam("tint", 1).a(), 1.0f);
    EXPECT_EQ(host->get2DDoubleParam("extent", 1), GmVec2(10.f, 5.f));
    def("extentAspect").u.fs_d.value = -50.0;
    EXPECT_EQ(host->get2DDoubleParam("extent", 1), GmVec2(5.f, 10.f));

    // The fixed point value 65536 is 1 pixel in the half-size image, or 2 at full size. The host's
    // y runs down and the framework's runs up, so y becomes 100 - 2 = 98.
    in.downsample_x = {1, 2};
    in.downsample_y = {1, 2};
    in.height = 100;
    EXPECT_EQ(host->get2DDoubleParam("centre", 1), GmVec2(2.f, 98.f));

    // From the host's array: the framework class decides the popup offset.
    leave();
    enter(PF_Cmd_RENDER, nullptr);
    // Both entries leave param_type at zero, so the type in the array cannot tell a popup from an
    // int. Only mode loses 1; count stays 7.
    array[std::size_t(index("mode"))].u.pd.value = 1;
    array[std::size_t(index("count"))].u.sd.value = 7;
    EXPECT_EQ(host->getIntParam("mode", 2), 0);
    EXPECT_EQ(host->getIntParam("count", 2), 7);
    EXPECT_EQ(params.checkouts.size(), std::size_t(params.checkins));
}

TEST_F(HostRead, CameraInDegreesAndScaledImage) {
    // Camera rotations stay in degrees, unlike getAngleParam, which answers in radians.
    def("camRotY").u.ad.value = 45 * 65536;
    def("camTransX").u.fs_d.value = 3.0;
    def("camFocalLength").u.fs_d.value = 35.0;
    def("camUnits").u.pd.value = 2;
    def("camUnits").param_type = PF_Param_POPUP;
    // An odd width shows the rounding: 1919 / 2 = 959.5 is cut to 959.
    in.width = 1919;
    in.downsample_x = {1, 2};
    const CameraValue c = host->getCameraParam("cam", 1);
    EXPECT_EQ(c.imageSize[0], 959.f);
    EXPECT_FLOAT_EQ(c.rotation[1], 45.f);
    EXPECT_EQ(c.translation[0], 3.f);
    EXPECT_EQ(c.focalLength, 35.0);
    EXPECT_EQ(c.units, 1);
    EXPECT_EQ(c.flag, 1);
    // The camera is one parameter in the description but 14 streams in the host, each checked out
    // once and given back.
    EXPECT_EQ(params.checkouts.size(), 14u);
    EXPECT_EQ(params.checkins, 14);

    // The product describes the rotations as float sliders in degrees.
    def("camRotX").param_type = PF_Param_FLOAT_SLIDER;
    // With this type the value is read from the float member and taken as degrees unchanged.
    def("camRotX").u.fs_d.value = -0.061;
    EXPECT_FLOAT_EQ(host->getCameraParam("cam", 1).rotation[0], -0.061f);
}

// Reading is not allowed during this command. What happens then depends on paramStateSet: while it
// is false the description's default is answered, and once it is true the reader throws. In
// neither case is a checkout tried.
TEST_F(HostRead, RefusedReadsStrictAndLenient) {
    leave();
    enter(PF_Cmd_SEQUENCE_FLATTEN, nullptr);
    // Lenient until the parameter hook has run: the description defaults.
    EXPECT_EQ(host->getDoubleParam("amount", 1), 0.3);
    // The default label B gives its option value 4, not its position in the list.
    EXPECT_EQ(host->getIntParam("mode", 1), 4);
    EXPECT_EQ(host->getIntParam("count", 1), 3);
    EXPECT_TRUE(host->getBoolParam("flag", 1));
    // A reader of the wrong kind does not throw here. It answers 0 and leaves a message for the
    // host to display.
    EXPECT_EQ(double(host->getAngleParam("amount", 1)), 0.0);
    EXPECT_STREQ(out.return_msg, "getAngleParam : Unknown param type for amount");
    EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    // Leniency covers refused reads only; an unknown name still throws.
    EXPECT_THROW(host->getDoubleParam("nothing", 1), Exceptions::Param::ParamUndefined);
    EXPECT_TRUE(params.checkouts.empty());

    host->paramStateSet = true;
    try {
        host->getDoubleParam("amount", 1);
        ADD_FAILURE();
    } catch (Exceptions::IncorrectUsage& e) {
        EXPECT_TRUE(
            says(e, "Reading Double param during : PF_Cmd_SEQUENCE_FLATTEN not permitted."));
    }
    EXPECT_THROW(host->getCameraParam("cam", 1), Exceptions::IncorrectUsage);

    // Unsupported readers say so in every command.
    const char* const texts[] = {"get3DDoubleParam", "getRectIParam", "differentiateDoubleParam"};
    int thrown = 0;
    for (const char* t : texts) {
        try {
            // There is no parameter "x" and reads are strict by now, yet the unimplemented error
            // is the one that arrives, so it comes before the name and permission checks.
            if (std::strcmp(t, "get3DDoubleParam") == 0) host->get3DDoubleParam("x", 0);
            if (std::strcmp(t, "getRectIParam") == 0) host->getRectIParam("x", 0);
            if (std::strcmp(t, "differentiateDoubleParam") == 0)
                host->differentiateDoubleParam("x", 0);
        } catch (Exceptions::FunctionUnimplemented& e) {
            ++thrown;
            EXPECT_TRUE(says(e, t));
        }
    }
    // Needed because a reader that returned without throwing would skip the catch block and leave
    // no other trace.
    EXPECT_EQ(thrown, 3);
}

TEST_F(HostRead, Integration) {
    in.local_time_step = 100;
    in.time_scale = 100;  // one layer frame a second, so each frame is one sample
    def("amount").u.fs_d.value = 4.0;
    def("zoom").u.fs_d.value = 200.0;
    // A constant 4 over frames 1 to 4 gives 4 * 3 = 12.
    EXPECT_DOUBLE_EQ(host->integrateDoubleParam("amount", 1, 4), 12.0);
    // Equal bounds answer 0 before the name is looked up, so even an unknown parameter does not
    // throw.
    EXPECT_EQ(host->integrateDoubleParam("nothing", 3, 3), 0.0);
    // 200 percent is a factor of 2, and 2 * 3 frames = 6.
    EXPECT_DOUBLE_EQ(double(host->integrateScaleParam("zoom", 2, 5)), 6.0);
    // Time before frame 0 adds nothing: only 0 to 1.5 counts, and 4 * 1.5 = 6.
    EXPECT_DOUBLE_EQ(host->integrateDoubleParam("amount", -2, 1.5), 6.0);
    EXPECT_EQ(params.steps.back(), 100);
    EXPECT_EQ(params.checkouts.size(), std::size_t(params.checkins));
    // A zero step gives no frame length to integrate over, and the answer is 0.
    in.local_time_step = 0;
    EXPECT_EQ(host->integrateDoubleParam("amount", 1, 4), 0.0);
}

TEST_F(HostRead, HasParamAndPermissions) {
    // Clips share the index table with the parameters but do not count as parameters. A compound
    // such as cam does count, although its streams have names of their own.
    EXPECT_FALSE(host->hasParam("source"));
    EXPECT_TRUE(host->hasParam("cam"));
    EXPECT_TRUE(host->hasParam("amount"));
    EXPECT_FALSE(host->hasParam("nothing"));

    // Reading, writing and changing the interface are separate rights: a click may write but not
    // change the interface, and the interface update may do the reverse. For events the event type
    // decides, so a new context allows nothing while an activate may read.
    struct Case {
        PF_Cmd cmd;
        std::int32_t event;  // -1: no event record
        bool read, write, ui;
    } cases[] = {{PF_Cmd_RENDER, -1, true, false, false},
                 {PF_Cmd_SMART_RENDER, -1, true, false, false},
                 {PF_Cmd_USER_CHANGED_PARAM, -1, true, true, true},
                 {PF_Cmd_UPDATE_PARAMS_UI, -1, true, false, true},
                 {PF_Cmd_SEQUENCE_RESETUP, -1, false, false, false},
                 {PF_Cmd_EVENT, PF_Event_ACTIVATE, true, false, false},
                 {PF_Cmd_EVENT, PF_Event_NEW_CONTEXT, false, false, false},
                 {PF_Cmd_EVENT, PF_Event_DO_CLICK, true, true, false}};
    for (const Case& c : cases) {
        PF_EventExtra event{};
        event.e_type = c.event;
        leave();
        // Non-event commands get no extra data, so the -1 stored in the record is not seen by the
        // host.
        enter(c.cmd, c.event < 0 ? nullptr : &event);
        EXPECT_EQ(host->isReadAllowed(), c.read) << c.cmd << " " << c.event;
        EXPECT_EQ(host->isWriteAllowed(), c.write) << c.cmd << " " << c.event;
        EXPECT_EQ(host->isUIChangeAllowed(), c.ui) << c.cmd << " " << c.event;
    }
}

TEST_F(HostRead, InterfaceStateOutsideAndInsideTheInterfaceCommands) {
    // Taken once and used across the later calls, which works because the array is not resized.
    PF_ParamDef& amount = array[std::size_t(index("amount"))];
    // Outside: the flag waits on the parameter and the controls are refreshed.
    host->setEnabled("amount", false);
    EXPECT_FALSE(host->effect->getParam("amount", true)->enabled);
    EXPECT_EQ(out.out_flags, PF_OutFlag_REFRESH_UI);
    EXPECT_EQ(amount.ui_flags, 0);

    PF_EventExtra event{};
    // A draw event lies inside an event command but may not change the interface, so the request
    // throws instead of waiting on the parameter as above.
    event.e_type = PF_Event_DRAW;
    leave();
    enter(PF_Cmd_EVENT, &event);
    try {
        host->setParamHidden("amount", true);
        ADD_FAILURE();
    } catch (Exceptions::IncorrectUsage& e) {
        // Only the start of the text is matched; for events the message goes on after the colon.
        EXPECT_TRUE(says(e, "Hide Param param during : PF_Cmd_EVENT:"))
            << Exceptions::messageText(e.record());
    }
    EXPECT_THROW(host->enableClip("source", true), Exceptions::IncorrectUsage);
    EXPECT_THROW(host->enableLightingParams(), Exceptions::FunctionUnimplemented);

    // Inside, on a host that cannot hide a stream: disabled instead.
    leave();
    enter(PF_Cmd_UPDATE_PARAMS_UI, nullptr);
    // Hiding falls back to the disabled flag and also collapses the control. Enabling the
    // parameter again clears that flag.
    host->setParamHidden("amount", true);
    EXPECT_EQ(amount.ui_flags, PF_PUI_DISABLED);
    EXPECT_EQ(amount.flags, PF_ParamFlag_COLLAPSE_TWIRLY);
    host->setEnabled("amount", true);
    EXPECT_EQ(amount.ui_flags, 0);
    host->enableClip("source", false);
    // The source clip has index 0, so its flag lands on the first array entry.
    EXPECT_EQ(array[0].ui_flags, PF_PUI_DISABLED);
    host->setEnabled("cam", false);
    int disabled = 0;
    // Disabling a compound must reach its streams. They are found by the name prefix "cam", which
    // no other parameter of this effect shares.
    for (const auto& e : host->paramIndices())
        if (e.first.rfind("cam", 0) == 0 &&
            array[std::size_t(e.second)].ui_flags == PF_PUI_DISABLED)
            ++disabled;
    EXPECT_EQ(disabled, 14);
}

TEST_F(HostRead, LabelsAndNextKeyTimes) {
    const std::string label(40, 'L');
    host->setParamLabel("amount", label);
    // The label is cut to 31 characters, which leaves room for the terminator in a 32 byte name.
    EXPECT_EQ(params.checkedInName, std::string(31, 'L'));
    EXPECT_EQ(params.checkins, 1);
    EXPECT_THROW(host->setParamLabel("nothing", "x"), Exceptions::Param::ParamUndefined);
    // Unlike the readers, which throw when a checkout is refused, the label setter records the
    // host's code and returns.
    params.refuse = 7;
    host->setParamLabel("amount", "y");
    EXPECT_EQ(params.checkins, 1);  // nothing checked in after a refusal
    EXPECT_EQ(host->getError(), 7);

    // The parameter that cannot be animated is ignored, a camera stream is kept under its own
    // name, and a second time for amount replaces the first.
    host->setNextKeyTime("count", 4);  // not animatable
    host->setNextKeyTime("camTransX", 2);
    host->setNextKeyTime("amount", 1);
    host->setNextKeyTime("amount", 3);
    EXPECT_EQ(host->nextKeyTimes, (std::map<std::string, double>{{"amount", 3}, {"camTransX", 2}}));
}

}  // namespace
