// The scene writer through the stand-in host: a plug-in whose effect is named
// like the product runs each operation inside a real parameter-change call.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kvCamera.h"
#include "kvEulerAngles.h"
#include "kvHost.h"
#include "kvSceneTestHook.h"

namespace {

using namespace Halden::StandIn;
using SceneTest::Probe;

class SceneWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load(KV_SCENE_TEST_PLUGIN, &error)) << error;
        // RTLD_NOLOAD yields a handle only if the library is already loaded, so the symbol comes
        // from the copy the host is running and not from a second one with its own state. The
        // matching dlclose() gives back just this extra reference.
        void* lib = dlopen(KV_SCENE_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        setAction = reinterpret_cast<SceneTest::SetAction>(dlsym(lib, SceneTest::kSetActionSymbol));
        dlclose(lib);
        ASSERT_NE(setAction, nullptr);
        Item& footage = host.project().addFootage("plate", 1920, 1080, 10, 25);
        // 2500 units a second at 25 frames a second make 100 units a frame, the figure behind most
        // key times below.
        comp = host.project().addComp("Comp", 1920, 1080, 25, 10, 2500).comp.get();
        comp->currentTime = 500;  // frame 5
        plate = &host.project().addLayer(*comp, &footage, "plate");
        // The order a host follows: global setup, parameter setup, then applying the effect. The
        // index of "Run" can be looked up only once the parameters exist.
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
        effect = host.apply(*plate);
        ASSERT_NE(effect, nullptr);
        runIndex = host.paramIndex("Run");
        ASSERT_GT(runIndex, 0);
    }
    void TearDown() override {
        // Unloading comes before the leak check, so that whatever the plug-in gives back while
        // shutting down is not reported as leaked.
        host.unload();
        EXPECT_TRUE(host.leaks().empty());
    }

    // Runs f inside one parameter change; the call's result.
    PF_Err run(std::function<void(Probe&)> f) {
        // The hook takes a bare function and a context pointer, so the lambda captures nothing and
        // the address of f travels beside it. f is a parameter of run() and stays alive until
        // userChangedParam() has returned.
        setAction([](Probe& p,
                     void* context) { (*static_cast<std::function<void(Probe&)>*>(context))(p); },
                  &f);
        return host.userChangedParam(*effect, runIndex);
    }
    // Returns the first match in layer order. A miss is recorded as a test failure and gives null,
    // so a caller that dereferences the result relies on the name being there.
    Layer* layer(const std::string& name) {
        for (const auto& l : comp->layers)
            if (l->name == name) return l.get();
        ADD_FAILURE() << "no layer " << name;
        return nullptr;
    }
    // The stream's plain value, not one of its keys. The stream must exist: some tests below reset
    // streams to null to play a missing one.
    static const Value& value(Layer& l, int stream) { return l.streams[stream]->value; }
    static std::vector<int32_t> keyTimes(Layer& l, int stream) {
        std::vector<int32_t> t;
        for (const auto& k : l.streams[stream]->keys) t.push_back(k.time);
        return t;
    }
    // The log runs on through a test, so counts add up over several run() calls.
    std::size_t calls(const std::string& function) const { return host.logOf(function).size(); }

    Host host;
    SceneTest::SetAction setAction = nullptr;
    Comp* comp = nullptr;
    Layer* plate = nullptr;
    EffectInstance* effect = nullptr;
    int runIndex = -1;
};

const float kNoRotation[3] = {0, 0, 0};
const float kUnitScale[3] = {1, 1, 1};

TEST_F(SceneWriter, LayersAreFoundByTheFirstThirtyCharactersAtTheLowerIndex) {
    const std::string thirty = "A layer name of thirty chars.x";
    ASSERT_EQ(thirty.size(), 30u);
    // The two names agree in their first thirty characters. Asking for the longer one therefore
    // moves this layer, and the layer that carries the full name keeps its old value.
    Layer& cut = host.project().addLayer(*comp, nullptr, thirty);
    Layer& whole = host.project().addLayer(*comp, nullptr, thirty + "y");
    Item& src = host.project().addSolid("Source Name", 10, 10, {1, 1, 1, 1}, {1000, 2500});
    Layer& unnamed = host.project().addLayer(*comp, &src, "");
    Layer& main = host.project().addCamera(*comp, "Main", 0);
    // The camera goes in ahead of the null of the same name, so a lookup of "Twin" has to settle
    // for the camera.
    Layer& twinCamera = host.project().addCamera(*comp, "Twin", 1);
    Layer& twinNull = host.project().addNull(*comp, "Twin", int(comp->layers.size()));
    const Value before = value(whole, AEGP_LayerStream_POSITION);
    ASSERT_EQ(run([&](Probe& p) {
                  // Each write carries its own x, so the position found on a layer tells which
                  // lookup reached it: x = 2 lands at 960 + 2 * 540 = 2040.
                  const float one[3] = {1, 0, 0}, two[3] = {2, 0, 0}, three[3] = {3, 0, 0},
                              four[3] = {4, 0, 0};
                  p.ae().setLayerPosition(thirty + "y", one);
                  p.ae().setLayerPosition("Source Name", two);
                  p.ae().setLayerPosition("Twin", three);
                  p.ae().setLayerPosition("", four);
              }),
              0);
    EXPECT_EQ(value(cut, AEGP_LayerStream_POSITION).v[0], 960 + 540);
    EXPECT_EQ(value(whole, AEGP_LayerStream_POSITION), before);
    EXPECT_EQ(value(unnamed, AEGP_LayerStream_POSITION).v[0], 960 + 2 * 540);
    EXPECT_EQ(value(twinCamera, AEGP_LayerStream_POSITION).v[0], 960 + 3 * 540);
    EXPECT_EQ(value(twinNull, AEGP_LayerStream_POSITION).v[0], 960);
    EXPECT_EQ(value(main, AEGP_LayerStream_POSITION).v[0], 960 + 4 * 540);
}

TEST_F(SceneWriter, RegistrationIsRetriedUntilItFirstSucceeds) {
    // Without the utility suite registration is not even attempted, and the write passes without
    // an error, so the call still returns 0.
    host.setSuiteMode(kAEGPUtilitySuite, 7, SuiteMode::Absent);
    const float p[3] = {0, 0, 0};
    ASSERT_EQ(run([&](Probe& pr) { pr.ae().setLayerPosition("plate", p); }), 0);
    EXPECT_EQ(calls("AEGP_RegisterWithAEGP"), 0u);
    host.setSuiteMode(kAEGPUtilitySuite, 7, SuiteMode::Normal);
    host.faults().failNth("AEGP_RegisterWithAEGP", 1);
    // The result is not checked, because it depends on whether an earlier test in this process has
    // already registered.
    run([&](Probe& pr) { pr.ae().setLayerPosition("plate", p); });
    // The identity is the process's: a test run earlier in this process has it.
    if (calls("AEGP_RegisterWithAEGP") == 0) GTEST_SKIP() << "registered earlier in this process";
    EXPECT_EQ(calls("AEGP_RegisterWithAEGP"), 2u);  // the failure, then the retry
    // Two more writes after the success must add no call: the count stays at 2, so the identity is
    // kept and not asked for again.
    ASSERT_EQ(run([&](Probe& pr) {
                  pr.ae().setLayerPosition("plate", p);
                  pr.ae().setLayerRotation("plate", p);
              }),
              0);
    EXPECT_EQ(calls("AEGP_RegisterWithAEGP"), 2u);
}

TEST_F(SceneWriter, NamesAreUniquePerKindAndKeepTheirNumber) {
    std::vector<std::string> names;
    ASSERT_EQ(
        run([&](Probe& p) {
            names.push_back(p.uniqueName(1, "Camera", {}));
            // The search starts at the given number and steps over names in use: 2 and 3 are
            // taken, so 4 is the answer.
            names.push_back(p.uniqueName(2, "Camera", {"Vantage-Camera(2)", "Vantage-Camera(3)"}));
            // This kind has 30 letters, and with the prefix seen in the first name it comes to 38
            // characters before the number. The text is cut to 27 so that "(1)" still fits into
            // 30; cutting the finished name instead would lose the number and make the names
            // equal.
            const std::string kind = "AKindFarTooLongForAnyLayerName";
            names.push_back(p.uniqueName(1, kind, {}));
            names.push_back(p.uniqueName(1, kind, {names.back()}));
            const float size[2] = {0.5f, 0.5f}, colour[4] = {1, 1, 1, 1};
            for (int i = 0; i < 3; ++i)
                names.push_back(
                    p.ae().setHostSolid(size, kNoRotation, kNoRotation, kUnitScale, colour, ""));
            // Numbers run separately for each kind, so the first null is 1 although three solids
            // exist.
            names.push_back(p.ae().setHostNullObject(kNoRotation, kNoRotation, kUnitScale, ""));
            // Two counts joined as text: three solids and one null read "31". The null is not
            // counted among the solids.
            names.push_back(std::to_string(p.countSolidLayers()) +
                            std::to_string(p.countNullLayers()));
        }),
        0);
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names[0], "Vantage-Camera(1)");
    EXPECT_EQ(names[1], "Vantage-Camera(4)");
    EXPECT_EQ(names[2].size(), 30u);
    EXPECT_EQ(names[2].substr(27), "(1)");
    EXPECT_EQ(names[3].substr(27), "(2)");
    EXPECT_EQ(names[4], "Vantage-Solid(1)");
    EXPECT_EQ(names[5], "Vantage-Solid(2)");
    EXPECT_EQ(names[6], "Vantage-Solid(3)");
    EXPECT_EQ(names[7], "Vantage-NullObject(1)");
    EXPECT_EQ(names[8], "31");
}

TEST_F(SceneWriter, PositionsAreNormalisedToHalfTheHeightAndRelativeToAParent) {
    Layer& target = host.project().addLayer(*comp, nullptr, "target");
    Layer& child = host.project().addLayer(*comp, nullptr, "child");
    Layer& parent = host.project().addNull(*comp, "parent", 0);
    child.parent = &parent;
    // Filled with 9 so that a reader which leaves its output alone cannot pass for one that read 0
    // or 1.
    float back[3] = {9, 9, 9}, childBack[3] = {9, 9, 9};
    ASSERT_EQ(run([&](Probe& p) {
                  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
                  p.ae().setLayerPosition("target", one);
                  p.ae().setLayerPosition("child", zero);
                  p.ae().getLayerPosition("target", back, 5);
                  p.ae().getLayerPosition("child", childBack, 5);
              }),
              0);
    // One unit is half the height, 540 pixels, measured from the centre (960, 540), and y and z
    // change sign: x is 960 + 540 = 1500, y is 540 - 540 = 0, z is -540.
    const auto& v = value(target, AEGP_LayerStream_POSITION).v;
    EXPECT_EQ(v[0], 1500);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], -540);
    // Under a parent the centre is not added. A zero position stays zero, where a layer without a
    // parent would get (960, 540, 0).
    EXPECT_EQ(value(child, AEGP_LayerStream_POSITION).v, (std::array<double, 4>{0, 0, 0, 0}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(back[i], 1);
        EXPECT_FLOAT_EQ(childBack[i], 0);
    }
}

TEST_F(SceneWriter, RotationsRoundTripAndScaleIsAPercentage) {
    host.project().addLayer(*comp, nullptr, "target");
    Layer& null = host.project().addNull(*comp, "null", 0);
    // The first angle within a quarter turn, the others within a half turn.
    const float table[][3] = {{0, 0, 45}, {30, -60, 120}, {-80, 170, -45}, {60, 100, -170}};
    for (const auto& r : table) {
        float back[3] = {};
        ASSERT_EQ(run([&](Probe& p) {
                      p.ae().setLayerRotation("target", r);
                      p.ae().getLayerRotation("target", back, 5);
                  }),
                  0);
        // The angles pass through a conversion in each direction, so they are compared with a
        // tolerance.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], r[i], 2e-3) << r[0] << " " << r[1];
    }
    Layer& target = *layer("target");
    ASSERT_EQ(run([&](Probe& p) {
                  const float z45[3] = {0, 0, 45};
                  p.ae().setLayerRotation("target", z45);
                  p.ae().setHostNullObject("null", kNoRotation, kNoRotation, kUnitScale);
              }),
              0);
    EXPECT_NEAR(value(target, AEGP_LayerStream_ROTATE_X).v[0], 0, 1e-5);
    EXPECT_NEAR(value(target, AEGP_LayerStream_ROTATE_Y).v[0], 0, 1e-5);
    // The rotation about z changes sign on its way to the host, in keeping with the flipped y
    // axis: 45 is stored as -45. The null's scale of 1 is stored as 100.
    EXPECT_NEAR(value(target, AEGP_LayerStream_ROTATE_Z).v[0], -45, 1e-4);
    EXPECT_EQ(value(null, AEGP_LayerStream_SCALE).v, (std::array<double, 4>{100, 100, 100, 0}));
}

TEST_F(SceneWriter, KeysGoInAtOnceInLayerTimeAndDeletionMatchesTheLocalStep) {
    host.config().timeStep = 99;  // the current frame still uses the call's own time
    Layer& target = host.project().addLayer(*comp, nullptr, "target");
    target.offset = 200;
    const Value before = value(target, AEGP_LayerStream_POSITION);
    const float p[3] = {1, 0, 0};
    ASSERT_EQ(run([&](Probe& pr) {
                  pr.ae().setLayerPositionKey("target", p, 3);
                  pr.ae().setLayerPositionKey("target", p, 5);
              }),
              0);
    EXPECT_EQ(value(target, AEGP_LayerStream_POSITION), before);
    // Frame 3 is 3 * 99 = 297 less the offset of 200, which is 97. Frame 5 is the current one, so
    // it takes the call's time of 500 instead of 5 * 99 = 495, and 500 - 200 is 300.
    EXPECT_EQ(keyTimes(target, AEGP_LayerStream_POSITION), (std::vector<int32_t>{97, 300}));
    EXPECT_EQ(target.streams[AEGP_LayerStream_POSITION]->keys[0].value.v[0], 1500);
    // Keys are inserted one by one; the host's batch interface stays unused.
    EXPECT_EQ(calls("AEGP_StartAddKeyframes"), 0u);
    // 3 x local step 100 = 300, compared as it stands with the layer's key times.
    target.streams[AEGP_LayerStream_POSITION]->insertKey(301);
    ASSERT_EQ(run([&](Probe& pr) {
                  pr.ae().deleteLayerPositionKey("target", 3);
                  pr.ae().deleteLayerPositionKey("target", 4);
              }),
              0);
    EXPECT_EQ(keyTimes(target, AEGP_LayerStream_POSITION), (std::vector<int32_t>{97, 301}));
}

// A frame whose host time does not fit 32 bits is not keyable; converting it
// anyway saturates at the nearer end instead of wrapping to the other.
TEST_F(SceneWriter, FramesPastTheHostsTimeRangeAreNotKeyableAndSaturate) {
    Layer& target = host.project().addLayer(*comp, nullptr, "target");
    const float p[3] = {1, 0, 0};
    // Each flag starts at the opposite of the expected answer, so a query that never ran would be
    // noticed.
    bool small = false, far = true, farBack = true, nan = true;
    ASSERT_EQ(run([&](Probe& pr) {
                  small = pr.ae().isKeyableFrame(1e6);
                  // At 100 units a frame 1e6 gives 1e8, which fits, while 1e9 gives 1e11, far
                  // above the 32-bit maximum of 2147483647. The negative end and a value that is
                  // not a number are refused too.
                  far = pr.ae().isKeyableFrame(1e9);
                  farBack = pr.ae().isKeyableFrame(-1e9);
                  nan = pr.ae().isKeyableFrame(std::numeric_limits<double>::quiet_NaN());
                  pr.ae().setLayerPositionKey("target", p, 1e9);
              }),
              0);
    EXPECT_TRUE(small);
    EXPECT_FALSE(far);
    EXPECT_FALSE(farBack);
    EXPECT_FALSE(nan);
    EXPECT_EQ(keyTimes(target, AEGP_LayerStream_POSITION), (std::vector<int32_t>{INT32_MAX}));
    // Deletion converts the frame with the same saturation as insertion, so it arrives at
    // INT32_MAX as well and finds the key.
    ASSERT_EQ(run([&](Probe& pr) { pr.ae().deleteLayerPositionKey("target", 1e9); }), 0);
    EXPECT_TRUE(keyTimes(target, AEGP_LayerStream_POSITION).empty());
}

TEST_F(SceneWriter, TheLayerMatrixIsTheProductOfTheReadings) {
    Layer& target = host.project().addLayer(*comp, nullptr, "target");
    // The streams are set directly, so the matrix is tested without relying on the writer. The
    // values differ per axis and none is zero among the rotations, so swapped axes or a missing
    // factor would show.
    target.streams[AEGP_LayerStream_POSITION]->value.v = {1200, 300, 250, 0};
    target.streams[AEGP_LayerStream_ROTATE_X]->value.v[0] = 20;
    target.streams[AEGP_LayerStream_ROTATE_Y]->value.v[0] = -35;
    target.streams[AEGP_LayerStream_ROTATE_Z]->value.v[0] = 50;
    target.streams[AEGP_LayerStream_ORIENTATION]->value.v = {10, 15, -25, 0};
    target.streams[AEGP_LayerStream_SCALE]->value.v = {150, 80, 100, 0};
    GmMatrix44 m;
    float position[3], rotation[3], scale[3];
    ASSERT_EQ(run([&](Probe& p) {
                  EXPECT_TRUE(p.ae().getLayerMatrix("target", m, 5));
                  // Used here simply to read position, rotation and scale of an ordinary layer;
                  // the expected matrix is built from these readings, already normalised: x is
                  // (1200 - 960) / 540.
                  p.ae().getHostNullObject("target", position, rotation, scale, 5);
              }),
              0);
    const float d2r = float(3.141592653589793 / 180);
    const EulerAngles ae(10 * d2r, 15 * d2r, -25 * d2r, 21);
    EulerAngles o;
    // The orientation is converted through a matrix from one angle order to the other, since its
    // angles cannot be reused as they stand once the order of the turns changes.
    o.setOrder(17);
    o.fromMatrix(ae.toMatrix44());
    GmMatrix44 expected;
    // The order of the factors is part of the expectation, as matrix products do not commute:
    // rotation first, then orientation, then scale and translation.
    expected.rotateZ(rotation[2]).rotateX(rotation[0]).rotateY(rotation[1]);
    expected.rotateZ(-o.angles[2]).rotateX(o.angles[1]).rotateY(-o.angles[0]);
    expected.scale(scale[0], scale[1], scale[2]).translate(position[0], position[1], position[2]);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.e[i], expected.e[i], 1e-6) << i;
    EXPECT_FLOAT_EQ(scale[0], 1.5f);
}

TEST_F(SceneWriter, CreateHostCameraMakesANamedCentredCameraTimedAsTheEffectLayer) {
    host.project().addCamera(*comp, "Main", 0);
    plate->inPoint = 100;
    plate->duration = 700;
    std::string name;
    ASSERT_EQ(run([&](Probe& p) { name = p.ae().createHostCamera(Halden::CameraValue(), ""); }), 0);
    // The number follows the cameras already present, whatever they are called: "Main" is the
    // first, so the new one is 2, and the one named "Shot" below is 3.
    EXPECT_EQ(name, "Vantage-Camera(2)");
    Layer& cam = *layer(name);
    EXPECT_EQ(cam.objectType, AEGP_ObjectType_CAMERA);
    EXPECT_EQ(value(cam, AEGP_LayerStream_POSITION).v, (std::array<double, 4>{960, 540, 0, 0}));
    // In point and duration are copied from the layer that carries the effect, which was given
    // values of its own above, so that defaults cannot pass.
    EXPECT_EQ(cam.inPoint, 100);
    EXPECT_EQ(cam.duration, 700);
    EXPECT_EQ(cam.offset, 0);
    EXPECT_EQ(value(cam, AEGP_LayerStream_DEPTH_OF_FIELD).v[0], 0);
    EXPECT_EQ(cam.flags & AEGP_LayerFlag_LOOK_AT_POI, 0);
    // An earlier error no longer hides the name of a camera that was made.
    ASSERT_EQ(run([&](Probe& p) {
                  p.setError(KV_A_Err_GENERIC);
                  name = p.ae().createHostCamera(Halden::CameraValue(), "Shot");
              }),
              KV_A_Err_GENERIC);
    EXPECT_EQ(name, "Vantage-Shot(3)");
    host.faults().failNth("AEGP_CreateCameraInComp", 1);
    // The creation itself fails here. The result of the call is left unchecked, and the returned
    // name alone is tested.
    run([&](Probe& p) { name = p.ae().createHostCamera(Halden::CameraValue(), ""); });
    EXPECT_EQ(name, "");
}

TEST_F(SceneWriter, CameraWritesFilmSizeZoomAndKeysAndKeyDeletion) {
    host.config().timeStep = 99;
    Layer& main = host.project().addCamera(*comp, "Main", 0);
    main.flags |= AEGP_LayerFlag_LOOK_AT_POI;
    // Set so that the end of the test can tell whether the user's selection was put back after the
    // writer had worked with it.
    comp->selection = {plate};
    Halden::CameraValue c;
    c.filmBack[0] = 36;
    c.units = 0;
    c.focalLength = 50;
    ASSERT_EQ(run([&](Probe& p) {
                  p.ae().setHostCamera("Main", c);
                  p.ae().setHostCameraKey("Main", c, 3);
                  p.ae().setHostCameraKey("Main", c, 5);
              }),
              0);
    // The film size is held in points, 72 to the inch: 36 mm * 72 / 25.4 is 102.047. With units of
    // 1 the film back counts in inches, so 1 becomes 72 further down.
    EXPECT_NEAR(main.filmSize, 102.0472440944882, 1e-12);
    EXPECT_EQ(main.filmUnits, AEGP_FilmSizeUnits_HORIZONTAL);
    // The zoom is the picture width times focal length over film back, here 1920 * 50 / 36, about
    // 2666.67 pixels.
    EXPECT_DOUBLE_EQ(value(main, AEGP_LayerStream_ZOOM).v[0], 1920.0 * 50 / 36);
    // Writing the camera clears the point-of-interest flag, because otherwise the host would aim
    // the camera at that point on top of the written rotation.
    EXPECT_EQ(main.flags & AEGP_LayerFlag_LOOK_AT_POI, 0);
    const int keyed[] = {AEGP_LayerStream_POSITION, AEGP_LayerStream_ROTATE_X,
                         AEGP_LayerStream_ROTATE_Y, AEGP_LayerStream_ROTATE_Z,
                         AEGP_LayerStream_ZOOM};
    // Frame 3 is 3 * 99 = 297, and frame 5, the current one, takes the call's time of 500.
    for (int s : keyed) EXPECT_EQ(keyTimes(main, s), (std::vector<int32_t>{297, 500})) << s;
    // The writer keys no focus distance, but deleting a camera key covers that stream as well: the
    // key at 5 * 100 = 500 goes, the one at 300 stays.
    main.streams[AEGP_LayerStream_FOCUS_DISTANCE]->insertKey(300);
    main.streams[AEGP_LayerStream_FOCUS_DISTANCE]->insertKey(500);
    c.units = 1;
    c.filmBack[0] = 1;
    ASSERT_EQ(run([&](Probe& p) {
                  p.ae().setHostCamera("Main", c);
                  p.ae().deleteHostCameraKey("Main", 5);
              }),
              0);
    EXPECT_EQ(main.filmSize, 72.0);
    for (int s : keyed) EXPECT_EQ(keyTimes(main, s), (std::vector<int32_t>{297})) << s;
    EXPECT_EQ(keyTimes(main, AEGP_LayerStream_FOCUS_DISTANCE), (std::vector<int32_t>{300}));
    ASSERT_EQ(run([&](Probe& p) { p.ae().clearLayerRotationKeys("Main"); }), 0);
    for (int s : {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y, AEGP_LayerStream_ROTATE_Z})
        EXPECT_TRUE(keyTimes(main, s).empty());
    EXPECT_EQ(keyTimes(main, AEGP_LayerStream_POSITION).size(), 1u);
    EXPECT_EQ(keyTimes(main, AEGP_LayerStream_ZOOM).size(), 1u);
    EXPECT_EQ(keyTimes(main, AEGP_LayerStream_FOCUS_DISTANCE).size(), 1u);
    // A missing suite throws out of the writer, the selection still goes back.
    host.setSuiteMode(kAEGPKeyframeSuite, 4, SuiteMode::Absent);
    std::string failure;
    run([&](Probe& p) { failure = p.attempt([&] { p.ae().clearHostCameraKeys("Main"); }); });
    EXPECT_NE(failure.find("AEGP Keyframe Suite"), std::string::npos) << failure;
    EXPECT_GT(calls("AEGP_GetNewCollectionFromCompSelection"), 0u);
    // Equal counts mean that each selection taken was set back and its collection disposed of,
    // also on the way out through the exception. The counts cover the whole test, not just the
    // last call.
    EXPECT_EQ(calls("AEGP_SetSelection"), calls("AEGP_GetNewCollectionFromCompSelection"));
    EXPECT_EQ(calls("AEGP_DisposeCollection"), calls("AEGP_GetNewCollectionFromCompSelection"));
    EXPECT_EQ(comp->selection, std::vector<Layer*>{plate});
}

TEST_F(SceneWriter, CameraReadersFollowTheFilmAndTheStreams) {
    Layer& main = host.project().addCamera(*comp, "Main", 0);
    // 36 mm in points, the reverse of what the writer does; the reader has to arrive at 36 again.
    main.filmSize = 36 * 72 / 25.4;
    main.filmUnits = AEGP_FilmSizeUnits_HORIZONTAL;
    main.streams[AEGP_LayerStream_FOCUS_DISTANCE]->value.v[0] = 1234;
    Halden::CameraValue cam;
    double zoom = -1;
    bool found = false, zoomFound = false;
    ASSERT_EQ(run([&](Probe& p) {
                  found = p.ae().getHostCamera("Main", cam, 5);
                  zoomFound = p.ae().getCameraZoom("plate", zoom, 5);
              }),
              0);
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(cam.filmBack[0], 36);
    // The film height is not stored by the host here; it follows from the picture's shape, 1080 /
    // 1920 = 0.5625, giving 20.25.
    EXPECT_FLOAT_EQ(cam.filmBack[1], 36 * 0.5625f);
    // The reader takes the focal length from the focus distance stream, not from the zoom, so it
    // is not the counterpart of what setHostCamera() writes.
    EXPECT_EQ(cam.focalLength, 1234);
    EXPECT_EQ(cam.imageSize[0], 1920);
    EXPECT_TRUE(zoomFound);
    // The plate is no camera, yet the query answers true and replaces the -1 with 0. A caller
    // cannot tell from the result alone that there was no zoom to read.
    EXPECT_EQ(zoom, 0);
    // With the stream missing the camera is still reported as found, but the value keeps what it
    // held before the call, the film back included, although the film itself could have been read.
    main.streams[AEGP_LayerStream_FOCUS_DISTANCE].reset();
    Halden::CameraValue kept;
    ASSERT_EQ(run([&](Probe& p) { found = p.ae().getHostCamera("Main", kept, 5); }), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(kept.focalLength, 100.0);
    EXPECT_EQ(kept.filmBack[0], 10.0f);
}

TEST_F(SceneWriter, TheHostCameraViewLooksAlongItsTarget) {
    const float z = 1066.6666f;
    // Three cameras that all look down +z from the default eye.
    Layer& plain = host.project().addCamera(*comp, "Plain", 0);
    Layer& poi = host.project().addCamera(*comp, "Poi", 1);
    Layer& path = host.project().addCamera(*comp, "Path", 2);
    Layer& broken = host.project().addCamera(*comp, "Broken", 3);
    for (Layer* l : {&plain, &poi, &path, &broken}) {
        l->streams[AEGP_LayerStream_POSITION]->value.v = {960, 540, -z, 0};
        l->streams[AEGP_LayerStream_ZOOM]->value.v[0] = z;
    }
    poi.flags |= AEGP_LayerFlag_LOOK_AT_POI;
    // The point of interest lies on the axis, straight ahead of the eye, so aiming at it turns
    // nothing.
    poi.streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {960, 540, 500, 0};
    path.flags |= AEGP_LayerFlag_AUTO_ORIENT_ROTATION;
    Stream& route = *path.streams[AEGP_LayerStream_POSITION];
    // The position moves 100 pixels along +z from frame 5 to frame 6, so orientation along the
    // path also points down +z. The time of the query, 500, lies on the first key.
    for (int32_t t : {500, 600}) {
        route.keys[route.insertKey(t)].value.v = {960, 540, -z + (t - 500), 0};
    }
    broken.streams[AEGP_LayerStream_ZOOM].reset();
    Halden::Camera3D views[4];
    bool answers[4] = {};
    std::string active;
    ASSERT_EQ(run([&](Probe& p) {
                  const char* names[4] = {"Plain", "Poi", "Path", "Broken"};
                  for (int i = 0; i < 4; ++i) {
                      // The name is passed as a changeable string, since the call may write to it,
                      // so each query gets a copy.
                      std::string n = names[i];
                      answers[i] = p.ae().getLayerTransform(n, views[i], 5);
                  }
                  Halden::Camera3D scratch;
                  // Starts with no name and receives the name of the camera that was used, the one
                  // at the lowest index.
                  p.ae().getLayerTransform(active, scratch, 5);
              }),
              0);
    EXPECT_TRUE(answers[0] && answers[1] && answers[2]);
    EXPECT_FALSE(answers[3]);
    EXPECT_EQ(active, "Plain");
    // The loop takes in "Broken" although its answer was false: a refused query still leaves a
    // usable view from the same eye.
    for (int v = 1; v < 4; ++v)
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(views[v].matrix.e[i], views[0].matrix.e[i], 1e-4) << v << " " << i;
    // The vertical angle of view: half the height over the distance, 540 / 1066.67, gives about
    // 0.937 radians or 53.7 degrees.
    EXPECT_FLOAT_EQ(views[3].fieldOfView, float(2 * std::atan2(540.0, double(z))));
    EXPECT_EQ(views[3].nearClip, 0.0001f);
    EXPECT_EQ(views[3].reserved[5], -1500.0f);
    // Looking at a point off the axis changes the view.
    poi.streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {1500, 540, 0, 0};
    Halden::Camera3D turned;
    run([&](Probe& p) {
        std::string n = "Poi";
        p.ae().getLayerTransform(n, turned, 5);
    });
    EXPECT_GT(std::fabs(turned.matrix.e[0] - views[0].matrix.e[0]), 1e-3);
}

TEST_F(SceneWriter, SolidsAndNullsAreSizedColouredAndReadBack) {
    std::string solid, thin, null;
    ASSERT_EQ(run([&](Probe& p) {
                  const float size[2] = {1, 0.5f}, colour[4] = {1, 0, 0, 0.5f};
                  solid =
                      p.ae().setHostSolid(size, kNoRotation, kNoRotation, kUnitScale, colour, "");
                  // Chosen to come to 270.9 pixels: 270.9 * 2 / 1080 * 540. The height is expected
                  // as 270, so sizes are truncated and not rounded.
                  const float thinSize[2] = {1, 270.9f * 2 / 1080};
                  thin = p.ae().setHostSolid(thinSize, kNoRotation, kNoRotation, kUnitScale, colour,
                                             "Card");
                  null = p.ae().setHostNullObject(kNoRotation, kNoRotation, kUnitScale, "");
              }),
              0);
    Layer& s = *layer(solid);
    // Sizes use the same unit as positions, half the height: 1 is 540 pixels and 0.5 is 270.
    EXPECT_EQ(s.source->width, 540);
    EXPECT_EQ(s.source->height, 270);
    EXPECT_EQ(layer(thin)->source->height, 270);
    EXPECT_EQ(thin, "Vantage-Card(2)");
    EXPECT_EQ(s.source->solidColor.red, 1);
    EXPECT_EQ(s.source->solidColor.green, 0);
    // A solid's colour has no alpha of its own in the host, so the fourth component becomes the
    // layer's opacity in percent and is turned back when read.
    EXPECT_EQ(value(s, AEGP_LayerStream_OPACITY).v[0], 50);
    EXPECT_NE(s.flags & AEGP_LayerFlag_LAYER_IS_3D, 0);
    Layer& n = *layer(null);
    EXPECT_EQ(value(n, AEGP_LayerStream_OPACITY).v[0], 100);
    EXPECT_NE(n.flags & AEGP_LayerFlag_LAYER_IS_3D, 0);
    EXPECT_NE(n.flags & AEGP_LayerFlag_NULL_LAYER, 0);
    n.streams[AEGP_LayerStream_POSITION]->value.v = {1500, 270, 100, 0};
    // Filled with 7, a value no reading would give, so that untouched outputs can be told from
    // written ones.
    float position[3], rotation[3], scale[3], size[2] = {7, 7}, colour[4] = {7, 7, 7, 7};
    bool solidRead = false;
    ASSERT_EQ(run([&](Probe& p) {
                  p.ae().getHostNullObject(null, position, rotation, scale, 5);
                  solidRead =
                      p.ae().getHostSolid(solid, size, position, rotation, scale, colour, 5);
              }),
              0);
    EXPECT_TRUE(solidRead);
    EXPECT_FLOAT_EQ(size[0], 1);
    EXPECT_FLOAT_EQ(size[1], 0.5f);
    EXPECT_FLOAT_EQ(colour[0], 1);
    EXPECT_FLOAT_EQ(colour[3], 0.5f);
    float nullSize[2] = {7, 7}, nullColour[4] = {7, 7, 7, 7};
    run([&](Probe& p) {
        p.ae().getHostNullObject(null, position, rotation, scale, 5);
        // The reverse of the writer's conversion: (1500 - 960) / 540 is 1, (540 - 270) / 540 is
        // 0.5, and z only changes sign and scale.
        EXPECT_FLOAT_EQ(position[0], 1);
        EXPECT_FLOAT_EQ(position[1], 0.5f);
        EXPECT_FLOAT_EQ(position[2], -100.0f / 540);
        p.ae().getHostSolid(null, nullSize, position, rotation, scale, nullColour, 5);
    });
    EXPECT_EQ(nullSize[0], 7);  // a null has no solid colour or size
    EXPECT_EQ(nullColour[0], 7);
}

TEST_F(SceneWriter, WritesByMatrixAreRefusedAfterCreation) {
    std::vector<std::string> failures;
    const std::size_t before = comp->layers.size();
    ASSERT_EQ(run([&](Probe& p) {
                  GmMatrix44 m;
                  const float size[2] = {1, 1}, colour[4] = {1, 1, 1, 1};
                  // attempt() catches the exception inside the call and returns its text, so all
                  // four variants run and the call as a whole still reports 0.
                  failures.push_back(p.attempt([&] { p.ae().setHostSolid("plate", m, colour); }));
                  failures.push_back(p.attempt([&] { p.ae().setHostNullObject("plate", m, 3); }));
                  failures.push_back(p.attempt([&] { p.ae().setHostSolid(size, m, colour, ""); }));
                  failures.push_back(p.attempt([&] { p.ae().setHostNullObject(m, ""); }));
              }),
              0);
    ASSERT_EQ(failures.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // The attempts alternate between solid and null, so even entries name the one operation
        // and odd entries the other.
        const char* op = i % 2 == 0 ? "setHostSolid" : "setHostNullObject";
        EXPECT_NE(failures[i].find(std::string("FunctionUnimplemented")), std::string::npos);
        EXPECT_NE(failures[i].find(std::string("Halden::AfterEffects::Host::") + op +
                                   "() by Matrix, not implemented."),
                  std::string::npos)
            << failures[i];
    }
    // The two variants that create a layer throw only once it exists, so two layers remain and
    // carry their usual names. The variants for an existing layer add none.
    EXPECT_EQ(comp->layers.size(), before + 2);
    EXPECT_NE(layer("Vantage-Solid(1)"), nullptr);
    EXPECT_NE(layer("Vantage-NullObject(1)"), nullptr);
}

TEST_F(SceneWriter, ParentsAreLinkedAndReadByName) {
    const std::string longName = "A parent whose name is 31 chars";
    ASSERT_EQ(longName.size(), 31u);
    Layer& parent = host.project().addNull(*comp, longName, 0);
    Layer& child = host.project().addLayer(*comp, nullptr, "child");
    Layer& other = host.project().addLayer(*comp, nullptr, "other");
    host.project().addNull(*comp, "scene", 0);
    child.parent = &parent;
    bool unknown = true, linked = true;
    std::string answer, none;
    ASSERT_EQ(run([&](Probe& p) {
                  unknown = p.ae().setLayerParent("nobody", "other");
                  answer = p.ae().getLayerParent("child");
                  none = p.ae().getLayerParent("other");
              }),
              0);
    EXPECT_FALSE(unknown);
    // An unknown parent is noticed before the host is asked to link anything.
    EXPECT_EQ(calls("AEGP_SetLayerParent"), 0u);
    // The name comes back in full, all 31 characters; the limit of thirty belongs to lookups, not
    // to what is read.
    EXPECT_EQ(answer, longName);
    EXPECT_EQ(none, "");
    ASSERT_EQ(run([&](Probe& p) {
                  // An error recorded beforehand turns the result of the link into false, although
                  // the link itself is made, as the parent pointer below shows. The boolean
                  // therefore reports the state of the call and not just of this one step.
                  p.setError(KV_A_Err_GENERIC);
                  linked = p.ae().setLayerParent("scene", "other");
                  // The parent's own query still answers after an unrelated error.
                  answer = p.ae().getLayerParent("other");
              }),
              KV_A_Err_GENERIC);
    EXPECT_FALSE(linked);
    EXPECT_EQ(other.parent, layer("scene"));
    EXPECT_EQ(answer, "scene");
}

TEST_F(SceneWriter, ForcedRerenderAndStateStream) {
    bool rerender = false, state = true;
    ASSERT_EQ(run([&](Probe& p) {
                  // Asked twice, so that a repeated request within one call is seen to succeed as
                  // well.
                  rerender = p.ae().forceRerender() && p.ae().forceRerender();
                  state = p.ae().readStateStream();
              }),
              0);
    EXPECT_TRUE(rerender);
    EXPECT_FALSE(state);
    // Masked, because the call may raise other flags next to this one.
    EXPECT_EQ(host.lastCall().outFlags & PF_OutFlag_FORCE_RERENDER, PF_OutFlag_FORCE_RERENDER);
}

TEST_F(SceneWriter, NonFiniteInputIsRefusedBeforeAnythingIsWritten) {
    Layer& target = host.project().addLayer(*comp, nullptr, "target");
    const Value before = value(target, AEGP_LayerStream_POSITION);
    const std::size_t layers = comp->layers.size();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::string> failures;
    ASSERT_EQ(
        run([&](Probe& p) {
            // One bad component in the middle is enough for a refusal, so each component has to be
            // checked and not just the first.
            const float bad[3] = {0, nan, 0}, good[3] = {1, 1, 1};
            // The width of 0 is finite but makes no solid, and it is refused with the same kind of
            // exception as the values that are not finite.
            const float size[2] = {0, 1}, colour[4] = {1, 1, 1, 1};
            Halden::CameraValue c;
            c.focalLength = std::numeric_limits<double>::infinity();
            failures.push_back(p.attempt([&] { p.ae().setLayerPosition("target", bad); }));
            failures.push_back(p.attempt([&] { p.ae().setLayerPositionKey("target", good, nan); }));
            failures.push_back(p.attempt([&] { p.ae().setHostCamera("target", c); }));
            failures.push_back(
                p.attempt([&] { p.ae().setHostSolid(size, good, good, good, colour, ""); }));
        }),
        0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with "BadValue".
    for (const auto& f : failures) EXPECT_EQ(f.rfind("BadValue", 0), 0u) << f;
    EXPECT_EQ(value(target, AEGP_LayerStream_POSITION), before);
    EXPECT_TRUE(target.streams[AEGP_LayerStream_POSITION]->keys.empty());
    EXPECT_EQ(comp->layers.size(), layers);
}

// Finite inputs whose zoom is not a finite positive number of pixels (a
// focal length too long to hold once scaled to the picture, a focal length
// or film back of 0) key nothing and make no camera layer.
TEST_F(SceneWriter, AZoomThatIsNotFiniteAndPositiveIsNeverKeyed) {
    Layer& main = host.project().addCamera(*comp, "Main", 0);
    // Zoom and position are both kept, because the check has to come before the first stream is
    // written: a camera that had moved without its zoom would be half updated.
    const Value zoomBefore = value(main, AEGP_LayerStream_ZOOM);
    const Value positionBefore = value(main, AEGP_LayerStream_POSITION);
    const std::size_t layers = comp->layers.size();
    struct Case {
        double focal;
        float filmBack;
    } cases[] = {{1e308, 36.0f}, {0.0, 36.0f}, {-50.0, 36.0f}, {50.0, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.focal);
        Halden::CameraValue c;
        c.focalLength = k.focal;
        c.filmBack[0] = k.filmBack;
        std::vector<std::string> failures;
        ASSERT_EQ(run([&](Probe& p) {
                      // Each operation has its own attempt(), so a refusal of the first does not
                      // keep the other four from being tried.
                      failures.push_back(p.attempt([&] { p.ae().setHostCamera("Main", c); }));
                      failures.push_back(p.attempt([&] { p.ae().setHostCameraKey("Main", c, 3); }));
                      failures.push_back(p.attempt([&] { p.ae().setCameraZoom("Main", c); }));
                      failures.push_back(p.attempt([&] { p.ae().setCameraZoomKey("Main", c, 3); }));
                      failures.push_back(p.attempt([&] { p.ae().createHostCamera(c, ""); }));
                  }),
                  0);
        for (const auto& f : failures) EXPECT_EQ(f.rfind("BadValue", 0), 0u) << f;
        EXPECT_EQ(value(main, AEGP_LayerStream_ZOOM), zoomBefore);
        EXPECT_TRUE(main.streams[AEGP_LayerStream_ZOOM]->keys.empty());
        EXPECT_EQ(value(main, AEGP_LayerStream_POSITION), positionBefore);
        EXPECT_TRUE(main.streams[AEGP_LayerStream_POSITION]->keys.empty());
        // Creation has to refuse before it makes the layer, or a camera without a valid zoom would
        // stay behind in the composition.
        EXPECT_EQ(comp->layers.size(), layers);
    }
}

}  // namespace
