#include <set>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using KeysAndLayers = HostFixture;

TEST_F(KeysAndLayers, BatchedKeysInAnUndoGroupLandAtLayerTimes) {
    layer->offset = 250;  // keys are in layer time, not composition time
    EffectInstance& e = applied();
    // A key already there after the batch: the returned indices must still
    // address the batch's own keys once committed.
    e.streams[kAmount].keys = {{900, num(99)}};
    ASSERT_EQ(run(e, kKeyframes), 0);
    const auto& keys = e.streams[kAmount].keys;
    ASSERT_EQ(keys.size(), 5u);
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(keys[f].time, f * comp->frameDuration);
        EXPECT_EQ(keys[f].value.v[0], 10.0 * (f + 1));
    }
    EXPECT_EQ(keys[4].time, 900);
    EXPECT_EQ(keys[4].value.v[0], 99);
    ASSERT_EQ(e.streams[kAngle].keys.size(), 1u);
    EXPECT_EQ(e.streams[kAngle].keys[0].time, 2 * comp->frameDuration);
    EXPECT_EQ(e.streams[kAngle].keys[0].value.v[0], 45);
    EXPECT_EQ(host.undoGroups(), (std::vector<std::string>{"Key Amount"}));
    EXPECT_EQ(host.openUndoDepth(), 0);
    // The keys show through the parameter route as well.
    host.setParamValue(e, kAction, num(kNone));
    EXPECT_EQ(e.streams[kAmount].at(150).v[0], 25);  // linear between 20 and 30
    EXPECT_TRUE(host.lastCall().findings.empty());
}

TEST_F(KeysAndLayers, CreatedLayersGetUniqueNamesParentsAndTiming) {
    layer->offset = 100;
    layer->inPoint = 50;
    layer->duration = 700;
    comp->currentTime = 400;
    // A user layer already holds the first camera name.
    Item& red = host.project().addSolid("Red Solid", 10, 10, {1, 1, 0, 0}, {1000, 2400});
    host.project().addLayer(*comp, &red, "VTest-Camera(1)");
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kLayers), 0);
    ASSERT_EQ(run(e, kLayers), 0);
    std::vector<std::string> names;
    for (Layer* l : host.createdLayers) names.push_back(l->name);
    EXPECT_EQ(names, (std::vector<std::string>{"VTest-Camera(2)", "VTest-Solid(2)",
                                               "VTest-NullObject(1)", "VTest-Camera(3)",
                                               "VTest-Solid(3)", "VTest-NullObject(2)"}));
    std::set<std::string> display;
    for (const auto& l : comp->layers) display.insert(l->displayName());
    EXPECT_EQ(display.size(), comp->layers.size());
    for (std::size_t run = 0; run < 2; ++run) {
        Layer* cam = host.createdLayers[run * 3];
        Layer* solid = host.createdLayers[run * 3 + 1];
        Layer* null = host.createdLayers[run * 3 + 2];
        EXPECT_EQ(cam->objectType, AEGP_ObjectType_CAMERA);
        EXPECT_EQ(solid->source->signature, AEGP_FootageSignature_SOLID);
        EXPECT_EQ(solid->source->width, 64);
        EXPECT_TRUE(null->flags & AEGP_LayerFlag_NULL_LAYER);
        EXPECT_EQ(solid->parent, cam);
        EXPECT_EQ(null->parent, layer);
        EXPECT_EQ(cam->parent, nullptr);
        for (Layer* l : {cam, solid, null}) {
            EXPECT_EQ(l->offset, 100);
            EXPECT_EQ(l->inPoint, 50);
            EXPECT_EQ(l->duration, 700);
        }
        // The key at the current time, in the camera's own layer time.
        const auto& keys = cam->streams[AEGP_LayerStream_POSITION]->keys;
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].time, 300);
        EXPECT_EQ(keys[0].value.v, (std::array<double, 4>{1, 2, 3, 0}));
        EXPECT_EQ(null->streams[AEGP_LayerStream_ZOOM], nullptr);
    }
    // New layers are inserted at index 0.
    EXPECT_EQ(comp->layers.front().get(), host.createdLayers.back());
}

TEST_F(KeysAndLayers, ParentingRefusesCyclesAndBadHandles) {
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kLayers), 0);
    Layer* cam = host.createdLayers[0];
    Layer* solid = host.createdLayers[1];
    // The plug-in parented the solid to the camera; the other way round would be a cycle.
    auto* suite = static_cast<const AEGP_LayerSuite11*>(nullptr);
    const void* table = nullptr;
    host.basicSuite()->AcquireSuite("AEGP Layer Suite", 11, &table);
    suite = static_cast<const AEGP_LayerSuite11*>(table);
    ASSERT_NE(suite, nullptr);
    EXPECT_NE(suite->AEGP_SetLayerParent(reinterpret_cast<AEGP_LayerH>(cam),
                                         reinterpret_cast<AEGP_LayerH>(solid)),
              0);
    EXPECT_EQ(cam->parent, nullptr);
    AEGP_LayerH parent = nullptr;
    EXPECT_NE(suite->AEGP_GetLayerParent(nullptr, &parent), 0);
    int bogus = 0;
    EXPECT_NE(suite->AEGP_GetLayerParent(reinterpret_cast<AEGP_LayerH>(&bogus), &parent), 0);
    host.basicSuite()->ReleaseSuite("AEGP Layer Suite", 11);
}

// Whether a layer is a null follows from its source: the flag that says so
// is neither cleared on a null nor set on another layer, so that what is
// saved loads back as the same kind. Other flags change as asked.
TEST_F(KeysAndLayers, TheNullFlagFollowsTheLayersSource) {
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kLayers), 0);
    Layer* cam = host.createdLayers[0];
    Layer* solid = host.createdLayers[1];
    Layer* null = host.createdLayers[2];
    const void* table = nullptr;
    host.basicSuite()->AcquireSuite("AEGP Layer Suite", 11, &table);
    auto* suite = static_cast<const AEGP_LayerSuite11*>(table);
    ASSERT_NE(suite, nullptr);
    auto handle = [](Layer* l) { return reinterpret_cast<AEGP_LayerH>(l); };
    EXPECT_NE(suite->AEGP_SetLayerFlag(handle(null), AEGP_LayerFlag_NULL_LAYER, false), 0);
    EXPECT_NE(suite->AEGP_SetLayerFlag(handle(solid), AEGP_LayerFlag_NULL_LAYER, true), 0);
    EXPECT_NE(null->flags & AEGP_LayerFlag_NULL_LAYER, 0);
    EXPECT_EQ(solid->flags & AEGP_LayerFlag_NULL_LAYER, 0);
    EXPECT_EQ(suite->AEGP_SetLayerFlag(handle(cam), AEGP_LayerFlag_LOOK_AT_POI, true), 0);
    EXPECT_NE(cam->flags & AEGP_LayerFlag_LOOK_AT_POI, 0);
    host.basicSuite()->ReleaseSuite("AEGP Layer Suite", 11);
}

// A key far past the host's time range lands at its end, not wrapped into
// an earlier (or negative) time.
TEST_F(KeysAndLayers, KeyTimesPastTheHostsRangeAreHeldAtItsEnd) {
    EffectInstance& e = applied();
    host.setParamValue(e, kAmount, num(5), 1e12);
    ASSERT_EQ(e.streams[kAmount].keys.size(), 1u);
    EXPECT_EQ(e.streams[kAmount].keys[0].time, kLongestTime);
    host.setParamValue(e, kAmount, num(7), 1e300);
    ASSERT_EQ(e.streams[kAmount].keys.size(), 1u);
    EXPECT_EQ(e.streams[kAmount].keys[0].time, kLongestTime);
    EXPECT_EQ(e.streams[kAmount].keys[0].value.v[0], 7);
}

}  // namespace Halden::StandIn::Testing
